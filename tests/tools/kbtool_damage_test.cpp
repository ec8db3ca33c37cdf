// The damage campaign: a small knowledge base, plain and enciphered, damaged in every way a failing disk or
// an interrupted change can (bits flipped in random pages and in BLOB pages, the file cut short, pages
// swapped and duplicated, a hot journal whole and with a bit flipped), each copy put through kbtool check
// and kbtool repair in processes of their own and its rows read back against the original's:
//   - a copy the check calls clean holds no value that cannot be read;
//   - a repaired copy holds no row the original lacked: each of its rows is an original row, with values
//     the repair could not read as null; a plain file, whose pages carry no check, may also hold a row as
//     the damaged copy itself reads it (a flipped byte in a text is a changed text, not a lost one), but
//     never under a key the original lacked (the index of the key tells that damage); and
//     a BLOB page swapped with another gives its whole values to other rows of the table, which no
//     reader can tell (see KnownRow);
//   - a damaged hot journal is never applied: check and repair see the interrupted file as it stands;
//   - no process crashes, and a repair that did not replace the file left it as it was.
// QZR_DAMAGE_COPIES (default 1) sets the copies made of each random kind of damage.
#include "engine/storage/file/VDBDiskEngineJournal.h"
#include "platform/ByteIO.h"
#include "platform/Strings.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

using namespace qzr;
using qzrtest::ReadAll;
using qzrtest::TempDir;
using qzrtest::WriteAll;

// The test program compiles its files together: what this file declares stays in a namespace of its own.
namespace kbtool_damage_test {

namespace {

using Buf = std::vector<unsigned char>;

std::string Tool(const std::string& arguments, int& status) {
  return qzrtest::RunCommand("'" + std::string(QZR_KBTOOL) + "' " + arguments, status);
}

const char* const kTables[] = {"INFO", "NODE", "ATTACH"};

// Notes whose texts take several compressed blocks, and attachments of bytes that hardly compress.
std::string Description(const std::string& folder) {
  std::mt19937 random(7);
  std::string d = "container 1 Top\n";
  int id = 2;
  for (int f = 0; f < 2; ++f) {
    const int parent = id++;
    d += "  folder " + std::to_string(parent) + " Folder " + std::to_string(f) + "\n";
    for (int n = 0; n < 12; ++n) {
      const int note = id++;
      std::string text;
      for (int w = 0; w < 40 + note * 25; ++w) text += "word" + std::to_string(random() % 997) + " ";
      d += "    note " + std::to_string(note) + " Note " + std::to_string(note) + " = " + text + "\n";
    }
    const std::string file = folder + "/attach" + std::to_string(f) + ".bin";
    Buf bytes(6000 + 9000 * size_t(f));
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    WriteAll(file, bytes);
    d += "    attach " + std::to_string(500 + f) + " file" + std::to_string(f) + ".bin < " + file + "\n";
  }
  return d;
}

// The rows of every table as kbtool rows prints them, without the header lines; empty with ok false when a
// table cannot be read to its end.
std::map<std::string, std::vector<std::string>> Rows(const std::string& file, const std::string& password, bool& ok) {
  std::map<std::string, std::vector<std::string>> rows;
  ok = true;
  for (const char* t : kTables) {
    int status = -1;
    const std::string out = Tool("rows '" + file + "' " + t + password, status);
    if (status != 0) {
      ok = false;
      continue;
    }
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty() && line[0] != '#' && !line.starts_with("kbtool: warning: ")) rows[t].push_back(line);
  }
  return rows;
}

std::vector<std::string> Fields(const std::string& row) {
  std::vector<std::string> fields;
  size_t at = 0;
  for (;;) {
    const size_t tab = row.find('\t', at);
    fields.push_back(row.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) return fields;
    at = tab + 1;
  }
}

// Whether row is one of known, with values the repair could not read made null (a BLOB that breaks, a field
// past the end of a file cut short), and some of its BLOB values taken from another row of the table: the
// BLOB pages of a table carry nothing that names the record a value belongs to, so a page swapped with
// another (or written over by another) hands values to other rows, whole and undamaged, and no reader can
// tell. Every other field must be the known row's.
bool KnownRow(const std::string& row, const std::vector<std::string>& known) {
  const std::vector<std::string> mine = Fields(row);
  std::set<std::string> blobs;
  for (const std::string& k : known)
    for (const std::string& f : Fields(k))
      if (f.rfind("blob:", 0) == 0) blobs.insert(f);
  for (const std::string& k : known) {
    const std::vector<std::string> theirs = Fields(k);
    if (theirs.size() != mine.size()) continue;
    bool same = true;
    for (size_t i = 0; i < mine.size() && same; ++i)
      same = mine[i] == theirs[i] || mine[i] == "\\N" || (theirs[i].rfind("blob:", 0) == 0 && blobs.count(mine[i]) > 0);
    if (same) return true;
  }
  return false;
}

const char* const kSchemas[] = {
    "NAME=w64,VALUE=w255", "ID=i,ParentID=i,Idx=i,TYP=b,Expanded=l,NAME=w255,Icon=i,DateTime=ts,TXT=zblob",
    "ID=i,ParentFolder=i,NAME=w255,NOTE=w255,TYP=b,FSize=i,Attribute=i,Modifed=ts,THUMB=zblob,FILE=zblob"};

// Every table's rows (sorted) as the independent reader finds them in a plain file, by the owner in the
// record pages' headers, each table's number taken from kbtool info of that file.
std::map<std::string, std::vector<std::string>> IndependentRows(const std::string& file) {
  int status = -1;
  const std::string info = Tool("info '" + file + "'", status);
  std::map<std::string, std::vector<std::string>> rows;
  for (size_t i = 0; i < std::size(kTables); ++i) {
    const size_t at = info.find(std::string("  ") + kTables[i] + ": id ");
    EXPECT_NE(at, std::string::npos) << info;
    if (at == std::string::npos) continue;
    const int32_t id = std::atoi(info.c_str() + at + std::strlen(kTables[i]) + 6);
    const std::string out = qzrtest::RunCommand(std::string(QZR_PYTHON) + " '" + QZR_SOURCE_DIR +
                                                    "/tests/tools/kb_reader.py' '" + file + "' " + std::to_string(id) +
                                                    " '" + kSchemas[i] + "'",
                                                status);
    EXPECT_EQ(status, 0) << out;
    std::vector<std::string>& list = rows[kTables[i]];
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty() && line[0] != '#') list.push_back(line);
    std::sort(list.begin(), list.end());
  }
  return rows;
}

struct TKb {
  std::string File, Password; // Password: the command-line option, or empty
  Buf Bytes;
  int64_t PagesPos = 0;
  size_t PageSize = 4096;
  std::map<std::string, std::vector<std::string>> Original;
  std::map<std::string, int32_t> Metadata; // each table's metadata page, as kbtool info gives it
  int32_t TableList = -1;                  // the table list's page

  int32_t Pages() const { return int32_t((int64_t(Bytes.size()) - PagesPos) / int64_t(PageSize)); }
  // Pages whose (plain) header says they are of the type.
  std::vector<int32_t> PagesOfType(int type) const {
    std::vector<int32_t> found;
    for (int32_t p = 0; p < Pages(); ++p)
      if (Bytes[size_t(PagesPos) + size_t(p) * PageSize + 8] == type && Bytes[size_t(PagesPos) + size_t(p) * PageSize + 9] == 0)
        found.push_back(p);
    return found;
  }
  size_t At(int32_t page) const { return size_t(PagesPos) + size_t(page) * PageSize; }
};

// What building a file gives every case: its bytes, kbtool info of it and its rows as kbtool reads them.
struct TBuilt {
  Buf Bytes;
  std::string Info;
  std::map<std::string, std::vector<std::string>> Rows;
  bool RowsOk = false;
};

TBuilt BuildNow(const std::string& password) {
  TempDir dir;
  TBuilt b;
  const std::string file = dir.File("kb.qzr"), option = password.empty() ? "" : " --password " + password;
  const std::string description = dir.File("kb.txt");
  std::ofstream(description) << Description(dir.Path().string());
  int status = -1;
  const std::string out = Tool("build '" + file + "' --from '" + description + "'" + option, status);
  EXPECT_EQ(status, 0) << out;
  b.Info = Tool("info '" + file + "'" + option, status);
  b.Bytes = ReadAll(file);
  b.Rows = Rows(file, option, b.RowsOk);
  // What kbtool reads of a plain original is what the independent reader finds in it.
  if (option.empty() && !std::string(QZR_PYTHON).empty()) {
    const auto independent = IndependentRows(file);
    for (const char* t : kTables) {
      std::vector<std::string> mine = b.Rows[t];
      std::sort(mine.begin(), mine.end());
      EXPECT_EQ(independent.at(t), mine) << t;
    }
  }
  return b;
}

