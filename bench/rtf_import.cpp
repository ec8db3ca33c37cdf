// Importing RTF into an empty note with the viewer's style sheet and reading settings (styles added as
// needed, lists, tables, notes, pictures: the whole document built), 1 MB and 2 MB made from the RTF
// fixtures' bodies, next to LibreOffice loading the same files in a running soffice through python3-uno,
// timed inside Python in the same run. What the peer does differently: it builds its own Writer document
// with its layout model, which the viewer does later and apart; it loads each file once (a load of these
// files takes LibreOffice minutes, so there is no best of several), in one office process for the whole
// run, started and warmed up (a hidden load of a small fixture, so that its RTF filter is loaded) before
// any timing; the peer is ended with its office after 15 minutes, and a load still running then counts as
// taking the time it had run ("lo_bound" 1: the peer's MB/s is at most "lo_mb_s", so "vs_libreoffice" is
// at least the figure shown); without soffice or python3-uno its counters stay 0. Counters: our MB/s, the
// peer's ("lo_mb_s") and "vs_libreoffice" (ours over the peer's; the goal is at least 5); the 2 MB case
// shows that twice the file takes about twice the time (within 2.2).
// BM_RtfLoadFile loads a 20 MB report shaped like a word processor's (bookmarked headings and terms, tables
// whose rows give their edges a few twips apart, hyperlink fields, pictures) from its file, as the viewer
// opens an RTF file, with and without its bookmarks; the peer loads the same file (with bookmarks) in the
// same kind of office process, timed the same way, and builds its own Writer document and layout model.
// Counters: seconds of our load, "lo_seconds", "vs_libreoffice" (ours over the peer's; the goal is at
// most 0.3), "vs_no_bookmarks" (the goal is at most 1.2) and "peak_mb", the process's peak resident size.
// BM_RtfCapsRuns imports 20,000 and 40,000 all-capitals runs, each between a plain and a bold run, into an
// empty note: every caps run adds a style and the runs between look theirs up among all of them, so the
// doubling shows whether a look-up reads every style (four times the time) or goes by key (about twice).
// It has no peer: LibreOffice keeps character attributes on the runs and has no sheet to search. Counters:
// "styles", the sheet's text styles after the import, and "peak_mb".
#include "bench/RtfFixtures.h"
#include "document/io/ZVRTFReaderProps.h"
#include "document/io/ZVHost.h"
#include "document/io/ZVStartup.h"
#include "document/style/ZVStyle.h"
#include "platform/Classes.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

using namespace qzr;

