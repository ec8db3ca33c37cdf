// The database file: header blocks against bytes written out by hand, create and reopen over page sizes
// and ciphers, password and checksum failures, damaged headers, the state byte around apply, object
// identifiers, read-only opens that leave the file untouched, and locks held by a second process.
#include "engine/storage/engine/VDBDiskEngine.h"
#include "engine/storage/file/VDBDiskEngineJournal.h"

#include "engine/storage/stream/VDBCompression.h"
#include "platform/ByteIO.h"
#include "platform/RetrySettings.h"
#include "tests/support/TestSupport.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/LockHolder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <cstring>
#include <functional>
#include <span>
#include <thread>
#include <tuple>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qzr;
using qzrtest::NativeCodeOf;
using qzrtest::ReadAll;
using qzrtest::TempDir;
using qzrtest::WriteAll;
using Buf = std::vector<unsigned char>;

namespace {

TVDBPassword Pw(const char* text, int algorithm = 0) {
  TVDBPassword p;
  p.Password = text;
  p.CryptoAlgorithm = static_cast<TVDBCryptoAlgorithm>(algorithm);
  return p;
}

// Writes a new database with `pages` data pages (type ptTableRecord); data byte i of page n is n + i.
void MakeDatabase(const std::string& path, const TVDBPassword& pw, int32_t pageSize = 4096, int32_t pages = 3,
                  int32_t extentSize = 8) {
  TVDBDiskPageManager m;
  m.CreateDatabaseFile(Utf8ToUtf16(path), pw, pageSize, extentSize);
  for (int32_t i = 0; i < pages; ++i) {
    TVDBPage* p = m.AddPage(0, ptTableRecord);
    for (int32_t j = 0; j < p->DataSize(); ++j) p->Data()[j] = static_cast<uint8_t>(p->PageNo + j);
    m.ReleasePage(p);
  }
  m.ApplySessionPages(0);
  m.CloseDatabaseFile();
}

struct TOpened {
  std::unique_ptr<TVDBDiskPageManager> M = std::make_unique<TVDBDiskPageManager>();
  bool MultiUser = false, NeedsRepair = false, ReadOnly = true;
};

std::unique_ptr<TOpened> Open(const std::string& path, const TVDBPassword& pw, bool readOnly = true) {
  auto o = std::make_unique<TOpened>();
  o->ReadOnly = readOnly;
  o->M->OpenDatabaseFile(Utf8ToUtf16(path), pw, o->MultiUser, false, o->NeedsRepair, o->ReadOnly);
  return o;
}

bool PageHasPattern(TVDBPage* p) {
  for (int32_t j = 0; j < p->DataSize(); ++j)
    if (p->Data()[j] != static_cast<uint8_t>(p->PageNo + j)) return false;
  return true;
}

void Patch(const std::string& path, size_t offset, Buf bytes) {
  Buf b = ReadAll(path);
  std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(offset));
  WriteAll(path, b);
}

class DiskFile : public ::testing::Test {
protected:
  TempDir Dir;
  std::string Path = Dir.File("kb.qzr");
  TRetrySettingsScope Fast{FastRetrySettings()};
};

} // namespace

TEST_F(DiskFile, HeaderBlocksOfANewFileByteForByte) {
  {
    TVDBDiskPageManager m;
    m.CreateDatabaseFile(Utf8ToUtf16(Path), Pw(""), 4096, 8);
  }
  Buf expected(380, 0);
  const char* sig = "ZOZ0IVAZIDEDARAD";
  std::memcpy(expected.data(), sig, 16);
  expected[16] = 76;                                               // header size
  const uint8_t v71[8] = {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x1C, 0x40}; // 7.1 as a little-endian double
  std::memcpy(&expected[18], v71, 8);
  expected[26] = 0x00, expected[27] = 0x10;                          // page size 4096
  expected[28] = 8;                                                  // extent size
  expected[34] = expected[35] = expected[36] = expected[37] = 0xFF;  // highest page -1
  expected[42] = 2;                                                  // state
  expected[76] = 0x18, expected[77] = 0x01;                          // crypto-header size 280
  expected[356] = 20;                                                // lock-area size
  const Buf found = ReadAll(Path);
  ASSERT_EQ(found.size(), expected.size());
  // The file's own identity: random, and never none.
  std::copy_n(found.begin() + VDB_FILE_ID_OFFSET, 8, expected.begin() + VDB_FILE_ID_OFFSET);
  EXPECT_NE(GetU64(found, VDB_FILE_ID_OFFSET), 0u);
  EXPECT_EQ(found, expected);
}

TEST_F(DiskFile, EncryptedHeaderCarriesACheckBlockThePasswordOpens) {
  {
    TVDBDiskPageManager m;
    m.CreateDatabaseFile(Utf8ToUtf16(Path), Pw("secret", caTwofish_256), 1024, 4);
  }
  Buf b = ReadAll(Path);
  ASSERT_EQ(b.size(), 380u);
  EXPECT_EQ(b[43], 0xFF);
  EXPECT_EQ(b[26] | b[27] << 8, 1024);
  EXPECT_EQ(b[28], 4);
  EXPECT_EQ(b[76 + 2], caTwofish_256);
  Buf check(b.begin() + 80, b.begin() + 336);
  ASSERT_TRUE(DecryptBuffer(caTwofish_256, check.data(), 256, "secret"));
  for (uint8_t c : check) EXPECT_LE(c, 254);
  uint32_t stored = b[336] | b[337] << 8 | b[338] << 16 | uint32_t(b[339]) << 24;
  // The CRC without inversions, computed by a plain bitwise loop in Python.
  auto py = qzrtest::RunPython(
      "import os\n"
      "d=open(os.environ['QZR_INPUT'],'rb').read()\n"
      "c=0\n"
      "for x in d:\n"
      "  c^=x\n"
      "  for _ in range(8): c=(c>>1)^(0xEDB88320 if c&1 else 0)\n"
      "print(c)\n",
      check);
  if (py) {
    EXPECT_EQ(std::stoul(*py), stored);
  }
  EXPECT_EQ(UpdateCrc32(0, check.data(), check.size()), stored);
}

TEST_F(DiskFile, CreatesAndReopensWithEveryPageSizeAndCipher) {
  // Every cipher with small pages; every page size class with one cipher and with none.
  std::vector<std::pair<int32_t, int>> cases;
  for (int algorithm = -1; algorithm < 8; ++algorithm) cases.push_back({512, algorithm});
  for (int32_t pageSize : {1000, 4096, 65535})
    for (int algorithm : {-1, 0}) cases.push_back({pageSize, algorithm});
  for (auto [pageSize, algorithm] : cases) {
    {
      SCOPED_TRACE(testing::Message() << "page size " << pageSize << " algorithm " << algorithm);
      TVDBPassword pw = algorithm < 0 ? Pw("") : Pw("pw", algorithm);
      MakeDatabase(Path, pw, pageSize, 2);
      auto o = Open(Path, pw);
      EXPECT_TRUE(o->ReadOnly);
      EXPECT_FALSE(o->NeedsRepair);
      EXPECT_EQ(o->M->PageSize(), pageSize);
      EXPECT_EQ(o->M->IsEncrypted(), algorithm >= 0);
      EXPECT_EQ(o->M->GetPassword().CryptoAlgorithm, algorithm < 0 ? 0 : algorithm);
      EXPECT_EQ(o->M->GetPageCount(), 6);
      for (int32_t n : {2, 3}) {
        TVDBPage* p = o->M->GetPage(0, n, false, ptTableRecord);
        EXPECT_TRUE(PageHasPattern(p));
        o->M->ReleasePage(p);
      }
    }
  }
}

TEST_F(DiskFile, RefusesGeometryItCannotKeep) {
  for (auto geometry : {std::pair{0, 8}, {40, 8}, {63, 8}, {65536, 8}, {4096, 0}, {65535, 65535}}) {
    int32_t pageSize = geometry.first, extentSize = geometry.second;
    TVDBDiskPageManager m;
    EXPECT_EQ(NativeCodeOf([&] { m.CreateDatabaseFile(Utf8ToUtf16(Path), Pw(""), pageSize, extentSize); }), 20237)
        << pageSize << " " << extentSize;
    EXPECT_FALSE(m.IsOpen());
  }
}

