// kbtool check and kbtool repair, each run in a process of its own, on the sample knowledge base and on
// copies of it damaged on purpose: bytes flipped by Python (tests/tools/kb_damage.py, which finds the pages
// with the independent reader) in a record page, a BLOB page and an index page, and pages leaked either in
// the free-space map or by the engine allocating a page and linking it nowhere. A check never changes the
// file; a repair tells what it kept and lost, and its result checks clean.
#include "engine/storage/file/VDBDiskEnginePages.h"
#include "engine/storage/file/VDBDiskEngineSpace.h"
#include "platform/Strings.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

using namespace qzr;
using qzrtest::ReadAll;
using qzrtest::TempDir;

namespace {

std::string Tool(const std::string& arguments, int& status) {
  return qzrtest::RunCommand("'" + std::string(QZR_KBTOOL) + "' " + arguments, status);
}

// kb_damage.py's answer (a page number) with the file changed as the command says.
std::string Damage(const std::string& file, const std::string& command) {
  int status = -1;
  std::string out = qzrtest::RunCommand(std::string(QZR_PYTHON) + " '" + QZR_SOURCE_DIR + "/tests/tools/kb_damage.py' '" + file +
                            "' " + command,
                        status);
  EXPECT_EQ(status, 0) << out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

struct TSample {
  TempDir Dir;
  std::string File = Dir.File("kb.qzr");
  TSample() {
    int status = -1;
    const std::string out = Tool("sample '" + File + "'", status);
    EXPECT_EQ(status, 0) << out;
  }
};

struct TStamp {
  std::vector<unsigned char> Bytes;
  timespec Modified{};
  explicit TStamp(const std::string& file) : Bytes(ReadAll(file)) {
    struct stat st {};
    EXPECT_EQ(stat(file.c_str(), &st), 0);
    Modified = st.st_mtim;
  }
  bool operator==(const TStamp& o) const {
    return Bytes == o.Bytes && Modified.tv_sec == o.Modified.tv_sec && Modified.tv_nsec == o.Modified.tv_nsec;
  }
};

bool HasLine(const std::string& out, const std::string& start, const std::string& part) {
  size_t at = 0;
  while (at < out.size()) {
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.rfind(start, 0) == 0 && line.find(part) != std::string::npos) return true;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

} // namespace

TEST(KbtoolCheck, TheSampleChecksCleanAndStaysAsItWas) {
  TSample kb;
  const TStamp before(kb.File);
  int status = -1;
  const std::string out = Tool("check '" + kb.File + "'", status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out.rfind("Clean: 3 tables, 25 rows, 3 indexes", 0), 0u) << out;
  EXPECT_TRUE(TStamp(kb.File) == before);
}

TEST(KbtoolCheck, UsageAndOpenErrorsAnswerTwo) {
  TempDir dir;
  int status = -1;
  Tool("check", status);
  EXPECT_EQ(status, 2);
  Tool("check '" + dir.File("none.qzr") + "' --index ByID", status);
  EXPECT_EQ(status, 2);
  const std::string out = Tool("check '" + dir.File("none.qzr") + "'", status);
  EXPECT_EQ(status, 2) << out;
  EXPECT_NE(out.find("does not exist"), std::string::npos) << out;
  std::FILE* f = std::fopen(dir.File("junk.qzr").c_str(), "wb");
  std::fputs("not a database", f);
  std::fclose(f);
  Tool("check '" + dir.File("junk.qzr") + "'", status);
  EXPECT_EQ(status, 2);
  EXPECT_NE(Tool("--help", status).find("kbtool check FILE"), std::string::npos);
}

// Each damage made by Python is named by its own finding, and the check leaves the damaged file alone.
TEST(KbtoolCheck, DamageMadeOnPurposeIsReportedWithItsFinding) {
  if (std::string(QZR_PYTHON).empty()) GTEST_SKIP() << "python3 is not available";
  struct TCase {
    const char* Name;
    const char* Find;   // kb_damage.py command answering the page to flip
    int Offset;         // of the flipped byte within the page (header included)
    const char* Kind;   // the finding's first word
    const char* Part;   // and a part of its text
  };
  const TCase cases[] = {
      // The slot bitmap then claims records beyond the page's slots.
      {"record page", "first 10", 40, "damaged:", "record page of table"},
      // The entry count of a small-BLOB page then passes the page.
      {"BLOB page", "first 11", 40, "blob:", "breaks"},
      // The record ID of the first leaf entry of a record index (key: a null flag and an integer).
      {"index page", "first 12 5", 40 + 18 + 5, "index:", "which does not exist"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSample kb;
    const std::string page = Damage(kb.File, c.Find);
    Damage(kb.File, "flip " + page + " " + std::to_string(c.Offset));
    const TStamp before(kb.File);
    int status = -1;
    const std::string out = Tool("check '" + kb.File + "'", status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_TRUE(HasLine(out, c.Kind, c.Part)) << out;
    EXPECT_TRUE(TStamp(kb.File) == before);
  }
  // A flipped record ID also leaves its record out of the index.
  TSample kb;
  Damage(kb.File, "flip " + Damage(kb.File, "first 12 5") + " 63");
  int status = -1;
  const std::string out = Tool("check '" + kb.File + "'", status);
  EXPECT_TRUE(HasLine(out, "index:", "is missing from index")) << out;
}

TEST(KbtoolCheck, APageMarkedInUseThatNothingNamesIsLeaked) {
  if (std::string(QZR_PYTHON).empty()) GTEST_SKIP() << "python3 is not available";
  TSample kb;
  const std::string page = Damage(kb.File, "leak");
  int status = -1;
  const std::string out = Tool("check '" + kb.File + "'", status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_TRUE(HasLine(out, "leaked: page " + page + " ", "nothing reaches it")) << out;
}

TEST(KbtoolCheck, APageTheEngineAllocatesWithoutLinkingIsLeaked) {
  TSample kb;
  int32_t page = -1;
  {
    TVDBDiskPageManager m;
    bool multiUser = false, needsRepair = false, readOnly = false;
    m.OpenDatabaseFile(Utf8ToUtf16(kb.File), TVDBPassword{}, multiUser, false, needsRepair, readOnly);
    ASSERT_FALSE(readOnly);
    page = m.FreeSpaceManager()->AllocatePage();
    m.CloseDatabaseFile();
  }
  int status = -1;
  const std::string out = Tool("check '" + kb.File + "'", status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_TRUE(HasLine(out, "leaked: page " + std::to_string(page) + " ", "nothing reaches it")) << out;
}

// The repair keeps every row, tells of each BLOB value it had to drop, and its file checks clean.
TEST(KbtoolCheck, RepairTellsWhatItKeptAndLostAndTheResultChecksClean) {
  if (std::string(QZR_PYTHON).empty()) GTEST_SKIP() << "python3 is not available";
  for (const char* find : {"first 11", "first 12 5"}) {
    SCOPED_TRACE(find);
    TSample kb;
    const bool blob = std::string(find) == "first 11";
    Damage(kb.File, "flip " + Damage(kb.File, find) + (blob ? " 40" : " 63"));
    int status = -1;
    Tool("check '" + kb.File + "'", status);
    ASSERT_EQ(status, 1);
    const std::string out = Tool("repair '" + kb.File + "'", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(HasLine(out, "Table NODE: kept 20 of 20 rows, lost 0; 2 indexes rebuilt", "")) << out;
    EXPECT_TRUE(HasLine(out, "Table ATTACH: kept 4 of 4 rows, lost 0; 1 indexes rebuilt", "")) << out;
    EXPECT_EQ(HasLine(out, "  Error copying table \"NODE\".", "copied with Null value"), blob) << out;
    const std::string again = Tool("check '" + kb.File + "'", status);
    EXPECT_EQ(status, 0) << again;
    EXPECT_EQ(again.rfind("Clean: 3 tables, 25 rows", 0), 0u) << again;
  }
}

// A BLOB page whose entries hold together but whose compressed stream is damaged (a flipped byte inside a
// note's image): the check unpacks every value and names the table, record and field of the one that fails;
// the repair keeps the row with that value null and counts it as lost.
TEST(KbtoolCheck, AStreamThatDoesNotUnpackIsFoundAndItsValueLostByTheRepair) {
  if (std::string(QZR_PYTHON).empty()) GTEST_SKIP() << "python3 is not available";
  bool tried = false;
  // Bytes well inside the first small-BLOB page's images: past its entry table, before its free space.
  for (int offset : {120, 160, 200, 240}) {
    SCOPED_TRACE(offset);
    TSample kb;
    Damage(kb.File, "flip " + Damage(kb.File, "first 11") + " " + std::to_string(offset));
    int status = -1;
    const std::string checked = Tool("check '" + kb.File + "'", status);
    if (!HasLine(checked, "blob: the BLOB TXT of record ", "of table NODE breaks")) continue;
    tried = true;
    EXPECT_EQ(status, 1) << checked;
    const std::string out = Tool("repair '" + kb.File + "'", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(HasLine(out, "Table NODE: kept 20 of 20 rows, lost 0;", "BLOBs kept")) << out;
    EXPECT_TRUE(HasLine(out, "Table NODE: ", ", lost 1")) << out;
    EXPECT_TRUE(HasLine(out, "  Error copying table \"NODE\".", "copied with Null value")) << out;
    const std::string again = Tool("check '" + kb.File + "'", status);
    EXPECT_EQ(status, 0) << again;
  }
  EXPECT_TRUE(tried) << "no flipped byte fell inside a note's stream";
}

// In an enciphered file every page carries the CRC of its data: any flipped data byte of a record page is
// damage, named with the engine's CRC error, and the index entries leading into it are not blamed on the index.
TEST(KbtoolCheck, AFlippedByteOfAnEncipheredRecordPageFailsItsCrc) {
  TempDir dir;
  const std::string file = dir.File("kb.qzr"), description = dir.File("kb.txt");
  std::FILE* d = std::fopen(description.c_str(), "wb");
  std::fputs("container 1 Top\n  note 2 A = hello\n  note 3 B = world\n", d);
  std::fclose(d);
  int status = -1;
  Tool("build '" + file + "' --from '" + description + "' --password pw", status);
  ASSERT_EQ(status, 0);
  const std::string info = Tool("info '" + file + "' --password pw", status);
  const size_t at = info.find("Pages position: ");
  ASSERT_NE(at, std::string::npos) << info;
  const long pages = std::stol(info.substr(at + 16));
  std::vector<unsigned char> bytes = ReadAll(file);
  // Page headers stay plain: the first record page (type 10 at header offset 8).
  size_t page = 0;
  while (pages + (page + 1) * 4096 <= bytes.size() &&
         !(bytes[pages + page * 4096 + 8] == 10 && bytes[pages + page * 4096 + 9] == 0))
    ++page;
  ASSERT_LE(pages + (page + 1) * 4096, bytes.size());
  bytes[pages + page * 4096 + 200] ^= 0xFF;
  std::FILE* f = std::fopen(file.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  const std::string out = Tool("check '" + file + "' --password pw", status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_TRUE(HasLine(out, "damaged: record page of table", "CRC")) << out;
  EXPECT_FALSE(HasLine(out, "index:", "")) << out;
}

// The database header speaks for the whole file: a state byte saying changes were being applied, a format
// version with its sign flipped, a page total past the file's end and a tail cut off are each a finding,
// though a read-only open goes on past them and the pages in use all read.
TEST(KbtoolCheck, WhatTheHeaderSaysAgainstTheFileIsChecked) {
  TSample kb;
  const std::vector<unsigned char> bytes = ReadAll(kb.File);
  ASSERT_GT(bytes.size(), 380u + 4096);
  ASSERT_EQ(bytes[42], 2);
  const size_t pageSize = size_t(bytes[26] | bytes[27] << 8);
  ASSERT_EQ((bytes.size() - 380) % pageSize, 0u);
  int32_t total = 0;
  std::memcpy(&total, bytes.data() + 30, 4);
  struct TCase {
    const char* Name;
    std::function<void(std::vector<unsigned char>&)> Damage;
    std::string Finding;
  } cases[] = {
      {"state byte 1", [](auto& b) { b[42] = 1; }, "state byte says changes were being applied"},
      {"state byte 0", [](auto& b) { b[42] = 0; }, "state byte holds 0"},
      {"format version negated", [](auto& b) { b[25] ^= 0x80; }, "format version -7.1 is no format version"},
      {"page total past the end",
       [&](auto& b) {
         const int32_t more = total + 9;
         std::memcpy(b.data() + 30, &more, 4);
       },
       ("the header counts " + std::to_string(total + 9) + " pages, the file holds " + std::to_string(total))},
      {"tail cut in a page", [&](auto& b) { b.resize(b.size() - 100); },
       ("the file ends " + std::to_string(pageSize - 100) + " bytes into page " + std::to_string(total - 1))},
      {"last page gone", [&](auto& b) { b.resize(b.size() - pageSize); },
       ("the header counts " + std::to_string(total) + " pages, the file holds " + std::to_string(total - 1))},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<unsigned char> damaged = bytes;
    c.Damage(damaged);
    const std::string file = kb.Dir.File(std::string(c.Name) + ".qzr");
    qzrtest::WriteAll(file, damaged);
    const TStamp before(file);
    int status = -1;
    const std::string out = Tool("check '" + file + "'", status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_TRUE(HasLine(out, "damaged: ", c.Finding)) << out;
    EXPECT_TRUE(TStamp(file) == before);
  }
}

// The file grows by a tenth of its size at a time, so a growth that passes the place of the next
// free-space map page lays that page out before any page near it is used: a sound file then has its last
// map pages past its highest used page. At 512-byte pages a map page covers 3,776 pages, which a table of
// a row a page passes in a file of 2 MB (at 4096-byte pages it takes 127 MB). Plain and enciphered, each
// kbtool command in its own process; the check calls the file clean, and every row reads back.
TEST(KbtoolCheck, ASoundFileWhoseLastMapPagesLiePastItsHighestUsedPageIsClean) {
  TempDir dir;
  for (const std::string password : {"", " --password pw"}) {
    SCOPED_TRACE(password.empty() ? "plain" : "enciphered");
    const std::string file = dir.File(password.empty() ? "plain.qzr" : "enciphered.qzr");
    int status = -1;
    std::string out = Tool("create '" + file + "' --page-size 512 --connections 1" + password, status);
    ASSERT_EQ(status, 0) << out;
    // 2,048 rows by doubling, then 1,550 more: past page 3,776 in the file, not in use.
    std::string sql = "CREATE TABLE T (ID INTEGER, S VARCHAR(400)); INSERT INTO T (ID, S) VALUES (1, 'x')";
    for (int i = 0; i < 11; ++i) sql += "; INSERT INTO T (ID, S) SELECT ID + (SELECT COUNT(*) FROM T), S FROM T";
    sql += "; INSERT INTO T (ID, S) SELECT ID + 5000, S FROM T WHERE ID <= 1550";
    out = Tool("sql '" + file + "' \"" + sql + "\"" + password, status);
    ASSERT_EQ(status, 0) << out;
    out = Tool("info '" + file + "'" + password, status);
    ASSERT_EQ(status, 0) << out;
    const size_t total = out.find("Total pages: "), highest = out.find("Highest page in use: ");
    ASSERT_NE(total, std::string::npos) << out;
    ASSERT_NE(highest, std::string::npos) << out;
    const int32_t mapPage = 8 * (512 - 40);
    ASSERT_GT(std::atoi(out.c_str() + total + 13), mapPage) << out;
    ASSERT_LT(std::atoi(out.c_str() + highest + 21), mapPage) << out;
    out = Tool("check '" + file + "'" + password, status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.rfind("Clean: 1 tables, 3598 rows", 0), 0u) << out;
    out = Tool("sql '" + file + "' 'SELECT COUNT(*), SUM(ID) FROM T'" + password, status);
    EXPECT_EQ(status, 0) << out;
    // 1 to 2048, and 5001 to 6550.
    EXPECT_NE(out.find("\n3598\t" + std::to_string(2048 * 2049 / 2 + (5001 + 6550) * 1550 / 2) + "\n"), std::string::npos)
        << out;
  }
}
