// The two sides of a whole-process SQL benchmark, each a child process (bench/ChildProcess.h): ours runs a
// statement file as kbtool sql --batch does (RunSqlBatch over the file as its standard input, the result
// printed to nowhere) on a database file; the peer, SQLite in memory, makes its tables and rows and runs the
// same file read into one string with sqlite3_exec. Each child times itself in processor time, user and
// system, and answers its own peak resident memory.
#pragma once

#include "bench/ChildProcess.h"
#include "platform/Strings.h"
#include "tools/KnowledgeBase.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <streambuf>
#include <string>
#include <system_error>

namespace qzrbench {

// Where ours prints: the bytes are taken and dropped, as the peer's rows are counted and dropped.
class TNowhere : public std::streambuf {
protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Ours: counts 1 when the batch ran, 0 when it refused a text.
inline int SqlBatchOursChild(const std::string& db, const std::string& statementFile) {
  std::ifstream in(statementFile, std::ios::binary);
  TNowhere nowhere;
  std::ostream out(&nowhere);
  const double start = ProcessCpuSeconds();
  const bool ran = qzr::RunSqlBatch(db, UnicodeString(), in, out);
  PrintChildReport(ran ? 1 : 0, ProcessCpuSeconds() - start);
  return 0;
}

// The peer: counts 1 when SQLite ran the whole file, 0 when it refused it. Making its tables is part of its
// time, as opening the file is part of ours. Without setup the statements find their tables themselves (a
// database file they attach).
inline int SqlBatchPeerChild(std::string (*setup)(), const std::string& statementFile) {
  const double start = ProcessCpuSeconds();
  sqlite3* lite = nullptr;
  sqlite3_open(":memory:", &lite);
  if (setup) sqlite3_exec(lite, setup().c_str(), nullptr, nullptr, nullptr);
  std::string text;
  {
    std::ifstream in(statementFile, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  int rows = 0;
  const int rc = sqlite3_exec(
      lite, text.c_str(), [](void* n, int, char**, char**) { return ++*static_cast<int*>(n), 0; }, &rows, nullptr);
  sqlite3_close(lite);
  PrintChildReport(rc == SQLITE_OK ? 1 : 0, ProcessCpuSeconds() - start);
  return 0;
}

// The arguments that start each side: RunChild(OursArguments(db, file)) and RunChild(PeerArguments(file)).
inline std::string OursArguments(const std::string& db, const std::string& statementFile) {
  return "--ours '" + db + "' '" + statementFile + "'";
}
inline std::string PeerArguments(const std::string& statementFile, bool setup = true) {
  return (setup ? "--peer '" : "--peer-alone '") + statementFile + "'";
}

// The whole main of such a benchmark: a child runs its side (peerSetup gives the SQL that makes the peer's
// tables and rows) and ends; the parent runs the benchmarks and then removes the folder workDir gives, where
// they keep their files.
inline int SqlBatchBenchMain(int argc, char** argv, std::string (*peerSetup)(), std::filesystem::path (*workDir)()) {
  if (argc == 4 && std::strcmp(argv[1], "--ours") == 0) return SqlBatchOursChild(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "--peer") == 0) return SqlBatchPeerChild(peerSetup, argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--peer-alone") == 0) return SqlBatchPeerChild(nullptr, argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(workDir(), ignored);
  return 0;
}

} // namespace qzrbench