// Every case starts from the same two files, plain and enciphered, and ctest runs each case in a process of
// its own: the first case of a run that needs a file builds it and checks its rows, and the others take what
// it left in a folder beside the test executable (under a lock, as cases run side by side), so that building
// costs seven processes once per run rather than in every case. The folder's name carries kbtool's and this
// executable's sizes and times, so that a file built by an earlier kbtool or an earlier description is never
// taken.
TBuilt BuiltOnce(const std::string& password) {
  namespace fs = std::filesystem;
  const fs::path self = fs::read_symlink("/proc/self/exe");
  auto stamp = [](const fs::path& p) {
    std::error_code ec;
    return std::to_string(fs::file_size(p, ec)) + "-" +
           std::to_string(fs::last_write_time(p, ec).time_since_epoch().count());
  };
  const fs::path folder = self.parent_path() / ("kbtool-damage-files-" + std::to_string(std::hash<std::string>()(
                                                    stamp(self) + "/" + stamp(fs::path(QZR_KBTOOL)))));
  std::error_code ec;
  fs::create_directories(folder, ec);
  const std::string key = folder / (password.empty() ? "plain" : "enciphered");
  const int lock = open((folder / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    if (lock >= 0) close(lock);
    return BuildNow(password);
  }
  TBuilt b;
  if (fs::exists(key + ".done")) {
    b.Bytes = ReadAll(key + ".qzr");
    const Buf info = ReadAll(key + ".info");
    b.Info.assign(info.begin(), info.end());
    b.RowsOk = fs::exists(key + ".rows-ok");
    for (const char* t : kTables) {
      if (!fs::exists(key + "." + t)) continue;
      std::ifstream in(key + "." + t, std::ios::binary);
      std::vector<std::string>& list = b.Rows[t];
      for (std::string line; std::getline(in, line);) list.push_back(line);
    }
  } else {
    b = BuildNow(password);
    // A file whose build or reads failed is not kept: the next case builds it again and fails as this one.
    if (!::testing::Test::HasFailure()) {
      WriteAll(key + ".qzr", b.Bytes);
      WriteAll(key + ".info", Buf(b.Info.begin(), b.Info.end()));
      if (b.RowsOk) WriteAll(key + ".rows-ok", {});
      for (const auto& [table, list] : b.Rows) {
        std::ofstream out(key + "." + table, std::ios::binary | std::ios::trunc);
        for (const std::string& line : list) out << line << '\n';
      }
      WriteAll(key + ".done", {});
    }
  }
  flock(lock, LOCK_UN);
  close(lock);
  return b;
}

TKb Build(const TempDir& dir, const std::string& name, const std::string& password) {
  TKb kb;
  kb.File = dir.File(name);
  kb.Password = password.empty() ? "" : " --password " + password;
  const TBuilt built = BuiltOnce(password);
  kb.Bytes = built.Bytes;
  WriteAll(kb.File, kb.Bytes);
  const std::string& out = built.Info;
  const size_t at = out.find("Pages position: ");
  EXPECT_NE(at, std::string::npos) << out;
  if (at != std::string::npos) kb.PagesPos = std::stol(out.substr(at + 16));
  for (const char* t : kTables) {
    const size_t entry = out.find(std::string("  ") + t + ": id ");
    const size_t page = out.find("metadata page ", entry);
    EXPECT_NE(page, std::string::npos) << out;
    if (page != std::string::npos) kb.Metadata[t] = std::atoi(out.c_str() + page + 14);
  }
  const size_t list = out.find("  kind 1: start page ");
  EXPECT_NE(list, std::string::npos) << out;
  if (list != std::string::npos) kb.TableList = std::atoi(out.c_str() + list + 21);
  kb.Original = built.Rows;
  EXPECT_TRUE(built.RowsOk);
  return kb;
}

// The rows of each table in order of their text: a repair copies the records in the order the damaged file
// stores them, which pages moved whole change.
std::map<std::string, std::vector<std::string>> Sorted(std::map<std::string, std::vector<std::string>> rows) {
  for (auto& [table, list] : rows) std::sort(list.begin(), list.end());
  return rows;
}

struct TDamage {
  std::string Name;
  std::function<void(Buf& file, Buf& journal)> Make;
  bool KeepsAll = false; // whole pages moved: every row of every table is still in the file
};

// Each table's kept count in a repair's report, every row kept; the repaired file checks clean and holds
// every row of the original, as kbtool reads it and, for a plain file, as the independent reader reads the
// undamaged original.
void ExpectEveryRowKept(const TKb& kb, const std::string& file, const std::string& repaired) {
  for (const char* t : kTables) {
    const std::string n = std::to_string(kb.Original.at(t).size());
    EXPECT_NE(repaired.find(std::string("Table ") + t + ": kept " + n + " of " + n + " rows, lost 0;"), std::string::npos)
        << repaired;
  }
  EXPECT_EQ(repaired.find(": lost"), std::string::npos) << repaired;
  int status = -1;
  const std::string again = Tool("check '" + file + "'" + kb.Password, status);
  EXPECT_EQ(status, 0) << again;
  bool ok = false;
  EXPECT_EQ(Sorted(Rows(file, kb.Password, ok)), Sorted(kb.Original)) << repaired;
  EXPECT_TRUE(ok);
  if (kb.Password.empty()) {
    EXPECT_EQ(IndependentRows(file), Sorted(kb.Original)) << repaired;
  }
}

void SwapPages(const TKb& kb, Buf& f, int32_t a, int32_t b) {
  std::swap_ranges(f.begin() + ptrdiff_t(kb.At(a)), f.begin() + ptrdiff_t(kb.At(a) + kb.PageSize),
                   f.begin() + ptrdiff_t(kb.At(b)));
}

// The record pages of the table with that ID, by their (plain) headers.
std::vector<int32_t> RecordPagesOf(const TKb& kb, int32_t table) {
  std::vector<int32_t> found;
  for (int32_t p : kb.PagesOfType(10))
    if (GetI32(std::span<const uint8_t>(kb.Bytes.data() + kb.At(p) + 22, 4), 0) == table) found.push_back(p);
  return found;
}

// The pages past the last one in use, which the file holds free and never written.
std::vector<int32_t> FreePages(const TKb& kb) {
  std::vector<int32_t> found;
  for (int32_t p = kb.Pages() - 1; p > 2; --p) {
    if (!std::all_of(kb.Bytes.begin() + ptrdiff_t(kb.At(p)), kb.Bytes.begin() + ptrdiff_t(kb.At(p) + kb.PageSize),
                     [](unsigned char b) { return b == 0; }))
      break;
    found.push_back(p);
  }
  return found;
}

// The table ID of NODE in the file, as kbtool info gives it.
int32_t NodeTableID(const std::string& file, const std::string& password) {
  int status = -1;
  const std::string info = Tool("info '" + file + "'" + password, status);
  const size_t id = info.find("  NODE: id ");
  EXPECT_NE(id, std::string::npos) << info;
  return id == std::string::npos ? -1 : std::atoi(info.c_str() + id + 11);
}

// The number of a table of a built file (as kbtool info gives it).
int32_t TableNumber(const std::string& table) { return table == "INFO" ? 1 : table == "NODE" ? 4 : 16; }

int Copies() {
  const char* v = std::getenv("QZR_DAMAGE_COPIES");
  return v ? std::max(std::atoi(v), 1) : 1;
}

// A hot journal of pages of the file (1 to 6 unless named), whose pages the interrupted change wrote over.
void MakeHot(const TKb& kb, Buf& file, Buf& journal, const TempDir& dir, std::vector<int32_t> pages = {1, 2, 3, 4, 5, 6}) {
  const uint64_t identity = 0x5EED5EED12345678ull;
  TVDBJournalHeader h;
  h.PageSize = uint32_t(kb.PageSize);
  h.PagesPos = kb.PagesPos;
  h.OriginalSize = int64_t(kb.Bytes.size());
  h.Identity = identity;
  std::copy_n(kb.Bytes.begin(), h.DatabaseHeader.size(), h.DatabaseHeader.begin());
  const std::string path = dir.File("made-journal");
  {
    TVDBJournalWriter w;
    w.Begin(Utf8ToUtf16(path), h);
    for (int32_t p : pages) w.Add(p, std::span<const uint8_t>(kb.Bytes.data() + kb.At(p), kb.PageSize));
    w.Sync();
    w.Close();
  }
  journal = ReadAll(path);
  std::filesystem::remove(path);
  PutU64(file, VDB_JOURNAL_ID_OFFSET, identity);
  file[42] = 1;
  for (int32_t p : pages) std::fill_n(file.begin() + ptrdiff_t(kb.At(p)), kb.PageSize, 0xA5);
}

// The copies whose number leaves the remainder part when divided by parts are checked and repaired; every copy
// is still made, in order, so that each draws the same damage from the random sequence whichever part runs it.
void Campaign(const TKb& kb, const TempDir& dir, int part, int parts) {
  std::mt19937 random(kb.Password.empty() ? 11 : 13);
  auto pick = [&](const std::vector<int32_t>& from) { return from[random() % from.size()]; };
  std::vector<int32_t> all;
  for (int32_t p = 3; p < kb.Pages(); ++p) all.push_back(p); // the free-space and directory pages spared
  const std::vector<int32_t> blobPages = kb.PagesOfType(11);
  const std::vector<int32_t> recordPages = kb.PagesOfType(10);
  ASSERT_FALSE(blobPages.empty());
  ASSERT_FALSE(recordPages.empty());
  auto flip = [&](Buf& f, int32_t page) {
    // Past the page header, whose plain bytes the engine reads before anything is checked.
    const size_t offset = 40 + random() % (kb.PageSize - 40);
    f[kb.At(page) + offset] ^= static_cast<unsigned char>(1u << (random() % 8));
  };
  std::vector<TDamage> damages;
  for (int i = 0; i < Copies(); ++i) {
    damages.push_back({"bits in pages", [&](Buf& f, Buf&) {
                         for (int k = 0; k < 3; ++k) flip(f, pick(all));
                       }});
    damages.push_back({"a bit in a BLOB page", [&](Buf& f, Buf&) { flip(f, pick(blobPages)); }});
    damages.push_back({"a bit in a record page", [&](Buf& f, Buf&) { flip(f, pick(recordPages)); }});
    damages.push_back({"cut short", [&](Buf& f, Buf&) { f.resize(kb.At(pick(all)) + random() % kb.PageSize); }});
    damages.push_back({"pages swapped", [&](Buf& f, Buf&) {
                         const int32_t a = pick(all), b = pick(all);
                         std::swap_ranges(f.begin() + ptrdiff_t(kb.At(a)), f.begin() + ptrdiff_t(kb.At(a) + kb.PageSize),
                                          f.begin() + ptrdiff_t(kb.At(b)));
                       }});
    damages.push_back({"a page duplicated", [&](Buf& f, Buf&) {
                         const int32_t a = pick(all), b = pick(all);
                         std::copy_n(kb.Bytes.begin() + ptrdiff_t(kb.At(a)), kb.PageSize, f.begin() + ptrdiff_t(kb.At(b)));
                       }});
  }
  // Whole record pages in the wrong place: each still holds its rows, which the repair keeps.
  const std::vector<int32_t> node = RecordPagesOf(kb, 4), info = RecordPagesOf(kb, 1), attach = RecordPagesOf(kb, 16);
  const std::vector<int32_t> free = FreePages(kb);
  EXPECT_GE(node.size(), 2u);
  EXPECT_FALSE(info.empty());
  EXPECT_FALSE(attach.empty());
  EXPECT_FALSE(free.empty());
  if (node.size() >= 2 && !info.empty() && !attach.empty() && !free.empty()) {
    for (size_t k = 0; k + 1 < node.size(); ++k)
      damages.push_back({"record pages of a table swapped",
                         [&, k](Buf& f, Buf&) { SwapPages(kb, f, node[k], node[k + 1]); }, true});
    damages.push_back({"a record page of another table swapped in",
                       [&](Buf& f, Buf&) { SwapPages(kb, f, pick(node), pick(info)); }, true});
    damages.push_back({"a record page of another table swapped in",
                       [&](Buf& f, Buf&) { SwapPages(kb, f, pick(node), pick(attach)); }, true});
    damages.push_back({"a record page moved onto a free page",
                       [&](Buf& f, Buf&) { SwapPages(kb, f, pick(node), pick(free)); }, true});
  }
  // A table's definitions in the wrong place, and the system pages that say where everything is: every row
  // is still in the file, the tables found by their pages' types and told by their fields.
  if (!node.empty()) {
    const int32_t nodeMeta = kb.Metadata.at("NODE"), infoMeta = kb.Metadata.at("INFO"), attachMeta = kb.Metadata.at("ATTACH");
    damages.push_back({"a metadata page swapped with a record page of its table",
                       [&, nodeMeta](Buf& f, Buf&) { SwapPages(kb, f, nodeMeta, pick(node)); }, true});
    damages.push_back({"a metadata page swapped with a record page of another table",
                       [&, infoMeta](Buf& f, Buf&) { SwapPages(kb, f, infoMeta, pick(node)); }, true});
    damages.push_back({"the metadata pages of two tables swapped",
                       [&, nodeMeta, attachMeta](Buf& f, Buf&) { SwapPages(kb, f, nodeMeta, attachMeta); }, true});
  }
  // A table's definitions moved onto a page the space map calls free, and pages of data swapped with each
  // space-map page: every row is still in the file.
  if (!free.empty()) {
    for (const char* t : kTables) {
      const int32_t meta = kb.Metadata.at(t);
      damages.push_back({std::string("the metadata page of ") + t + " moved onto a free page",
                         [&, meta](Buf& f, Buf&) { SwapPages(kb, f, meta, pick(free)); }, true});
    }
  }
  for (const int32_t map : {0, 1}) {
    damages.push_back({"a record page swapped with space-map page " + std::to_string(map),
                       [&, map](Buf& f, Buf&) { SwapPages(kb, f, map, pick(recordPages)); }, true});
    damages.push_back({"a page swapped with space-map page " + std::to_string(map),
                       [&, map](Buf& f, Buf&) { SwapPages(kb, f, map, pick(all)); }, true});
  }
  // A bit flipped in the header's counter of object identifiers that lowers it below identifiers in use.
  damages.push_back({"a bit flipped in the header's object counter", [&](Buf& f, Buf&) {
                       const size_t at = size_t(kb.PagesPos) - 4;
                       const uint32_t counter = GetU32(std::span<const uint8_t>(f.data() + at, 4), 0);
                       std::vector<int> set;
                       for (int b = 0; b < 32; ++b)
                         if (counter & (1u << b)) set.push_back(b);
                       PutU32(f, at, counter ^ (1u << set[random() % set.size()]));
                     }, true});
  auto zero = [&](Buf& f, int32_t page) { std::fill_n(f.begin() + ptrdiff_t(kb.At(page)), kb.PageSize, 0); };
  damages.push_back({"the system directory zeroed", [&](Buf& f, Buf&) { zero(f, 2); }, true});
  damages.push_back({"the system directory and the table list zeroed", [&](Buf& f, Buf&) {
                       zero(f, 2);
                       zero(f, kb.TableList);
                     }, true});
  if (kb.Password.empty()) {
    damages.push_back({"the table list zeroed", [&](Buf& f, Buf&) { zero(f, kb.TableList); }, true});
  } else {
    // A plain page has no check: a flipped bit there is a changed name, not an unreadable list.
    damages.push_back({"a bit flipped in the table list", [&](Buf& f, Buf&) { flip(f, kb.TableList); }, true});
    damages.push_back({"a bit flipped in the system directory", [&](Buf& f, Buf&) { flip(f, 2); }, true});
  }
  damages.push_back({"a hot journal", [&](Buf& f, Buf& j) { MakeHot(kb, f, j, dir); }});
  damages.push_back({"a hot journal with a bit flipped", [&](Buf& f, Buf& j) {
                       MakeHot(kb, f, j, dir);
                       j[VDB_JOURNAL_HEADER_SIZE + (random() % (j.size() - VDB_JOURNAL_HEADER_SIZE))] ^= 0x04;
                     }});
  int clean = 0, replaced = 0, notReplaced = 0;
  for (size_t n = 0; n < damages.size(); ++n) {
    const TDamage& d = damages[n];
    SCOPED_TRACE(d.Name + " (copy " + std::to_string(n) + ")");
    const std::string file = dir.File("copy" + std::to_string(n) + ".qzr");
    Buf bytes = kb.Bytes, journal;
    d.Make(bytes, journal);
    if (int(n % size_t(parts)) != part) continue;
    WriteAll(file, bytes);
    if (!journal.empty()) WriteAll(file + "-journal", journal);
    const bool damagedJournal = d.Name == "a hot journal with a bit flipped";

    int status = -1;
    const std::string checked = Tool("check '" + file + "'" + kb.Password, status);
    ASSERT_GE(status, 0) << checked; // no crash
    ASSERT_LE(status, 2) << checked;
    if (damagedJournal) {
      // Nothing of it was applied, and the check said which journal keeps the file from opening.
      EXPECT_EQ(status, 2) << checked;
      EXPECT_NE(checked.find(file + "-journal"), std::string::npos) << checked;
      EXPECT_EQ(ReadAll(file), bytes);
      EXPECT_EQ(ReadAll(file + "-journal"), journal);
    }
    bool readable = false;
    const auto damagedRows = Rows(file, kb.Password, readable);
    if (status == 0) {
      ++clean;
      EXPECT_TRUE(readable) << "a copy called clean holds a value that cannot be read:\n" << checked;
    }

    const Buf before = ReadAll(file);
    const std::string repaired = Tool("repair '" + file + "'" + kb.Password, status);
    ASSERT_TRUE(status == 0 || status == 1) << repaired;
    // A change cut short that no journal undoes is kept as it reached the file, and the status says so.
    const bool keptCut = repaired.find("was cut short while its pages were written, and no journal undid it") != std::string::npos;
    if (keptCut) {
      EXPECT_EQ(status, 1) << repaired;
    }
    if (status != 0 && !keptCut) {
      ++notReplaced;
      EXPECT_EQ(ReadAll(file), before) << repaired;
      EXPECT_FALSE(d.KeepsAll) << "a file that still holds every row was left as it was:\n" << repaired;
      continue;
    }
    ++replaced;
    // Each table kept (with its count of rows kept and lost) or lost whole; where its definitions went with
    // the table list, the report names its record pages by the table's number.
    for (const char* t : kTables)
      EXPECT_TRUE(repaired.find(std::string("Table ") + t + ": kept ") != std::string::npos ||
                  repaired.find(std::string("Table ") + t + ": lost") != std::string::npos ||
                  repaired.find("a table numbered " + std::to_string(TableNumber(t)) + " whose definitions were not found") !=
                      std::string::npos)
          << repaired;
    const std::string again = Tool("check '" + file + "'" + kb.Password, status);
    EXPECT_EQ(status, 0) << again;
    bool ok = false;
    const auto rows = Rows(file, kb.Password, ok);
    for (const char* t : kTables)
      if (repaired.find(std::string("Table ") + t + ": kept ") != std::string::npos) {
        EXPECT_TRUE(rows.count(t) || repaired.find(std::string("Table ") + t + ": kept 0 ") != std::string::npos)
            << t << " cannot be read after the repair\n" << repaired;
      }
    for (const auto& [table, list] : rows) {
      std::vector<std::string> known = kb.Original.at(table);
      // A row as the damaged copy reads it, but never under a key the original lacked: a changed key is
      // one its index does not file the record under, which a read tells.
      std::set<std::string> keys;
      for (const std::string& row : known) keys.insert(Fields(row)[0]);
      if (kb.Password.empty() && damagedRows.count(table))
        for (const std::string& row : damagedRows.at(table))
          if (table == "INFO" || keys.count(Fields(row)[0])) known.push_back(row);
      for (const std::string& row : list)
        EXPECT_TRUE(KnownRow(row, known)) << "table " << table << " holds a row the original lacked: " << row
                                           << "\n" << repaired;
    }
    if (d.Name == "a hot journal") {
      EXPECT_EQ(rows, kb.Original) << repaired;
    }
    if (d.KeepsAll) {
      EXPECT_EQ(Sorted(rows), Sorted(kb.Original)) << repaired;
      // Counted table by table by the independent reader too, which read the original as kbtool did.
      if (kb.Password.empty()) {
        EXPECT_EQ(IndependentRows(file), Sorted(kb.Original)) << repaired;
      }
    }
    if (d.KeepsAll) {
      EXPECT_NE(checked.find("Clean"), 0u) << "the check saw no damage:\n" << checked;
    }
    EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
    EXPECT_FALSE(std::filesystem::exists(file + ".tmp-journal"));
  }
  std::cout << damages.size() << " damaged copies, part " << part + 1 << " of " << parts << ": " << clean << " checked clean, " << replaced << " repaired, "
            << notReplaced << " left as they were\n";
}

size_t Find(const Buf& in, const std::string& what, size_t from = 0) {
  const auto at = std::search(in.begin() + ptrdiff_t(from), in.end(), what.begin(), what.end());
  return at == in.end() ? std::string::npos : size_t(at - in.begin());
}

std::string Wide(const std::string& text) {
  std::string w;
  for (char c : text) w += std::string{c, '\0'};
  return w;
}

// The page that holds the byte.
int32_t PageAt(const TKb& kb, size_t at) { return int32_t((int64_t(at) - kb.PagesPos) / int64_t(kb.PageSize)); }

} // namespace

