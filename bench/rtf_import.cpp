// Importing RTF into an empty note with the viewer's style sheet and reading settings (styles added as
// needed, lists, tables, notes, pictures: the whole document built), 1 MB and 2 MB made from the RTF
// fixtures' bodies, next to LibreOffice loading the same file in a running soffice through python3-uno
// (a hidden loadComponentFromURL after a warm-up load; start-up apart, best of three), timed inside Python
// in the same run. The peer builds its own Writer document with its layout model, which the viewer does
// later and apart. Counters: our MB/s, the peer's ("lo_mb_s") and "vs_libreoffice" (ours over the peer's;
// the goal is at least 5); the 2 MB case shows that twice the file takes about twice the time (within 2.2).
#include "bench/RtfFixtures.h"
#include "document/io/ZVRTFReaderProps.h"
#include "document/model/ZVHost.h"
#include "document/model/ZVStartup.h"
#include "document/style/ZVStyle.h"
#include "platform/Classes.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

using namespace qzr;

namespace {

const std::string& File(int megabytes) {
  static std::map<int, std::string> files;
  std::string& f = files[megabytes];
  if (f.empty()) f = MakeRtfFromFixtures(static_cast<size_t>(megabytes) * 1024 * 1024);
  return f;
}

// LibreOffice's MB/s over the file; 0 when soffice or python3-uno is missing.
double LibreOfficeMBs(const std::string& rtf) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) return 0;
  const auto dir = std::filesystem::temp_directory_path() / ("bench_rtf_import_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "in.rtf").string();
  std::ofstream(path, std::ios::binary) << rtf;
  const char* script = R"PY(
import os, signal, subprocess, sys, time
signal.alarm(240)  # a peer that does not answer in time leaves its counters at 0
import uno
from com.sun.star.beans import PropertyValue
path, prof, port = sys.argv[1], sys.argv[2], sys.argv[3]
office = subprocess.Popen(['soffice', '-env:UserInstallation=file://' + prof, '--headless', '--invisible',
                           '--norestore', '--accept=socket,host=127.0.0.1,port=%s;urp;' % port],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext('com.sun.star.bridge.UnoUrlResolver', local)
    ctx = None
    for _ in range(120):
        try:
            ctx = resolver.resolve('uno:socket,host=127.0.0.1,port=%s;urp;StarOffice.ComponentContext' % port); break
        except Exception:
            time.sleep(0.5)
    desktop = ctx.ServiceManager.createInstanceWithContext('com.sun.star.frame.Desktop', ctx)
    hidden = PropertyValue(); hidden.Name = 'Hidden'; hidden.Value = True
    url = uno.systemPathToFileUrl(path)
    desktop.loadComponentFromURL(url, '_blank', 0, (hidden,)).close(True)  # warm-up
    best = None
    for _ in range(3):
        t = time.perf_counter()
        doc = desktop.loadComponentFromURL(url, '_blank', 0, (hidden,))
        t = time.perf_counter() - t
        doc.close(True)
        best = t if best is None else min(best, t)
    print(os.path.getsize(path) / best / 1e6)
    try: desktop.terminate()
    except Exception: pass
finally:
    try: office.wait(timeout=30)
    except Exception: office.kill()
)PY";
  const std::string scriptPath = (dir / "peer.py").string();
  std::ofstream(scriptPath) << script;
  const std::string cmd = "/usr/bin/python3 " + scriptPath + " " + path + " " + (dir / "profile").string() + " " +
                          std::to_string(20000 + getpid() % 20000) + " 2>/dev/null";
  double mbs = 0;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    if (std::fscanf(p, "%lf", &mbs) != 1) mbs = 0;
    pclose(p);
  }
  std::filesystem::remove_all(dir);
  return mbs;
}

void BM_RtfImport(benchmark::State& state) {
  InitializeDocumentModel();
  const int mb = static_cast<int>(state.range(0));
  const std::string& rtf = File(mb);
  static std::map<int, double> peers;
  if (!peers.count(mb)) peers[mb] = LibreOfficeMBs(rtf);
  const double peer = peers[mb];
  TMemoryStream stream;
  stream.WriteBuffer(rtf.data(), static_cast<int64_t>(rtf.size()));
  int items = 0;
  for (auto _ : state) {
    TZVStyle sheet;
    TCustomZevoVeve view;
    view.SetStyle(&sheet);
    view.SetRTFReadProperties(NewViewerRTFReaderProperties());
    stream.SetPosition(0);
    int index = 0;
    if (view.RTFReadProperties()->InsertRTFStream(stream, view.Data(), index) != rtf_rr_Ok)
      state.SkipWithError("read failed");
    items = view.Data().CountItems();
  }
  benchmark::DoNotOptimize(items);
  const double mbs = static_cast<double>(rtf.size()) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(rtf.size()));
  state.counters["items"] = items;
  state.counters["lo_mb_s"] = peer;
  state.counters["our_mb_s"] = benchmark::Counter(mbs * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["vs_libreoffice"] =
      benchmark::Counter(mbs * static_cast<double>(state.iterations()) / (peer > 0 ? peer : 1), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RtfImport)->Arg(1)->Arg(2)->ArgName("mb")->Unit(benchmark::kMillisecond);

} // namespace
