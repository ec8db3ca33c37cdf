// The system directory and the table list: a new database's directory, table lookups by name, and the
// table list's record layout in the file.
#include "engine/storage/file/VDBDiskEngineDirectory.h"

#include "engine/storage/engine/VDBDiskEngine.h"
#include "platform/ByteIO.h"
#include "platform/RetrySettings.h"
#include "tests/support/TestSupport.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace qzr;
using qzrtest::NativeCodeOf;
using qzrtest::TempDir;

namespace {

// A database laid out as a new one: directory at page 2, an active-sessions file, an empty table list.
class Directory : public ::testing::Test {
protected:
  // The entries go in as active sessions first, then table list; the first test checks that order.
  // Each entry needs the start page of its file, so the file is created before SetEntry, and the
  // directory is saved once both are known.
  void SetUp() override {
    M.CreateDatabaseFile(Utf8ToUtf16(Path), TVDBPassword{}, 4096, 8);
    TVDBSystemDirectory dir(M);
    dir.CreateDirectory();
    TVDBInternalDBDirectAccessFile sessions(M, ptActiveSessionList);
    sessions.CreateFile(64);
    dir.SetEntry(vdbokActiveSessions, sessions.StartPage());
    TVDBTableListFile list(M);
    TableListStart = list.CreateFile();
    dir.SetEntry(vdbokTableList, TableListStart);
    dir.Save();
    M.ApplySessionPages(VDB_INTERNAL_SESSION);
  }
  TempDir Dir;
  // Its initializer calls Dir.File, and members are initialised in declaration order, so it has to
  // stay below Dir.
  std::string Path = Dir.File("d.qzr");
  TVDBDiskPageManager M;
  // Start page of the table list, -1 until SetUp has created it. Most tests open the list through
  // this value without reading the directory.
  int32_t TableListStart = -1;
  TRetrySettingsScope Fast{FastRetrySettings()};
};

} // namespace

TEST_F(Directory, NewDatabaseListsSessionsThenTableList) {
  TVDBSystemDirectory dir(M);
  dir.Load();
  ASSERT_EQ(dir.Entries().size(), 2u);
  EXPECT_EQ(dir.Entries()[0].ObjectKind, vdbokActiveSessions);
  EXPECT_EQ(dir.Entries()[1].ObjectKind, vdbokTableList);
  EXPECT_EQ(dir.GetEntry(vdbokTableList), TableListStart);
  // A kind that has no entry answers -1 and raises nothing.
  EXPECT_EQ(dir.GetEntry(7), -1);
  TVDBInternalDBTransactedAccessFile raw(M, ptFileSystemDirectory);
  raw.Open(VDB_SYSTEM_DIRECTORY_PAGE);
  // The two entries take 10 bytes in all; the damage test below writes the same 10 back when it
  // repairs the directory page.
  EXPECT_EQ(raw.GetUncompressedSize(VDB_INTERNAL_SESSION), 10);

  TVDBTableListFile list(M);
  list.Open(dir.GetEntry(vdbokTableList));
  EXPECT_EQ(NativeCodeOf([&] { list.Open(TableListStart); }), 30393);
  // The vector starts with a name in it to show that GetTableNames replaces the caller's content
  // instead of adding to it.
  std::vector<UnicodeString> names{u"stale"};
  list.GetTableNames(names);
  EXPECT_TRUE(names.empty());
  // A second directory cannot take page 2 again.
  TVDBSystemDirectory second(M);
  EXPECT_EQ(NativeCodeOf([&] { second.CreateDirectory(); }), 30392);
  // Drops the internal session's pages, so nothing of the refused second directory is applied
  // later.
  M.CancelSessionPages(VDB_INTERNAL_SESSION);
}