TEST_F(DiskFile, RefusesAnUnknownCipherWithoutCreatingTheFile) {
  TVDBDiskPageManager m;
  EXPECT_EQ(NativeCodeOf([&] { m.CreateDatabaseFile(Utf8ToUtf16(Path), Pw("pw", 8), 4096, 8); }), 20237);
  EXPECT_FALSE(m.IsOpen());
  EXPECT_FALSE(std::filesystem::exists(Path));
}

TEST_F(DiskFile, PagesOnDiskAreEncipheredAndMapPagesAreNot) {
  MakeDatabase(Path, Pw("pw", caBlowfish), 512, 1);
  Buf b = ReadAll(Path);
  ASSERT_EQ(b.size(), 380u + 6 * 512);
  const uint8_t* page2 = &b[380 + 2 * 512];
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(page2), 4), "VDBP");
  EXPECT_EQ(page2[PH_TYPE], ptTableRecord);
  EXPECT_EQ(page2[PH_ALGORITHM], caBlowfish);
  Buf data(page2 + 40, page2 + 512);
  Buf plain(472);
  for (size_t j = 0; j < plain.size(); ++j) plain[j] = static_cast<uint8_t>(2 + j);
  EXPECT_NE(data, plain);
  uint32_t crc = page2[14] | page2[15] << 8 | page2[16] << 16 | uint32_t(page2[17]) << 24;
  EXPECT_EQ(crc, UpdateCrc32(0, plain.data(), plain.size()));
  ASSERT_TRUE(DecryptBuffer(caBlowfish, data.data(), 472, "pw"));
  EXPECT_EQ(data, plain);
  // PFS page 0: pages 0, 1 and 2 in use, in the clear.
  EXPECT_EQ(b[380 + PH_TYPE], ptPFS);
  EXPECT_EQ(b[380 + 40], 0x07);
  EXPECT_EQ(b[380 + 512 + PH_TYPE], ptEAM);
  EXPECT_EQ(b[380 + 512 + 40], 0x01);
}

TEST_F(DiskFile, WrongOrEmptyPasswordFailsBeforeAnyPage) {
  MakeDatabase(Path, Pw("right", caRijndael_256));
  for (const char* wrong : {"wrong", "", "Right"}) {
    TOpened o;
    EXPECT_EQ(NativeCodeOf([&] {
                o.M->OpenDatabaseFile(Utf8ToUtf16(Path), Pw(wrong, caSquare), o.MultiUser, false, o.NeedsRepair,
                                      o.ReadOnly);
              }),
              30445)
        << wrong;
    EXPECT_FALSE(o.M->IsOpen());
    EXPECT_EQ(o.M->FreeSpaceManager(), nullptr);
  }
  // The file's own algorithm replaces the caller's.
  auto o = Open(Path, Pw("right", caSquare));
  EXPECT_EQ(o->M->GetPassword().CryptoAlgorithm, caRijndael_256);
  // An unencrypted file opens with any password and checks nothing.
  MakeDatabase(Path, Pw(""));
  EXPECT_NO_THROW(Open(Path, Pw("anything")));
}

TEST_F(DiskFile, PageFailingItsChecksumIsNeverServed) {
  MakeDatabase(Path, Pw("pw", caRijndael_128));
  Patch(Path, 380 + 3 * 4096 + 100, {0x5A});
  auto o = Open(Path, Pw("pw"));
  for (int attempt = 0; attempt < 2; ++attempt)
    EXPECT_EQ(NativeCodeOf([&] { o->M->GetPage(0, 3, false, ptTableRecord); }), 30446);
  EXPECT_EQ(o->M->SharedList().Find(3), nullptr);
  TVDBPage* good = o->M->GetPage(0, 2, false, ptTableRecord);
  EXPECT_TRUE(PageHasPattern(good));
  o->M->ReleasePage(good);
  // Suspended checks let a page that will be overwritten through.
  o->M->SetPageChecksSuspended(true);
  o->M->ReleasePage(o->M->GetPage(0, 3, false, ptTableRecord));
}

TEST_F(DiskFile, DamagedHeadersAreRefused) {
  struct Row {
    const char* what;
    size_t offset;
    Buf bytes;
    int32_t code;
  };
  const Row rows[] = {
      {"signature", 0, {'X'}, 10470},
      {"header size 0", 16, {0, 0}, 20237},
      {"header size negative", 16, {0xFF, 0xFF}, 20237},
      {"page size 0", 26, {0, 0}, 20237},
      {"page size 63", 26, {63, 0}, 20237},
      {"extent size 0", 28, {0, 0}, 20237},
      {"total pages negative", 30, {0xFF, 0xFF, 0xFF, 0xFF}, 20237},
      {"crypto-header size", 76, {0x17, 0x01}, 20237},
      {"lock-area size 0", 356, {0, 0}, 20237},
      {"lock-area size negative", 356, {0x00, 0x80}, 20237},
  };
  for (const Row& r : rows) {
    MakeDatabase(Path, Pw(""));
    Patch(Path, r.offset, r.bytes);
    Buf before = ReadAll(Path);
    TOpened o;
    EXPECT_EQ(NativeCodeOf([&] {
                o.M->OpenDatabaseFile(Utf8ToUtf16(Path), Pw(""), o.MultiUser, false, o.NeedsRepair, o.ReadOnly);
              }),
              r.code)
        << r.what;
    EXPECT_FALSE(o.M->IsOpen()) << r.what;
    EXPECT_EQ(ReadAll(Path), before) << r.what;
  }
  // Truncated files: nothing at all, part of the signature, half a header, and pages cut off.
  for (auto [size, code] : {std::pair{size_t(0), 10470}, {size_t(10), 10470}, {size_t(40), 20237}}) {
    MakeDatabase(Path, Pw(""));
    Buf b = ReadAll(Path);
    b.resize(size);
    WriteAll(Path, b);
    EXPECT_EQ(NativeCodeOf([&] { Open(Path, Pw("")); }), code) << size;
  }
  MakeDatabase(Path, Pw("pw"));
  Buf b = ReadAll(Path);
  b.resize(380 + 3 * 4096 + 10);
  WriteAll(Path, b);
  auto o = Open(Path, Pw("pw"));
  // A page cut short fails its check; one wholly past the end holds nothing enciphered, and reads as in a
  // plain file, a page never written, of no type that is asked for.
  EXPECT_EQ(NativeCodeOf([&] { o->M->GetPage(0, 3, false, ptTableRecord); }), 30446);
  EXPECT_EQ(NativeCodeOf([&] { o->M->GetPage(0, 4, false, ptTableRecord); }), 20153);
}

TEST_F(DiskFile, StateAndVersionDecideNeedsRepair) {
  struct Row {
    uint8_t state;
    double version;
    bool repair;
  };
  for (Row r : {Row{2, 7.1, false}, Row{1, 7.1, true}, Row{0, 7.1, true}, Row{2, 2.98, true}, Row{2, 2.99, false}}) {
    MakeDatabase(Path, Pw(""));
    Buf v(8);
    std::memcpy(v.data(), &r.version, 8);
    Patch(Path, 18, v);
    Patch(Path, 42, {r.state});
    auto o = Open(Path, Pw(""));
    EXPECT_EQ(o->NeedsRepair, r.repair) << int(r.state) << " " << r.version;
  }
}

TEST_F(DiskFile, DatabaseInsideALargerFile) {
  MakeDatabase(Path, Pw("pw", caDES_Triple));
  Buf db = ReadAll(Path);
  Buf outer(12345 + db.size() + 100, 0x20);
  std::copy(db.begin(), db.end(), outer.begin() + 12345);
  std::string embedded = Dir.File("outer.bin");
  WriteAll(embedded, outer);
  auto o = Open(embedded, Pw("pw"));
  EXPECT_EQ(o->M->StartPosition(), 12345);
  EXPECT_EQ(o->M->PagesPosition(), 12345 + 380);
  TVDBPage* p = o->M->GetPage(0, 4, false, ptTableRecord);
  EXPECT_TRUE(PageHasPattern(p));
  o->M->ReleasePage(p);
  // The database lock sits at the database's own lock area, not at the start of the file.
  ASSERT_TRUE(o->M->LockDatabase());
  TVDBDatabaseFile other;
  other.OpenFile(Utf8ToUtf16(embedded), vdbfaReadWrite, vdbfsShareReadWrite);
  EXPECT_TRUE(other.IsByteLocked(12345 + 360));
  EXPECT_FALSE(other.IsByteLocked(360));
  EXPECT_TRUE(o->M->UnlockDatabase());
  EXPECT_FALSE(other.IsByteLocked(12345 + 360));
}

