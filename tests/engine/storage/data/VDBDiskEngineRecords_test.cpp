// Record pages and the disk record manager, over a database file that is closed and opened again.
#include "engine/storage/data/VDBDiskEngineRecords.h"
#include "platform/ByteIO.h"
#include "tests/engine/storage/data/DiskTableTestSupport.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <numeric>
#include <span>
#include <string>

using namespace qzr;
using namespace qzrtest;

namespace {

std::vector<int32_t> Range(int32_t from, int32_t to) {
  std::vector<int32_t> v(size_t(to - from));
  std::iota(v.begin(), v.end(), from);
  return v;
}

TEST(RecordsPerPage, FollowsTheSlotBitmapFormula) {
  struct {
    int32_t d, s, r;
  } rows[] = {
      {4056, 100, 40}, {4056, 4054, 1}, {4056, 4055, 0}, {4056, 1, 3604}, {4056, 5000, 0},
      {472, 100, 4},   {472, 470, 1},   {472, 471, 0},   {65495, 1, 58216}, {1, 1, 0}, {4056, 0, 0},
  };
  for (auto& row : rows) EXPECT_EQ(RecordsPerPage(row.d, row.s), row.r) << row.d << " " << row.s;
}

TEST(DiskRecords, ARecordTooLargeForAPageRefusesTheTable) {
  // S = 1 (null bitmap) + 4 + (bytes + 1) + 6: 4,055 gives R = 0, 4,054 gives 1.
  TDiskTable one(4042);
  EXPECT_EQ(one.Fields.GetStoredRecordSize(), 4054);
  EXPECT_EQ(one.Records->GetRecordsPerPage(), 1);
  TDiskTable t;
  TVDBDiskRecordManager m(*t.Pages, t, t.Manager);
  const EVDBException e = CaughtVDB([&] { m.Init(100, 4055, 3); });
  EXPECT_EQ(e.NativeError(), 20174);
  EXPECT_EQ(e.Message(),
            u"Cannot create table. Record is too large to fit in current database page. Please increase page size of "
            u"database file or decrease record size - Native error: 20174");
}

TEST(DiskRecords, RecordsFillPagesOfFortyAndReadBackAfterReopen) {
  TDiskTable t;
  ASSERT_EQ(t.Fields.GetStoredRecordSize(), 100);
  ASSERT_EQ(t.Records->GetRecordsPerPage(), 40);
  std::vector<TVDBRecordID> ids;
  for (int32_t i = 0; i < 100; ++i) ids.push_back(t.Insert(i));
  EXPECT_EQ(t.Records->RecordCount, 100);
  EXPECT_EQ(t.Records->ChangeCounter, 100);
  // Slots fill in order; a full page makes the next record open a new page at slot 0.
  EXPECT_EQ(ids[0].SlotNo, 0);
  EXPECT_EQ(ids[39].SlotNo, 39);
  EXPECT_EQ(ids[40].SlotNo, 0);
  EXPECT_NE(ids[40].PageNo, ids[39].PageNo);
  EXPECT_EQ(ids[99].PageNo, ids[80].PageNo);
  t.Reopen();
  EXPECT_EQ(t.Records->RecordCount, 100);
  EXPECT_EQ(t.Records->ChangeCounter, 100);
  EXPECT_EQ(t.Forward(), Range(0, 100));
  std::vector<int32_t> back = Range(0, 100);
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(t.Backward(), back);
  // Every field comes back whole, and each page carries the table's ID and the record type.
  std::vector<uint8_t> b(t.Row(0).size());
  for (int32_t i : {0, 39, 40, 99}) {
    TVDBNavigationInfo info;
    info.RecordID = ids[size_t(i)];
    info.RecordBuffer = b.data();
    t.Records->GetRecord(0, info);
    ASSERT_EQ(info.Result, grOK);
    EXPECT_EQ(b, t.Row(i)) << i;
    TVDBPageRef page(*t.Pages, t.Pages->GetPage(0, ids[size_t(i)].PageNo, true, ptTableRecord));
    EXPECT_EQ(GetPageOwnerTableID(*page.Get()), 77);
  }
  t.Records->CheckRecordCount(0);
}

TEST(DiskRecords, AFreedSlotIsTakenByTheNextInsert) {
  TDiskTable t;
  std::vector<TVDBRecordID> ids;
  for (int32_t i = 0; i < 40; ++i) ids.push_back(t.Insert(i));
  t.Apply();
  EXPECT_TRUE(t.Records->DeleteRecord(0, ids[3]));
  EXPECT_FALSE(t.Records->DeleteRecord(0, ids[3]));
  const TVDBRecordID again = t.Insert(1000);
  EXPECT_EQ(again, ids[3]);
  t.Reopen();
  std::vector<int32_t> expected = Range(0, 40);
  expected[3] = 1000;
  EXPECT_EQ(t.Forward(), expected);
}

// The free slot an insert takes is the lowest one not in use, never one at or past R, across the bitmap's
// bytes; the bit-by-bit scan of the page is the oracle.
TEST(DiskRecords, TheFreeSlotIsTheLowestNotInUseBelowR) {
  TDiskTable t;
  const int32_t size = t.Fields.GetStoredRecordSize();
  const std::vector<uint8_t> stored(size_t(size), 0);
  struct TCase {
    int32_t R;
    std::vector<int32_t> Taken;
  } cases[] = {
      {13, {}}, {13, {0}}, {13, {1, 3}}, {13, {0, 1, 2, 3, 4, 5, 6, 7}}, {13, {0, 1, 2, 3, 4, 5, 6, 7, 9}},
      {13, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}, {13, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {16, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}, {16, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
      {1, {}}, {1, {0}}, {9, {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "R " << c.R << ", " << c.Taken.size() << " taken");
    TVDBPageRef ref(*t.Pages, t.Pages->AddPage(0, ptTableRecord));
    std::fill(ref->Data(), ref->Data() + t.Pages->PageDataSize(), uint8_t(0));
    TVDBSmallRecordPage page(ref.Get(), c.R, size);
    for (int32_t slot : c.Taken) page.AddRecordAt(slot, stored.data());
    int32_t expected = -1;
    for (int32_t i = 0; i < c.R && expected < 0; ++i)
      if (std::find(c.Taken.begin(), c.Taken.end(), i) == c.Taken.end()) expected = i;
    int32_t slot = -2;
    EXPECT_EQ(page.FindFreeSlot(slot), expected >= 0);
    EXPECT_EQ(slot, expected);
  }
  t.Pages->CancelSessionPages(0);
}

TEST(DiskRecords, DeletingTheLastRecordOfAPageDropsThePage) {
  TDiskTable t;
  std::vector<TVDBRecordID> ids;
  for (int32_t i = 0; i < 41; ++i) ids.push_back(t.Insert(i));
  t.Apply();
  const int32_t lone = ids[40].PageNo;
  // Empty the first page: the next record after the start is the first record of the second page.
  for (int32_t i = 0; i < 40; ++i) ASSERT_TRUE(t.Records->DeleteRecord(0, ids[size_t(i)]));
  t.Apply();
  int32_t first = -1;
  ASSERT_TRUE(t.Records->RecordPageIndex().GetFirstPage(0, first));
  EXPECT_EQ(first, lone);
  EXPECT_FALSE(t.Pages->FreeSpaceManager()->IsPageUsed(ids[0].PageNo));
  t.Reopen();
  EXPECT_EQ(t.Forward(), std::vector<int32_t>{40});
  t.Records->CheckRecordCount(0);
}

TEST(DiskRecords, UpdateRewritesOnlyAnOccupiedSlot) {
  TDiskTable t;
  const TVDBRecordID id = t.Insert(5);
  std::vector<uint8_t> b = t.Row(6);
  EXPECT_TRUE(t.Records->UpdateRecord(0, id, b.data()));
  EXPECT_EQ(t.Records->ChangeCounter, 2);
  EXPECT_FALSE(t.Records->UpdateRecord(0, {id.PageNo, 7}, b.data()));
  EXPECT_FALSE(t.Records->UpdateRecord(0, {id.PageNo, 40000}, b.data())); // beyond R: no record
  EXPECT_FALSE(t.Records->DeleteRecord(0, {id.PageNo, 40}));
  EXPECT_EQ(t.Records->ChangeCounter, 2);
  t.Reopen();
  EXPECT_EQ(t.Forward(), std::vector<int32_t>{6});
}

// A record converts straight from its slot; the page accessor answers where the slot's bytes lie.
TEST(DiskRecords, ARecordIsReadFromItsSlotAndFromNoOther) {
  TDiskTable t;
  std::vector<TVDBRecordID> ids;
  for (int32_t i = 0; i < 45; ++i) ids.push_back(t.Insert(i));
  ASSERT_TRUE(t.Records->DeleteRecord(0, ids[2]));
  const int32_t size = t.Fields.GetStoredRecordSize();
  {
    TVDBPageRef ref(*t.Pages, t.Pages->GetPage(0, ids[0].PageNo, true, ptTableRecord));
    const TVDBSmallRecordPage page(ref.Get(), t.Records->GetRecordsPerPage(), size);
    const uint8_t* slots = ref->Data() + (t.Records->GetRecordsPerPage() + 7) / 8;
    EXPECT_EQ(page.RecordData(ids[1]), slots + size);
    EXPECT_EQ(page.RecordData(ids[39]), slots + 39 * size);
    EXPECT_EQ(page.RecordData(ids[2]), nullptr);                  // deleted
    EXPECT_EQ(page.RecordData({ids[0].PageNo, 40}), nullptr);     // never used
    EXPECT_EQ(page.RecordData({ids[0].PageNo, 40000}), nullptr);  // beyond R
  }
  // Every record in turn, forwards and by ID, converts to its own row.
  std::vector<uint8_t> b(t.Row(0).size());
  for (int32_t i : {0, 1, 3, 39, 40, 44, 1}) {
    TVDBNavigationInfo info;
    info.RecordID = ids[size_t(i)];
    info.RecordBuffer = b.data();
    t.Records->GetRecord(0, info);
    ASSERT_EQ(info.Result, grOK);
    EXPECT_EQ(b, t.Row(i)) << i;
  }
  TVDBNavigationInfo info;
  info.RecordID = ids[2];
  info.RecordBuffer = b.data();
  t.Records->GetRecord(0, info);
  EXPECT_EQ(info.Result, grError); // the deleted slot
}

// Field definitions that need more than a slot's bytes (a manager set up with a smaller S) read the slot's
// S bytes only, never the next slot's.
TEST(DiskRecords, AStoredRecordShorterThanItsFieldsReadsNothingOfTheNextSlot) {
  TDiskTable t(88, 0);
  const int32_t full = t.Fields.GetStoredRecordSize(), s = full - 4;
  t.Records = std::make_unique<TVDBDiskRecordManager>(*t.Pages, t, t.Manager);
  t.Records->Init(t.Fields.GetRecordBufferSize(), s, t.Fields.GetCount());
  t.Records->CreateRecordPageIndex();
  t.Pages->ApplySessionPages(VDB_INTERNAL_SESSION);
  const TVDBRecordID first = t.Insert(1);
  t.Insert(2);
  t.Insert(3);
  auto stored = [&](const std::vector<uint8_t>& row) {
    std::vector<uint8_t> out(size_t(full), 0);
    t.Manager.BufferToStored(row.data(), out.data());
    return out;
  };
  std::vector<uint8_t> b(t.Row(0).size(), 0);
  TVDBNavigationInfo info;
  info.RecordID = first;
  info.RecordBuffer = b.data();
  t.Records->GetRecord(0, info);
  ASSERT_EQ(info.Result, grOK);
  const std::vector<uint8_t> got = stored(b), mine = stored(t.Row(1)), next = stored(t.Row(2));
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + s, mine.begin()));
  EXPECT_FALSE(std::equal(got.begin() + s, got.end(), next.begin())); // the next slot starts there
}

TEST(DiskRecords, NavigationAtTheEnds) {
  TDiskTable t;
  TVDBNavigationInfo info;
  info.AtBeginning = true;
  EXPECT_EQ(t.Step(info, grmNext), -1);
  EXPECT_EQ(info.Result, grEOF); // an empty table
  for (int32_t i = 0; i < 7; ++i) t.Insert(i);
  t.Apply();
  struct {
    bool atBeginning, atEnd;
    uint8_t mode, result;
    int32_t value;
  } rows[] = {
      {true, false, grmNext, grOK, 0},     {true, false, grmPrior, grBOF, -1}, {true, false, grmCurrent, grError, -1},
      {false, true, grmPrior, grOK, 6},    {false, true, grmNext, grEOF, -1},  {false, true, grmCurrent, grError, -1},
  };
  for (auto& row : rows) {
    TVDBNavigationInfo n;
    n.AtBeginning = row.atBeginning;
    n.AtEnd = row.atEnd;
    EXPECT_EQ(t.Step(n, row.mode), row.value);
    EXPECT_EQ(n.Result, row.result);
    if (n.Result == grOK) {
      EXPECT_FALSE(n.AtBeginning || n.AtEnd);
    }
  }
  for (int64_t id = 0; id < 7; ++id) EXPECT_EQ(t.Records->GetApproxRecNo(0, {1, uint16_t(id)}), 3);
  EXPECT_EQ(t.Records->CompareRecordIDs(0, {-1, 5}, {1, 0}), -1);
  EXPECT_EQ(t.Records->CompareRecordIDs(0, {2, 0xFFFF}, {2, 1}), 1);
  EXPECT_EQ(t.Records->CompareRecordIDs(0, {2, 1}, {2, 1}), 0);
}

TEST(DiskRecords, ARecordWhosePageWasFreedStepsToTheLastRecordBackwards) {
  TDiskTable t;
  std::vector<TVDBRecordID> ids;
  for (int32_t i = 0; i < 45; ++i) ids.push_back(t.Insert(i));
  t.Apply();
  // Empty the second page so that it is freed, then step from its former record.
  for (int32_t i = 40; i < 45; ++i) t.Records->DeleteRecord(0, ids[size_t(i)]);
  t.Apply();
  TVDBNavigationInfo info;
  info.RecordID = ids[42];
  EXPECT_EQ(t.Step(info, grmPrior), 39);
  info.RecordID = ids[42];
  EXPECT_EQ(t.Step(info, grmNext), -1);
  EXPECT_EQ(info.Result, grEOF);
  info.RecordID = ids[42];
  EXPECT_EQ(t.Step(info, grmCurrent), -1);
  EXPECT_EQ(info.Result, grError);
  for (int32_t page : {-1, 0, 1 << 30}) {
    info.RecordID = {page, 0};
    EXPECT_EQ(t.Step(info, grmCurrent), -1) << page;
    EXPECT_EQ(info.Result, grError);
  }
}

// A page of another table read with this table's record size would give rows the table never held: a repair
// reads no more of it than any other read does, and finds the table's own pages by their owner instead.
TEST(DiskRecords, RepairModeNavigatesNoPageOfAnotherOwner) {
  TDiskTable t;
  for (int32_t i = 0; i < 3; ++i) t.Insert(i);
  t.Reopen();
  t.TableID = 78; // the pages say 77
  EXPECT_EQ(t.Forward(), std::vector<int32_t>{});
  t.Repair = true;
  EXPECT_EQ(t.Forward(), std::vector<int32_t>{});
  t.TableID = 77;
  EXPECT_EQ(t.Forward(), Range(0, 3));
}

TEST(DiskRecords, RecordNumbersInPhysicalOrder) {
  TDiskTable t;
  std::vector<TVDBRecordID> ids;
  for (int32_t i = 0; i < 90; ++i) ids.push_back(t.Insert(i));
  t.Apply();
  for (int32_t i = 0; i < 90; i += 7) t.Records->DeleteRecord(0, ids[size_t(i)]);
  t.Reopen();
  std::vector<int32_t> left;
  for (int32_t i = 0; i < 90; ++i)
    if (i % 7 != 0) left.push_back(i);
  for (int64_t n = 1; n <= int64_t(left.size()); ++n) {
    const TVDBRecordID id = t.Records->GetRecordIDByPosition(0, n);
    EXPECT_EQ(id, ids[size_t(left[size_t(n - 1)])]) << n;
    EXPECT_EQ(t.Records->GetRecordPosition(0, id), n);
  }
  const EVDBException e = CaughtVDB([&] { t.Records->GetRecordIDByPosition(0, int64_t(left.size()) + 1); });
  EXPECT_EQ(e.NativeError(), 20113);
  EXPECT_EQ(e.Message(), u"Cannot set RecNo greater than RecordCount - Native error: 20113");
  EXPECT_NE(NativeCodeOf([&] { t.Records->GetRecordIDByPosition(0, 0); }), 0);
  const TVDBRecordID id{ids[44].PageNo, 4};
  EXPECT_EQ(t.Records->IndexToRecordID(t.Records->RecordIDToIndex(id)), id);
  EXPECT_EQ(t.Records->RecordIDToIndex(id), int64_t(id.PageNo) * 40 + 4);
}

TEST(DiskRecords, StateAndIndexRootTravelAsTheirBytes) {
  TDiskTable t;
  t.Records->ChangeCounter = -2;
  t.Records->RecordCount = 0x1'8000'0001; // the file keeps the low 32 bits
  std::vector<uint8_t> buffer(3, 0xEE);
  size_t position = 3;
  t.Records->SaveState(buffer, position);
  EXPECT_EQ(position, 11u);
  EXPECT_EQ(buffer, (std::vector<uint8_t>{0xEE, 0xEE, 0xEE, 0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0x80}));
  position = 3;
  t.Records->LoadState(buffer, position);
  EXPECT_EQ(t.Records->RecordCount, 0x8000'0001); // the upper half comes back 0
  EXPECT_EQ(t.Records->ChangeCounter, -2);
  position = 5;
  EXPECT_THROW(t.Records->LoadState(buffer, position), Exception);
  TMemoryStream s;
  t.Records->SaveToStream(s);
  EXPECT_EQ(s.GetSize(), 4);
  EXPECT_EQ(GetI32(std::span<const uint8_t>(static_cast<const uint8_t*>(s.Memory()), 4), 0),
            t.Records->RecordPageIndex().GetRootPage());
}

TEST(DiskRecords, EmptyAndDropFreeEveryPage) {
  TDiskTable t;
  std::vector<TVDBRecordID> ids;
  for (int32_t i = 0; i < 81; ++i) ids.push_back(t.Insert(i));
  t.Apply();
  t.Records->EmptyTable(0);
  t.Apply();
  EXPECT_EQ(t.Records->RecordCount, 0);
  EXPECT_EQ(t.Records->ChangeCounter, 0);
  for (auto& id : ids) EXPECT_FALSE(t.Pages->FreeSpaceManager()->IsPageUsed(id.PageNo)) << id.PageNo;
  EXPECT_EQ(t.Forward(), std::vector<int32_t>{});
  t.Insert(1);
  t.Apply();
  const int32_t root = t.Records->RecordPageIndex().GetRootPage();
  t.Records->DropRecords(0);
  t.Apply();
  EXPECT_EQ(t.Records->RecordPageIndex().GetRootPage(), -1);
  EXPECT_FALSE(t.Pages->FreeSpaceManager()->IsPageUsed(root));
}

// ---------------------------------------------------------------------------------------------------
// Failures

TEST(DiskRecords, AnInsertThatFindsItsPageFullAnswersFalseAndCountsNothing) {
  TDiskTable t;
  std::vector<TVDBRecordID> ids;
  for (int32_t i = 0; i < 40; ++i) ids.push_back(t.Insert(i));
  t.Apply();
  // The index says the page has room, the page says it is full.
  t.Records->RecordPageIndex().SetRecordCount(0, ids[0].PageNo, 39);
  t.Apply();
  std::vector<uint8_t> b = t.Row(99);
  TVDBRecordID id;
  EXPECT_FALSE(t.Records->InsertRecord(0, b.data(), id));
  EXPECT_EQ(t.Records->RecordCount, 40);
  EXPECT_EQ(t.Records->ChangeCounter, 40);
  EXPECT_EQ(NativeCodeOf([&] { t.Records->CheckRecordCount(0); }), 20292);
}

// The same disagreement on the page an insert of the session found last time: it is taken without a search,
// and still nothing is counted.
TEST(DiskRecords, ARememberedPageFoundFullAnswersFalseAndCountsNothing) {
  TDiskTable t;
  const TVDBRecordID first = t.Insert(0);
  for (int32_t i = 1; i < 5; ++i) EXPECT_EQ(t.Insert(i).PageNo, first.PageNo);
  ASSERT_TRUE(t.Records->RecordPageIndex().RemembersRoomFor(0));
  {
    // The page's slots are taken behind the index's back.
    TVDBPageRef ref(*t.Pages, t.Pages->GetPage(0, first.PageNo, true, ptTableRecord));
    TVDBSmallRecordPage page(ref.Get(), t.Records->RecordPageIndex().RecordsPerPage, t.Fields.GetStoredRecordSize());
    const std::vector<uint8_t> stored(size_t(t.Fields.GetStoredRecordSize()), 0);
    for (int32_t slot; page.FindFreeSlot(slot);) page.AddRecord(stored.data());
  }
  ASSERT_TRUE(t.Records->RecordPageIndex().RemembersRoomFor(0));
  std::vector<uint8_t> b = t.Row(99);
  TVDBRecordID id;
  EXPECT_FALSE(t.Records->InsertRecord(0, b.data(), id));
  EXPECT_EQ(t.Records->RecordCount, 5);
  EXPECT_EQ(t.Records->ChangeCounter, 5);
  TVDBKeyPath path;
  ASSERT_TRUE(t.Records->RecordPageIndex().FindPage(0, first.PageNo, path));
  EXPECT_EQ(t.Records->RecordPageIndex().GetValue(0, path), 5);
  t.Pages->CancelSessionPages(0);
}

TEST(DiskRecords, OtherInsertFailuresRaiseAndCountNothing) {
  TDiskTable t;
  t.Insert(1);
  t.Apply();
  t.Records->RecordPageIndex().SetRootPage(-1);
  std::vector<uint8_t> b = t.Row(2);
  TVDBRecordID id;
  EXPECT_EQ(NativeCodeOf([&] { t.Records->InsertRecord(0, b.data(), id); }), 20116);
  EXPECT_EQ(t.Records->RecordCount, 1);
  EXPECT_EQ(t.Records->ChangeCounter, 1);
  t.Pages->CancelSessionPages(0);
}

TEST(DiskRecords, ADeleteTheIndexRefusesLeavesTheRecord) {
  TDiskTable t;
  const TVDBRecordID a = t.Insert(1);
  t.Insert(2);
  t.Apply();
  // The index no longer lists the page: the delete fails before the page changes.
  t.Records->RecordPageIndex().SetRecordCount(0, a.PageNo, 0);
  t.Apply();
  EXPECT_EQ(NativeCodeOf([&] { t.Records->DeleteRecord(0, a); }), 20111);
  EXPECT_EQ(t.Records->RecordCount, 2);
  t.Apply();
  t.Records->RecordPageIndex().AddRecord(0, a.PageNo, 2);
  t.Apply();
  EXPECT_EQ(t.Forward(), (std::vector<int32_t>{1, 2}));
}

// Overwrites bytes of a page's data in the file, as damage would.
void Damage(TDiskTable& t, int32_t pageNo, size_t offset, std::vector<uint8_t> bytes) {
  t.Apply();
  t.Pages->WritePagePart(bytes.data(), pageNo, uint16_t(bytes.size()), uint16_t(VDB_PAGE_HEADER_SIZE + offset));
}

TEST(DiskRecords, DamagedRecordPagesEndInTheEngineError) {
  // S = 110 gives R = 36: bits 36 to 39 of the bitmap's last byte name slots that do not exist.
  struct {
    const char* what;
    std::function<void(TDiskTable&, int32_t page)> damage;
    int32_t next, current, update; // codes; 0: no error (current: grError, update: False)
  } rows[] = {
      {"slot bit at R", [](TDiskTable& t, int32_t p) { Damage(t, p, 4, {0x1F}); }, 20140, 20140, 20140},
      {"slot bit at 39", [](TDiskTable& t, int32_t p) { Damage(t, p, 4, {0x80}); }, 20140, 20140, 20140},
      {"empty page in the index", [](TDiskTable& t, int32_t p) { Damage(t, p, 0, {0, 0, 0, 0, 0}); }, 20143, 0, 0},
      {"page of another type",
       [](TDiskTable& t, int32_t p) {
         t.Apply();
         uint8_t type[2] = {12, 0};
         t.Pages->WritePagePart(type, p, 2, uint16_t(PH_TYPE));
       },
       20153, 0, 20153},
  };
  for (auto& row : rows) {
    TDiskTable t(98);
    ASSERT_EQ(t.Records->GetRecordsPerPage(), 36);
    std::vector<TVDBRecordID> ids;
    for (int32_t i = 0; i < 40; ++i) ids.push_back(t.Insert(i));
    t.Apply();
    row.damage(t, ids[36].PageNo);
    t.Reopen();
    TVDBNavigationInfo info;
    info.RecordID = ids[35];
    EXPECT_EQ(NativeCodeOf([&] { t.Step(info, grmNext); }), row.next) << row.what;
    info = {};
    info.RecordID = ids[37];
    EXPECT_EQ(NativeCodeOf([&] { t.Step(info, grmCurrent); }), row.current) << row.what;
    if (row.current == 0) {
      EXPECT_EQ(info.Result, grError) << row.what;
    }
    std::vector<uint8_t> b = t.Row(0);
    bool updated = true;
    EXPECT_EQ(NativeCodeOf([&] { updated = t.Records->UpdateRecord(0, ids[37], b.data()); }), row.update)
        << row.what;
    if (row.update == 0) {
      EXPECT_FALSE(updated) << row.what;
    }
    t.Pages->CancelSessionPages(0);
  }
}

TEST(DiskRecords, RebuildingTheIndexCountsThePagesOfTheTable) {
  TDiskTable t(98);
  std::vector<TVDBRecordID> ids;
  for (int32_t i = 0; i < 85; ++i) ids.push_back(t.Insert(i));
  t.Apply();
  t.Records->DeleteRecord(0, ids[0]);
  t.Apply();
  // A damaged page of the table is passed over.
  Damage(t, ids[84].PageNo, 4, {0x10});
  t.Reopen();
  t.Records->RecordCount = 3; // a most-updated file that disagrees
  const EVDBException e = CaughtVDB([&] { t.Records->CheckRecordCount(0); });
  EXPECT_EQ(e.Message(), u"Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=84, "
                       u"MostUpdated.RecordCount=3 - Native error: 20292");
  t.Records->RebuildRecordPageIndex(0);
  t.Apply();
  EXPECT_EQ(t.Records->RecordCount, 71);
  t.Records->CheckRecordCount(0);
  EXPECT_EQ(t.Forward(), Range(1, 72));
  // Pages of another table are not this table's.
  t.TableID = 78;
  t.Records->RebuildRecordPageIndex(0);
  EXPECT_EQ(t.Records->RecordCount, 0);
  t.Pages->CancelSessionPages(0);
}

// The bytes of one record page, read from the file by an independent reader.
TEST(DiskRecords, APythonReaderDecodesARecordPage) {
  TDiskTable t;
  std::vector<TVDBRecordID> ids;
  for (int32_t i = 0; i < 40; ++i) ids.push_back(t.Insert(1000 + i));
  t.Apply();
  t.Records->DeleteRecord(0, ids[9]);
  t.Reopen();
  const int64_t offset = t.PageOffset(ids[0].PageNo);
  const std::string script = R"(
import os, struct
data = open(os.environ['QZR_INPUT'], 'rb').read()
off = )" + std::to_string(offset) + R"(
page = data[off:off + 4096]
assert page[0:4] == b'VDBP', page[0:4]
ptype, = struct.unpack_from('<H', page, 8)
owner, = struct.unpack_from('<i', page, 22)
d = page[40:]
D, S = len(d), 100
R = (8 * (D - 1)) // (8 * S + 1)
B = (R + 7) // 8
rows = []
for i in range(R):
    if d[i // 8] >> (i % 8) & 1:
        rec = d[B + i * S: B + (i + 1) * S]
        nulls = rec[0]
        value, = struct.unpack_from('<i', rec, 1)
        ok = all(rec[5 + k] == (value * 7 + k) & 0xFF for k in range(89))
        rows.append('%d:%d:%d:%s' % (i, value, nulls, ok))
print(ptype, owner, R, B, ' '.join(rows))
)";
  const auto out = RunPython(script, t.FileBytes());
  if (!out) GTEST_SKIP() << "python3 is missing";
  std::string expected = "10 77 40 5";
  for (int32_t i = 0; i < 40; ++i)
    if (i != 9) expected += " " + std::to_string(i) + ":" + std::to_string(1000 + i) + ":4:True";
  EXPECT_EQ(*out, expected + "\n");
}

} // namespace

namespace {

// Each record's ID and buffer as a whole-table read delivers them, and as grmNext steps do.
using TDelivered = std::vector<std::pair<TVDBRecordID, std::vector<uint8_t>>>;

TDelivered ReadAllAtOnce(TDiskTable& t) {
  TDelivered out;
  std::vector<uint8_t> b(t.Row(0).size(), 0xCD);
  t.Records->ReadAllRecords(0, b.data(), [&](const TVDBRecordID& id) { out.emplace_back(id, b); });
  return out;
}

TDelivered ReadAllByStep(TDiskTable& t) {
  TDelivered out;
  std::vector<uint8_t> b(t.Row(0).size(), 0xCD);
  ReadAllRecordsByStep(0, b.data(), [&](const TVDBRecordID& id) { out.emplace_back(id, b); },
                       [&](int32_t s, TVDBNavigationInfo& i) { t.Records->GetRecord(s, i); });
  return out;
}

} // namespace

// A whole-table read visits each page once; it must deliver what the steps deliver, in their order.
TEST(DiskRecords, AWholeTableReadDeliversWhatTheStepsDeliver) {
  struct TCase {
    const char* Name;
    int32_t Rows;
    std::vector<int32_t> Deleted; // row numbers
    bool OtherOwner;
    bool Repair;
    size_t Expected;
  } cases[] = {
      {"empty", 0, {}, false, false, 0},
      {"one page", 7, {}, false, false, 7},
      {"holes and a page emptied", 130, {0, 5, 39, 41, 79, 100, 129, 40, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53,
                                          54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73,
                                          74, 75, 76, 77, 78},
       false, false, 85},
      {"pages of another table", 50, {}, true, false, 0},
      {"another owner in repair mode", 50, {}, true, true, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDiskTable t;
    std::vector<TVDBRecordID> ids;
    for (int32_t i = 0; i < c.Rows; ++i) ids.push_back(t.Insert(i));
    for (int32_t d : c.Deleted) ASSERT_TRUE(t.Records->DeleteRecord(0, ids[size_t(d)]));
    t.Reopen();
    if (c.OtherOwner) t.TableID = 78;
    t.Repair = c.Repair;
    const TDelivered all = ReadAllAtOnce(t);
    EXPECT_EQ(all.size(), c.Expected);
    EXPECT_EQ(all, ReadAllByStep(t));
    for (const auto& [id, buffer] : all) {
      const auto at = std::find(ids.begin(), ids.end(), id);
      ASSERT_NE(at, ids.end());
      EXPECT_EQ(buffer, t.Row(int32_t(at - ids.begin())));
    }
  }
}

namespace {

// Calls of ReadNextRecords until one delivers nothing; each call's records, as they came.
std::vector<TDelivered> ReadByCalls(TDiskTable& t, bool baseSteps) {
  std::vector<TDelivered> calls;
  std::vector<uint8_t> b(t.Row(0).size(), 0xCD);
  TVDBNavigationInfo info;
  info.RecordBuffer = b.data();
  info.AtBeginning = true;
  info.AtEnd = false;
  for (int32_t guard = 0; guard < 10000; ++guard) {
    TDelivered call;
    const auto each = [&](const TVDBRecordID& id) { call.emplace_back(id, b); };
    if (baseSteps)
      t.Records->TVDBBaseRecordManager::ReadNextRecords(0, info, each);
    else
      t.Records->ReadNextRecords(0, info, each);
    if (call.empty()) return calls;
    calls.push_back(std::move(call));
  }
  ADD_FAILURE() << "the reads never end";
  return calls;
}

TDelivered Joined(const std::vector<TDelivered>& calls) {
  TDelivered all;
  for (const TDelivered& c : calls) all.insert(all.end(), c.begin(), c.end());
  return all;
}

} // namespace

// Reading on from a position a page at a time delivers what the steps deliver, in their order, each call
// the rest of one page; the one-step form of the base manager is the oracle.
TEST(DiskRecords, ReadingOnAPageAtATimeDeliversWhatTheStepsDeliver) {
  struct TCase {
    const char* Name;
    int32_t Rows;
    std::vector<int32_t> Deleted; // row numbers
    bool OtherOwner;
    bool Repair;
    size_t Expected;
    size_t Calls;
  } cases[] = {
      {"empty", 0, {}, false, false, 0, 0},
      {"one page", 7, {}, false, false, 7, 1},
      {"three pages", 100, {}, false, false, 100, 3},
      {"holes and a page emptied", 130, {0, 5, 39, 41, 79, 100, 129, 40, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52,
                                          53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71,
                                          72, 73, 74, 75, 76, 77, 78},
       false, false, 85, 3},
      {"pages of another table", 50, {}, true, false, 0, 0},
      {"another owner in repair mode", 50, {}, true, true, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDiskTable t;
    std::vector<TVDBRecordID> ids;
    for (int32_t i = 0; i < c.Rows; ++i) ids.push_back(t.Insert(i));
    for (int32_t d : c.Deleted) ASSERT_TRUE(t.Records->DeleteRecord(0, ids[size_t(d)]));
    t.Reopen();
    if (c.OtherOwner) t.TableID = 78;
    t.Repair = c.Repair;
    const std::vector<TDelivered> calls = ReadByCalls(t, false);
    EXPECT_EQ(calls.size(), c.Calls);
    for (const TDelivered& call : calls)
      for (const auto& [id, buffer] : call) EXPECT_EQ(id.PageNo, call.front().first.PageNo);
    const TDelivered all = Joined(calls);
    EXPECT_EQ(all.size(), c.Expected);
    EXPECT_EQ(all, ReadAllByStep(t));
    EXPECT_EQ(all, Joined(ReadByCalls(t, true)));
    for (const auto& [id, buffer] : all) {
      const auto at = std::find(ids.begin(), ids.end(), id);
      ASSERT_NE(at, ids.end());
      EXPECT_EQ(buffer, t.Row(int32_t(at - ids.begin())));
    }
  }
}

namespace {

// A record of an integer, an 8-bit text of 20 characters, a 16-bit text of 20 characters and an integer
// after them (and a BLOB field after those when asked), with texts of bytes that the cases choose.
struct TTextRecord {
  TDiskTable Table;
  explicit TTextRecord(bool blob)
      : Table(blob ? std::vector<TDiskTable::TField>{{aftInteger, 0}, {aftString, 20}, {aftWideString, 20},
                                                     {aftInteger, 0}, {aftBlob, 0}}
                   : std::vector<TDiskTable::TField>{{aftInteger, 0}, {aftString, 20}, {aftWideString, 20},
                                                     {aftInteger, 0}},
              4096) {}
  std::vector<uint8_t> Row(int32_t i) const {
    std::vector<uint8_t> b(size_t(Table.Fields.GetRecordBufferSize()), 0);
    PutI32(b, size_t(Table.Fields.GetDef(0).BufferOffset), i);
    PutI32(b, size_t(Table.Fields.GetDef(3).BufferOffset), 7 * i);
    Narrow(b)[0] = 'n';
    Wide(b)[0] = 'w';
    if (Table.Fields.GetCount() > 4) TDiskTable::SetNull(b, 4, true);
    return b;
  }
  std::span<uint8_t> Narrow(std::vector<uint8_t>& b) const { return Field(b, 1); }
  std::span<uint8_t> Wide(std::vector<uint8_t>& b) const { return Field(b, 2); }
  std::span<uint8_t> Field(std::vector<uint8_t>& b, int32_t n) const {
    const TVDBFieldDef& f = Table.Fields.GetDef(n);
    return {b.data() + f.BufferOffset, size_t(f.DataSize)};
  }
};

void FillTexts(const TTextRecord& r, std::vector<uint8_t>& b, const std::vector<uint8_t>& narrow,
               const std::vector<uint8_t>& wide, bool null) {
  std::copy(narrow.begin(), narrow.end(), r.Narrow(b).begin());
  std::copy(wide.begin(), wide.end(), r.Wide(b).begin());
  if (!null) return;
  TDiskTable::SetNull(b, 1, true);
  TDiskTable::SetNull(b, 2, true);
}

} // namespace

// A record comes out of every read exactly as it went in, byte for byte, whatever its texts hold after
// their terminators or under a null flag: an update writes the whole buffer back, BLOB references and
// index keys are taken from it, and a delete compares it with the stored record. The same holds for a
// record read while an update of it is not yet applied.
TEST(DiskRecords, EveryReadDeliversTheRecordBytesAsTheyWereWritten) {
  // n bytes counting up from `from`, with zeros at the given places.
  const auto text = [](size_t n, uint8_t from, std::initializer_list<size_t> zeros = {}) {
    std::vector<uint8_t> v(n);
    for (size_t k = 0; k < n; ++k) v[k] = uint8_t(from + k);
    for (size_t z : zeros) v[z] = 0;
    return v;
  };
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Narrow, Wide; // the fields' first bytes; none keeps the row's own
    bool Null;                         // both texts null, whatever their bytes
  } cases[] = {
      {"short texts, zeros after them", {}, {}, false},
      {"bytes after the terminators", text(21, 'a', {2}), text(42, 'A', {4, 5}), false},
      {"a text edited shorter over a longer one", {'H', 'i', 0, 'l', 'o', ' ', 'W', 'o', 'r', 'l', 'd', 0},
       {'H', 0, 'i', 0, 0, 0, 'l', 0, 'o', 0, 0, 0}, false},
      {"null texts that keep their bytes", text(21, 'a'), text(42, 'A'), true},
      {"full-width texts", text(21, 'a', {20}), text(42, 'A', {40, 41}), false},
      {"texts without a terminator", text(21, 'a'), text(42, 'A'), false},
      {"8-bit characters above 127", {0xE9, 0x80, 0xFF, 0, 0xC4}, {}, false},
      // U+0100, U+4E00, U+00E9: a zero byte inside a character is no terminator.
      {"16-bit characters with a zero byte", {}, {0x00, 0x01, 0x00, 0x4E, 0xE9, 0x00, 0x00, 0x00, 0x00, 0x30}, false},
  };
  for (const bool blob : {false, true}) {
    for (const TCase& c : cases) {
      for (const bool edited : {false, true}) {
        SCOPED_TRACE(std::string(c.Name) + (blob ? ", with a BLOB field" : "") + (edited ? ", being edited" : ""));
        TTextRecord r(blob);
        TDiskTable& t = r.Table;
        std::vector<TVDBRecordID> ids(3);
        std::vector<std::vector<uint8_t>> rows;
        for (int32_t i = 0; i < 3; ++i) {
          rows.push_back(r.Row(i));
          if (!edited) FillTexts(r, rows.back(), c.Narrow, c.Wide, c.Null);
          ASSERT_TRUE(t.Records->InsertRecord(0, rows.back().data(), ids[size_t(i)]));
        }
        t.Apply();
        if (edited) {
          for (int32_t i = 0; i < 3; ++i) {
            FillTexts(r, rows[size_t(i)], c.Narrow, c.Wide, c.Null);
            ASSERT_TRUE(t.Records->UpdateRecord(0, ids[size_t(i)], rows[size_t(i)].data()));
          }
        }
        // By ID, stepping, a whole-table read and page-at-a-time reads, into buffers that held other bytes.
        for (int32_t i = 0; i < 3; ++i) {
          std::vector<uint8_t> b(rows[0].size(), 0xEE);
          TVDBNavigationInfo info;
          info.GetRecordMode = grmCurrent;
          info.RecordID = ids[size_t(i)];
          info.RecordBuffer = b.data();
          t.Records->PrefetchRecord(0, ids[size_t(i)]);
          t.Records->GetRecord(0, info);
          ASSERT_EQ(info.Result, grOK);
          EXPECT_EQ(b, rows[size_t(i)]) << "row " << i;
        }
        TDelivered expected;
        for (int32_t i = 0; i < 3; ++i) expected.emplace_back(ids[size_t(i)], rows[size_t(i)]);
        EXPECT_EQ(ReadAllByStep(t), expected);
        EXPECT_EQ(ReadAllAtOnce(t), expected);
        EXPECT_EQ(Joined(ReadByCalls(t, false)), expected);
      }
    }
  }
}

// A prefetch is a hint: for any ID, of a cached page or not, of a record or not, it reads no page into the
// cache, raises nothing and changes nothing a read then delivers.
TEST(DiskRecords, APrefetchReadsNothingAndChangesNothing) {
  TDiskTable t;
  std::vector<TVDBRecordID> ids;
  for (int32_t i = 0; i < 50; ++i) ids.push_back(t.Insert(i));
  t.Reopen();
  const int32_t beyond = t.Pages->GetPageCount() + 5;
  const TVDBRecordID probes[] = {
      ids[0], ids[45], {ids[0].PageNo, 39}, {ids[0].PageNo, 40}, {ids[0].PageNo, 65535}, {0, 0}, {-1, 0},
      {beyond, 0}, {1, 3}};
  const int32_t cached = t.Pages->SharedList().Count();
  for (const TVDBRecordID& id : probes) {
    SCOPED_TRACE(std::to_string(id.PageNo) + "/" + std::to_string(id.SlotNo));
    EXPECT_NO_THROW(t.Records->PrefetchRecord(0, id));
    EXPECT_EQ(t.Pages->SharedList().Count(), cached);
  }
  // With the pages cached, the same again; the reads after it deliver the rows.
  const TDelivered before = ReadAllAtOnce(t);
  const int32_t nowCached = t.Pages->SharedList().Count();
  for (const TVDBRecordID& id : probes) {
    SCOPED_TRACE(std::to_string(id.PageNo) + "/" + std::to_string(id.SlotNo));
    EXPECT_NO_THROW(t.Records->PrefetchRecord(0, id));
    EXPECT_EQ(t.Pages->SharedList().Count(), nowCached);
  }
  EXPECT_EQ(ReadAllAtOnce(t), before);
  ASSERT_EQ(before.size(), ids.size());
  for (const auto& [id, buffer] : before) {
    const auto at = std::find(ids.begin(), ids.end(), id);
    ASSERT_NE(at, ids.end());
    EXPECT_EQ(buffer, t.Row(int32_t(at - ids.begin())));
  }
}