// Damage in a record that a read can tell (a key that is not where its index files it, a text without its
// end, a page of another table where the table's page was): the repair leaves such a record out and counts
// it lost, and keeps no row the original lacked.
TEST(KbtoolDamage, RepairLeavesOutRecordsThatDoNotHoldTogether) {
  TempDir dir;
  const TKb kb = Build(dir, "kb.qzr", "");
  const size_t name = Find(kb.Bytes, Wide("Note 17"));
  ASSERT_NE(name, std::string::npos);
  const std::string seventeen{'\x11', '\0', '\0', '\0'};
  const size_t id = Find(kb.Bytes, seventeen, name - 20);
  ASSERT_LT(id, name);
  const size_t attachName = Find(kb.Bytes, Wide("file0.bin"));
  ASSERT_NE(attachName, std::string::npos);
  struct TCase {
    const char* Name;
    const char* Table; // the table that loses a row or more
    std::function<void(Buf&)> Make;
    const char* Seen;  // what the damaged file shows when read as it stands
  } cases[] = {
      {"a key changed", "NODE", [&](Buf& f) { f[id + 1] = 0x04; }, "\n1041\t"},
      {"a text without its end", "NODE",
       [&](Buf& f) {
         for (size_t i = 0; i < 512; i += 2) f[name + i] = 'Y';
       },
       "YYYYYYYY"},
      {"a page of another table in its place", "NODE",
       [&](Buf& f) {
         std::copy_n(kb.Bytes.begin() + ptrdiff_t(kb.At(PageAt(kb, attachName))), kb.PageSize,
                     f.begin() + ptrdiff_t(kb.At(PageAt(kb, name))));
       },
       nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = dir.File(std::string(c.Name) + ".qzr");
    Buf bytes = kb.Bytes;
    c.Make(bytes);
    WriteAll(file, bytes);
    int status = -1;
    if (c.Seen) {
      // The damage is the one meant: a reader of the file as it stands sees it.
      const std::string seen = Tool("rows '" + file + "' " + c.Table, status);
      ASSERT_NE(seen.find(c.Seen), std::string::npos) << seen;
    }
    const std::string repaired = Tool("repair '" + file + "'", status);
    ASSERT_EQ(status, 0) << repaired;
    EXPECT_EQ(repaired.find(std::string("Table ") + c.Table + ": kept " +
                            std::to_string(kb.Original.at(c.Table).size()) + " of"),
              std::string::npos)
        << repaired;
    EXPECT_NE(repaired.find(std::string("Table ") + c.Table + ": kept "), std::string::npos) << repaired;
    bool ok = false;
    const auto rows = Rows(file, "", ok);
    EXPECT_TRUE(ok);
    for (const auto& [table, list] : rows)
      for (const std::string& row : list)
        EXPECT_TRUE(KnownRow(row, kb.Original.at(table)))
            << "table " << table << " holds a row the original lacked: " << row << "\n" << repaired;
  }
}

// The plain and the enciphered file each run in parts, each a test of its own that takes every fourth
// damaged copy: together they take minutes under the sanitizers, and ctest runs the parts side by side.
constexpr int kCampaignParts = 4;

class KbtoolDamageCampaign : public ::testing::TestWithParam<std::tuple<std::string, int>> {};

TEST_P(KbtoolDamageCampaign, EveryDamagedCopyIsCheckedAndRepairedWithoutGarbage) {
  TempDir dir;
  const TKb kb = Build(dir, "kb.qzr", std::get<0>(GetParam()));
  ASSERT_GT(kb.Pages(), 10);
  Campaign(kb, dir, std::get<1>(GetParam()), kCampaignParts);
}

INSTANTIATE_TEST_SUITE_P(Files, KbtoolDamageCampaign,
                         ::testing::Combine(::testing::Values(std::string(), std::string("pw")),
                                            ::testing::Range(0, kCampaignParts)),
                         [](const ::testing::TestParamInfo<std::tuple<std::string, int>>& info) {
                           return std::string(std::get<0>(info.param).empty() ? "Plain" : "Enciphered") + "Part" +
                                  std::to_string(std::get<1>(info.param) + 1);
                         });

namespace {

// The lines of a row listing that are rows (not the "#" header, not kbtool's own "kbtool:" messages), sorted:
// kbtool's output, or the independent reader's.
std::vector<std::string> RowLines(const std::string& out) {
  std::vector<std::string> rows;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#' && line.rfind("kbtool:", 0) != 0) rows.push_back(line);
  std::sort(rows.begin(), rows.end());
  return rows;
}

const char* const kNodeSchema = "ID=i,ParentID=i,Idx=i,TYP=b,Expanded=l,NAME=w255,Icon=i,DateTime=ts,TXT=zblob";

// NODE's rows as the independent reader finds them in a plain file, by their page headers alone (those of
// the table ID given; a built file's NODE is table 4).
std::vector<std::string> ReadNodeWithPython(const std::string& file, int32_t table = 4) {
  int status = -1;
  const std::string out = qzrtest::RunCommand(std::string(QZR_PYTHON) + " '" + QZR_SOURCE_DIR +
                                                  "/tests/tools/kb_reader.py' '" + file + "' " +
                                                  std::to_string(table) + " '" + kNodeSchema + "'",
                                              status);
  EXPECT_EQ(status, 0) << out;
  return RowLines(out);
}

} // namespace

// A record page that cannot be read costs the rows it held and no other: the repair goes on from the next
// record page the table's list names, and a page of the table found elsewhere by its own header is read
// where it lies.
TEST(KbtoolDamage, RepairKeepsTheRowsOfEveryRecordPageThatCanBeRead) {
  if (std::string(QZR_PYTHON).empty()) GTEST_SKIP() << "python3 is not available";
  TempDir dir;
  const TKb plain = Build(dir, "plain.qzr", "");
  const TKb enciphered = Build(dir, "enciphered.qzr", "pw");
  const std::vector<int32_t> nodePages = RecordPagesOf(plain, 4);
  ASSERT_GE(nodePages.size(), 3u);
  const int32_t first = nodePages.front();
  ASSERT_EQ(RecordPagesOf(enciphered, 4).front(), first);
  // What an independent reader reads of the original, and of it without the first record page of NODE.
  const std::vector<std::string> all = ReadNodeWithPython(plain.File);
  ASSERT_EQ(all.size(), plain.Original.at("NODE").size());
  Buf without = plain.Bytes;
  std::fill_n(without.begin() + ptrdiff_t(plain.At(first)), plain.PageSize, 0);
  WriteAll(dir.File("without.qzr"), without);
  const std::vector<std::string> rest = ReadNodeWithPython(dir.File("without.qzr"));
  ASSERT_LT(rest.size(), all.size());
  ASSERT_GT(rest.size(), 0u);
  std::set<std::string> restIDs;
  for (const std::string& row : rest) restIDs.insert(Fields(row)[0]);
  const int32_t blobAfter = [&] {
    for (int32_t p : plain.PagesOfType(11))
      if (p > first) return p;
    return -1;
  }();
  ASSERT_GT(blobAfter, 0);

  struct TCase {
    const char* Name;
    const TKb& Kb;
    std::function<void(Buf&)> Make;
    bool KeepsAll; // the page's rows lie elsewhere in the file, whole
  } cases[] = {
      {"the first record page zeroed", plain,
       [&](Buf& f) { std::fill_n(f.begin() + ptrdiff_t(plain.At(first)), plain.PageSize, 0); }, false},
      {"the first record page swapped with a BLOB page", plain,
       [&](Buf& f) {
         std::swap_ranges(f.begin() + ptrdiff_t(plain.At(first)), f.begin() + ptrdiff_t(plain.At(first) + plain.PageSize),
                          f.begin() + ptrdiff_t(plain.At(blobAfter)));
       },
       true},
      {"a bit flipped in the first record page of an enciphered file", enciphered,
       [&](Buf& f) { f[enciphered.At(first) + 1000] ^= 0x10; }, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = dir.File(std::string(c.Name) + ".qzr");
    Buf bytes = c.Kb.Bytes;
    c.Make(bytes);
    WriteAll(file, bytes);
    int status = -1;
    const std::string repaired = Tool("repair '" + file + "'" + c.Kb.Password, status);
    ASSERT_EQ(status, 0) << repaired;
    const size_t lost = c.KeepsAll ? 0 : all.size() - rest.size();
    EXPECT_NE(repaired.find("Table NODE: kept " + std::to_string(all.size() - lost) + " of " +
                            std::to_string(all.size()) + " rows, lost " + std::to_string(lost) + ";"),
              std::string::npos)
        << repaired;
    bool ok = false;
    const auto rows = Rows(file, c.Kb.Password, ok);
    EXPECT_TRUE(ok) << repaired;
    std::vector<std::string> node = rows.count("NODE") ? rows.at("NODE") : std::vector<std::string>{};
    std::sort(node.begin(), node.end());
    if (c.Kb.Password.empty() && !c.KeepsAll) {
      EXPECT_EQ(node, rest) << repaired;
    } else {
      // Every row the reader reads is kept, with its values; a BLOB whose page was moved may be lost.
      std::set<std::string> ids;
      for (const std::string& row : node) {
        ids.insert(Fields(row)[0]);
        EXPECT_TRUE(KnownRow(row, c.Kb.Original.at("NODE"))) << row;
      }
      std::set<std::string> expected;
      for (const std::string& row : c.KeepsAll ? all : rest) expected.insert(Fields(row)[0]);
      EXPECT_EQ(ids, expected) << repaired;
    }
  }
}

// Two damaged tables and a lost BLOB in one repair: what the repair reports (the text the viewer shows)
// starts with a line per table giving the rows it kept and lost, as an independent reader counts them, then
// where the original was kept, then one problem a line, each naming its table. Rows lost without any other
// problem are reported too, and the original kept.
TEST(KbtoolDamage, TheRepairReportGivesEachTablesCountsAndTheBackupBeforeTheProblemsOneALine) {
  if (std::string(QZR_PYTHON).empty()) GTEST_SKIP() << "python3 is not available";
  TempDir dir;
  const TKb kb = Build(dir, "kb.qzr", "");
  int status = -1;
  const std::string info = Tool("info '" + kb.File + "'", status);
  const size_t at = info.find("ATTACH: id ");
  ASSERT_NE(at, std::string::npos) << info;
  const int32_t attach = std::stoi(info.substr(at + 11));
  const std::vector<int32_t> nodePages = RecordPagesOf(kb, 4), attachPages = RecordPagesOf(kb, attach);
  ASSERT_GE(nodePages.size(), 3u);
  ASSERT_FALSE(attachPages.empty());
  const int32_t blob = [&] {
    for (int32_t p : kb.PagesOfType(11))
      if (p > nodePages.back()) return p;
    return kb.PagesOfType(11).back();
  }();
  const size_t nodeRows = kb.Original.at("NODE").size(), attachRows = kb.Original.at("ATTACH").size();
  // The rows of NODE an independent reader finds without the record page (a row whose BLOB is lost stays,
  // its value null).
  Buf without = kb.Bytes;
  std::fill_n(without.begin() + ptrdiff_t(kb.At(nodePages[1])), kb.PageSize, 0);
  WriteAll(dir.File("without.qzr"), without);
  const size_t nodeKept = ReadNodeWithPython(dir.File("without.qzr")).size();
  ASSERT_LT(nodeKept, nodeRows);

  struct TCase {
    const char* Name;
    std::vector<int32_t> Zeroed;
    bool Problems; // lines beyond the counts and the backup
  } cases[] = {
      {"a record page of NODE and every record page of ATTACH", {nodePages[1]}, false},
      {"a record page of NODE, a BLOB page and every record page of ATTACH", {nodePages[1], blob}, true},
  };
  for (TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Zeroed.insert(c.Zeroed.end(), attachPages.begin(), attachPages.end());
    const std::string file = dir.File(std::string(c.Name) + ".qzr");
    Buf bytes = kb.Bytes;
    for (int32_t p : c.Zeroed) std::fill_n(bytes.begin() + ptrdiff_t(kb.At(p)), kb.PageSize, 0);
    WriteAll(file, bytes);
    const std::string repaired = Tool("repair '" + file + "'", status);
    ASSERT_EQ(status, 0) << repaired;
    const size_t reported = repaired.find("The repair reported:\n");
    ASSERT_NE(reported, std::string::npos) << repaired;
    std::vector<std::string> lines;
    std::istringstream text(repaired.substr(reported + std::string("The repair reported:\n").size()));
    for (std::string line; std::getline(text, line) && line.rfind("  ", 0) == 0;) lines.push_back(line.substr(2));
    const std::vector<std::string> head = {
        "Table INFO: kept 1 of 1 rows, lost 0.",
        "Table NODE: kept " + std::to_string(nodeKept) + " of " + std::to_string(nodeRows) + " rows, lost " +
            std::to_string(nodeRows - nodeKept) + ".",
        "Table ATTACH: kept 0 of " + std::to_string(attachRows) + " rows, lost " + std::to_string(attachRows) + ".",
        "The database file as it was before the repair is kept as '" + file + ".bak'."};
    ASSERT_GE(lines.size(), head.size()) << repaired;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + ptrdiff_t(head.size())), head) << repaired;
    EXPECT_EQ(lines.size() > head.size(), c.Problems) << repaired;
    for (size_t i = head.size(); i < lines.size(); ++i) {
      // One problem a line: it names its table, and one native error number closes it.
      EXPECT_EQ(lines[i].rfind("Error copying table \"NODE\". Record #", 0), 0u) << lines[i];
      const size_t native = lines[i].find(" - Native error: ");
      EXPECT_NE(native, std::string::npos) << lines[i];
      EXPECT_EQ(lines[i].find(" - Native error: ", native + 1), std::string::npos) << lines[i];
    }
    EXPECT_EQ(ReadAll(file + ".bak"), bytes);
  }
}

