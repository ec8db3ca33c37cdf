#!/usr/bin/env bash
# Sets up, builds and runs QZR Viewer on Debian 12.
#   scripts/qzr.sh run    install what is missing, build, start the viewer
#   scripts/qzr.sh test   install what is missing, build twice with warnings as errors: plainly (g++, the
#                         build users run: viewer, tools, benchmarks and every test) and with ASan+UBSan
#                         (clang: the same without benchmarks, with the fuzz targets), and run every test in
#                         both builds
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=${QZR_JOBS:-$(nproc)}

PACKAGES=(cmake ninja-build g++ clang libclang-rt-14-dev pkg-config python3 ccache
  zlib1g-dev libdeflate-dev libjpeg62-turbo-dev libpng-dev libicu-dev
  qt6-base-dev qt6-image-formats-plugins libgl-dev libgtest-dev libgmock-dev libbenchmark-dev libcrypto++-dev
  python3-tinycss2 python3-html5lib libsqlite3-dev poppler-utils python3-fonttools libreoffice-writer-nogui
  fonts-dejavu-core fonts-wqy-microhei fonts-tlwg-garuda-ttf fonts-noto-core fonts-liberation2
  python3-docx unzip libxml2-dev)
# A face that answers to "Symbol" with its glyphs at other code points: symbol-font text must draw whatever
# face the machine has (the tests make such a face themselves as well).
PACKAGES+=(fonts-urw-base35)
# The RTF writer draws a GIF's first frame through giflib.
PACKAGES+=(libgif-dev)
# The linker the builds take when it is there: it links the test and fuzz executables several times as fast.
PACKAGES+=(lld)
# The RTF import benchmark's peer: LibreOffice loading RTF through its uno bridge.
PACKAGES+=(python3-uno)
# Yardsticks for the benchmarks only: the builds leave out what needs them when they are missing.
BENCH_PACKAGES=(libsqlcipher-dev)

install_missing() { # packages...
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

configure_build() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$ROOT" -B "$dir" -G Ninja "$@" > "$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$JOBS"
}

cmd_run() {
  install_missing "${PACKAGES[@]}"
  mkdir -p "$ROOT/build"
  configure_build "$ROOT/build/release" -DCMAKE_BUILD_TYPE=Release -DQZR_TESTS=OFF -DQZR_BENCH=OFF
  # A fresh sample knowledge base on every run, written by the engine that the viewer reads it with.
  local sample="$ROOT/build/release/sample.qzr"
  "$ROOT/build/release/tools/kbtool" sample "$sample" >/dev/null
  if [ -x "$ROOT/build/release/qzrviewer" ]; then
    if [ -f "$sample" ]; then exec "$ROOT/build/release/qzrviewer" "$sample"; else exec "$ROOT/build/release/qzrviewer"; fi
  fi
  echo "Built. (The viewer executable is not part of the build yet.)"
}

cmd_test() {
  install_missing "${PACKAGES[@]}" "${BENCH_PACKAGES[@]}"
  mkdir -p "$ROOT/build"
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  export QT_QPA_PLATFORM=offscreen
  # On a virtual machine that hands freed memory back to its host, the first touch of every page costs a trip
  # to the host: the g++ suite spent half its time there. glibc's heap in transparent huge pages takes one such
  # trip for 2 MiB.
  export GLIBC_TUNABLES=${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.hugetlb=1
  # Precompiled test headers stay cacheable.
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
  # Paths relative to the checkout, so that a clone in another folder (CI's) reuses the compiler cache.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  # Both builds configure with everything they can hold, so that a setting missing from one shows at once.
  echo "== plain build (g++, Release as users build it: viewer, tools, benchmarks, tests)"
  configure_build "$ROOT/build/test" -DCMAKE_BUILD_TYPE=Release -DQZR_WERROR=ON
  echo "== sanitizer build (clang, ASan+UBSan, tests and fuzz targets)"
  configure_build "$ROOT/build/asan" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DQZR_SANITIZE=ON -DQZR_FUZZ=ON -DQZR_BENCH=OFF -DQZR_WERROR=ON
  # Both suites ask LibreOffice the same conversions: the second is handed the first's answers, kept for this
  # run only (tests/support/office/soffice).
  export QZR_LIBREOFFICE_ANSWERS="$ROOT/build/libreoffice-answers"
  rm -rf "$QZR_LIBREOFFICE_ANSWERS"
  export PATH="$ROOT/tests/support/office:$PATH"
  run_tests test "tests in the g++ build"
  run_tests asan "tests under AddressSanitizer and UndefinedBehaviorSanitizer"
}

run_tests() { # build name, title
  echo "== $2"
  (cd "$ROOT/build/$1" && ctest --no-tests=error -j "$JOBS" --output-on-failure --timeout 600) > "$ROOT/build/$1-ctest.log" 2>&1 \
    || { cat "$ROOT/build/$1-ctest.log"; echo "$2 failed"; exit 1; }
  tail -n 3 "$ROOT/build/$1-ctest.log"
}

case "${1:-}" in
  run) cmd_run ;;
  test) cmd_test ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac
