// Reading a 7 MB RTF file made from the RTF fixtures' bodies (runs, character sets, colours, styles, lists,
// tables, links, notes, headers, pictures) with counting handlers, next to a Python regex scan of the same
// file started in the same run and timed inside Python. The peer only tokenizes: it finds control words
// with their parameters, "\'" pairs, "\u" with its "\uc" fallback skip, "\bin" data and skipped "{\*"
// destinations, and counts text bytes; it keeps no group state, no properties and no tables, and decodes
// no pictures. Neither builds a document. Counters: MB/s of the read, the peer's MB/s ("python_mb_s"), and
// "vs_python" (ours over the peer's; the goal is at least 2). The 14 MB case shows that twice the file
// takes about twice the time.
#include "bench/RtfFixtures.h"
#include "document/io/ZVRTF.h"
#include "document/io/ZVStartup.h"
#include "platform/Classes.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using namespace qzr;

namespace {

const std::string& File(size_t megabytes) {
  static std::string files[3];
  std::string& f = files[megabytes / 7];
  if (f.empty()) f = MakeRtfFromFixtures(megabytes * 1024 * 1024);
  return f;
}

// The peer's MB/s over the file, measured once per size.
double PythonMBs(const std::string& rtf) {
  const std::string path = (std::filesystem::temp_directory_path() / "bench_rtf_read.rtf").string();
  std::ofstream(path, std::ios::binary) << rtf;
  const char* script = R"PY(
import re, sys, time
data = open(sys.argv[1], 'rb').read()
token = re.compile(rb"\\([a-zA-Z]{1,32})(-?\d{1,10})? ?|\\'([0-9a-fA-F]{2})|\\([^a-zA-Z])|([{}])|([^\\{}\r\n]+)|[\r\n]+")
def scan(data):
    pos, n, depth, skip_depth, uc, skip, text, words = 0, len(data), 0, 0, [1], 0, 0, 0
    star = False
    while pos < n:
        m = token.match(data, pos)
        if not m: pos += 1; continue
        pos = m.end()
        word, param, hexpair, symbol, brace, plain = m.groups()
        if brace == b'{':
            depth += 1; uc.append(uc[-1]); skip = 0
        elif brace == b'}':
            if skip_depth == depth: skip_depth = 0
            depth -= 1; uc.pop(); skip = 0
        elif word is not None:
            words += 1
            if star and not skip_depth: skip_depth = depth
            star = False
            if word == b'bin': pos += int(param or 0)
            elif word == b'uc': uc[-1] = int(param or 1)
            elif word == b'u': skip = uc[-1]; text += 1
        elif symbol == b'*': star = True
        elif hexpair is not None:
            if skip: skip -= 1
            elif not skip_depth: text += 1
        elif plain is not None and not skip_depth:
            k = min(skip, len(plain)); skip -= k; text += len(plain) - k
    return text, words
best = None
for _ in range(3):
    t = time.perf_counter(); scan(data); t = time.perf_counter() - t
    best = t if best is None else min(best, t)
print(len(data) / best / 1e6)
)PY";
  const std::string scriptPath = (std::filesystem::temp_directory_path() / "bench_rtf_read.py").string();
  std::ofstream(scriptPath) << script;
  std::string cmd = std::string(QZR_PYTHON) + " " + scriptPath + " " + path;
  FILE* p = popen(cmd.c_str(), "r");
  double mbs = 0;
  if (p) {
    if (std::fscanf(p, "%lf", &mbs) != 1) mbs = 0;
    pclose(p);
  }
  std::filesystem::remove(path);
  std::filesystem::remove(scriptPath);
  return mbs;
}

void BM_RtfRead(benchmark::State& state) {
  InitializeDocumentModel();
  const std::string& rtf = File(static_cast<size_t>(state.range(0)));
  static double python[3] = {0, 0, 0};
  double& peer = python[state.range(0) / 7];
  if (peer == 0) peer = PythonMBs(rtf);
  TMemoryStream stream;
  stream.WriteBuffer(rtf.data(), static_cast<int64_t>(rtf.size()));
  int64_t textBytes = 0, pictures = 0;
  for (auto _ : state) {
    TZVRTFReader reader;
    reader.OnNewText = [&](TZVRTFReader&, const TZVAnsiString& t, TZVRTFPosition) { textBytes += t.size(); };
    reader.OnNewUnicodeText = [&](TZVRTFReader&, const TZVUnicodeString& t, TZVRTFPosition) { textBytes += t.size(); };
    reader.OnNewPicture = [&](TZVRTFReader&, TZVRTFPicture*, std::unique_ptr<TGraphic>&, TZVRTFPosition,
                              const UnicodeString&, bool& inserted) {
      ++pictures;
      inserted = true;
    };
    stream.SetPosition(0);
    if (reader.ReadRTFStream(stream) != rtf_rr_Ok) state.SkipWithError("read failed");
  }
  benchmark::DoNotOptimize(textBytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(rtf.size()));
  state.counters["mb"] = static_cast<double>(rtf.size()) / 1e6;
  state.counters["python_mb_s"] = peer;
  state.counters["our_mb_s"] =
      benchmark::Counter(static_cast<double>(rtf.size()) / 1e6 * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  // Ours over the peer's, both in MB/s of wall time (the peer times itself inside Python).
  state.counters["vs_python"] = benchmark::Counter(
      static_cast<double>(rtf.size()) / 1e6 * static_cast<double>(state.iterations()) / (peer > 0 ? peer : 1),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RtfRead)->Arg(7)->Arg(14)->Unit(benchmark::kMillisecond);

} // namespace