// The pages of the system directory's two lists hold no rows. A list of sessions that cannot be read does
// not keep the rows from the repair, which gives the copy a new one. A table list that cannot be read is
// found again from the tables' own pages when every table names itself (its constraints carry its name);
// when one does not, the repair ends with the page named, and the file stays as it was.
TEST(KbtoolDamage, ASystemListThatCannotBeReadIsRebuiltOrNamed) {
  if (std::string(QZR_PYTHON).empty()) GTEST_SKIP() << "python3 is not available";
  TempDir dir;
  const TKb kb = Build(dir, "kb.qzr", "");
  int status = -1;
  const std::string info = Tool("info '" + kb.File + "'", status);
  auto startPage = [&](int kind) {
    const std::string key = "  kind " + std::to_string(kind) + ": start page ";
    const size_t at = info.find(key);
    EXPECT_NE(at, std::string::npos) << info;
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + key.size());
  };
  const int32_t sessions = startPage(2), tables = startPage(1);
  ASSERT_GT(sessions, 2);
  ASSERT_GT(tables, 2);
  const std::vector<std::string> node = ReadNodeWithPython(kb.File);
  // A list made anew costs no row: the repair keeps every table whole, says which page it replaced, keeps
  // the original, and leaves a file that checks clean and reads the rows it held.
  auto RepairsAsRebuilt = [&](const std::string& file, const Buf& bytes, const std::string& line,
                              const decltype(kb.Original)& rows) {
    const std::string repaired = Tool("repair '" + file + "'", status);
    ASSERT_EQ(status, 0) << repaired;
    for (const char* t : kTables) {
      const std::string n = std::to_string(kb.Original.at(t).size());
      EXPECT_NE(repaired.find(std::string("Table ") + t + ": kept " + n + " of " + n + " rows, lost 0;"), std::string::npos)
          << repaired;
    }
    EXPECT_NE(repaired.find(line), std::string::npos) << repaired;
    EXPECT_EQ(ReadAll(file + ".bak"), bytes);
    const std::string again = Tool("check '" + file + "'", status);
    EXPECT_EQ(status, 0) << again;
    bool ok = false;
    EXPECT_EQ(Rows(file, "", ok), rows);
    EXPECT_TRUE(ok);
  };

  {
    SCOPED_TRACE("the list of sessions zeroed");
    const std::string file = dir.File("sessions.qzr");
    Buf bytes = kb.Bytes;
    std::fill_n(bytes.begin() + ptrdiff_t(kb.At(sessions)), kb.PageSize, 0);
    WriteAll(file, bytes);
    const std::string checked = Tool("check '" + file + "'", status);
    EXPECT_EQ(status, 2) << checked;
    EXPECT_NE(checked.find("active sessions (page " + std::to_string(sessions) + ")"), std::string::npos) << checked;
    RepairsAsRebuilt(file, bytes,
                     "The list of active sessions (page " + std::to_string(sessions) + ") could not be read",
                     kb.Original);
    EXPECT_EQ(ReadNodeWithPython(file), node);
  }
  {
    SCOPED_TRACE("the table list zeroed, tables that do not name themselves");
    // The tables of a knowledge base are told by their fields.
    const std::string file = dir.File("tables.qzr");
    Buf bytes = kb.Bytes;
    std::fill_n(bytes.begin() + ptrdiff_t(kb.At(tables)), kb.PageSize, 0);
    WriteAll(file, bytes);
    RepairsAsRebuilt(file, bytes,
                     "The table list (page " + std::to_string(tables) +
                         ") could not be read; it was rebuilt from the tables' own pages.",
                     kb.Original);
    const std::string report = Tool("info '" + file + "'", status);
    for (const char* t : kTables) EXPECT_NE(report.find(std::string("  ") + t + ": id "), std::string::npos) << report;
    EXPECT_EQ(ReadNodeWithPython(file, NodeTableID(file, "")), node);
  }
  {
    SCOPED_TRACE("the table list zeroed, a table that is none of a knowledge base's");
    // It does not name itself and its fields tell nothing: it is kept under a name of its own, and the
    // report says which.
    const std::string extra = dir.File("extra.qzr");
    WriteAll(extra, kb.Bytes);
    for (const std::string sql : {"CREATE TABLE EXTRA (A INTEGER, B VARCHAR(20))", "INSERT INTO EXTRA VALUES (1, 'one')",
                                  "INSERT INTO EXTRA VALUES (2, 'two')"}) {
      const std::string out = Tool("sql '" + extra + "' \"" + sql + "\"", status);
      ASSERT_EQ(status, 0) << out;
    }
    const std::string extraRows = Tool("rows '" + extra + "' EXTRA", status);
    ASSERT_EQ(status, 0) << extraRows;
    ASSERT_NE(extraRows.find("2\ttwo"), std::string::npos) << extraRows;
    const std::string file = dir.File("extra-tables.qzr");
    Buf bytes = ReadAll(extra);
    std::fill_n(bytes.begin() + ptrdiff_t(kb.At(tables)), kb.PageSize, 0);
    WriteAll(file, bytes);
    const std::string repaired = Tool("repair '" + file + "'", status);
    ASSERT_EQ(status, 0) << repaired;
    EXPECT_NE(repaired.find("Table RECOVERED_1: kept 2 of 2 rows, lost 0;"), std::string::npos) << repaired;
    EXPECT_NE(repaired.find("does not name itself (metadata page "), std::string::npos) << repaired;
    EXPECT_NE(repaired.find(") is kept as RECOVERED_1."), std::string::npos) << repaired;
    for (const char* t : kTables)
      EXPECT_NE(repaired.find(std::string("Table ") + t + " (metadata page "), std::string::npos) << repaired;
    const std::string again = Tool("check '" + file + "'", status);
    EXPECT_EQ(status, 0) << again;
    EXPECT_EQ(Tool("rows '" + file + "' RECOVERED_1", status), extraRows);
    bool ok = false;
    EXPECT_EQ(Rows(file, "", ok), kb.Original);
    EXPECT_TRUE(ok);
  }
  {
    SCOPED_TRACE("the table list zeroed, every table named by a constraint");
    // An index added to a table gives it a constraint, which carries the table's name.
    const std::string named = dir.File("named.qzr");
    WriteAll(named, kb.Bytes);
    for (const std::string index : {"INFO (NAME)", "NODE (ID)", "ATTACH (ID)"}) {
      const std::string out = Tool("sql '" + named + "' 'CREATE UNIQUE INDEX ByKey ON " + index + "'", status);
      ASSERT_EQ(status, 0) << out;
    }
    bool ok = false;
    const auto original = Rows(named, "", ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(original, kb.Original);
    const std::vector<std::string> namedNode = ReadNodeWithPython(named);
    ASSERT_EQ(namedNode, node);
    const std::string file = dir.File("named-tables.qzr");
    Buf bytes = ReadAll(named);
    std::fill_n(bytes.begin() + ptrdiff_t(kb.At(tables)), kb.PageSize, 0);
    WriteAll(file, bytes);
    const std::string checked = Tool("check '" + file + "'", status);
    EXPECT_EQ(status, 2) << checked;
    EXPECT_NE(checked.find("table list (page " + std::to_string(tables) + ")"), std::string::npos) << checked;
    RepairsAsRebuilt(file, bytes,
                     "The table list (page " + std::to_string(tables) +
                         ") could not be read; it was rebuilt from the tables' own pages.",
                     original);
    // The copy numbers its tables anew.
    const std::string copied = Tool("info '" + file + "'", status);
    const size_t at = copied.find("  NODE: id ");
    ASSERT_NE(at, std::string::npos) << copied;
    EXPECT_EQ(ReadNodeWithPython(file, std::atoi(copied.c_str() + at + 11)), node);
  }
}

// A hot journal that cannot be applied keeps every open out but the repair's: the repair reads the file as
// the interrupted change left it, sets the journal aside beside the file's backup and says that the change
// could not be rolled back, that what of it reached the file was kept, with a non-zero status. The rows of
// the pages the change did not reach are kept.
TEST(KbtoolDamage, ARepairSetsADamagedHotJournalAsideAndKeepsTheRowsOfTheFileAsItStands) {
  if (std::string(QZR_PYTHON).empty()) GTEST_SKIP() << "python3 is not available";
  TempDir dir;
  const TKb kb = Build(dir, "kb.qzr", "");
  const std::vector<int32_t> nodePages = RecordPagesOf(kb, 4);
  ASSERT_GE(nodePages.size(), 3u);
  const std::string file = dir.File("hot.qzr");
  Buf bytes = kb.Bytes, journal;
  MakeHot(kb, bytes, journal, dir, {nodePages[1]});
  journal[journal.size() - 100] ^= 0x04; // in the page's bytes: the journal no longer holds together
  WriteAll(file, bytes);
  WriteAll(file + "-journal", journal);
  // The rows an independent reader finds in the file as it stands.
  const std::vector<std::string> asItStands = ReadNodeWithPython(file);
  ASSERT_LT(asItStands.size(), kb.Original.at("NODE").size());
  int status = -1;
  const std::string opened = Tool("rows '" + file + "' NODE", status);
  ASSERT_NE(status, 0) << opened;
  ASSERT_NE(opened.find("20320"), std::string::npos) << opened;

  const std::string repaired = Tool("repair '" + file + "'", status);
  ASSERT_EQ(status, 1) << repaired;
  EXPECT_NE(repaired.find("could not be rolled back"), std::string::npos) << repaired;
  EXPECT_NE(repaired.find("was cut short while its pages were written, and no journal undid it: the repaired file "
                          "keeps what of it reached the file"),
            std::string::npos)
      << repaired;
  EXPECT_FALSE(std::filesystem::exists(file + "-journal")) << repaired;
  EXPECT_EQ(ReadAll(file + ".bak-journal"), journal) << repaired;
  EXPECT_EQ(ReadAll(file + ".bak"), bytes);
  const std::string lost = std::to_string(kb.Original.at("NODE").size() - asItStands.size());
  EXPECT_NE(repaired.find("Table NODE: kept " + std::to_string(asItStands.size()) + " of " +
                          std::to_string(kb.Original.at("NODE").size()) + " rows, lost " + lost + ";"),
            std::string::npos)
      << repaired;
  const std::string checked = Tool("check '" + file + "'", status);
  EXPECT_EQ(status, 0) << checked;
  EXPECT_EQ(ReadNodeWithPython(file), asItStands);
}