TEST_F(Directory, TablesByNameAndTheirRecords) {
  TVDBTableListFile list(M);
  list.Open(TableListStart);
  list.Load();
  // The numbers of a table all differ, so two fields swapped on the way in or out would show in
  // the checks below.
  list.AddTable(11, "Orders", 100, 101, 102);
  list.AddTable(12, "Kunden\xC4", 200, 201, 202); // a name with a non-ASCII letter
  list.AddTable(13, std::string(300, 'x'), 300, 301, 302);
  // Names are compared without regard to case, so "orders" collides with "Orders". The refused
  // table leaves no entry: the saved list below holds three records, not four.
  EXPECT_EQ(NativeCodeOf([&] { list.AddTable(14, "orders", 1, 2, 3); }), 30395);
  int32_t id = 0, meta = 0, most = 0, locks = 0;
  list.FindTable("ORDERS", id, meta, most, locks);
  EXPECT_EQ(id, 11);
  EXPECT_EQ(meta, 100);
  EXPECT_EQ(most, 101);
  EXPECT_EQ(locks, 102);
  EXPECT_TRUE(list.TableExists("kunden\xC4"));
  EXPECT_FALSE(list.TableExists("kunden\xE4")); // only a to z fold
  // A record has room for 255 name bytes, so the 300 given are cut to 255 without an error.
  EXPECT_EQ(list.Entries()[2].GetName(), std::string(255, 'x'));
  list.Save();
  M.ApplySessionPages(VDB_INTERNAL_SESSION);

  // The records as the file holds them.
  TVDBInternalDBTransactedAccessFile raw(M, ptTableList);
  raw.Open(TableListStart);
  std::vector<uint8_t> content(static_cast<size_t>(raw.GetUncompressedSize(0)));
  // A record is one length byte, 255 name bytes and four 32-bit numbers: 1 + 255 + 4 * 4 = 272.
  // The numbers therefore start at byte 256 and follow at 260, 264 and 268.
  ASSERT_EQ(content.size(), 3u * 272);
  raw.ReadFile(0, content.data(), true, static_cast<int32_t>(content.size()));
  EXPECT_EQ(content[0], 6);
  EXPECT_EQ(std::string(content.begin() + 1, content.begin() + 7), "Orders");
  EXPECT_EQ(GetI32(content, 256), 11);
  EXPECT_EQ(GetI32(content, 260), 100);
  EXPECT_EQ(GetI32(content, 264), 101);
  EXPECT_EQ(GetI32(content, 268), 102);

  list.RenameTable("orders", "Ord");
  // Name[0] is the length, so Name[4] is the fourth letter of "Orders", just past the three
  // letters of "Ord". Whoever reads a name must go by the length byte.
  EXPECT_EQ(list.Entries()[0].Name[4], 'e'); // the old bytes stay behind a shorter name
  list.DeleteTable("Ord");
  // Deleting, finding and renaming a missing table each raise a code of their own.
  EXPECT_EQ(NativeCodeOf([&] { list.DeleteTable("Ord"); }), 30405);
  EXPECT_EQ(NativeCodeOf([&] { list.FindTable("Ord", id, meta, most, locks); }), 30396);
  EXPECT_EQ(NativeCodeOf([&] { list.RenameTable("Ord", "x"); }), 30397);
  list.Save();
  M.ApplySessionPages(VDB_INTERNAL_SESSION);
  std::vector<UnicodeString> names;
  list.GetTableNames(names);
  ASSERT_EQ(names.size(), 2u);
  // Deleting the first table keeps the order of the others, so the cut name moves from index 2 to
  // index 1.
  EXPECT_EQ(names[1], UnicodeString(255, u'x'));
}

TEST_F(Directory, DamagedSizesAreRefused) {
  TVDBInternalDBTransactedAccessFile raw(M, ptTableList);
  raw.Open(TableListStart);
  // A page changed by hand reaches the file only after it is marked dirty, released and applied,
  // in that order.
  TVDBPage* first = M.GetPage(0, TableListStart, true, ptTableList);
  PutI32(first->Bytes(), 40 + 5, 0x7FFFFFF0); // an uncompressed size no file of this one's size holds
  first->Dirty = true;
  M.ReleasePage(first);
  M.ApplySessionPages(0);
  TVDBTableListFile list(M);
  list.Open(TableListStart);
  EXPECT_EQ(NativeCodeOf([&] { list.Load(); }), 20300);
  TVDBTableListFile closed(M);
  // Save on a list that was never opened raises 30389.
  EXPECT_EQ(NativeCodeOf([&] { closed.Save(); }), 30389);
}

TEST_F(Directory, TableChangesSurviveApplyCloseAndReopen) {
  {
    TVDBTableListFile list(M);
    list.Open(TableListStart);
    list.Load();
    list.AddTable(1, "A", 10, 11, 12);
    list.AddTable(2, "B", 20, 21, 22);
    list.AddTable(3, "C", 30, 31, 32);
    list.Save();
    list.DeleteTable("a"); // the first of three
    list.RenameTable("c", "Cc");
    // This second save writes a shorter list over a longer one, two records in place of three.
    list.Save();
    M.ApplySessionPages(VDB_INTERNAL_SESSION);
    // Closing here makes the second manager below take everything from the file.
    M.CloseDatabaseFile();
  }
  TVDBDiskPageManager again;
  bool mu = false, nr = false, ro = true;
  again.OpenDatabaseFile(Utf8ToUtf16(Path), TVDBPassword{}, mu, false, nr, ro);
  TVDBSystemDirectory dir(again);
  dir.Load();
  TVDBTableListFile list(again);
  list.Open(dir.GetEntry(vdbokTableList));
  std::vector<UnicodeString> names;
  // The list has been opened but Load has not been called; the names and the lookup below work all
  // the same.
  list.GetTableNames(names);
  EXPECT_EQ(names, (std::vector<UnicodeString>{u"B", u"Cc"}));
  int32_t id = 0, meta = 0, most = 0, locks = 0;
  list.FindTable("CC", id, meta, most, locks);
  // The rename changed only the name: the table keeps its ID and its three other numbers.
  EXPECT_EQ((std::vector<int32_t>{id, meta, most, locks}), (std::vector<int32_t>{3, 30, 31, 32}));
  TVDBInternalDBTransactedAccessFile raw(again, ptTableList);
  raw.Open(dir.GetEntry(vdbokTableList));
  // 544 bytes, not the 816 of the first save, so the size shrank with the list.
  EXPECT_EQ(raw.GetUncompressedSize(0), 2 * 272);
}