namespace {

// Records the state byte in the file while each page is written.
class TStateProbe : public TVDBDiskPageManager {
public:
  void WritePage(TVDBPage* page) override {
    if (page->GetPageType() != ptTableRecord) return TVDBDiskPageManager::WritePage(page); // space maps
    Buf b(1);
    DatabaseFile().ReadBuffer(b.data(), StartPosition() + 42, 1);
    StatesSeen.push_back(b[0]);
    if (FailWrites) throw EVDBException::CreateNative(10469, u"write failed");
    TVDBDiskPageManager::WritePage(page);
  }
  std::vector<uint8_t> StatesSeen;
  bool FailWrites = false;
};

} // namespace

TEST_F(DiskFile, ApplyBracketsTheStateByte) {
  {
    TStateProbe m;
    m.CreateDatabaseFile(Utf8ToUtf16(Path), Pw("pw"), 1024, 8);
    m.ApplySessionPages(0); // nothing to do: no header write
    EXPECT_EQ(m.GetDatabaseHeader().ChangeCounter, 0);
    TVDBPage* p = m.AddPage(0, ptTableRecord);
    m.ReleasePage(p);
    m.ApplySessionPages(0);
    EXPECT_EQ(m.StatesSeen, std::vector<uint8_t>{1});
    EXPECT_EQ(m.GetDatabaseHeader().ChangeCounter, 1);
    EXPECT_EQ(m.DatabaseLockDepth(), 0);

    p = m.AddPage(0, ptTableRecord);
    m.ReleasePage(p);
    m.FailWrites = true;
    EXPECT_EQ(NativeCodeOf([&] { m.ApplySessionPages(0); }), 10469);
    EXPECT_EQ(m.DatabaseLockDepth(), 0);
    m.CancelSessionPages(0);
  }
  // The failed apply was rolled back from the journal at once: the file is as the first apply left it.
  Buf b = ReadAll(Path);
  EXPECT_EQ(b[42], 2);
  EXPECT_EQ(b[38], 1); // the counter of the one successful apply
  EXPECT_FALSE(std::filesystem::exists(Path + "-journal"));
  auto o = Open(Path, Pw("pw"));
  EXPECT_FALSE(o->NeedsRepair);
}

TEST_F(DiskFile, FailedWriteKeepsTheCachedPagePlain) {
  MakeDatabase(Path, Pw("pw", caRijndael_128), 1024, 1);
  auto o = Open(Path, Pw("pw")); // read-only: every write fails
  TVDBPage* p = o->M->GetPage(0, 2, false, ptTableRecord);
  EXPECT_NE(NativeCodeOf([&] { o->M->WritePage(p); }), 0);
  EXPECT_TRUE(PageHasPattern(p));
  p->Dirty = true;
  o->M->ReleasePage(p);
  o->M->CancelSessionPages(0);
}

// An apply writes pages that follow one another in the file in one transfer. When that transfer fails (the
// disk is full past the file's old end, where the run ends), the apply is rolled back and every page of the
// session is as it was: its stamp, its plain data, still dirty. Then, with room, an apply of pages changed
// in place writes them all, enciphered as one by one.
TEST_F(DiskFile, AFailedRunOfPagesLeavesEveryPageAsItWas) {
  constexpr int32_t kPageSize = 1024;
  MakeDatabase(Path, Pw("pw", caRijndael_128), kPageSize, 6); // pages 2 to 7 of 14
  const Buf before = ReadAll(Path);
  auto o = Open(Path, Pw("pw"), false);
  TVDBDiskPageManager& m = *o->M;
  std::vector<int32_t> stamps;
  auto change = [&](int32_t last) {
    stamps.clear();
    for (int32_t n = 2; n <= last; ++n) {
      TVDBPage* p = m.GetPage(0, n, false, ptTableRecord);
      stamps.push_back(p->GetStamp());
      p->Data()[0] ^= 0xFF;
      p->Dirty = true;
      m.ReleasePage(p);
    }
  };
  change(7);
  // Pages 8 to 14: the free tail of the file, then one past its end.
  for (int32_t n = 8; n <= 14; ++n) {
    TVDBPage* p = m.AddPage(0, ptTableRecord);
    ASSERT_EQ(p->PageNo, n);
    m.ReleasePage(p);
  }
  SetDiskSpaceLimitForTesting(int64_t(before.size()));
  const int32_t code = NativeCodeOf([&] { m.ApplySessionPages(0); });
  SetDiskSpaceLimitForTesting(-1);
  EXPECT_EQ(code, 10469);
  EXPECT_EQ(ReadAll(Path), before);
  for (int32_t n = 2; n <= 7; ++n) {
    SCOPED_TRACE(n);
    TVDBPage* p = m.GetPage(0, n, false, ptTableRecord);
    EXPECT_TRUE(p->Dirty);
    EXPECT_EQ(p->GetStamp(), stamps[size_t(n - 2)]);
    EXPECT_EQ(p->Data()[0], uint8_t(n) ^ 0xFF);
    EXPECT_EQ(p->Data()[1], uint8_t(n + 1));
    m.ReleasePage(p);
  }
  m.CancelSessionPages(0);
  EXPECT_EQ(ReadAll(Path), before);

  change(7);
  m.ApplySessionPages(0);
  o.reset();
  o = Open(Path, Pw("pw"));
  for (int32_t n = 2; n <= 7; ++n) {
    SCOPED_TRACE(n);
    TVDBPage* p = o->M->GetPage(0, n, false, ptTableRecord);
    EXPECT_EQ(p->GetStamp(), stamps[size_t(n - 2)] + 1);
    EXPECT_EQ(p->Data()[0], uint8_t(n) ^ 0xFF);
    p->Data()[0] ^= 0xFF;
    EXPECT_TRUE(PageHasPattern(p));
    o->M->ReleasePage(p);
  }
}

TEST_F(DiskFile, WriteStampsWrapAndRefuseTheReservedValues) {
  TVDBDiskPageManager m;
  m.CreateDatabaseFile(Utf8ToUtf16(Path), Pw(""), 1024, 8);
  TVDBPage* p = m.AddPage(0, ptTableRecord);
  p->SetStamp(0x7FFFFFFC);
  m.WritePage(p);
  EXPECT_EQ(p->GetStamp(), 0);
  p->SetStamp(-7);
  m.WritePage(p);
  EXPECT_EQ(p->GetStamp(), -6);
  for (int32_t reserved : {0x7FFFFFFD, 0x7FFFFFFE, 0x7FFFFFFF}) {
    p->SetStamp(reserved);
    EXPECT_THROW(m.WritePage(p), EIntOverflow) << reserved;
  }
  p->SetStamp(1);
  m.ReleasePage(p);
  m.ApplySessionPages(0);
}

TEST_F(DiskFile, ObjectIdentifiers) {
  {
    TVDBDiskPageManager m;
    EXPECT_EQ(NativeCodeOf([&] { m.GetNextObjectID(); }), 30399);
    m.CreateDatabaseFile(Utf8ToUtf16(Path), Pw(""), 4096, 8);
    EXPECT_EQ(m.GetNextObjectID(), 1);
    EXPECT_EQ(m.GetNextObjectID(), 2);
  }
  Buf before = ReadAll(Path);
  EXPECT_EQ(before[376], 2);
  auto o = Open(Path, Pw(""));
  // Read-only: counted on in memory above the stored value, never repeating, never written.
  EXPECT_EQ(o->M->GetNextObjectID(), 3);
  EXPECT_EQ(o->M->GetNextObjectID(), 4);
  auto second = Open(Path, Pw(""), false);
  EXPECT_FALSE(second->ReadOnly);
  EXPECT_EQ(second->M->GetNextObjectID(), 3);
  second.reset();
  EXPECT_EQ(o->M->GetNextObjectID(), 5);
  o.reset();
  EXPECT_EQ(ReadAll(Path)[376], 3);
}