// A journal whose header never reached the disk (the power went between its creation and its first sync)
// is no journal: the database names no change, and nothing was written over. The check calls the data
// clean and says what the leftover is; the next writer removes it and says so. A journal whose header did
// reach the disk and is damaged is still left for the user to see.
TEST(KbtoolDamage, AJournalWhoseHeaderNeverReachedTheDiskIsNoJournal) {
  TempDir dir;
  const TKb kb = Build(dir, "kb.qzr", "");
  Buf unused = kb.Bytes, real;
  MakeHot(kb, unused, real, dir, {5});
  ASSERT_GT(real.size(), VDB_JOURNAL_HEADER_SIZE);
  Buf garbled(real.begin(), real.begin() + VDB_JOURNAL_HEADER_SIZE);
  for (auto& b : garbled) b ^= 0x5A;
  struct TCase {
    const char* Name;
    Buf Journal;
    bool Leftover;
  } cases[] = {
      {"zeros", Buf(4096, 0), true},
      {"a header cut short", Buf(real.begin(), real.begin() + 50), true},
      {"a header that reached the disk damaged", garbled, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = dir.File(std::string(c.Name) + ".qzr");
    WriteAll(file, kb.Bytes);
    WriteAll(file + "-journal", c.Journal);
    int status = -1;
    const std::string checked = Tool("check '" + file + "'", status);
    EXPECT_EQ(status, c.Leftover ? 0 : 1) << checked;
    EXPECT_EQ(checked.find("empty leftover") != std::string::npos, c.Leftover) << checked;
    EXPECT_EQ(ReadAll(file + "-journal"), c.Journal); // a reader leaves it
    bool ok = false;
    EXPECT_EQ(Rows(file, "", ok), kb.Original);
    const std::string written = Tool("sql '" + file + "' 'UPDATE NODE SET Icon=3 WHERE ID=5'", status);
    EXPECT_EQ(status, 0) << written;
    EXPECT_EQ(std::filesystem::exists(file + "-journal"), false) << written;
    EXPECT_EQ(written.find("empty leftover") != std::string::npos && written.find("removed") != std::string::npos,
              c.Leftover)
        << written;
    EXPECT_EQ(std::filesystem::exists(file + "-journal.stale"), !c.Leftover) << written;
  }
}

// A BLOB page copied over another holds whole, readable values, of other rows: the check tells it by what
// the BLOB-page index counts for the page, and the repair leaves those values out (null) and counts them
// lost instead of giving them to the rows that point there.
TEST(KbtoolDamage, ABlobPageCopiedOverAnotherIsSeenAndItsValuesAreNotKept) {
  if (std::string(QZR_PYTHON).empty()) GTEST_SKIP() << "python3 is not available";
  TempDir dir;
  const TKb kb = Build(dir, "kb.qzr", "");
  // The original's rows by ID, as the independent reader reads them.
  std::map<std::string, std::string> original;
  for (const std::string& row : ReadNodeWithPython(kb.File)) original[Fields(row)[0]] = row;
  const std::vector<int32_t> blobPages = kb.PagesOfType(11);
  ASSERT_GE(blobPages.size(), 4u);
  for (size_t k = 0; k < 2; ++k) {
    const int32_t from = blobPages[k], over = blobPages[k + 1];
    SCOPED_TRACE("page " + std::to_string(from) + " over page " + std::to_string(over));
    const std::string file = dir.File("copy" + std::to_string(k) + ".qzr");
    Buf bytes = kb.Bytes;
    std::copy_n(kb.Bytes.begin() + ptrdiff_t(kb.At(from)), kb.PageSize, bytes.begin() + ptrdiff_t(kb.At(over)));
    WriteAll(file, bytes);
    int status = -1;
    const std::string checked = Tool("check '" + file + "'", status);
    EXPECT_EQ(status, 1) << checked;
    const std::string repaired = Tool("repair '" + file + "'", status);
    ASSERT_EQ(status, 0) << repaired;
    // Every row is kept; only values go.
    EXPECT_NE(repaired.find("Table NODE: kept " + std::to_string(original.size()) + " of " +
                            std::to_string(original.size()) + " rows, lost 0;"),
              std::string::npos)
        << repaired;
    int lostValues = 0;
    for (const std::string& row : ReadNodeWithPython(file)) {
      std::vector<std::string> mine = Fields(row);
      ASSERT_TRUE(original.count(mine[0])) << row;
      std::vector<std::string> theirs = Fields(original.at(mine[0]));
      if (mine.back() == "\\N" && theirs.back() != "\\N") {
        ++lostValues;
        mine.back() = theirs.back();
      }
      EXPECT_EQ(mine, theirs) << "a row holds a value that is not its own: " << row;
    }
    EXPECT_GT(lostValues, 0) << repaired;
  }
}

// A stored date and time outside the type's range (day numbers 1 to 9999-12-31, a day of milliseconds) is
// damage: the check reports it, a read fails with an error instead of showing a date the row never held,
// and the repair keeps the row with the value null and says why.
TEST(KbtoolDamage, ADateAndTimeOutOfRangeIsAnErrorForCheckAndRead) {
  TempDir dir;
  const TKb kb = Build(dir, "kb.qzr", "");
  const size_t name = Find(kb.Bytes, Wide("Note 17"));
  ASSERT_NE(name, std::string::npos);
  const size_t stamp = name + 512 + 4; // the title field, the icon, then day number and milliseconds
  ASSERT_EQ(GetI32(std::span<const uint8_t>(kb.Bytes.data() + stamp + 4, 4), 0), 43200000);
  struct TCase {
    const char* Name;
    size_t At;
    int32_t Value;
  } cases[] = {
      {"a day number past 9999-12-31", stamp, 0x7FFFFFF0},
      {"a day number below 0001-01-01", stamp, -5},
      {"milliseconds past a day", stamp + 4, 86400001},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = dir.File(std::string(c.Name) + ".qzr");
    Buf bytes = kb.Bytes;
    PutI32(bytes, c.At, c.Value);
    WriteAll(file, bytes);
    int status = -1;
    const std::string checked = Tool("check '" + file + "'", status);
    EXPECT_EQ(status, 1) << checked;
    EXPECT_NE(checked.find("DateTime of record"), std::string::npos) << checked;
    EXPECT_NE(checked.find("holds no valid date and time"), std::string::npos) << checked;
    const std::string read = Tool("rows '" + file + "' NODE", status);
    EXPECT_NE(status, 0) << read;
    EXPECT_NE(read.find("holds no valid date and time"), std::string::npos) << read;
    EXPECT_EQ(read.find("0000-00-00"), std::string::npos) << read;
    const std::string repaired = Tool("repair '" + file + "'", status);
    ASSERT_EQ(status, 0) << repaired;
    EXPECT_NE(repaired.find("field 'DateTime' was copied with Null value"), std::string::npos) << repaired;
    bool ok = false;
    const auto rows = Rows(file, "", ok);
    EXPECT_TRUE(ok) << repaired;
    ASSERT_TRUE(rows.count("NODE"));
    EXPECT_EQ(rows.at("NODE").size(), kb.Original.at("NODE").size());
    for (const std::string& row : rows.at("NODE")) {
      const std::vector<std::string> f = Fields(row);
      if (f[0] == "17")
        EXPECT_EQ(f[7], "\\N") << row;
      else
        EXPECT_NE(std::find(kb.Original.at("NODE").begin(), kb.Original.at("NODE").end(), row),
                  kb.Original.at("NODE").end())
            << row;
    }
  }
}

// The space maps hold no rows, but a writer trusts them: an extent map whose codes disagree with the pages'
// bits, one that is no extent map at all, or a page past the end marked in use (the allocation that grows
// the file over it fails) is damage the check reports. The repair's copy lays out maps of its own and keeps
// every row.
TEST(KbtoolDamage, ADamagedSpaceMapIsReportedAndTheRepairKeepsEveryRow) {
  if (std::string(QZR_PYTHON).empty()) GTEST_SKIP() << "python3 is not available";
  TempDir dir;
  const TKb kb = Build(dir, "kb.qzr", "");
  const std::vector<std::string> node = ReadNodeWithPython(kb.File);
  const int32_t pastTheEnd = kb.Pages() + 5;
  ASSERT_LT(pastTheEnd, int32_t(8 * (kb.PageSize - 40))); // within the first map page
  struct TCase {
    const char* Name;
    std::function<void(Buf&)> Damage;
    const char* Finding;
  } cases[] = {
      {"the extent map zeroed", [&](Buf& f) { std::fill_n(f.begin() + ptrdiff_t(kb.At(1)), kb.PageSize, 0); },
       "the extent map of pages 0 on cannot be read"},
      {"the codes of the extent map zeroed",
       [&](Buf& f) { std::fill_n(f.begin() + ptrdiff_t(kb.At(1) + 40), kb.PageSize - 40, 0); },
       "the extent map holds code 0 for pages 0 to 7, whose bits in the free-space map call for 3"},
      {"a page past the end marked in use",
       [&](Buf& f) { f[kb.At(0) + 40 + size_t(pastTheEnd / 8)] |= uint8_t(1u << (pastTheEnd % 8)); },
       "the free-space map marks page"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = dir.File(std::string(c.Name) + ".qzr");
    Buf bytes = kb.Bytes;
    c.Damage(bytes);
    WriteAll(file, bytes);
    int status = -1;
    const std::string checked = Tool("check '" + file + "'", status);
    EXPECT_EQ(status, 1) << checked;
    EXPECT_NE(checked.find(std::string("damaged: ") + c.Finding), std::string::npos) << checked;
    const std::string repaired = Tool("repair '" + file + "'", status);
    ASSERT_EQ(status, 0) << repaired;
    ExpectEveryRowKept(kb, file, repaired);
    bool ok = false;
    EXPECT_EQ(Rows(file, "", ok), kb.Original) << "the rows in their stored order";
    EXPECT_EQ(ReadNodeWithPython(file), node);
  }
}

// A BLOB whose stored size is not the size of the value its image holds (the blocks' sizes added up) has a
// size no value could have: the check reports it, a read fails with an error instead of giving a length
// the row does not hold, and the repair leaves that value out (null) and counts it lost, keeping the row.
TEST(KbtoolDamage, ABlobWhoseStoredSizeIsImpossibleIsAnErrorAndTheRepairLeavesItOut) {
  TempDir dir;
  const TKb kb = Build(dir, "kb.qzr", "");
  const size_t d = kb.PageSize - 40;
  auto data = [&](int32_t page, size_t at) { return std::span<const uint8_t>(kb.Bytes.data() + kb.At(page) + 40 + at, 8); };
  // A small-BLOB page's first entry, and a large BLOB's first page (its page list counts the pages its
  // image fills).
  size_t small = 0, large = 0;
  for (int32_t p : kb.PagesOfType(11)) {
    const int64_t n = GetI64(data(p, 6), 0), k = GetI32(data(p, 28), 0);
    if (!large && k >= 2 && k * int64_t(d) > n && (k - 2) * int64_t(d) < n) large = kb.At(p) + 40 + 14;
    const int64_t entry = GetI64(data(p, 2 + 6), 0);
    if (!small && GetU16(data(p, 0), 0) > 0 && entry > 0 && size_t(entry) + 24 < d) small = kb.At(p) + 40 + 2 + 14;
  }
  ASSERT_NE(small, 0u);
  ASSERT_NE(large, 0u);
  const int64_t smallSize = GetI64(std::span<const uint8_t>(kb.Bytes.data() + small, 8), 0);
  const int64_t largeSize = GetI64(std::span<const uint8_t>(kb.Bytes.data() + large, 8), 0);
  struct TCase {
    const char* Name;
    size_t At;
    int64_t Size;
    const char* Table;
  } cases[] = {
      {"a note one byte longer than its blocks", small, smallSize + 1, "NODE"},
      {"a note of no bytes", small, 0, "NODE"},
      {"a note of 2^62 bytes", small, int64_t(1) << 62, "NODE"},
      {"an attachment of 2^62 bytes", large, int64_t(1) << 62, "ATTACH"},
      {"an attachment one byte shorter", large, largeSize - 1, "ATTACH"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = dir.File("size" + std::to_string(&c - cases) + ".qzr");
    Buf bytes = kb.Bytes;
    PutI64(bytes, c.At, c.Size);
    WriteAll(file, bytes);
    int status = -1;
    const std::string checked = Tool("check '" + file + "'", status);
    EXPECT_EQ(status, 1) << checked;
    const std::string read = Tool("rows '" + file + "' " + c.Table, status);
    EXPECT_NE(status, 0) << read;
    EXPECT_NE(read.find("Invalid blob field size"), std::string::npos) << read;
    const std::string repaired = Tool("repair '" + file + "'", status);
    ASSERT_EQ(status, 0) << repaired;
    const std::string n = std::to_string(kb.Original.at(c.Table).size());
    EXPECT_NE(repaired.find(std::string("Table ") + c.Table + ": kept " + n + " of " + n + " rows, lost 0;"),
              std::string::npos)
        << repaired;
    EXPECT_NE(repaired.find(", lost 1\n"), std::string::npos) << repaired;
    const std::string again = Tool("check '" + file + "'", status);
    EXPECT_EQ(status, 0) << again;
    // Every row as the original holds it, but for the one value left out.
    bool ok = false;
    const auto rows = Rows(file, "", ok);
    EXPECT_TRUE(ok);
    int nulled = 0;
    for (const auto& [table, list] : kb.Original) {
      ASSERT_TRUE(rows.count(table)) << table;
      ASSERT_EQ(rows.at(table).size(), list.size()) << table;
      for (size_t i = 0; i < list.size(); ++i) {
        if (rows.at(table)[i] == list[i]) continue;
        std::vector<std::string> mine = Fields(rows.at(table)[i]), theirs = Fields(list[i]);
        ASSERT_EQ(mine.size(), theirs.size());
        for (size_t f = 0; f < mine.size(); ++f)
          if (mine[f] != theirs[f]) {
            EXPECT_EQ(mine[f], "\\N") << rows.at(table)[i];
            EXPECT_EQ(theirs[f].rfind("blob:", 0), 0u) << list[i];
            ++nulled;
          }
      }
    }
    EXPECT_EQ(nulled, 1) << repaired;
  }
}

// A value of a field stored without compression carries no check of its own, and a large BLOB's data page
// carries nothing that names its value: a data page copied over another of another value reads as that
// value's bytes. The copy and its original then hold the same bytes, stamp included, which no two pages in
// use ever do: the check reports both pages, and the repair, which cannot tell which of the two stands in
// its place, leaves out both values and counts them lost instead of keeping one note's bytes for another.
TEST(KbtoolDamage, ALargeBlobPageCopiedOverAnotherIsSeenAndNeitherValueIsKept) {
  if (std::string(QZR_PYTHON).empty()) GTEST_SKIP() << "python3 is not available";
  TempDir dir;
  const TKb kb = Build(dir, "kb.qzr", "");
  const std::string file = dir.File("plain.qzr");
  WriteAll(file, kb.Bytes);
  int status = -1;
  std::string out = Tool("sql '" + file + "' 'CREATE TABLE T (ID INTEGER, B BLOB)'", status);
  ASSERT_EQ(status, 0) << out;
  std::mt19937 random(5);
  for (int id = 1; id <= 2; ++id) {
    std::string value;
    for (int i = 0; i < 9000; ++i) value += char('a' + random() % 26);
    out = Tool("sql '" + file + "' \"INSERT INTO T (ID, B) VALUES (" + std::to_string(id) + ", '" + value + "')\"", status);
    ASSERT_EQ(status, 0) << out;
  }
  const std::string before = Tool("rows '" + file + "' T", status);
  ASSERT_EQ(status, 0) << before;
  const std::vector<std::string> node = ReadNodeWithPython(file);
  ASSERT_EQ(node, ReadNodeWithPython(kb.File));
  const Buf bytes = ReadAll(file);
  TKb plain = kb;
  plain.Bytes = bytes;
  // The data pages of each value of 9000 bytes, from its first page's page list.
  std::vector<std::vector<int32_t>> values;
  auto at = [&](int32_t page, size_t offset) { return std::span<const uint8_t>(bytes.data() + plain.At(page) + 40 + offset, 8); };
  for (int32_t p : plain.PagesOfType(11)) {
    if (GetI64(at(p, 6), 0) != 9000 || GetI32(at(p, 28), 0) != 3) continue;
    const int32_t list = GetI32(at(p, 22), 0);
    const size_t offset = GetU16(at(p, 26), 0);
    std::vector<int32_t> pages;
    for (size_t i = 0; i < 3; ++i) pages.push_back(GetI32(at(list, offset + 4 * i), 0));
    if (pages[0] == p) values.push_back(pages);
  }
  ASSERT_EQ(values.size(), 2u);
  const int32_t from = values[0][1], over = values[1][1];
  const std::string damaged = dir.File("damaged.qzr");
  Buf copy = bytes;
  std::copy_n(bytes.begin() + ptrdiff_t(plain.At(from)), plain.PageSize, copy.begin() + ptrdiff_t(plain.At(over)));
  WriteAll(damaged, copy);
  const std::string checked = Tool("check '" + damaged + "'", status);
  EXPECT_EQ(status, 1) << checked;
  EXPECT_NE(checked.find("pages " + std::to_string(std::min(from, over)) + " and " + std::to_string(std::max(from, over)) +
                         " hold the same bytes"),
            std::string::npos)
      << checked;
  const std::string repaired = Tool("repair '" + damaged + "'", status);
  ASSERT_EQ(status, 0) << repaired;
  EXPECT_NE(repaired.find("Table T: kept 2 of 2 rows, lost 0; 0 indexes rebuilt; 0 BLOBs kept of 2, lost 2"),
            std::string::npos)
      << repaired;
  const std::string again = Tool("check '" + damaged + "'", status);
  EXPECT_EQ(status, 0) << again;
  const std::string after = Tool("rows '" + damaged + "' T", status);
  EXPECT_EQ(status, 0) << after;
  EXPECT_EQ(after, "#ID\tB\n1\t\\N\n2\t\\N\n") << before;
  bool ok = false;
  EXPECT_EQ(Rows(damaged, "", ok), kb.Original);
  EXPECT_TRUE(ok);
  const std::string info = Tool("info '" + damaged + "'", status);
  const size_t id = info.find("  NODE: id ");
  ASSERT_NE(id, std::string::npos) << info;
  EXPECT_EQ(ReadNodeWithPython(damaged, std::atoi(info.c_str() + id + 11)), node);
}

namespace {

// Takes the last entry out of the leaf of NODE's index over ID (a small file's index is one leaf, the root);
// false when there is no such page.
bool DropLastIdEntry(const TKb& kb, Buf& f) {
  const size_t rows = kb.Original.at("NODE").size();
  for (int32_t p : kb.PagesOfType(12)) {
    const size_t data = kb.At(p) + 40;
    auto u16 = [&](size_t at) { return GetU16(std::span<const uint8_t>(f.data() + data + at, 2), 0); };
    const size_t keySize = u16(12), count = u16(14), first = 18 + u16(16), entry = keySize + 6;
    if (f[data + 1] == 0 || keySize != 5 || count != rows) continue;
    bool ids = true; // the keys are the IDs 1, 2, 3, ... (a null flag, then the value)
    for (size_t i = 0; i < count && ids; ++i)
      ids = GetI32(std::span<const uint8_t>(f.data() + data + first + i * entry + 1, 4), 0) == int32_t(i + 1);
    if (!ids) continue;
    PutU16(f, data + 14, uint16_t(count - 1));
    return true;
  }
  return false;
}

} // namespace

// Whole records in the wrong place are rows the file still holds: two record pages of a table swapped (each
// index then files the records under the places they left), a record page of another table in the table's
// list (skipped, never read with the table's record size, and found by its owner in its own table), a
// record page moved onto a free page (found by its type and owner), and a row missing only from an index.
// The check reports each; the repair keeps every row of every table, as an independent reader reads the
// undamaged original, and builds the indexes anew from the records.
// The plain and the enciphered file each run as a test of their own, which ctest runs side by side: together
// they take one of the longest cases of the suite under the sanitizers.
class KbtoolDamageWholeRecords : public ::testing::TestWithParam<bool> {};

TEST_P(KbtoolDamageWholeRecords, RepairKeepsEveryWholeRecordOfPagesInTheWrongPlace) {
  if (std::string(QZR_PYTHON).empty()) GTEST_SKIP() << "python3 is not available";
  TempDir dir;
  const TKb plain = Build(dir, "plain.qzr", "");
  const TKb enciphered = Build(dir, "enciphered.qzr", "pw");
  const std::vector<std::string> node = ReadNodeWithPython(plain.File);
  ASSERT_EQ(node.size(), plain.Original.at("NODE").size());
  struct TCase {
    const char* Name;
    std::function<bool(const TKb&, Buf&)> Make;
    const char* Finding; // what the check reports
    bool PlainOnly;      // the damage edits bytes an enciphered page keeps enciphered
  } cases[] = {
      {"two record pages of NODE swapped",
       [](const TKb& kb, Buf& f) {
         const std::vector<int32_t> pages = RecordPagesOf(kb, 4);
         if (pages.size() < 2) return false;
         SwapPages(kb, f, pages[0], pages[1]);
         return true;
       },
       "under a key its values do not make", false},
      {"a record page of INFO swapped with one of NODE",
       [](const TKb& kb, Buf& f) {
         const std::vector<int32_t> info = RecordPagesOf(kb, 1), nodes = RecordPagesOf(kb, 4);
         if (info.empty() || nodes.empty()) return false;
         SwapPages(kb, f, info[0], nodes[0]);
         return true;
       },
       "belongs to another table", false},
      {"a record page of ATTACH swapped with one of NODE",
       [](const TKb& kb, Buf& f) {
         const std::vector<int32_t> attach = RecordPagesOf(kb, 16), nodes = RecordPagesOf(kb, 4);
         if (attach.empty() || nodes.size() < 2) return false;
         SwapPages(kb, f, attach[0], nodes[1]);
         return true;
       },
       "belongs to another table", false},
      {"a record page of NODE moved onto a free page",
       [](const TKb& kb, Buf& f) {
         const std::vector<int32_t> free = FreePages(kb), nodes = RecordPagesOf(kb, 4);
         if (free.empty() || nodes.size() < 2) return false;
         SwapPages(kb, f, nodes[1], free[0]);
         return true;
       },
       "cannot be read", false},
      {"a row missing only from index ByID", DropLastIdEntry, "is missing from index ByID", true},
  };
  for (const TKb* kb : {&plain, &enciphered}) {
    if ((kb == &enciphered) != GetParam()) continue;
    for (const TCase& c : cases) {
      if (c.PlainOnly && kb == &enciphered) continue;
      SCOPED_TRACE(std::string(c.Name) + (kb == &plain ? ", plain" : ", enciphered"));
      const std::string file = dir.File("moved" + std::to_string(&c - cases) + (kb == &plain ? "p" : "e") + ".qzr");
      Buf bytes = kb->Bytes;
      ASSERT_TRUE(c.Make(*kb, bytes));
      WriteAll(file, bytes);
      int status = -1;
      const std::string checked = Tool("check '" + file + "'" + kb->Password, status);
      EXPECT_EQ(status, 1) << checked;
      EXPECT_NE(checked.find(c.Finding), std::string::npos) << checked;
      const std::string repaired = Tool("repair '" + file + "'" + kb->Password, status);
      ASSERT_EQ(status, 0) << repaired;
      ExpectEveryRowKept(*kb, file, repaired);
      if (kb == &plain) {
        EXPECT_EQ(ReadNodeWithPython(file, NodeTableID(file, "")), node) << repaired;
      }
    }
  }
  // A page of another table copied over one of NODE's: the rows of NODE's page are gone from the file, and
  // the page is never read as NODE's. NODE keeps what the independent reader finds of it by the owner in the
  // page headers, and INFO its row.
  const std::vector<int32_t> infoPages = RecordPagesOf(plain, 1), nodePages = RecordPagesOf(plain, 4);
  ASSERT_FALSE(infoPages.empty());
  ASSERT_GE(nodePages.size(), 2u);
  ASSERT_EQ(RecordPagesOf(enciphered, 4), nodePages);
  ASSERT_EQ(RecordPagesOf(enciphered, 1), infoPages);
  Buf over = plain.Bytes;
  std::copy_n(plain.Bytes.begin() + ptrdiff_t(plain.At(infoPages[0])), plain.PageSize,
              over.begin() + ptrdiff_t(plain.At(nodePages[1])));
  WriteAll(dir.File("over.qzr"), over);
  const std::vector<std::string> rest = ReadNodeWithPython(dir.File("over.qzr"));
  ASSERT_LT(rest.size(), node.size());
  for (const TKb* kb : {&plain, &enciphered}) {
    if ((kb == &enciphered) != GetParam()) continue;
    SCOPED_TRACE(std::string("a record page of INFO copied over one of NODE") + (kb == &plain ? ", plain" : ", enciphered"));
    const std::string file = dir.File(std::string("over") + (kb == &plain ? "p" : "e") + ".qzr");
    Buf bytes = kb->Bytes;
    std::copy_n(kb->Bytes.begin() + ptrdiff_t(kb->At(infoPages[0])), kb->PageSize,
                bytes.begin() + ptrdiff_t(kb->At(nodePages[1])));
    WriteAll(file, bytes);
    int status = -1;
    const std::string repaired = Tool("repair '" + file + "'" + kb->Password, status);
    ASSERT_EQ(status, 0) << repaired;
    EXPECT_NE(repaired.find("Table INFO: kept 1 of 1 rows, lost 0;"), std::string::npos) << repaired;
    EXPECT_NE(repaired.find("Table NODE: kept " + std::to_string(rest.size()) + " of " + std::to_string(node.size()) +
                            " rows, lost " + std::to_string(node.size() - rest.size()) + ";"),
              std::string::npos)
        << repaired;
    bool ok = false;
    auto rows = Sorted(Rows(file, kb->Password, ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ(rows["INFO"], kb->Original.at("INFO"));
    std::vector<std::string> kept = rows["NODE"], expected = rest;
    if (kb == &plain) kept = ReadNodeWithPython(file, NodeTableID(file, ""));
    else {
      // kbtool's form of the rows the reader found (the reader prints what kbtool rows prints).
      std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(kept, expected) << repaired;
  }
  // A page of NODE copied over INFO's only record page: INFO has no index to tell NODE's bytes from its own
  // records, and its row is gone from the file. INFO keeps nothing rather than rows made of NODE's bytes;
  // NODE keeps every row once.
  for (const TKb* kb : {&plain, &enciphered}) {
    if ((kb == &enciphered) != GetParam()) continue;
    SCOPED_TRACE(std::string("a record page of NODE copied over INFO's") + (kb == &plain ? ", plain" : ", enciphered"));
    const std::string file = dir.File(std::string("overinfo") + (kb == &plain ? "p" : "e") + ".qzr");
    Buf bytes = kb->Bytes;
    std::copy_n(kb->Bytes.begin() + ptrdiff_t(kb->At(nodePages[0])), kb->PageSize,
                bytes.begin() + ptrdiff_t(kb->At(infoPages[0])));
    WriteAll(file, bytes);
    int status = -1;
    const std::string repaired = Tool("repair '" + file + "'" + kb->Password, status);
    ASSERT_EQ(status, 0) << repaired;
    EXPECT_NE(repaired.find("Table INFO: kept 0 of 1 rows, lost 1;"), std::string::npos) << repaired;
    EXPECT_NE(repaired.find("Table NODE: kept " + std::to_string(node.size()) + " of " + std::to_string(node.size()) +
                            " rows, lost 0;"),
              std::string::npos)
        << repaired;
    bool ok = false;
    auto rows = Sorted(Rows(file, kb->Password, ok));
    EXPECT_TRUE(rows["INFO"].empty());
    EXPECT_EQ(rows["NODE"], Sorted(kb->Original)["NODE"]);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, KbtoolDamageWholeRecords, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Enciphered" : "Plain");
                         });

// A table's own most-updated file (its counters) and locks file carry no rows, but a repair that could not
// read one makes it anew: the report says so in a line of its own, and the original is kept as the backup,
// as for the system lists.
TEST(KbtoolDamage, ARebuiltMostUpdatedOrLocksFileIsReportedAndTheOriginalKept) {
  TempDir dir;
  for (const std::string password : {"", "pw"}) {
    const TKb kb = Build(dir, password.empty() ? "plain.qzr" : "enciphered.qzr", password);
    int status = -1;
    const std::string info = Tool("info '" + kb.File + "'" + kb.Password, status);
    const size_t node = info.find("  NODE: id ");
    ASSERT_NE(node, std::string::npos) << info;
    const auto pageAfter = [&](const std::string& what) {
      const size_t at = info.find(what, node);
      EXPECT_NE(at, std::string::npos) << info;
      return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + what.size());
    };
    const struct {
      const char* Name;
      int32_t Page;
      const char* Line;
    } cases[] = {
        {"the most-updated file", pageAfter("most-updated page "), "The most-updated file of table NODE (page "},
        {"the locks file", pageAfter("locks page "), "The locks file of table NODE (page "},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (password.empty() ? ", plain" : ", enciphered"));
      const std::string file = dir.File(std::string(c.Name) + password + ".qzr");
      Buf bytes = kb.Bytes;
      std::fill_n(bytes.begin() + ptrdiff_t(kb.At(c.Page)), kb.PageSize, 0);
      WriteAll(file, bytes);
      const std::string repaired = Tool("repair '" + file + "'" + kb.Password, status);
      ASSERT_EQ(status, 0) << repaired;
      EXPECT_NE(repaired.find(std::string(c.Line) + std::to_string(c.Page) +
                              ") could not be read; the repaired file has a new one."),
                std::string::npos)
          << repaired;
      EXPECT_TRUE(std::filesystem::exists(file + ".bak")) << repaired;
      EXPECT_EQ(ReadAll(file + ".bak"), bytes);
      const std::string again = Tool("check '" + file + "'" + kb.Password, status);
      EXPECT_EQ(status, 0) << again;
      bool ok = false;
      EXPECT_EQ(Sorted(Rows(file, kb.Password, ok)), Sorted(kb.Original)) << repaired;
      EXPECT_TRUE(ok);
    }
  }
}

// One table's definition page copied over another's, every pair of the three tables (enciphered, those over
// NODE):
// check names the page as the other table's, and the repair keeps none of the damaged table's rows rather
// than read its records through the other table's fields. It says how many rows its own header counts as
// left unread, never that the table was kept whole, keeps the damaged file as the backup, and every row it
// does keep is the undamaged original's, as the independent reader reads the plain one.
TEST(KbtoolDamage, ADefinitionPageCopiedOverAnotherTablesKeepsNoneOfItsRows) {
  if (std::string(QZR_PYTHON).empty()) GTEST_SKIP() << "python3 is not available";
  TempDir dir;
  const TKb plain = Build(dir, "plain.qzr", "");
  const TKb enciphered = Build(dir, "enciphered.qzr", "pw");
  // Built from one description, so the plain file's rows, which the independent reader confirmed, are the
  // enciphered one's too.
  ASSERT_EQ(Sorted(enciphered.Original), Sorted(plain.Original));
  for (const TKb* kb : {&plain, &enciphered}) {
    for (const char* from : kTables) {
      for (const char* over : kTables) {
        // The enciphered file takes the pairs over NODE, the table a viewer cannot do without.
        if (std::string(from) == over || (kb == &enciphered && std::string(over) != "NODE")) continue;
        SCOPED_TRACE(std::string(from) + " over " + over + (kb == &plain ? ", plain" : ", enciphered"));
        const int32_t source = kb->Metadata.at(from), target = kb->Metadata.at(over);
        const std::string file = dir.File(std::string("defs-") + from + "-" + over + (kb == &plain ? "p" : "e") + ".qzr");
        Buf bytes = kb->Bytes;
        std::copy_n(kb->Bytes.begin() + ptrdiff_t(kb->At(source)), kb->PageSize, bytes.begin() + ptrdiff_t(kb->At(target)));
        WriteAll(file, bytes);
        int status = -1;
        const std::string checked = Tool("check '" + file + "'" + kb->Password, status);
        EXPECT_EQ(status, 1) << checked;
        EXPECT_NE(checked.find(std::string("the metadata of table ") + over + " (page " + std::to_string(target) +
                               ") holds the definitions of " + from + ", not its own"),
                  std::string::npos)
            << checked;
        const std::string repaired = Tool("repair '" + file + "'" + kb->Password, status);
        ASSERT_EQ(status, 0) << repaired;
        const std::string rows = std::to_string(plain.Original.at(over).size());
        EXPECT_NE(repaired.find(std::string("The definitions at page ") + std::to_string(target) + " are not table " +
                                over + "'s own but " + from + "'s"),
                  std::string::npos)
            << repaired;
        EXPECT_NE(repaired.find(std::string("Table ") + over + ": " + rows + " rows were left unread on its "),
                  std::string::npos)
            << repaired;
        // Told as lost, by kbtool and by the repair, with the rows the table's own header counts.
        EXPECT_NE(repaired.find(std::string("Table ") + over + ": lost with " + rows + " rows\n"), std::string::npos)
            << repaired;
        EXPECT_NE(repaired.find(std::string("Table ") + over + ": kept 0 of " + rows + " rows, lost " + rows + "."),
                  std::string::npos)
            << repaired;
        EXPECT_EQ(ReadAll(file + ".bak"), bytes);
        // The damaged table is not in the repaired file; every other table holds the original's rows.
        Tool("rows '" + file + "' " + over + kb->Password, status);
        EXPECT_EQ(status, 1);
        for (const char* t : kTables) {
          if (std::string(t) == over) continue;
          const std::string out = Tool("rows '" + file + "' " + t + kb->Password, status);
          EXPECT_EQ(status, 0) << out;
          std::vector<std::string> kept;
          std::istringstream lines(out);
          for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line[0] != '#') kept.push_back(line);
          std::sort(kept.begin(), kept.end());
          EXPECT_EQ(kept, Sorted(plain.Original).at(t)) << t;
        }
      }
    }
  }
}

// Bits flipped in the size a table's locks file stores, which the next multi-user open takes as the slots
// it can lock: check reads every table's locks file and reports it, and the repair gives the copy a sound
// one, keeping every row.
TEST(KbtoolDamage, ALocksFileOfTheWrongSizeIsDamageAndTheRepairMendsIt) {
  if (std::string(QZR_PYTHON).empty()) GTEST_SKIP() << "python3 is not available";
  TempDir dir;
  for (const std::string password : {"", "pw"}) {
    const TKb kb = Build(dir, password.empty() ? "plain.qzr" : "enciphered.qzr", password);
    int status = -1;
    const std::string info = Tool("info '" + kb.File + "'" + kb.Password, status);
    const size_t at = info.find("Session slots: ");
    ASSERT_NE(at, std::string::npos) << info;
    const int slots = std::atoi(info.c_str() + at + 15);
    // The stored size: the four bytes after the internal file's header-size byte, past the page header.
    const struct {
      const char* Table;
      int Byte;
      unsigned char Bits;
      std::string Finding;
    } cases[] = {
        {"NODE", 41, 0x10, "its header stores a size of " + std::to_string(slots * 12 ^ 0x10) + " bytes, not the " +
                                std::to_string(slots * 12) + " that the file's " + std::to_string(slots) + " session slots take"},
        {"INFO", 42, 0x10, "which its pages cannot hold"},
        {"ATTACH", 44, 0x01, "cannot be opened"},
    };
    // A locks file is never enciphered: the enciphered file takes one case, to show that check reads it there.
    for (const auto& c : cases) {
      if (!password.empty() && &c != cases) continue;
      SCOPED_TRACE(std::string(c.Table) + (password.empty() ? ", plain" : ", enciphered"));
      const size_t entry = info.find(std::string("  ") + c.Table + ": id ");
      const size_t locks = info.find("locks page ", entry);
      ASSERT_NE(locks, std::string::npos) << info;
      const int32_t page = std::atoi(info.c_str() + locks + 11);
      const std::string file = dir.File(std::string("locks-") + c.Table + password + ".qzr");
      Buf bytes = kb.Bytes;
      bytes[kb.At(page) + size_t(c.Byte)] ^= c.Bits;
      WriteAll(file, bytes);
      const std::string checked = Tool("check '" + file + "'" + kb.Password, status);
      EXPECT_EQ(status, 1) << checked;
      const size_t finding = checked.find(std::string("damaged: the locks file of table ") + c.Table + ": ");
      EXPECT_NE(finding, std::string::npos) << checked;
      EXPECT_NE(checked.find(c.Finding, finding), std::string::npos) << checked;
      const std::string repaired = Tool("repair '" + file + "'" + kb.Password, status);
      ASSERT_EQ(status, 0) << repaired;
      ExpectEveryRowKept(kb, file, repaired);
      // No row was lost, yet the file was mended: the damaged original is kept, and the report says where.
      EXPECT_NE(repaired.find("The database file as it was before the repair is kept as '" + file + ".bak'."),
                std::string::npos)
          << repaired;
      EXPECT_EQ(ReadAll(file + ".bak"), bytes);
    }
  }
}

// A table's definitions in the wrong place, and system pages that cannot be read: the repair finds each
// table's metadata by its page type and its table's name or number, and the system lists by their page
// types; tables that do not name themselves are told by their fields. Every row of every table is kept, as
// the independent reader reads the undamaged original, the report says what was found where, and the
// repaired file checks clean with the tables of a knowledge base under their names.
TEST(KbtoolDamage, RepairFindsMovedDefinitionsAndReadsPastUnreadableSystemPages) {
  if (std::string(QZR_PYTHON).empty()) GTEST_SKIP() << "python3 is not available";
  TempDir dir;
  const TKb plain = Build(dir, "plain.qzr", "");
  const TKb enciphered = Build(dir, "enciphered.qzr", "pw");
  ASSERT_EQ(plain.Metadata, enciphered.Metadata);
  ASSERT_EQ(plain.TableList, enciphered.TableList);
  const int32_t node = plain.Metadata.at("NODE"), attach = plain.Metadata.at("ATTACH"), list = plain.TableList;
  const std::vector<int32_t> nodeRecords = RecordPagesOf(plain, 4);
  ASSERT_FALSE(nodeRecords.empty());
  ASSERT_EQ(RecordPagesOf(enciphered, 4), nodeRecords);
  const std::string p = std::to_string(node), a = std::to_string(attach), r = std::to_string(nodeRecords[0]),
                    l = std::to_string(list);
  auto zero = [](const TKb& kb, Buf& f, int32_t page) { std::fill_n(f.begin() + ptrdiff_t(kb.At(page)), kb.PageSize, 0); };
  // A bit past the page header: an enciphered page then fails its check, a plain page has none.
  auto flip = [](const TKb& kb, Buf& f, int32_t page) { f[kb.At(page) + 100] ^= 0x10; };
  struct TCase {
    const char* Name;
    std::function<void(const TKb&, Buf&)> Make;
    std::vector<std::string> Lines; // what the report says
    bool Plain, Enciphered;
  } cases[] = {
      {"NODE's metadata page swapped with its first record page",
       [&](const TKb& kb, Buf& f) { SwapPages(kb, f, node, nodeRecords[0]); },
       {"The metadata of table NODE was not at page " + p + "; it was found at page " + r + "."}, true, true},
      {"the metadata pages of NODE and ATTACH swapped", [&](const TKb& kb, Buf& f) { SwapPages(kb, f, node, attach); },
       {"The metadata of table NODE was not at page " + p + "; it was found at page " + a + ".",
        "The metadata of table ATTACH was not at page " + a + "; it was found at page " + p + "."},
       true, true},
      {"the system directory zeroed", [&](const TKb& kb, Buf& f) { zero(kb, f, 2); },
       {"The system directory (page 2) could not be read; the lists it names were looked for by their page types."},
       true, true},
      {"the table list zeroed", [&](const TKb& kb, Buf& f) { zero(kb, f, list); },
       {"The table list (page " + l + ") could not be read; it was rebuilt from the tables' own pages.",
        "Table NODE (metadata page " + p + ") does not name itself; it was told by its fields.",
        "Table ATTACH (metadata page " + a + ") does not name itself; it was told by its fields."},
       true, false},
      {"a bit flipped in the table list", [&](const TKb& kb, Buf& f) { flip(kb, f, list); },
       {"The table list (page " + l + ") could not be read; it was rebuilt from the tables' own pages.",
        "Table NODE (metadata page " + p + ") does not name itself; it was told by its fields.",
        "Table ATTACH (metadata page " + a + ") does not name itself; it was told by its fields."},
       false, true},
      {"the system directory and the table list zeroed",
       [&](const TKb& kb, Buf& f) {
         zero(kb, f, 2);
         zero(kb, f, list);
       },
       {"The system directory (page 2) could not be read;", "The table list could not be found; it was rebuilt",
        "Table INFO (metadata page " + std::to_string(plain.Metadata.at("INFO")) + ") does not name itself"},
       true, true},
  };
  for (const TKb* kb : {&plain, &enciphered}) {
    for (const TCase& c : cases) {
      if (!(kb == &plain ? c.Plain : c.Enciphered)) continue;
      SCOPED_TRACE(std::string(c.Name) + (kb == &plain ? ", plain" : ", enciphered"));
      const std::string file = dir.File("system" + std::to_string(&c - cases) + (kb == &plain ? "p" : "e") + ".qzr");
      Buf bytes = kb->Bytes;
      c.Make(*kb, bytes);
      WriteAll(file, bytes);
      int status = -1;
      const std::string checked = Tool("check '" + file + "'" + kb->Password, status);
      EXPECT_NE(status, 0) << checked;
      const std::string repaired = Tool("repair '" + file + "'" + kb->Password, status);
      EXPECT_EQ(status, 0) << repaired;
      if (status != 0) continue;
      ExpectEveryRowKept(*kb, file, repaired);
      for (const std::string& line : c.Lines) EXPECT_NE(repaired.find(line), std::string::npos) << line << "\n" << repaired;
      EXPECT_EQ(repaired.find("RECOVERED_"), std::string::npos) << repaired;
      EXPECT_EQ(ReadAll(file + ".bak"), bytes);
    }
  }
}

// A table's definitions swapped onto a page the space map calls free are still the table's: the page's own
// header says what it is. The repair finds them there, says so, and keeps the table with every row.
TEST(KbtoolDamage, ADefinitionPageMovedOntoAFreePageIsFound) {
  if (std::string(QZR_PYTHON).empty()) GTEST_SKIP() << "python3 is not available";
  TempDir dir;
  for (const std::string password : {"", "pw"}) {
    const TKb kb = Build(dir, password.empty() ? "plain.qzr" : "enciphered.qzr", password);
    const std::vector<int32_t> free = FreePages(kb);
    ASSERT_FALSE(free.empty());
    for (const char* t : kTables) {
      const int32_t meta = kb.Metadata.at(t), to = free.front();
      SCOPED_TRACE(std::string(t) + (password.empty() ? ", plain" : ", enciphered"));
      const std::string file = dir.File(std::string("free-") + t + password + ".qzr");
      Buf bytes = kb.Bytes;
      SwapPages(kb, bytes, meta, to);
      WriteAll(file, bytes);
      int status = -1;
      const std::string checked = Tool("check '" + file + "'" + kb.Password, status);
      EXPECT_EQ(status, 1) << checked;
      const std::string repaired = Tool("repair '" + file + "'" + kb.Password, status);
      ASSERT_EQ(status, 0) << repaired;
      EXPECT_NE(repaired.find(std::string("The metadata of table ") + t + " was not at page " + std::to_string(meta) +
                              "; it was found at page " + std::to_string(to) + "."),
                std::string::npos)
          << repaired;
      EXPECT_EQ(ReadAll(file + ".bak"), bytes);
      ExpectEveryRowKept(kb, file, repaired);
    }
  }
}

// A page of data swapped with a space-map page (a record, index or BLOB page with the free-space map at
// page 0 or the extent map at page 1): the repair reads each from the other's place, says so, and keeps
// every row of every table, the moved page's too. A map page overwritten or zeroed, with nothing to put
// back, is rebuilt from the pages' own headers, and costs no row either.
TEST(KbtoolDamage, APageSwappedWithASpaceMapPageKeepsItsTable) {
  if (std::string(QZR_PYTHON).empty()) GTEST_SKIP() << "python3 is not available";
  TempDir dir;
  for (const std::string password : {"", "pw"}) {
    const TKb kb = Build(dir, password.empty() ? "plain.qzr" : "enciphered.qzr", password);
    const std::vector<int32_t> node = RecordPagesOf(kb, 4), attach = RecordPagesOf(kb, 16);
    const std::vector<int32_t> index = kb.PagesOfType(12), blob = kb.PagesOfType(11);
    ASSERT_GE(node.size(), 2u);
    ASSERT_FALSE(attach.empty());
    ASSERT_FALSE(index.empty());
    ASSERT_FALSE(blob.empty());
    struct TCase {
      std::string Name;
      int32_t Map, Page; // Page -1: the map page zeroed; a page of data copied over it otherwise (Copy)
      bool Copy;
    };
    std::vector<TCase> cases;
    for (const int32_t map : {0, 1}) {
      const std::string m = " and space-map page " + std::to_string(map);
      cases.push_back({"a record page of NODE" + m, map, node[1], false});
      cases.push_back({map == 0 ? "a record page of ATTACH" + m : "a BLOB page" + m, map, map == 0 ? attach[0] : blob[0], false});
    }
    cases.push_back({"an index page and space-map page 0", 0, index[0], false});
    cases.push_back({"a record page of NODE copied over space-map page 0", 0, node[1], true});
    cases.push_back({"space-map page 0 zeroed", 0, -1, false});
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Name + (password.empty() ? ", plain" : ", enciphered"));
      const std::string file = dir.File("map" + std::to_string(&c - cases.data()) + password + ".qzr");
      Buf bytes = kb.Bytes;
      if (c.Page < 0)
        std::fill_n(bytes.begin() + ptrdiff_t(kb.At(c.Map)), kb.PageSize, 0);
      else if (c.Copy)
        std::copy_n(kb.Bytes.begin() + ptrdiff_t(kb.At(c.Page)), kb.PageSize, bytes.begin() + ptrdiff_t(kb.At(c.Map)));
      else
        SwapPages(kb, bytes, c.Map, c.Page);
      WriteAll(file, bytes);
      int status = -1;
      const std::string checked = Tool("check '" + file + "'" + kb.Password, status);
      EXPECT_EQ(status, 1) << checked;
      const std::string repaired = Tool("repair '" + file + "'" + kb.Password, status);
      ASSERT_EQ(status, 0) << repaired;
      if (c.Page >= 0 && !c.Copy) {
        EXPECT_NE(repaired.find("Page " + std::to_string(c.Map) + (c.Map == 0 ? " (free-space map)" : " (extent map)") +
                                " and page " + std::to_string(c.Page) +
                                " were found in each other's places; each was read from the other's."),
                  std::string::npos)
            << repaired;
      }
      ExpectEveryRowKept(kb, file, repaired);
    }
  }
}

// One bit flipped in the header's counter of object identifiers, which lowers it below identifiers in use:
// check reports it (exit 1), and a table created then takes the identifier the undamaged original gives it,
// one above every identifier in use, never one of a table, field, index or constraint of the file. The file
// then checks clean and its tables are read and repaired whole.
TEST(KbtoolDamage, ADamagedObjectCounterIsAFindingAndIdentifiersStayUnique) {
  TempDir dir;
  for (const std::string password : {"", "pw"}) {
    const TKb kb = Build(dir, password.empty() ? "plain.qzr" : "enciphered.qzr", password);
    const std::string create = "CREATE TABLE T (A INTEGER, B VARCHAR(10))";
    auto tableID = [&](const std::string& file) {
      int status = -1;
      const std::string info = Tool("info '" + file + "'" + kb.Password, status);
      const size_t at = info.find("  T: id ");
      EXPECT_NE(at, std::string::npos) << info;
      return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 8);
    };
    // What the undamaged original gives a new table.
    const std::string sound = dir.File("sound" + password + ".qzr");
    WriteAll(sound, kb.Bytes);
    int status = -1;
    std::string out = Tool("sql '" + sound + "' '" + create + "'" + kb.Password, status);
    ASSERT_EQ(status, 0) << out;
    const int32_t expected = tableID(sound);
    const size_t at = size_t(kb.PagesPos) - 4;
    const uint32_t counter = GetU32(std::span<const uint8_t>(kb.Bytes.data() + at, 4), 0);
    ASSERT_EQ(int32_t(counter) + 1, expected);
    for (int bit = 0; bit < 32; ++bit) {
      if (!(counter & (1u << bit)) && bit != 31) continue; // a flip that lowers it, and the sign
      SCOPED_TRACE("bit " + std::to_string(bit) + (password.empty() ? ", plain" : ", enciphered"));
      const std::string file = dir.File("counter" + std::to_string(bit) + password + ".qzr");
      Buf bytes = kb.Bytes;
      PutU32(bytes, at, counter ^ (1u << bit));
      WriteAll(file, bytes);
      const std::string checked = Tool("check '" + file + "'" + kb.Password, status);
      EXPECT_EQ(status, 1) << checked;
      EXPECT_NE(checked.find("damaged: the header's counter of object identifiers holds " +
                             std::to_string(int32_t(counter ^ (1u << bit))) + ", below identifier " +
                             std::to_string(counter)),
                std::string::npos)
          << checked;
      out = Tool("sql '" + file + "' '" + create + "'" + kb.Password, status);
      ASSERT_EQ(status, 0) << out;
      EXPECT_EQ(tableID(file), expected);
      out = Tool("sql '" + file + "' \"INSERT INTO T VALUES (1, 'one')\"" + kb.Password, status);
      ASSERT_EQ(status, 0) << out;
      const std::string again = Tool("check '" + file + "'" + kb.Password, status);
      EXPECT_EQ(status, 0) << again;
      bool ok = false;
      EXPECT_EQ(Rows(file, kb.Password, ok), kb.Original);
      EXPECT_TRUE(ok);
      const std::string repaired = Tool("repair '" + file + "'" + kb.Password, status);
      ASSERT_EQ(status, 0) << repaired;
      EXPECT_NE(repaired.find("Table T: kept 1 of 1 rows, lost 0;"), std::string::npos) << repaired;
      EXPECT_EQ(Rows(file, kb.Password, ok), kb.Original);
    }
  }
}

