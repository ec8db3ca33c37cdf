#!/usr/bin/env python3
"""tests/support/office/soffice in front of a stand-in LibreOffice that counts its calls and writes, for each
input, a file holding the options and the input's bytes: a conversion seen before is answered from the kept
files, byte for byte, without a call; changed bytes, other options or a failed conversion go to the office;
calls that are not conversions, and every call without QZR_LIBREOFFICE_ANSWERS, go to it unchanged.

Usage: office_answers_test.py ROOT
"""
import os
import subprocess
import sys
import tempfile

STAND_IN = r'''#!/bin/sh
# Counts its calls; writes OUT/<stem>.<format> for each input; fails for inputs named bad.*, after writing
echo x >> "$CALLS"
format=""; out="."
while [ $# -gt 0 ]; do
  case "$1" in
    --convert-to) format="$2"; shift 2 ;;
    --outdir) out="$2"; shift 2 ;;
    --version) echo "stand-in 1.0"; exit 0 ;;
    -*) shift ;;
    *) stem=$(basename "$1"); stem=${stem%.*}
       mkdir -p "$out"; { echo "$format"; cat "$1"; } > "$out/$stem.${format%%:*}"
       [ "$stem" = bad ] && exit 1
       shift ;;
  esac
done
'''


def main(root):
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        office = os.path.join(tmp, 'office')
        os.mkdir(office)
        with open(os.path.join(office, 'soffice'), 'w') as f:
            f.write(STAND_IN)
        os.chmod(os.path.join(office, 'soffice'), 0o755)
        calls = os.path.join(tmp, 'calls')
        env = dict(os.environ, CALLS=calls, QZR_LIBREOFFICE_ANSWERS=os.path.join(tmp, 'answers'),
                   PATH=os.path.join(root, 'tests/support/office') + os.pathsep + office + os.pathsep +
                   os.environ.get('PATH', ''))

        def count():
            return sum(1 for _ in open(calls)) if os.path.exists(calls) else 0

        def write(name, data):
            path = os.path.join(tmp, name)
            with open(path, 'w') as f:
                f.write(data)
            return path

        def run(name, args, calls_after, outputs, status=0, environment=env, command='soffice'):
            out = os.path.join(tmp, 'out-%d' % run.n)
            run.n += 1
            done = subprocess.run([command, '-env:UserInstallation=file://' + os.path.join(tmp, 'p%d' % run.n),
                                   '--headless', '--outdir', out] + args, env=environment, capture_output=True)
            got = {n: open(os.path.join(out, n)).read() for n in sorted(os.listdir(out))} \
                if os.path.isdir(out) else {}
            if done.returncode != status or count() != calls_after or got != outputs:
                failures.append('%s: status %d, %d calls, files %r (expected %d, %d, %r)' %
                                (name, done.returncode, count(), got, status, calls_after, outputs))
        run.n = 0

        a, b = write('a.rtf', 'one'), write('b.rtf', 'two')
        both = {'a.txt': 'txt\none', 'b.txt': 'txt\ntwo'}
        run('first conversion', ['--convert-to', 'txt', a, b], 1, both)
        run('the same again', ['--convert-to', 'txt', a, b], 1, both)
        run('another format', ['--convert-to', 'pdf', a], 2, {'a.pdf': 'pdf\none'})
        write('a.rtf', 'changed')
        run('changed bytes', ['--convert-to', 'pdf', a], 3, {'a.pdf': 'pdf\nchanged'})
        bad = write('bad.rtf', 'x')
        run('a failure', ['--convert-to', 'txt', bad], 4, {'bad.txt': 'txt\nx'}, status=1)
        run('the failure again', ['--convert-to', 'txt', bad], 5, {'bad.txt': 'txt\nx'}, status=1)
        run('through its other name', ['--convert-to', 'txt', b], 6, {'b.txt': 'txt\ntwo'},
            command='libreoffice')
        version = subprocess.run(['soffice', '--version'], env=env, capture_output=True, text=True)
        if version.stdout != 'stand-in 1.0\n' or count() != 7:
            failures.append('--version did not reach the office: %r' % version.stdout)
        plain = dict(env)
        del plain['QZR_LIBREOFFICE_ANSWERS']
        run('without the answers folder', ['--convert-to', 'txt', b], 8, {'b.txt': 'txt\ntwo'},
            environment=plain)
    for f in failures:
        print('FAIL ' + f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(os.path.abspath(sys.argv[1])))