TEST_F(Directory, DamagedDirectoryAndTableListChains) {
  struct Row {
    const char* what;
    std::function<void(TVDBPage*)> damage; // applied to the first page of the file named by page
    bool directory;                        // damage the directory, else the table list
    int32_t code;
  };
  int32_t sessionsPage = -1;
  {
    TVDBSystemDirectory dir(M);
    dir.Load();
    // Read before any page is damaged. The third row needs a page that exists but is not of the
    // table list's type.
    sessionsPage = dir.GetEntry(vdbokActiveSessions);
  }
  const Row rows[] = {
      {"compressed content that does not inflate",
       [](TVDBPage* p) {
         // The file's header starts at byte 40 of its first page, with the stored size at +1, the
         // uncompressed size at +5 and the compression mark at +9. Setting the mark makes the
         // reader inflate the 10 plain bytes, which fails.
         PutI32(p->Bytes(), 40 + 5, 100);
         PutU8(p->Bytes(), 40 + 9, 1);
       },
       true, 20189},
      {"a chain shorter than its stored size",
       [](TVDBPage* p) {
         // 5,000 bytes do not fit in one 4,096-byte page, so the reader must go on to a next page,
         // and this chain has none.
         PutI32(p->Bytes(), 40 + 1, 5000);
         PutI32(p->Bytes(), 40 + 5, 5000);
       },
       false, 30388},
      {"a chain that leads into a page of another type",
       [&](TVDBPage* p) {
         // The size is raised here too, since the reader would otherwise finish in the first page
         // and not follow the link.
         PutI32(p->Bytes(), 40 + 1, 5000);
         PutI32(p->Bytes(), 40 + 5, 5000);
         p->SetNextPage(sessionsPage);
       },
       false, 20153},
      {"a chain that leads back to its start",
       [&](TVDBPage* p) {
         PutI32(p->Bytes(), 40 + 1, 5000);
         PutI32(p->Bytes(), 40 + 5, 5000);
         p->SetNextPage(TableListStart);
       },
       false, 20300},
  };
  for (const Row& r : rows) {
    int32_t page = r.directory ? VDB_SYSTEM_DIRECTORY_PAGE : TableListStart;
    uint16_t type = r.directory ? ptFileSystemDirectory : ptTableList;
    TVDBPage* p = M.GetPage(0, page, true, type);
    r.damage(p);
    p->Dirty = true;
    M.ReleasePage(p);
    M.ApplySessionPages(0);
    // A manager of its own reads the damage from the file and not from pages that M may still
    // hold.
    TVDBDiskPageManager reader;
    bool mu = false, nr = false, ro = true;
    reader.OpenDatabaseFile(Utf8ToUtf16(Path), TVDBPassword{}, mu, false, nr, ro);
    TVDBSystemDirectory dir(reader);
    TVDBTableListFile list(reader);
    // The first exception ends the sequence: a damaged directory fails in dir.Load, while a
    // damaged table list is reached only after the directory has loaded.
    int32_t code = NativeCodeOf([&] {
      dir.Load();
      list.Open(TableListStart);
      list.Load();
    });
    EXPECT_EQ(code, r.code) << r.what;
    // Put the page back as it was for the next row.
    p = M.GetPage(0, page, true, type);
    // Undoes every field that a row can change. The directory gets its 10 bytes back, the empty
    // table list 0, and next page -1 ends the chain. The content bytes were not touched.
    PutI32(p->Bytes(), 40 + 1, r.directory ? 10 : 0);
    PutI32(p->Bytes(), 40 + 5, r.directory ? 10 : 0);
    PutU8(p->Bytes(), 40 + 9, 0);
    p->SetNextPage(-1);
    p->Dirty = true;
    M.ReleasePage(p);
    M.ApplySessionPages(0);
  }
}