// A file cut inside a record: the bytes past its end were never read, and the zeros that stand in for them
// are no values. The repair keeps such a field as null and says which, keeps the fields the file holds
// whole, and leaves a row out where a required field is among the lost; a record wholly past the end is no
// row. Compared with the undamaged original as the independent reader reads it.
TEST(KbtoolDamage, ACutRecordKeepsNoMadeUpValues) {
  if (std::string(QZR_PYTHON).empty()) GTEST_SKIP() << "python3 is not available";
  TempDir dir;
  const TKb kb = Build(dir, "kb.qzr", "");
  int status = -1;
  // Note 17's record: ... NAME (256 wide characters), Icon, DateTime, TXT; the file ends two bytes into Icon.
  const size_t name = Find(kb.Bytes, Wide("Note 17"));
  ASSERT_NE(name, std::string::npos);
  std::string seventeen;
  const auto independent = IndependentRows(kb.File);
  for (const std::string& row : independent.at("NODE"))
    if (Fields(row)[0] == "17") seventeen = row;
  ASSERT_FALSE(seventeen.empty());
  std::vector<std::string> expected = Fields(seventeen);
  ASSERT_EQ(expected.size(), 9u);
  ASSERT_NE(expected[6], "0"); // Icon
  for (size_t f : {6, 7, 8}) expected[f] = "\\N";
  const std::string file = dir.File("cut.qzr");
  WriteAll(file, Buf(kb.Bytes.begin(), kb.Bytes.begin() + ptrdiff_t(name + 512 + 2)));
  const std::string repaired = Tool("repair '" + file + "'", status);
  ASSERT_EQ(status, 0) << repaired;
  bool ok = false;
  const auto rows = Rows(file, "", ok);
  EXPECT_TRUE(ok) << repaired;
  ASSERT_TRUE(rows.count("NODE")) << repaired;
  bool found = false;
  for (const std::string& row : rows.at("NODE")) {
    if (Fields(row)[0] == "17") {
      found = true;
      EXPECT_EQ(Fields(row), expected) << repaired;
    } else {
      EXPECT_TRUE(KnownRow(row, kb.Original.at("NODE"))) << row << "\n" << repaired;
    }
  }
  EXPECT_TRUE(found) << repaired;
  // The report names the fields it nulled for want of their bytes: for the row it kept, just those three.
  std::map<std::string, std::set<std::string>> cut;
  std::set<std::string> left;
  std::istringstream lines(repaired);
  for (std::string line; std::getline(lines, line);) {
    const size_t record = line.find("Record #");
    if (record == std::string::npos) continue;
    const std::string n = line.substr(record + 8, line.find_first_of(" ,", record + 8) - record - 8);
    if (line.find(" was not imported ") != std::string::npos) left.insert(n);
    const size_t field = line.find(", field '");
    if (field != std::string::npos && line.find("the file ends inside the record") != std::string::npos)
      cut[n].insert(line.substr(field + 9, line.find('\'', field + 9) - field - 9));
  }
  std::vector<std::set<std::string>> kept;
  for (const auto& [n, fields] : cut)
    if (!left.count(n)) kept.push_back(fields);
  EXPECT_EQ(kept, (std::vector<std::set<std::string>>{{"Icon", "DateTime", "TXT"}})) << repaired;

  // A table of required fields: a row whose required field was cut off is left out, and says why.
  const std::string required = dir.File("required.qzr");
  WriteAll(required, kb.Bytes);
  std::string out = Tool("sql '" + required + "' 'CREATE TABLE R (A INTEGER NOT NULL, B INTEGER NOT NULL)'", status);
  ASSERT_EQ(status, 0) << out;
  for (int i = 1; i <= 3; ++i) {
    out = Tool("sql '" + required + "' 'INSERT INTO R VALUES (" + std::to_string(i) + ", " + std::to_string(10 * i) + ")'", status);
    ASSERT_EQ(status, 0) << out;
  }
  const Buf whole = ReadAll(required);
  const size_t second = Find(whole, std::string{'\x02', '\0', '\0', '\0', '\x14', '\0', '\0', '\0'});
  ASSERT_NE(second, std::string::npos);
  WriteAll(required, Buf(whole.begin(), whole.begin() + ptrdiff_t(second + 4 + 2))); // two bytes into B of row 2
  const std::string again = Tool("repair '" + required + "'", status);
  ASSERT_EQ(status, 0) << again;
  EXPECT_NE(again.find("Table R: kept 1 of 3 rows, lost 2;"), std::string::npos) << again;
  EXPECT_NE(again.find("Record #2, field 'B' was copied with Null value due to error: the file ends inside the record"),
            std::string::npos)
      << again;
  EXPECT_NE(again.find("Record #2 was not imported due to error: Field 'B' must have a value"), std::string::npos) << again;
  EXPECT_EQ(Tool("rows '" + required + "' R", status), "#A\tB\n1\t10\n");
}