namespace {

constexpr size_t kReportSize = 20 * 1024 * 1024;

const std::string& File(int megabytes) {
  static std::map<int, std::string> files;
  std::string& f = files[megabytes];
  if (f.empty()) f = MakeRtfFromFixtures(static_cast<size_t>(megabytes) * 1024 * 1024);
  return f;
}

struct TPeer {
  double MBs = 0;     // 0: no figure
  bool Bound = false; // the load did not finish: MBs is an upper bound
};

// LibreOffice's MB/s for each file (numbered by the caller), all from one office process.
std::map<int, TPeer> LibreOfficeMBs(const std::map<int, const std::string*>& inputs) {
  std::map<int, TPeer> mbs;
  for (const auto& [mb, content] : inputs) mbs[mb] = {};
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) return mbs;
  const auto dir = std::filesystem::temp_directory_path() / ("bench_rtf_import_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string files;
  for (const auto& [mb, content] : inputs) {
    const std::string path = (dir / ("in" + std::to_string(mb) + ".rtf")).string();
    std::ofstream(path, std::ios::binary) << *content;
    files += " " + std::to_string(mb) + " " + path;
  }
  const char* script = R"PY(
import os, signal, subprocess, sys, time
import uno
from com.sun.star.beans import PropertyValue
prof, port, warm, pidfile = sys.argv[1:5]
runs = list(zip(sys.argv[5::2], sys.argv[6::2]))
# Its own session, so that the benchmark can end the office with everything it started.
office = subprocess.Popen(['soffice', '-env:UserInstallation=file://' + prof, '--headless', '--invisible',
                           '--norestore', '--accept=socket,host=127.0.0.1,port=%s;urp;' % port],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
with open(pidfile, 'w') as f: f.write(str(office.pid))
try:
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext('com.sun.star.bridge.UnoUrlResolver', local)
    ctx = None
    for _ in range(240):
        try:
            ctx = resolver.resolve('uno:socket,host=127.0.0.1,port=%s;urp;StarOffice.ComponentContext' % port); break
        except Exception:
            time.sleep(0.5)
    desktop = ctx.ServiceManager.createInstanceWithContext('com.sun.star.frame.Desktop', ctx)
    hidden = PropertyValue(); hidden.Name = 'Hidden'; hidden.Value = True
    desktop.loadComponentFromURL(uno.systemPathToFileUrl(warm), '_blank', 0, (hidden,)).close(True)
    for mb, path in runs:
        url = uno.systemPathToFileUrl(path)
        print('start', mb, time.time(), flush=True)
        t = time.perf_counter()
        doc = desktop.loadComponentFromURL(url, '_blank', 0, (hidden,))
        t = time.perf_counter() - t
        doc.close(True)
        print('done', mb, os.path.getsize(path) / t / 1e6, flush=True)
    try: desktop.terminate()
    except Exception: pass
finally:
    try: office.wait(timeout=30)
    except Exception: os.killpg(office.pid, signal.SIGKILL)
)PY";
  const std::string scriptPath = (dir / "peer.py").string(), pidPath = (dir / "office.pid").string();
  std::ofstream(scriptPath) << script;
  const std::string warm = std::string(QZR_SOURCE_DIR) + "/tests/data/rtf/tables.rtf";
  const std::string cmd = "timeout -k 10 900 /usr/bin/python3 " + scriptPath + " " + (dir / "profile").string() + " " +
                          std::to_string(20000 + getpid() % 20000) + " " + warm + " " + pidPath + files +
                          " 2>/dev/null";
  int running = 0; // the size whose load has started and not finished
  double startedAt = 0;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char what[8];
    int mb = 0;
    double v = 0;
    while (std::fscanf(p, "%7s %d %lf", what, &mb, &v) == 3) {
      if (std::string(what) == "start") {
        running = mb;
        startedAt = v;
      } else if (mbs.count(mb)) {
        mbs[mb].MBs = v;
        running = 0;
      }
    }
    pclose(p);
  }
  if (running && mbs.count(running)) {
    const double seconds = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() - startedAt;
    if (seconds > 0) mbs[running] = {static_cast<double>(inputs.at(running)->size()) / seconds / 1e6, true};
  }
  // A peer ended by the time limit leaves its office behind: end its whole session.
  std::ifstream pidFile(pidPath);
  if (int office = 0; pidFile >> office && office > 1) ::kill(-office, SIGKILL);
  std::filesystem::remove_all(dir);
  return mbs;
}

struct TImported {
  int Items = 0, Styles = 0;
};

// One import of the stream into an empty note with the viewer's style sheet and reading settings.
TImported ImportIntoEmptyNote(TMemoryStream& stream, benchmark::State& state) {
  TZVStyle sheet;
  TCustomZevoVeve view;
  view.SetStyle(&sheet);
  view.SetRTFReadProperties(NewViewerRTFReaderProperties());
  stream.SetPosition(0);
  int index = 0;
  if (view.RTFReadProperties()->InsertRTFStream(stream, view.Data(), index) != rtf_rr_Ok) state.SkipWithError("read failed");
  return {view.Data().CountItems(), sheet.TextStyles()->Count()};
}