// A read-only single user reads the stored identifier once and counts on in memory, taking no file lock
// again; a read-only open shared with other users reads it under the lock each time.
TEST_F(DiskFile, ReadOnlySingleUserCountsObjectIdentifiersInMemory) {
  {
    TVDBDiskPageManager m;
    m.CreateDatabaseFile(Utf8ToUtf16(Path), Pw(""), 4096, 8);
    EXPECT_EQ(m.GetNextObjectID(), 1);
  }
  auto single = Open(Path, Pw(""));
  ASSERT_FALSE(single->M->MultiUser());
  TOpened shared;
  shared.MultiUser = true;
  shared.M->OpenDatabaseFile(Utf8ToUtf16(Path), Pw(""), shared.MultiUser, false, shared.NeedsRepair, shared.ReadOnly);
  ASSERT_TRUE(shared.M->MultiUser());
  EXPECT_EQ(single->M->GetNextObjectID(), 2);
  EXPECT_EQ(shared.M->GetNextObjectID(), 2);
  {
    qzrtest::TLockHolder holder(Path, 376); // the object-identifier byte
    ASSERT_TRUE(holder.Locked());
    EXPECT_EQ(single->M->GetNextObjectID(), 3);
    EXPECT_EQ(single->M->GetNextObjectID(), 4);
    EXPECT_EQ(NativeCodeOf([&] { shared.M->GetNextObjectID(); }), 30401);
  }
  EXPECT_EQ(shared.M->GetNextObjectID(), 3);
  EXPECT_EQ(ReadAll(Path)[376], 1);
}

TEST_F(DiskFile, ReadOnlyOpenLeavesTheFileUntouched) {
  MakeDatabase(Path, Pw("pw", caTwofish_128), 4096, 5);
  struct stat st0 {};
  ASSERT_EQ(stat(Path.c_str(), &st0), 0);
  Buf before = ReadAll(Path);
  usleep(20000); // so that a write would show in the modification time
  {
    auto o = Open(Path, Pw("pw"));
    EXPECT_EQ(o->M->GetPageCount(), 14);
    for (int32_t n = 2; n <= o->M->GetDatabaseHeader().HighestPage; ++n) {
      TVDBPage* p = o->M->GetPage(0, n, false, VDB_ANY_PAGE_TYPE);
      o->M->ReleasePage(p);
    }
    o->M->GetNextObjectID();
    o->M->ApplySessionPages(0);
    o->M->CancelSessionPages(0);
    EXPECT_TRUE(o->M->LockTablesArea());
    EXPECT_TRUE(o->M->UnlockTablesArea());
  }
  struct stat st1 {};
  ASSERT_EQ(stat(Path.c_str(), &st1), 0);
  EXPECT_EQ(ReadAll(Path), before);
  EXPECT_EQ(st0.st_mtim.tv_sec, st1.st_mtim.tv_sec);
  EXPECT_EQ(st0.st_mtim.tv_nsec, st1.st_mtim.tv_nsec);
}

TEST_F(DiskFile, AddressingAndPartialPages) {
  MakeDatabase(Path, Pw("pw"), 1024, 1);
  auto o = Open(Path, Pw("pw"), false);
  TVDBDiskPageManager& m = *o->M;
  EXPECT_EQ(m.GetPageOffset(0), 380);
  EXPECT_EQ(m.GetPageOffset(3), 380 + 3 * 1024);
  EXPECT_EQ(NativeCodeOf([&] { m.GetPageOffset(-1); }), 10471);
  EXPECT_EQ(NativeCodeOf([&] { m.GetPageOffset(-2); }), 10471);
  uint8_t buf[8] = {};
  EXPECT_EQ(NativeCodeOf([&] { m.ReadPagePart(buf, 2, 8, 1020); }), 10476);
  EXPECT_EQ(NativeCodeOf([&] { m.WritePagePart(buf, 2, 8, 1017); }), 10477);
  m.ReadPagePart(buf, 2, 4, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "VDBP");
  m.WritePagePart("abcd", 5, 4, 1020);
  m.ReadPagePart(buf, 5, 4, 1020);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "abcd");
  EXPECT_EQ(NativeCodeOf([&] { m.GetPage(0, 0, false, VDB_ANY_PAGE_TYPE); }), 30434);
  EXPECT_EQ(NativeCodeOf([&] { m.GetPage(0, 1, false, VDB_ANY_PAGE_TYPE); }), 30434);
  EXPECT_EQ(NativeCodeOf([&] { m.RemovePage(0, 1); }), 30434);
  m.WritePageStamp(2, 1234);
  EXPECT_EQ(m.ReadPageStamp(2), 1234);
  EXPECT_EQ(m.ReadPageStamp(100000), VDB_INVALID_STAMP);
}

TEST_F(DiskFile, TrimFreeTail) {
  MakeDatabase(Path, Pw(""), 1024, 4); // pages 2..5 in use, total 6
  auto o = Open(Path, Pw(""), false);
  o->M->TrimFreeTail();
  EXPECT_EQ(o->M->GetPageCount(), 6);
  EXPECT_EQ(ReadAll(Path).size(), 380u + 6 * 1024);
}

TEST_F(DiskFile, OpenAndCreateRefuseAnOpenManager) {
  MakeDatabase(Path, Pw(""));
  auto o = Open(Path, Pw(""));
  bool mu = false, nr = false, ro = true;
  EXPECT_EQ(NativeCodeOf([&] { o->M->OpenDatabaseFile(Utf8ToUtf16(Path), Pw(""), mu, false, nr, ro); }), 10462);
  EXPECT_EQ(NativeCodeOf([&] { o->M->CreateDatabaseFile(Utf8ToUtf16(Path), Pw(""), 4096, 8); }), 10461);
  o->M->CloseDatabaseFile();
  EXPECT_EQ(NativeCodeOf([&] { o->M->ReadDatabaseHeader(); }), 10459);
  EXPECT_EQ(NativeCodeOf([&] { o->M->WriteDatabaseHeader(); }), 10460);
  EXPECT_EQ(NativeCodeOf([&] { o->M->ReadCryptoHeader(); }), 30436);
  EXPECT_EQ(NativeCodeOf([&] { o->M->WriteCryptoHeader(); }), 30437);
  EXPECT_EQ(NativeCodeOf([&] { o->M->ReadLockAreaHeader(); }), 30441);
  EXPECT_EQ(NativeCodeOf([&] { o->M->WriteLockAreaHeader(); }), 30443);
}

TEST(DiskPageTypes, NamesAndChecks) {
  EXPECT_EQ(PageTypeName(ptPFS), u"PFS Page");
  EXPECT_EQ(PageTypeName(ptTableIndex), u"TableIndex Page");
  EXPECT_EQ(NativeCodeOf([] { PageTypeName(13); }), 30382);
  EXPECT_NO_THROW(CheckPageType(2, 2, 1));
  try {
    CheckPageType(ptPFS, ptEAM, 30423);
    FAIL();
  } catch (const EVDBException& e) {
    EXPECT_EQ(e.Message(), u"Wrong page type. Found 'PFS Page', but expecting: 'EAM Page' - Native error: 30423");
  }
  int calls = 0;
  TRetrySettingsScope fast(FastRetrySettings());
  EXPECT_FALSE(RetryWithSleep(4, 20, [&] { return ++calls > 10; }));
  EXPECT_EQ(calls, 4);
  EXPECT_TRUE(RetryWithSleep(4, 20, [&] { return ++calls == 6; }));
  EXPECT_EQ(calls, 6);
}