// Reading a table in stored order follows its list of record pages; a record page of another table in that
// list (two tables' pages swapped) is passed over and named, never read with the table's record layout:
// kbtool rows and SELECT give exactly the table's rows on its own pages, as the independent reader reads
// them from the undamaged original without the page that moved away, and exit 1 with the page named.
TEST(KbtoolDamage, ReadingInStoredOrderPassesOverARecordPageOfAnotherTable) {
  if (std::string(QZR_PYTHON).empty()) GTEST_SKIP() << "python3 is not available";
  TempDir dir;
  const TKb plain = Build(dir, "plain.qzr", "");
  const TKb enciphered = Build(dir, "enciphered.qzr", "pw");
  ASSERT_EQ(plain.Original, enciphered.Original);
  const std::vector<int32_t> nodes = RecordPagesOf(plain, 4);
  ASSERT_GE(nodes.size(), 3u);
  ASSERT_EQ(RecordPagesOf(enciphered, 4), nodes);
  struct TCase {
    const char* Other; // the table whose record page takes the place of one of NODE's
    int32_t Number;
    size_t NodePage;   // which of NODE's record pages, in page order
  } cases[] = {{"INFO", 1, 0}, {"ATTACH", 16, 1}};
  for (const TCase& c : cases) {
    const std::vector<int32_t> others = RecordPagesOf(plain, c.Number);
    ASSERT_FALSE(others.empty());
    const int32_t moved = nodes[c.NodePage], foreign = others[0];
    // What NODE's list reaches once the page is gone: the independent reader's NODE rows of the original,
    // the page that moves away given to no table.
    Buf without = plain.Bytes;
    PutI32(std::span<uint8_t>(without.data() + plain.At(moved), 40), 22, 9999);
    const std::string withoutFile = dir.File(std::string("without-") + c.Other + ".qzr");
    WriteAll(withoutFile, without);
    const std::vector<std::string> expected = ReadNodeWithPython(withoutFile);
    ASSERT_LT(expected.size(), plain.Original.at("NODE").size());
    ASSERT_FALSE(expected.empty());
    for (const TKb* kb : {&plain, &enciphered}) {
      SCOPED_TRACE(std::string(c.Other) + (kb == &plain ? ", plain" : ", enciphered"));
      const std::string file = dir.File(std::string("swapped-") + c.Other + (kb == &plain ? "p" : "e") + ".qzr");
      Buf bytes = kb->Bytes;
      SwapPages(*kb, bytes, moved, foreign);
      WriteAll(file, bytes);
      const std::string named = "kbtool: record page " + std::to_string(moved) +
                                " listed for table NODE is not one of its pages: its records were passed over";
      int status = -1;
      const std::string rows = Tool("rows '" + file + "' NODE" + kb->Password, status);
      EXPECT_EQ(status, 1) << rows;
      EXPECT_NE(rows.find(named), std::string::npos) << rows;
      EXPECT_EQ(RowLines(rows), expected);
      const std::string selected = Tool("sql '" + file + "' 'SELECT * FROM NODE'" + kb->Password, status);
      EXPECT_EQ(status, 1) << selected;
      EXPECT_NE(selected.find(named), std::string::npos) << selected;
      EXPECT_EQ(RowLines(selected), expected);
      // The other table, read in its own stored order, passes over the NODE page in its list the same way.
      const std::string theirs = Tool("rows '" + file + "' " + c.Other + kb->Password, status);
      EXPECT_EQ(status, 1) << theirs;
      std::vector<std::string> known = kb->Original.at(c.Other);
      std::sort(known.begin(), known.end());
      for (const std::string& row : RowLines(theirs))
        EXPECT_TRUE(std::binary_search(known.begin(), known.end(), row)) << "a row " << c.Other << " never held: " << row;
    }
  }
}