void BM_RtfImport(benchmark::State& state) {
  InitializeDocumentModel();
  const int mb = static_cast<int>(state.range(0));
  const std::string& rtf = File(mb);
  static const std::map<int, TPeer> peers = LibreOfficeMBs({{1, &File(1)}, {2, &File(2)}});
  const TPeer peerRun = peers.count(mb) ? peers.at(mb) : TPeer{};
  const double peer = peerRun.MBs;
  TMemoryStream stream;
  stream.WriteBuffer(rtf.data(), static_cast<int64_t>(rtf.size()));
  int items = 0;
  for (auto _ : state) items = ImportIntoEmptyNote(stream, state).Items;
  benchmark::DoNotOptimize(items);
  const double mbs = static_cast<double>(rtf.size()) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(rtf.size()));
  state.counters["items"] = items;
  state.counters["lo_mb_s"] = peer;
  state.counters["lo_bound"] = peerRun.Bound ? 1 : 0;
  state.counters["our_mb_s"] = benchmark::Counter(mbs * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["vs_libreoffice"] =
      benchmark::Counter(mbs * static_cast<double>(state.iterations()) / (peer > 0 ? peer : 1), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RtfImport)->Arg(1)->Arg(2)->ArgName("mb")->Unit(benchmark::kMillisecond);

// The 20 MB report, with and without its bookmarks, in a file of its own.
const std::string& ReportPath(bool bookmarks) {
  static std::string paths[2];
  // The two files go when the run ends.
  static const struct TRemove {
    ~TRemove() {
      for (const std::string& p : paths)
        if (!p.empty()) std::filesystem::remove(p);
    }
  } remove;
  std::string& path = paths[bookmarks ? 1 : 0];
  if (path.empty()) {
    path = (std::filesystem::temp_directory_path() /
            ("bench_rtf_load_" + std::to_string(getpid()) + (bookmarks ? "_marked" : "_plain") + ".rtf"))
               .string();
    std::ofstream(path, std::ios::binary) << MakeReportRtf(kReportSize, bookmarks);
  }
  return path;
}

double PeakMegabytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024; // kilobytes on Linux
}

// Loading the report from its file as the viewer opens an RTF file (TCustomZVData::RTFLoadFile: the read,
// then the joins over what it appended). Arg 0 is the file without bookmarks, arg 1 with them (run after,
// so that "vs_no_bookmarks" compares the two in the same run; the goal is at most 1.2); LibreOffice loads
// the file with bookmarks ("lo_seconds", "vs_libreoffice" our time over its time; the goal is at most 0.3).
// "peak_mb" is the process's peak resident size after the load.
void BM_RtfLoadFile(benchmark::State& state) {
  InitializeDocumentModel();
  const bool bookmarks = state.range(0) != 0;
  const std::string& path = ReportPath(bookmarks);
  static double plainSeconds = 0;
  TPeer peer;
  if (bookmarks) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    const std::string text = content.str();
    peer = LibreOfficeMBs({{20, &text}}).at(20);
  }
  double seconds = 0;
  int items = 0, result = 0;
  for (auto _ : state) {
    TZVStyle sheet;
    TCustomZevoVeve view;
    view.SetStyle(&sheet);
    view.SetRTFReadProperties(NewViewerRTFReaderProperties());
    const auto start = std::chrono::steady_clock::now();
    result = view.Data().RTFLoadFile(Utf8ToUtf16(path));
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    items = view.Data().CountItems();
    if (result != rtf_rr_Ok) state.SkipWithError("read failed");
  }
  benchmark::DoNotOptimize(items);
  const double megabytes = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  if (!bookmarks) plainSeconds = seconds;
  state.counters["items"] = items;
  state.counters["mb"] = megabytes;
  state.counters["seconds"] = seconds;
  state.counters["peak_mb"] = PeakMegabytes();
  if (bookmarks) {
    const double loSeconds = peer.MBs > 0 ? megabytes / peer.MBs : 0;
    state.counters["lo_seconds"] = loSeconds;
    state.counters["lo_bound"] = peer.Bound ? 1 : 0;
    state.counters["vs_libreoffice"] = loSeconds > 0 ? seconds / loSeconds : 0;
    state.counters["vs_no_bookmarks"] = plainSeconds > 0 ? seconds / plainSeconds : 0;
  }
}
BENCHMARK(BM_RtfLoadFile)->Arg(0)->Arg(1)->ArgName("bookmarks")->Iterations(1)->Unit(benchmark::kSecond);

void BM_RtfCapsRuns(benchmark::State& state) {
  InitializeDocumentModel();
  const int runs = static_cast<int>(state.range(0));
  std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}{\\f1 Times New Roman;}}\\f0\\fs20 ";
  for (int i = 0; i < runs; ++i) rtf += "{\\caps c" + std::to_string(i) + "}{p}{\\b b}";
  rtf += "\\par}";
  TMemoryStream stream;
  stream.WriteBuffer(rtf.data(), static_cast<int64_t>(rtf.size()));
  int styles = 0;
  for (auto _ : state) styles = ImportIntoEmptyNote(stream, state).Styles;
  state.counters["styles"] = styles;
  state.counters["peak_mb"] = PeakMegabytes();
}
BENCHMARK(BM_RtfCapsRuns)->Arg(20000)->Arg(40000)->ArgName("runs")->Unit(benchmark::kMillisecond);

} // namespace