// A waiter on this thread is asked after every failed attempt; its "no" ends the loop at once.
TEST(RetryWithSleep, TheThreadsWaiterCanGiveTheWaitUp) {
  TRetrySettingsScope fast(FastRetrySettings());
  int calls = 0;
  struct TCountingWaiter : TRetryWaiter {
    int Asks = 0, Allowed = 0;
    bool ContinueWaiting() override { return ++Asks <= Allowed; }
  } waiter;
  waiter.Allowed = 2;
  {
    TRetryWaiterScope scope(waiter);
    calls = 0;
    EXPECT_FALSE(RetryWithSleep(100, 20, [&] { ++calls; return false; }));
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(waiter.Asks, 3);
    EXPECT_TRUE(RetryWithSleep(100, 20, [] { return true; }));
    EXPECT_EQ(waiter.Asks, 3) << "a lock had at once waits for nothing";
    // Another thread's loops are not this waiter's.
    std::thread([&] { EXPECT_FALSE(RetryWithSleep(5, 20, [] { return false; })); }).join();
    EXPECT_EQ(waiter.Asks, 3);
  }
  calls = 0;
  EXPECT_FALSE(RetryWithSleep(4, 20, [&] { ++calls; return false; }));
  EXPECT_EQ(calls, 4) << "the scope put the waiter away";
  EXPECT_EQ(waiter.Asks, 3);
}

TEST_F(DiskFile, LocksHeldByAnotherProcess) {
  MakeDatabase(Path, Pw(""), 1024, 1);
  auto o = Open(Path, Pw(""), false);
  {
    qzrtest::TLockHolder holder(Path, 360);
    ASSERT_EQ(qzrtest::DatabaseLockPosition(Path), 360);
    ASSERT_TRUE(holder.Locked());
    EXPECT_EQ(NativeCodeOf([&] { Open(Path, Pw("")); }), 20230);
    EXPECT_EQ(NativeCodeOf([&] { o->M->GetPageCount(); }), 20236);
    TVDBPage* p = o->M->GetPage(0, 2, false, ptTableRecord);
    p->Dirty = true;
    o->M->ReleasePage(p);
    EXPECT_EQ(NativeCodeOf([&] { o->M->ApplySessionPages(0); }), 20213);
    EXPECT_EQ(NativeCodeOf([&] { o->M->AddPage(0, ptTableRecord); }), 20231);
    EXPECT_EQ(o->M->DatabaseLockDepth(), 0);
  }
  o->M->ApplySessionPages(0);
  EXPECT_EQ(o->M->GetPageCount(), 6);
  {
    qzrtest::TLockHolder holder(Path, 376); // the object-identifier byte
    ASSERT_TRUE(holder.Locked());
    EXPECT_EQ(NativeCodeOf([&] { o->M->GetNextObjectID(); }), 30401);
  }
  EXPECT_EQ(o->M->GetNextObjectID(), 1);
}

// A steady reader keeps the database lock its read-only open took until it closes the file, so no writer
// applies a change while it reads; it takes the lock again for nothing (the page count); a writer, and a
// reader that asks for no steady read, keep the lock only while they use it. A steady reader waits for a
// lock another process holds as long as any taker of the lock, in attempts a millisecond apart.
TEST_F(DiskFile, ASteadyReaderKeepsTheDatabaseLockUntilItCloses) {
  MakeDatabase(Path, Pw(""), 1024, 2);
  auto writer = Open(Path, Pw(""), false);
  const auto change = [&] {
    TVDBPage* p = writer->M->GetPage(0, 2, false, ptTableRecord);
    p->Dirty = true;
    writer->M->ReleasePage(p);
    writer->M->ApplySessionPages(0);
  };
  {
    TOpened reader;
    reader.M->SetSteadyRead(true);
    reader.M->OpenDatabaseFile(Utf8ToUtf16(Path), Pw(""), reader.MultiUser, false, reader.NeedsRepair, reader.ReadOnly);
    EXPECT_EQ(reader.M->DatabaseLockDepth(), 1);
    EXPECT_TRUE(reader.M->KeepsDatabaseLock());
    EXPECT_EQ(reader.M->GetPageCount(), 6);
    EXPECT_EQ(reader.M->DatabaseLockDepth(), 1);
    EXPECT_EQ(NativeCodeOf(change), 20213);
    EXPECT_EQ(NativeCodeOf([&] { writer->M->GetPageCount(); }), 20236);
    // Other steady readers read beside it.
    TOpened second;
    second.M->SetSteadyRead(true);
    second.M->OpenDatabaseFile(Utf8ToUtf16(Path), Pw(""), second.MultiUser, false, second.NeedsRepair, second.ReadOnly);
    EXPECT_EQ(second.M->DatabaseLockDepth(), 1);
  }
  EXPECT_NO_THROW(change());
  // A writer asking for it, a reader not asking, and a multi-user reader, which reads under table locks.
  for (const auto& [readOnly, steady, multiUser] :
       {std::tuple{false, true, false}, {true, false, false}, {true, true, true}}) {
    TOpened other;
    other.ReadOnly = readOnly;
    other.MultiUser = multiUser;
    other.M->SetSteadyRead(steady);
    other.M->OpenDatabaseFile(Utf8ToUtf16(Path), Pw(""), other.MultiUser, false, other.NeedsRepair, other.ReadOnly);
    EXPECT_EQ(other.M->DatabaseLockDepth(), 0) << readOnly << steady << multiUser;
    EXPECT_FALSE(other.M->KeepsDatabaseLock());
  }
  writer.reset();
  {
    qzrtest::TLockHolder holder(Path, 360);
    ASSERT_TRUE(holder.Locked());
    TRetrySettings settings = FastRetrySettings();
    settings.PausePercent = 100;
    settings.SimulatedPauses = true;
    TRetrySettingsScope counted(settings);
    const uint64_t before = SimulatedPauseTotalMs();
    TOpened reader;
    reader.M->SetSteadyRead(true);
    EXPECT_EQ(NativeCodeOf([&] {
                reader.M->OpenDatabaseFile(Utf8ToUtf16(Path), Pw(""), reader.MultiUser, false, reader.NeedsRepair,
                                           reader.ReadOnly);
              }),
              20230);
    EXPECT_EQ(SimulatedPauseTotalMs() - before, uint64_t(settings.LockAttempts) * settings.LockPauseMs);
    int attempts = 0;
    EXPECT_FALSE(RetryReaderLock([&] { return ++attempts < 0; }));
    EXPECT_EQ(attempts, settings.LockAttempts * int(settings.LockPauseMs));
  }
}

namespace {

// Counts the stamp reads with which a multi-user store checks cached pages against the file.
class TStampCounter : public TVDBDiskPageManager {
public:
  int32_t ReadPageStamp(int32_t pageNo) override {
    ++StampReads;
    return TVDBDiskPageManager::ReadPageStamp(pageNo);
  }
  int StampReads = 0;
};

} // namespace

TEST_F(DiskFile, MultiUserChecksCachedPagesOncePerLockPeriod) {
  MakeDatabase(Path, Pw(""), 1024, 2);
  constexpr TVDBTableKey table = 0x77;
  for (bool multiUser : {false, true}) {
    TStampCounter m;
    bool mu = multiUser, nr = false, ro = false;
    m.OpenDatabaseFile(Utf8ToUtf16(Path), Pw(""), mu, false, nr, ro);
    TVDBDiskTablePagesCacheManager& cache = m.TablePagesCache();
    auto fetch = [&] { m.ReleasePage(m.GetPage(0, 2, true, ptTableRecord)); };
    fetch(); // read from the file
    cache.IncLockCountA(0, table);
    cache.SaveState(0, table, 5);
    cache.BeginTable(0, table);
    fetch(); // checked against the file once in this lock period ...
    fetch(); // ... and then trusted
    EXPECT_EQ(m.StampReads, multiUser ? 1 : 0);
    cache.DecLockCountA(0, table);
    cache.IncLockCountA(0, table); // a new period: nothing read under it yet
    fetch();
    EXPECT_EQ(m.StampReads, multiUser ? 2 : 0);
    cache.EndTable(0, table);
    cache.DecLockCountA(0, table);
  }
}

// Read-ahead: a sequential reader takes the following pages from one transfer. Every way in which the
// file can change under those bytes must empty the buffer, and each page is still deciphered and
// checked when it is read.
namespace {

constexpr int32_t kRunPageSize = 1024;
constexpr int32_t kRunLastPage = 13; // pages 2..13 hold data

void ReadInOrder(TVDBDiskPageManager& m, int32_t from, int32_t to) {
  for (int32_t n = from; n <= to; ++n) {
    TVDBPage* p = m.GetPage(0, n, false, ptTableRecord);
    EXPECT_TRUE(PageHasPattern(p)) << "page " << n;
    m.ReleasePage(p);
  }
}

Buf PageBytes(TVDBDiskPageManager& m, int32_t session, int32_t n) {
  TVDBPage* p = m.GetPage(session, n, false, ptTableRecord);
  Buf b(p->Buffer(), p->Buffer() + p->PageSize());
  m.ReleasePage(p);
  return b;
}

} // namespace