// The header's highest used page is where the allocator grows the file from: one that is not the last page
// the free-space map marks in use is damage, not a clean file. Pages the file grew by and nothing wrote are
// all zeros alike, and no copies of each other, also when the map that calls them free cannot be read. In
// each case the rows still read as the independent reader reads the undamaged original.
TEST(KbtoolDamage, AWrongHighestUsedPageIsAFindingAndUnwrittenPagesAreNoCopies) {
  if (std::string(QZR_PYTHON).empty()) GTEST_SKIP() << "python3 is not available";
  TempDir dir;
  const TKb plain = Build(dir, "plain.qzr", "");
  const TKb enciphered = Build(dir, "enciphered.qzr", "pw");
  ASSERT_GE(FreePages(plain).size(), 2u) << "the file should end in pages it never wrote";
  const int32_t highest = GetI32(std::span<const uint8_t>(plain.Bytes.data(), 76), 34);
  struct TCase {
    const char* Name;
    std::function<void(const TKb&, Buf&)> Damage;
    std::string Finding; // "" for none beyond what Absent excludes
    const char* Absent;
  } cases[] = {
      {"highest used page one too high", [&](const TKb&, Buf& f) { PutI32(f, 34, highest + 1); },
       "damaged: the header's highest used page is " + std::to_string(highest + 1) +
           ", the free-space map's last page in use is " + std::to_string(highest),
       "Clean"},
      {"highest used page one too low", [&](const TKb&, Buf& f) { PutI32(f, 34, highest - 1); },
       "damaged: the header's highest used page is " + std::to_string(highest - 1) +
           ", the free-space map's last page in use is " + std::to_string(highest),
       "Clean"},
      {"the free-space map zeroed",
       [](const TKb& kb, Buf& f) { std::fill_n(f.begin() + ptrdiff_t(kb.At(0)), kb.PageSize, 0); },
       "damaged: the free-space map of page 0 cannot be read", "hold the same bytes"},
  };
  for (const TKb* kb : {&plain, &enciphered}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (kb == &plain ? ", plain" : ", enciphered"));
      const std::string file = dir.File("space" + std::to_string(&c - cases) + (kb == &plain ? "p" : "e") + ".qzr");
      Buf bytes = kb->Bytes;
      c.Damage(*kb, bytes);
      WriteAll(file, bytes);
      int status = -1;
      const std::string checked = Tool("check '" + file + "'" + kb->Password, status);
      EXPECT_EQ(status, 1) << checked;
      EXPECT_NE(checked.find(c.Finding), std::string::npos) << checked;
      EXPECT_EQ(checked.find(c.Absent), std::string::npos) << checked;
      EXPECT_EQ(ReadAll(file), bytes) << "the check changed the file";
      if (c.Absent != std::string("Clean")) {
        bool ok = false;
        EXPECT_EQ(Rows(file, kb->Password, ok), kb->Original);
        EXPECT_TRUE(ok);
      }
    }
  }
}

}  // namespace kbtool_damage_test