// A file's pages are read one after another from its first statement on: its cache's buffers come from a
// pool that starts on huge pages, where a page read touches no fresh memory page.
TEST_F(DiskFile, AFilesCacheTakesItsBuffersFromAPoolThatStartsOnHugePages) {
  MakeDatabase(Path, Pw("pw", caRijndael_128));
  auto o = Open(Path, Pw("pw"));
  TVDBPage* p = o->M->GetPage(0, 2, false, ptTableRecord);
  EXPECT_TRUE(PageHasPattern(p));
  o->M->ReleasePage(p);
  ASSERT_NE(o->M->BufferPool(), nullptr);
  EXPECT_TRUE(o->M->BufferPool()->StartsOnHugePages());
}

TEST_F(DiskFile, ReadAheadIsEmptiedByEveryChangeOfTheFile) {
  MakeDatabase(Path, Pw("pw", caRijndael_128), kRunPageSize, kRunLastPage - 1);
  struct TCase {
    const char* Name;
    std::function<void(TVDBDiskPageManager&)> Change;
    std::function<void(TVDBDiskPageManager&)> Check; // after the change, with the buffer empty
  };
  const TCase cases[] = {
      {"part of a page", [](TVDBDiskPageManager& m) { m.WritePagePart("\x5A", 11, 1, 32); },
       [](TVDBDiskPageManager& m) { EXPECT_EQ(PageBytes(m, 0, 11)[32], 0x5A); }},
      {"page stamp", [](TVDBDiskPageManager& m) { m.WritePageStamp(11, 4321); },
       [](TVDBDiskPageManager& m) { EXPECT_EQ(GetI32(PageBytes(m, 0, 11), PH_STAMP), 4321); }},
      {"stamp check", [](TVDBDiskPageManager& m) { m.ReadPageStamp(11); }, [](TVDBDiskPageManager& m) {
         ReadInOrder(m, 4, kRunLastPage);
       }},
      {"shrink", [](TVDBDiskPageManager& m) { m.ShrinkFile(2); },
       [](TVDBDiskPageManager& m) { EXPECT_EQ(NativeCodeOf([&] { m.GetPage(0, kRunLastPage, false, ptTableRecord); }), 20153); }},
      {"close", [](TVDBDiskPageManager& m) { m.CloseDatabaseFile(); }, [](TVDBDiskPageManager&) {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto o = Open(Path, Pw("pw"), false);
    TVDBDiskPageManager& m = *o->M;
    ReadInOrder(m, 2, 9);
    ASSERT_EQ(m.ReadAheadCount(), 5); // pages 9..13, the file's end bounds the window
    c.Change(m);
    EXPECT_EQ(m.ReadAheadCount(), 0);
    c.Check(m);
    MakeDatabase(Path, Pw("pw", caRijndael_128), kRunPageSize, kRunLastPage - 1);
  }
}

// A write into a page the window does not hold leaves the window as it is: a copy that reads one table in
// sequence while it writes another keeps its run.
TEST_F(DiskFile, ReadAheadKeepsItsRunAcrossWritesToOtherPages) {
  MakeDatabase(Path, Pw("pw", caRijndael_128), kRunPageSize, kRunLastPage - 1);
  auto o = Open(Path, Pw("pw"), false);
  TVDBDiskPageManager& m = *o->M;
  m.SetCapacity(4);
  ReadInOrder(m, 2, 5);
  ASSERT_EQ(m.ReadAheadCount(), 4); // pages 5..8
  m.WritePagePart("\x5A", 9, 1, 32);
  m.WritePageStamp(10, 4321);
  EXPECT_EQ(m.ReadAheadCount(), 4);
  ReadInOrder(m, 6, 6);
  // A write into a page of the window empties it, and the page reads as written.
  m.WritePagePart("\x5B", 7, 1, 32);
  EXPECT_EQ(m.ReadAheadCount(), 0);
  EXPECT_EQ(PageBytes(m, 0, 7)[32], 0x5B);
  EXPECT_EQ(PageBytes(m, 0, 9)[32], 0x5A);
  EXPECT_EQ(GetI32(PageBytes(m, 0, 10), PH_STAMP), 4321);
}

// A database file's cache: 1/16 of the free memory up to 64 MB, never less than the general capacity.
TEST(DiskPageCacheCapacity, FromFreeMemoryAndPageSize) {
  constexpr int64_t MB = 1024 * 1024;
  const struct {
    int64_t Free;
    uint32_t PageSize;
    int32_t Pages;
  } cases[] = {
      {int64_t(1) << 40, 4096, 16384}, // the byte limit
      {1024 * MB, 4096, 16384},
      {512 * MB, 4096, 8192},          // 1/16 of the free memory
      {100 * MB, 4096, 1600},
      {32 * MB, 4096, 512},            // the general capacity, one page per 64 KB free
      {64 * MB, 65535, 1000},          // large pages: never below the general capacity
      {int64_t(1) << 40, 65535, 1024},
      {655360, 4096, 10},
      {65535, 4096, 0},                // too little memory: no cache, as in general
      {-1, 4096, 0},
      {int64_t(1) << 40, 0, 1000},     // before the file gives its page size
  };
  for (const auto& c : cases)
    EXPECT_EQ(TVDBDiskPageManager::CacheCapacity(c.Free, c.PageSize), c.Pages) << c.Free << " " << c.PageSize;
}

TEST_F(DiskFile, ReadAheadIsBoundedByTheCacheAndUnusedWhenShared) {
  MakeDatabase(Path, Pw(""), kRunPageSize, kRunLastPage - 1);
  for (int32_t capacity : {0, 1, 4}) {
    auto o = Open(Path, Pw(""));
    o->M->SetCapacity(capacity);
    ReadInOrder(*o->M, 2, 9); // a run long enough for a window of 8 pages
    EXPECT_EQ(o->M->ReadAheadCount(), capacity > 1 ? capacity : 0) << capacity;
    ReadInOrder(*o->M, 4, kRunLastPage);
  }
  // Random access reads single pages.
  auto o = Open(Path, Pw(""));
  for (int32_t n : {9, 4, 12, 2}) o->M->ReleasePage(o->M->GetPage(0, n, false, ptTableRecord));
  EXPECT_EQ(o->M->ReadAheadCount(), 0);
  // Shared with other processes, every page comes from the file: another writer's change is seen.
  TOpened shared;
  shared.MultiUser = true;
  shared.M->OpenDatabaseFile(Utf8ToUtf16(Path), Pw(""), shared.MultiUser, false, shared.NeedsRepair, shared.ReadOnly);
  ASSERT_TRUE(shared.M->MultiUser());
  ReadInOrder(*shared.M, 2, 3);
  EXPECT_EQ(shared.M->ReadAheadCount(), 0);
  Patch(Path, 380 + 6 * kRunPageSize + 32, {0x5A});
  EXPECT_EQ(PageBytes(*shared.M, 0, 6)[32], 0x5A);
}

// A scan reads each page of a run once and moves on: the cache keeps only the last RunCapacity of them, so
// that reading a whole file costs the same cache however large the file is, while pages read out of a run
// (a reader that jumps about and comes back) are kept up to the capacity as before. A run page in use is
// never dropped, and one taken for a change leaves the run.
TEST_F(DiskFile, PagesReadInARunTakeOnlyTheRunsShareOfTheCache) {
  constexpr int32_t kPages = 60;
  MakeDatabase(Path, Pw(""), kRunPageSize, kPages);
  const int32_t last = kPages + 1; // pages 2..last hold data
  auto o = Open(Path, Pw(""), false);
  TVDBDiskPageManager& m = *o->M;
  m.SetCapacity(1000);
  m.SetRunCapacity(8);
  ReadInOrder(m, 2, last);
  // The run's first page is read alone, before anything tells it starts a run.
  EXPECT_EQ(m.SharedList().Count(), 8 + 1);
  EXPECT_EQ(m.RunPageCount(), 8u);
  for (int32_t n = last - 7; n <= last; ++n) EXPECT_NE(m.SharedList().Find(n), nullptr) << n;
  // Pages read apart stay, however many.
  for (int32_t n = 2; n < last - 8; n += 3) m.ReleasePage(m.GetPage(0, n, false, ptTableRecord));
  const int32_t apart = m.SharedList().Count() - 8;
  EXPECT_GE(apart, 15);
  ReadInOrder(m, 2, last);
  EXPECT_GE(m.SharedList().Count(), apart);
  EXPECT_LT(m.SharedList().Count(), kPages);
  // A run page held while the run goes on stays, and is served unchanged.
  TVDBPage* held = m.GetPage(0, last, false, ptTableRecord);
  ASSERT_NE(held->RunSerial, 0u);
  ReadInOrder(m, 2, last - 1);
  ASSERT_EQ(m.SharedList().Find(last), held);
  EXPECT_TRUE(PageHasPattern(held));
  m.ReleasePage(held);
  o.reset();
  // No bound: the run's pages are kept up to the capacity.
  auto unbounded = Open(Path, Pw(""));
  unbounded->M->SetCapacity(1000);
  unbounded->M->SetRunCapacity(0);
  ReadInOrder(*unbounded->M, 2, last);
  EXPECT_EQ(unbounded->M->SharedList().Count(), kPages);
  unbounded.reset();
  // A changed run page is the session's until it applies, whatever the run reads meanwhile; written, it
  // goes back as what it came in as, a page passed once, which the next run pushes out. A changed page read
  // apart is kept as any page.
  {
    auto w = Open(Path, Pw(""), false);
    TVDBDiskPageManager& wm = *w->M;
    wm.SetCapacity(1000);
    wm.SetRunCapacity(8);
    const auto readRun = [&](int32_t from, int32_t to) {
      TVDBRunReadScope run(wm, true);
      ReadInOrder(wm, from, to);
    };
    readRun(10, 17);
    ASSERT_NE(wm.SharedList().Find(12), nullptr);
    EXPECT_NE(wm.SharedList().Find(12)->RunSerial, 0u);
    for (const int32_t n : {12, 3}) {
      TVDBPage* changed = wm.GetPage(0, n, false, ptTableRecord);
      changed->Data()[0] ^= 0xFF;
      changed->Dirty = true;
      wm.ReleasePage(changed);
    }
    readRun(30, last);
    wm.ApplySessionPages(0);
    for (const int32_t n : {12, 3}) {
      ASSERT_NE(wm.SharedList().Find(n), nullptr) << n;
      EXPECT_EQ(wm.SharedList().Find(n)->Data()[0], static_cast<uint8_t>(n ^ 0xFF)) << n;
    }
    readRun(40, last);
    EXPECT_EQ(wm.SharedList().Find(12), nullptr);
    ASSERT_NE(wm.SharedList().Find(3), nullptr);
    EXPECT_EQ(wm.SharedList().Find(3)->Data()[0], static_cast<uint8_t>(3 ^ 0xFF));
    TVDBPageRef again(wm, wm.GetPage(0, 12, false, ptTableRecord));
    EXPECT_EQ(again->Data()[0], static_cast<uint8_t>(12 ^ 0xFF));
    again.Release();
    wm.CloseDatabaseFile();
  }
  // A database file sets the bound from its page size.
  EXPECT_EQ(TVDBDiskPageManager::RunCacheCapacity(16384, 4096), int32_t(VDB_DISK_RUN_CACHE_BYTES / 4096));
  EXPECT_EQ(TVDBDiskPageManager::RunCacheCapacity(1000, 4096), 0);
}

// A scan of a table's record pages reads a run though other pages lie between them: read in a run scope,
// pages apart take only the run's share; the scope's end restores the setting before it.
TEST_F(DiskFile, PagesReadApartInARunScopeTakeOnlyTheRunsShare) {
  constexpr int32_t kPages = 60;
  MakeDatabase(Path, Pw(""), kRunPageSize, kPages);
  const int32_t last = kPages + 1;
  auto o = Open(Path, Pw(""), false);
  TVDBDiskPageManager& m = *o->M;
  m.SetCapacity(1000);
  m.SetRunCapacity(8);
  {
    TVDBRunReadScope scan(m, true);
    {
      TVDBRunReadScope notAsked(m, false);
      EXPECT_TRUE(m.ReadingRun());
    }
    for (int32_t n = 2; n <= last; n += 3) m.ReleasePage(m.GetPage(0, n, false, ptTableRecord));
  }
  EXPECT_FALSE(m.ReadingRun());
  EXPECT_EQ(m.SharedList().Count(), 8);
  EXPECT_EQ(m.RunPageCount(), 8u);
  for (int32_t n = 3; n <= last; n += 3) m.ReleasePage(m.GetPage(0, n, false, ptTableRecord));
  EXPECT_EQ(m.SharedList().Count(), 8 + kPages / 3);
}

// The run pages start in a small room and it grows only for a reader that comes back to pages it pushed out.
// A single pass keeps a few pages, so that reading every note of a file touches no more memory than that; a
// walk over many runs at once (a table read in index order over a file in tree order: each record page
// holds several records, the walk takes one from each run in turn) reads each page once after a few pages
// read again, where a room that stayed small would read every page again for each of its records.
TEST_F(DiskFile, TheRunPagesRoomGrowsOnlyForAWalkThatComesBackToItsPages) {
  constexpr int32_t kPages = 600;
  constexpr int32_t kFirstRoom = 4, kBound = 64;
  MakeDatabase(Path, Pw(""), kRunPageSize, kPages);
  const int32_t last = kPages + 1; // pages 2..last hold data
  auto o = Open(Path, Pw(""));
  TVDBDiskPageManager& m = *o->M;
  m.SetCapacity(1000);
  m.SetRunCapacity(kBound, kFirstRoom);
  EXPECT_EQ(m.RunRoom(), kFirstRoom);
  // Page reads a reader's GetPage calls cost: a page the store has just read carries its read flag.
  int32_t reads = 0;
  const auto take = [&](int32_t n) {
    TVDBPage* p = m.GetPage(0, n, false, ptTableRecord);
    reads += p->ReadFlag ? 1 : 0;
    EXPECT_TRUE(PageHasPattern(p)) << "page " << n;
    m.ReleasePage(p);
  };
  {
    TVDBRunReadScope run(m, true);
    for (int32_t n = 2; n <= last; ++n) take(n);
  }
  EXPECT_EQ(reads, kPages);
  EXPECT_EQ(m.RunRoom(), kFirstRoom);
  EXPECT_LE(m.SharedList().Count(), kFirstRoom + 1);
  // The buffers the pool ever made: those of the room and of one read-ahead window, not one per page read.
  const size_t window = VDB_READ_AHEAD_BYTES / kRunPageSize;
  ASSERT_NE(m.BufferPool(), nullptr);
  EXPECT_LE(m.BufferPool()->LiveCount() + m.BufferPool()->ResidentFreeCount(), kFirstRoom + window + 8);
  // Runs of 8 pages of 3 records each, taken one record from each run in turn.
  const auto walk = [&](int32_t runs, int32_t from) {
    constexpr int32_t kRunLength = 8, kRecordsPerPage = 3;
    reads = 0;
    TVDBRunReadScope run(m, true);
    for (int32_t record = 0; record < kRunLength * kRecordsPerPage; ++record)
      for (int32_t r = 0; r < runs; ++r) take(from + r * kRunLength + record / kRecordsPerPage);
    return runs * kRunLength; // the pages walked
  };
  // Ten runs: the room grows past them after a few pages read again.
  int32_t pages = walk(10, 2);
  EXPECT_GE(reads, pages);
  EXPECT_LE(reads, pages + 2 * kFirstRoom) << "room " << m.RunRoom();
  EXPECT_GE(m.RunRoom(), 10);
  EXPECT_LT(m.RunRoom(), kBound);
  // More runs than the bound holds: the room stops at the bound.
  pages = walk(70, 2);
  EXPECT_EQ(m.RunRoom(), kBound);
  EXPECT_LE(m.SharedList().Count(), kBound + 1);
  // A new bound starts the room afresh.
  m.SetRunCapacity(kBound, kFirstRoom);
  EXPECT_EQ(m.RunRoom(), kFirstRoom);
  m.SetRunCapacity(kBound);
  EXPECT_EQ(m.RunRoom(), kBound);
}

// A database file's run pages start in four read-ahead windows and may grow to the bound.
TEST_F(DiskFile, AFilesRunPagesStartInFourReadAheadWindows) {
  MakeDatabase(Path, Pw(""));
  auto o = Open(Path, Pw(""));
  EXPECT_EQ(TVDBDiskPageManager::RunCacheFirstRoom(4096), int32_t(4 * VDB_READ_AHEAD_BYTES / 4096));
  if (o->M->RunCapacity() > 0) {
    EXPECT_EQ(o->M->RunRoom(), std::min(o->M->RunCapacity(), TVDBDiskPageManager::RunCacheFirstRoom(4096)));
    EXPECT_LT(o->M->RunRoom(), o->M->RunCapacity());
  }
}

// The window is as long as the run read so far: two pages that merely lie side by side in a reader that
// jumps about transfer two pages, and a long run reaches the full window.
TEST_F(DiskFile, ReadAheadGrowsWithTheRun) {
  MakeDatabase(Path, Pw(""), kRunPageSize, kRunLastPage - 1);
  auto o = Open(Path, Pw(""));
  TVDBDiskPageManager& m = *o->M;
  const std::pair<int32_t, int32_t> steps[] = {
      // page read, pages the window holds afterwards
      {13, 0}, {4, 0}, {5, 2},          // side by side after a jump: pages 5..6
      {6, 2}, {7, 4},                   // the run 4..7 goes on: pages 7..10
      {8, 4}, {9, 4}, {10, 4}, {11, 3}, // the run 4..11: pages 11..13, the file's end bounds the window
      {2, 3}, {3, 2},                   // a new run starts short again: pages 3..4
  };
  auto run = [](TVDBDiskPageManager& m, std::span<const std::pair<int32_t, int32_t>> steps) {
    for (const auto& [page, held] : steps) {
      TVDBPage* p = m.GetPage(0, page, false, ptTableRecord);
      EXPECT_TRUE(PageHasPattern(p)) << "page " << page;
      m.ReleasePage(p);
      EXPECT_EQ(m.ReadAheadCount(), held) << "after page " << page;
    }
  };
  run(m, steps);
  // Pages taken from the window out of order, and then the page after it, go on with the run.
  auto again = Open(Path, Pw(""));
  const std::pair<int32_t, int32_t> twoRuns[] = {
      {2, 0}, {3, 2}, {4, 2}, {5, 4}, // pages 5..8
      {7, 4}, {6, 4}, {9, 5},         // the run 2..9 without 8: pages 9..13
  };
  run(*again->M, twoRuns);
}

TEST_F(DiskFile, ReadAheadDoesNotServeWhatAnotherSessionApplied) {
  MakeDatabase(Path, Pw("pw", caBlowfish), kRunPageSize, kRunLastPage - 1);
  auto o = Open(Path, Pw("pw"), false);
  TVDBDiskPageManager& m = *o->M;
  m.SetCapacity(4);
  ReadInOrder(m, 2, 5); // cached 2..5, buffered 5..8
  ASSERT_EQ(m.ReadAheadCount(), 4);
  TVDBPage* p = m.GetPage(1, 6, false, ptTableRecord);
  p->Data()[0] ^= 0xFF;
  p->Dirty = true;
  m.ReleasePage(p);
  ReadInOrder(m, 7, 7); // the shared list is full: the written page is not kept in the cache
  m.ApplySessionPages(1);
  ASSERT_EQ(m.SharedList().Find(6), nullptr);
  EXPECT_EQ(m.ReadAheadCount(), 0);
  EXPECT_EQ(PageBytes(m, 0, 6)[VDB_PAGE_HEADER_SIZE], static_cast<uint8_t>(6 ^ 0xFF));
}

TEST_F(DiskFile, ReadAheadChecksEachPageWhenItIsRead) {
  // A damaged page inside a run fails alone, every time, and is never cached.
  MakeDatabase(Path, Pw("pw", caRijndael_128), kRunPageSize, kRunLastPage - 1);
  Patch(Path, 380 + 5 * kRunPageSize + 100, {0x5A});
  auto o = Open(Path, Pw("pw"));
  ReadInOrder(*o->M, 2, 4);
  for (int attempt = 0; attempt < 2; ++attempt)
    EXPECT_EQ(NativeCodeOf([&] { o->M->GetPage(0, 5, false, ptTableRecord); }), 30446);
  EXPECT_EQ(o->M->SharedList().Find(5), nullptr);
  ReadInOrder(*o->M, 6, kRunLastPage);

  // A file that ends inside the last page of a run: that page reads as it does alone.
  MakeDatabase(Path, Pw(""), kRunPageSize, kRunLastPage - 1);
  Buf b = ReadAll(Path);
  b.resize(b.size() - 500);
  WriteAll(Path, b);
  auto alone = Open(Path, Pw(""));
  Buf expected = PageBytes(*alone->M, 0, kRunLastPage);
  for (size_t j = kRunPageSize - 500; j < expected.size(); ++j) ASSERT_EQ(expected[j], 0) << j;
  auto run = Open(Path, Pw(""));
  ReadInOrder(*run->M, 2, kRunLastPage - 1);
  EXPECT_EQ(run->M->ReadAheadCount(), 4); // pages 9..12 of the window 9..16: only whole pages are kept
  EXPECT_EQ(PageBytes(*run->M, 0, kRunLastPage), expected);
}

// A header that says a change was being written (state byte 1), with no journal to undo it: the open reports
// it, and no write of a writer's goes over it: neither an apply, which would mark the file consistent around
// the change, nor the allocations that begin a change. The file keeps every byte.
TEST_F(DiskFile, NothingIsWrittenOverAChangeCutShortThatNoJournalUndoes) {
  MakeDatabase(Path, Pw(""));
  Patch(Path, 42, {VDB_STATE_APPLYING});
  const Buf cut = ReadAll(Path);
  {
    auto o = Open(Path, Pw(""), false);
    ASSERT_FALSE(o->ReadOnly);
    EXPECT_TRUE(o->NeedsRepair);
    EXPECT_TRUE(o->M->HalfApplied());
    EXPECT_EQ(NativeCodeOf([&] {
                TVDBPage* p = o->M->GetPage(0, 3, false, ptTableRecord);
                p->Data()[0] ^= 1;
                p->Dirty = true;
                o->M->ReleasePage(p);
                o->M->ApplySessionPages(0);
              }),
              VDB_ERR_HALF_APPLIED);
    o->M->CancelSessionPages(0);
    EXPECT_EQ(NativeCodeOf([&] { o->M->AddPage(0, ptTableRecord); }), VDB_ERR_HALF_APPLIED);
  }
  EXPECT_EQ(ReadAll(Path), cut);
  auto o = Open(Path, Pw(""));
  EXPECT_TRUE(o->M->HalfApplied());
}

// A file made before headers carried identities (zeros from byte 44 to 67) is read without a byte written,
// and gets its own identity with the first change written to it, before the change's journal begins, so
// that the journal names it.
TEST_F(DiskFile, AFileWithoutAnIdentityGetsOneWithItsFirstChange) {
  MakeDatabase(Path, Pw(""));
  Patch(Path, VDB_JOURNAL_ID_OFFSET, Buf(24, 0));
  const Buf old = ReadAll(Path);
  Open(Path, Pw(""));
  EXPECT_EQ(ReadAll(Path), old);
  {
    auto o = Open(Path, Pw(""), false);
    TVDBPage* p = o->M->AddPage(0, ptTableRecord);
    o->M->ReleasePage(p);
    o->M->ApplySessionPages(0);
  }
  const uint64_t identity = GetU64(ReadAll(Path), VDB_FILE_ID_OFFSET);
  EXPECT_NE(identity, 0u);
  {
    auto o = Open(Path, Pw(""), false);
    TVDBPage* p = o->M->AddPage(0, ptTableRecord);
    o->M->ReleasePage(p);
    o->M->ApplySessionPages(0);
  }
  EXPECT_EQ(GetU64(ReadAll(Path), VDB_FILE_ID_OFFSET), identity) << "an identity is given once";
}
