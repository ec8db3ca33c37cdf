// The TEMP record store: records below the memory limit in memory, the rest in a delete-on-close spill file
// through the write buffer, 48-bit record numbers, navigation, refusals, and random sequences of inserts
// and reads against a plain model under several memory limits.
#include "engine/storage/data/VDBTempEngineRecords.h"

#include "engine/storage/base/VDBMemory.h"
#include "engine/storage/stream/VDBCompressionStreams.h"
#include "platform/MemoryStatus.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <vector>

using namespace qzr;
using namespace qzrtest;

// The test program compiles its files together: what this file declares stays in a namespace of its own.
namespace VDBTempEngineRecords_test {

namespace {

using Rec = std::vector<uint8_t>;

Rec Record(uint32_t size, uint64_t tag) {
  Rec r(size);
  // The pattern alone repeats for tags 256 apart, so the tag itself is copied over the first
  // bytes. Records shorter than 8 bytes get only as much of the tag as fits.
  for (uint32_t i = 0; i < size; ++i) r[i] = uint8_t(tag * 13 + i * 3);
  std::memcpy(r.data(), &tag, std::min<size_t>(size, sizeof tag));
  return r;
}

// Every store of these tests sees the free memory the test chose; nothing is left for the next test.
class TempRecords : public ::testing::Test {
protected:
  ~TempRecords() override { SetAvailablePhysicalMemoryOverride(-1); }
  // A memory limit of `records` records of `size` bytes.
  static void LimitTo(int64_t records, uint32_t size) { SetAvailablePhysicalMemoryOverride(records * size * 10); }
};

int64_t Insert(TVDBTemporaryRecordManager& m, const Rec& r) {
  // The page number -1 is a value no test here expects back, so a right number shows that
  // InsertRecord filled in the ID.
  TVDBRecordID id{-1, 0};
  EXPECT_TRUE(m.InsertRecord(0, r.data(), id));
  return TemporaryRecordNumber(id);
}

struct TStep {
  TVDBGetRecordResult Result;
  int64_t Number;
  Rec Buffer;
};

// Runs one GetRecord call and returns all it changed. The buffer starts as 0xEE and the result as
// an error, so a call that leaves them untouched is not mistaken for a read. The ID is both input
// and output: it names the start and afterwards the record reached.
TStep Navigate(TVDBTemporaryRecordManager& m, uint8_t mode, int64_t from, bool atBeginning = false,
               bool atEnd = false) {
  TStep step{grError, -1, Rec(m.RecordBufferDataSize, 0xEE)};
  TVDBNavigationInfo info;
  info.GetRecordMode = mode;
  info.RecordID = TemporaryRecordID(from);
  info.RecordBuffer = step.Buffer.data();
  info.AtBeginning = atBeginning;
  info.AtEnd = atEnd;
  m.GetRecord(0, info);
  step.Result = TVDBGetRecordResult(info.Result);
  step.Number = TemporaryRecordNumber(info.RecordID);
  return step;
}

TEST(TempRecordIDs, NumbersAreFortyEightBitsAcrossPageAndSlot) {
  // The page holds the low 32 bits and the slot the next 16, so 4294967297, which is 2^32 + 1,
  // gives page 1 and slot 1. The page is a signed field read back as unsigned: 0x80000000 is
  // stored as INT32_MIN and must still return as a positive number.
  struct {
    int64_t Number;
    int32_t PageNo;
    uint16_t SlotNo;
  } rows[] = {{0, 0, 0},
              {5, 5, 0},
              {4294967297LL, 1, 1},
              {0x80000000LL, INT32_MIN, 0},
              {0xFFFFFFFFLL, -1, 0},
              {VDB_TEMP_RECORD_NUMBER_LIMIT - 1, -1, 0xFFFF}};
  for (auto r : rows) {
    EXPECT_EQ(TemporaryRecordID(r.Number), (TVDBRecordID{r.PageNo, r.SlotNo})) << r.Number;
    EXPECT_EQ(TemporaryRecordNumber(TVDBRecordID{r.PageNo, r.SlotNo}), r.Number);
  }
  EXPECT_THROW(TemporaryRecordID(-1), EIntOverflow);
  // The limit is 2^48, the first number that no longer fits the two fields.
  EXPECT_THROW(TemporaryRecordID(VDB_TEMP_RECORD_NUMBER_LIMIT), EIntOverflow);
}

TEST_F(TempRecords, RecordsBeyondTheLimitGoToTheSpillFileAndReadBack) {
  const uint32_t size = 20;
  LimitTo(3, size);
  int fd = -1;
  {
    // The arguments are the record size, whether the store must stay in memory, the number of
    // records to grow by, and the size of the write buffer in records.
    TVDBTemporaryRecordManager m(size, false, 2, 10);
    EXPECT_EQ(m.MemoryLimit(), 3);
    for (uint64_t t = 0; t < 3; ++t) EXPECT_EQ(Insert(m, Record(size, t)), int64_t(t));
    EXPECT_FALSE(m.HasSpillFile());
    EXPECT_EQ(m.MemoryCapacity(), 3); // grown by 2, then only up to the limit
    for (uint64_t t = 3; t < 10; ++t) EXPECT_EQ(Insert(m, Record(size, t)), int64_t(t));
    ASSERT_TRUE(m.HasSpillFile());
    EXPECT_EQ(m.RecordsInMemory(), 3);
    EXPECT_EQ(m.BufferedRecords(), 1); // the last record waits in the write buffer
    fd = m.SpillFile()->Handle();
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_nlink, 0u); // no name in any folder
    // Seven records, 3 to 9, lie past the limit. Six are written, which makes 120 bytes, and one
    // is still buffered.
    EXPECT_EQ(st.st_size, 6 * size);
    Rec onDisk(size);
    ASSERT_EQ(pread(fd, onDisk.data(), size, 2 * size), ssize_t(size));
    EXPECT_EQ(onDisk, Record(size, 5)); // record n at (n - limit) * size
    // The last record is read while it still sits in the write buffer.
    EXPECT_EQ(Navigate(m, grmCurrent, 9).Buffer, Record(size, 9));
    // Reading the buffered record wrote the buffer out first, so it is now empty.
    EXPECT_EQ(m.BufferedRecords(), 0);
    for (int64_t n = 0; n < 10; ++n) EXPECT_EQ(Navigate(m, grmCurrent, n).Buffer, Record(size, uint64_t(n))) << n;
    // Emptying drops the spill file and restarts the numbers at 0, as the next insert shows.
    m.EmptyTable(0);
    EXPECT_FALSE(m.HasSpillFile());
    EXPECT_EQ(fcntl(fd, F_GETFD), -1); // closed, and with it gone
    EXPECT_EQ(Insert(m, Record(size, 77)), 0);
    EXPECT_EQ(Navigate(m, grmCurrent, 0).Buffer, Record(size, 77));
    // With record 0 this makes five against a limit of three, so the store has to open a new spill
    // file.
    for (uint64_t t = 1; t < 5; ++t) Insert(m, Record(size, t));
    fd = m.SpillFile()->Handle();
  }
  EXPECT_EQ(fcntl(fd, F_GETFD), -1); // the store's end closes it
}

TEST_F(TempRecords, ALimitOfZeroSpillsFromTheFirstRecordMemoryOnlyNever) {
  const uint32_t size = 64;
  // 639 bytes free give a tenth of 63, which is less than one record of 64, so the limit is 0.
  SetAvailablePhysicalMemoryOverride(10 * size - 1); // the record is larger than a tenth of the free memory
  TVDBTemporaryRecordManager spill(size, false, 1000, 10);
  // A store that is memory only ignores the limit and keeps all its records in the block.
  TVDBTemporaryRecordManager memory(size, true, 1000, 10);
  EXPECT_EQ(spill.MemoryLimit(), 0);
  for (uint64_t t = 0; t < 5; ++t) {
    Insert(spill, Record(size, t));
    Insert(memory, Record(size, t));
  }
  EXPECT_TRUE(spill.HasSpillFile());
  EXPECT_EQ(spill.RecordsInMemory(), 0);
  EXPECT_EQ(spill.MemoryCapacity(), 0);
  EXPECT_FALSE(memory.HasSpillFile());
  EXPECT_EQ(memory.RecordsInMemory(), 5);
  for (int64_t n = 0; n < 5; ++n) {
    EXPECT_EQ(Navigate(spill, grmCurrent, n).Buffer, Record(size, uint64_t(n)));
    EXPECT_EQ(Navigate(memory, grmCurrent, n).Buffer, Record(size, uint64_t(n)));
  }
}

TEST_F(TempRecords, NumbersStayConsecutiveAcrossAGrowthStep) {
  SetAvailablePhysicalMemoryOverride(int64_t(1) << 32);
  TVDBTemporaryRecordManager m(8, false, 1000, 10);
  for (uint64_t t = 0; t < 1001; ++t) ASSERT_EQ(Insert(m, Record(8, t)), int64_t(t));
  // The first 1000 records fill one growth step, and number 1000 forces the second. The reads
  // below take records from both sides of that border, so a block that lost its contents while
  // growing would show.
  EXPECT_EQ(m.MemoryCapacity(), 2000);
  for (int64_t n : {0, 998, 999, 1000}) EXPECT_EQ(Navigate(m, grmCurrent, n).Buffer, Record(8, uint64_t(n)));
}

// With very much free memory the limit still describes a block the memory manager can give.
TEST_F(TempRecords, TheMemoryLimitIsSixtyFourBitsAndCapped) {
  for (uint32_t size : {1u, 3u, 4096u}) {
    // A tenth of this is still about 40 GB, so the cap decides and not the free memory.
    SetAvailablePhysicalMemoryOverride(int64_t(400) << 30); // 400 GB free
    TVDBTemporaryRecordManager m(size, false, 1000, 10);
    EXPECT_GT(m.MemoryLimit(), 0);
    EXPECT_LE(m.MemoryLimit() * size, int64_t(INT32_MAX) - 13) << size;
    // One more record would pass the cap, so the limit is the largest whole number of records. For
    // 4096 bytes that is 524287.
    EXPECT_GT((m.MemoryLimit() + 1) * size, int64_t(INT32_MAX) - 13) << size;
  }
  SetAvailablePhysicalMemoryOverride(int64_t(1) << 20);
  TVDBTemporaryRecordManager small(100, false, 1000, 10);
  // Both divisions round down: 1048576 / 10 is 104857, and that divided by 100 gives 1048 records.
  EXPECT_EQ(small.MemoryLimit(), (int64_t(1) << 20) / 10 / 100);
}

TEST_F(TempRecords, Navigation) {
  // Records 0 and 1 stay in memory while 2 and 3 go past the limit, so the steps below also cross
  // from one place to the other.
  LimitTo(2, 8);
  TVDBTemporaryRecordManager m(8, false, 1, 3);
  EXPECT_EQ(Navigate(m, grmNext, 0, true).Result, grEOF);
  for (uint64_t t = 0; t < 4; ++t) Insert(m, Record(8, t));
  // The flags override the starting number: at the beginning, next gives record 0 even from 2. A
  // step that finds nothing leaves the ID as it was. From a number past the end, next answers
  // grEOF, while prior goes to the last record, 3.
  struct {
    uint8_t Mode;
    int64_t From;
    bool AtBeginning, AtEnd;
    TVDBGetRecordResult Result;
    int64_t Number; // where the record ID is afterwards
  } rows[] = {
      {grmNext, 2, true, false, grOK, 0},     {grmPrior, 2, true, false, grBOF, 2},
      {grmCurrent, 2, true, false, grError, 2}, {grmPrior, 0, false, true, grOK, 3},
      {grmNext, 0, false, true, grEOF, 0},    {grmCurrent, 0, false, true, grError, 0},
      {grmCurrent, 3, false, false, grOK, 3}, {grmCurrent, 4, false, false, grError, 4},
      {grmNext, 2, false, false, grOK, 3},    {grmNext, 3, false, false, grEOF, 3},
      {grmNext, 1000, false, false, grEOF, 1000}, {grmPrior, 1, false, false, grOK, 0},
      {grmPrior, 0, false, false, grBOF, 0},  {grmPrior, 3, false, false, grOK, 2},
      {grmPrior, 4294967297LL, false, false, grOK, 3},
  };
  for (const auto& r : rows) {
    const TStep s = Navigate(m, r.Mode, r.From, r.AtBeginning, r.AtEnd);
    EXPECT_EQ(s.Result, r.Result) << int(r.Mode) << " from " << r.From;
    EXPECT_EQ(s.Number, r.Number) << int(r.Mode) << " from " << r.From;
    if (s.Result == grOK) {
      EXPECT_EQ(s.Buffer, Record(8, uint64_t(s.Number)));
    }
  }
  TVDBNavigationInfo info;
  // Record 3 lies past the memory limit and record 0 below it, so the missing buffer is refused on
  // both read paths.
  info.RecordID = TemporaryRecordID(3);
  EXPECT_EQ(NativeCodeOf([&] { m.GetRecord(0, info); }), 10127); // no buffer to read into
  info.RecordID = TemporaryRecordID(0);
  EXPECT_EQ(NativeCodeOf([&] { m.GetRecord(0, info); }), 10127);
}

TEST_F(TempRecords, TheStoreIsAppendOnlyAndBadNumbersAreRefused) {
  LimitTo(2, 8);
  TVDBTemporaryRecordManager m(8, false, 1, 3);
  for (uint64_t t = 0; t < 4; ++t) Insert(m, Record(8, t));
  const Rec r = Record(8, 99);
  // Updates and deletes are answered with false, not with an exception, and leave the count alone.
  EXPECT_FALSE(m.UpdateRecord(0, TemporaryRecordID(1), r.data()));
  EXPECT_FALSE(m.DeleteRecord(0, TemporaryRecordID(1)));
  EXPECT_EQ(m.RecordCount, 4);
  Rec buffer(8);
  // 4 equals the record count and is the first number without a record.
  for (int64_t n : {int64_t(-1), int64_t(4), int64_t(1) << 40})
    EXPECT_EQ(NativeCodeOf([&] { m.ReadRecord(buffer.data(), n); }), 10127) << n;
  EXPECT_EQ(NativeCodeOf([&] { m.ReadRecord(nullptr, 1); }), 10127);
  EXPECT_EQ(NativeCodeOf([&] { m.ReadRecord(nullptr, 3); }), 10127);
  TVDBRecordID id;
  EXPECT_FALSE(m.InsertRecord(0, nullptr, id));
  EXPECT_EQ(m.RecordCount, 4);
  // The approximate record number counts from 1, so record 3 gives 4. A number without a record
  // gives -1.
  EXPECT_EQ(m.GetApproxRecNo(0, TemporaryRecordID(3)), 4);
  EXPECT_EQ(m.GetApproxRecNo(0, TemporaryRecordID(4)), -1);
  // IDs must compare by the whole 48-bit number. 4294967296 has page 0 and slot 1, so comparing
  // pages alone would put it before 5. In the next line the page is INT32_MIN, which a signed
  // comparison would put before 1.
  EXPECT_EQ(m.CompareRecordIDs(0, TemporaryRecordID(4294967296LL), TemporaryRecordID(5)), 1);
  EXPECT_EQ(m.CompareRecordIDs(0, TemporaryRecordID(0x80000000LL), TemporaryRecordID(1)), 1);
  EXPECT_EQ(m.CompareRecordIDs(0, TemporaryRecordID(2), TemporaryRecordID(2)), 0);
  EXPECT_EQ(m.GetRecordIndexLimit(), 4);
  EXPECT_EQ(TVDBTemporaryRecordManager::RecordIDToIndex(TemporaryRecordID(3)), 3);
  EXPECT_EQ(TVDBTemporaryRecordManager::IndexToRecordID(3), TemporaryRecordID(3));
}

TEST_F(TempRecords, AShortSpillFileIsAReadError) {
  LimitTo(1, 16);
  TVDBTemporaryRecordManager m(16, false, 1, 4);
  for (uint64_t t = 0; t < 4; ++t) Insert(m, Record(16, t));
  Rec buffer(16);
  // All records must be in the file before it is cut, or a later flush would write past the cut
  // and change the size the message reports.
  m.FlushWriteBuffer();
  // With a limit of 1, record 1 is at offset 0 and record 2 at 16. Cutting to 21 bytes leaves
  // record 1 whole and 5 bytes of record 2.
  ASSERT_EQ(ftruncate(m.SpillFile()->Handle(), 16 + 5), 0);
  EXPECT_EQ(CaughtVDB([&] { m.ReadRecord(buffer.data(), 2); }).Message(),
            u"Cannot read from stream. Position = 16, Stream size = 21, Block size = 16, Bytes Read = 5"
            u" - Native error: 10130");
  // The failed read must not spoil the store: a record that is still complete reads as before.
  EXPECT_TRUE(m.ReadRecord(buffer.data(), 1));
  EXPECT_EQ(buffer, Record(16, 1));
}

TEST_F(TempRecords, AnInsertThatFindsNoMemoryAnswersFalseAndChangesNothing) {
  SetAvailablePhysicalMemoryOverride(int64_t(1) << 30);
  TVDBTemporaryRecordManager m(32, false, 4, 2);
  for (uint64_t t = 0; t < 4; ++t) Insert(m, Record(32, t));
  const int64_t limit = MemoryManager().GetMemoryLimit();
  // Four records fill the first growth step, so the fifth needs a larger block. Room for only 8
  // more bytes makes that growth fail.
  MemoryManager().SetMemoryLimit(MemoryManager().GetBytesInUse() + 8);
  TVDBRecordID id{-1, 0};
  const Rec r = Record(32, 9);
  const int32_t counter = m.ChangeCounter;
  const bool inserted = m.InsertRecord(0, r.data(), id);
  // The memory manager is shared by the whole program, so its limit is put back before anything is
  // checked.
  MemoryManager().SetMemoryLimit(limit);
  EXPECT_FALSE(inserted);
  EXPECT_EQ(m.RecordCount, 4);
  EXPECT_EQ(m.MemoryCapacity(), 4);
  EXPECT_EQ(m.ChangeCounter, counter);
  // The same insert now succeeds with number 4, so the failed one used up no number.
  EXPECT_EQ(Insert(m, r), 4);
  EXPECT_EQ(m.ChangeCounter, counter + 1);
  EXPECT_EQ(Navigate(m, grmCurrent, 4).Buffer, r);
}

TEST_F(TempRecords, CreationRulesAndEngineMemory) {
  EXPECT_EQ(CaughtVDB([] { TVDBTemporaryRecordManager m(0, false, 10, 10); }).Message(),
            u"Invalid record size = 0 - Native error: 10124");
  LimitTo(100, 8);
  const int64_t before = MemoryManager().GetBytesInUse();
  {
    TVDBTemporaryRecordManager m(8, false, 10, 0);
    // A write buffer of 0 records is raised to 1, as spilled records pass through it.
    EXPECT_EQ(m.WriteBufferCapacity(), 1);
    EXPECT_EQ(MemoryManager().GetBytesInUse() - before, 8); // the write buffer
    Insert(m, Record(8, 1));
    // The record block comes only with the first insert: a growth step of 10 records of 8 bytes
    // adds 80 to the write buffer's 8.
    EXPECT_EQ(MemoryManager().GetBytesInUse() - before, 8 + 80);
  }
  EXPECT_EQ(MemoryManager().GetBytesInUse(), before);
}

TEST_F(TempRecords, RandomInsertsAndReadsAgreeWithAModel) {
  // The limits run from no record in memory to 50, with growth steps above and below them. The
  // last row has a limit of 0 but is memory only, so it must never spill.
  struct {
    int64_t Limit;
    int32_t GrowStep, WriteBuffer;
    bool MemoryOnly;
  } configs[] = {{0, 5, 1, false}, {1, 1, 3, false}, {7, 3, 10, false}, {50, 1000, 10, false}, {0, 4, 2, true}};
  const uint32_t size = 11;
  uint32_t seed = 0;
  for (const auto& c : configs) {
    LimitTo(c.Limit, size);
    // The seeds are fixed, 1 for the first row and one more for each next, so a failing sequence
    // can be repeated.
    std::mt19937 rng(++seed);
    TVDBTemporaryRecordManager m(size, c.MemoryOnly, c.GrowStep, c.WriteBuffer);
    ASSERT_EQ(m.MemoryLimit(), c.Limit);
    std::vector<Rec> model;
    for (int op = 0; op < 400; ++op) {
      // About half the steps insert and four in ten read. What remains, including a read while the
      // model is empty, empties the table one time in ten, so the store can grow past its limit
      // between resets.
      const unsigned kind = rng() % 10;
      if (kind < 5) {
        model.push_back(Record(size, rng()));
        ASSERT_EQ(Insert(m, model.back()), int64_t(model.size() - 1));
      } else if (kind < 9 && !model.empty()) {
        const int64_t n = int64_t(rng() % model.size());
        const TStep s = Navigate(m, uint8_t(rng() % 3), n);
        // The number n has a record, so a step past either end gives grBOF or grEOF and not an
        // error.
        ASSERT_NE(s.Result, grError);
        if (s.Result == grOK) {
          ASSERT_EQ(s.Buffer, model[size_t(s.Number)]) << n;
        }
      } else if (rng() % 10 == 0) {
        m.EmptyTable(0);
        model.clear();
      }
      ASSERT_EQ(m.RecordCount, int64_t(model.size()));
      // The spill file exists exactly while there are more records than the limit, so it must also
      // be gone after an emptying.
      ASSERT_EQ(m.HasSpillFile(), !c.MemoryOnly && int64_t(model.size()) > c.Limit);
    }
    // A full walk each way.
    int64_t n = 0;
    for (TStep s = Navigate(m, grmNext, 0, true); s.Result == grOK; s = Navigate(m, grmNext, s.Number), ++n)
      ASSERT_EQ(s.Buffer, model[size_t(s.Number)]);
    EXPECT_EQ(n, int64_t(model.size()));
    // The forward walk left n at the record count. Going back, each record lowers it by one and
    // must carry that number, so the walk ends at 0.
    for (TStep s = Navigate(m, grmPrior, 0, false, true); s.Result == grOK; s = Navigate(m, grmPrior, s.Number))
      ASSERT_EQ(s.Number, --n);
    EXPECT_EQ(n, 0);
  }
}

} // namespace

namespace {

// Keeps what stores give back, as a statement's storage does, and counts what it was asked.
class TTestKeeper : public TVDBTemporaryBlockKeeper {
public:
  // Blocks still held here belong to the keeper, so it has to free them.
  ~TTestKeeper() override {
    for (uint8_t* b : Blocks) MemoryManager().TryFreeMem(b);
  }
  // Gives out the block kept last and passes its ownership to the store. Null means there is none,
  // and the store allocates its own.
  uint8_t* TakeBlock() override {
    if (Blocks.empty()) return nullptr;
    uint8_t* b = Blocks.back();
    Blocks.pop_back();
    return b;
  }
  // True means the keeper now owns the block, false leaves it to the store to free. The execution
  // number is noted before the refusal, so refused calls are counted too.
  bool KeepBlock(uint8_t* block, uint64_t execution) override {
    Executions.push_back(execution);
    if (Refuse) return false;
    Blocks.push_back(block);
    return true;
  }
  uint64_t Execution() const override { return 7; }
  std::vector<uint8_t*> Blocks;
  std::vector<uint64_t> Executions;
  bool Refuse = false;
};

// While a keeper is current, a store starts in the block a dropped store left and grows it in place of a
// fresh one; the records it holds are its own. Without a keeper, or when the keeper has gone or refuses,
// the block is freed as before.
TEST_F(TempRecords, AStoreStartsInTheBlockADroppedStoreLeftWithTheKeeper) {
  auto keeper = std::make_shared<TTestKeeper>();
  TVDBTemporaryBlockKeeper::SetCurrent(keeper);
  const int64_t inUse = MemoryManager().GetBytesInUse();
  const uint8_t* first = nullptr;
  int64_t capacity = 0;
  {
    TVDBTemporaryRecordManager m(32, true, 10, 1);
    for (int i = 0; i < 5000; ++i) Insert(m, Record(32, uint64_t(i)));
    first = m.MemoryBlock();
    capacity = m.MemoryCapacity();
    ASSERT_GE(capacity, 5000);
  }
  ASSERT_EQ(keeper->Blocks.size(), 1u);
  EXPECT_EQ(keeper->Blocks[0], first);
  // A single call shows that the many growth steps handed over no old blocks, only the final one
  // when the store ended.
  EXPECT_EQ(keeper->Executions, std::vector<uint64_t>{7});
  {
    // Records of another size: as many as the block holds.
    TVDBTemporaryRecordManager m(48, true, 10, 1);
    // 3000 records of 48 bytes need 144000 bytes. The kept block has at least 5000 * 32 = 160000,
    // so the store need not grow and the pointer stays the same.
    for (int i = 0; i < 3000; ++i) Insert(m, Record(48, uint64_t(i)));
    EXPECT_EQ(m.MemoryBlock(), first) << "the second store did not start in the kept block";
    EXPECT_EQ(m.MemoryCapacity(), capacity * 32 / 48);
    Rec r(48);
    for (int i : {0, 1234, 2999}) {
      ASSERT_TRUE(m.ReadRecord(r.data(), i));
      EXPECT_EQ(r, Record(48, uint64_t(i)));
    }
    // Emptying gives the block back too; the next insert takes it again.
    m.EmptyTable(0);
    EXPECT_EQ(keeper->Blocks.size(), 1u);
    Insert(m, Record(48, 1));
    EXPECT_EQ(m.MemoryBlock(), first);
    EXPECT_TRUE(keeper->Blocks.empty());
    // Set while the store still holds the block, so that the refusal meets the store's end at the
    // closing brace.
    keeper->Refuse = true;
  }
  EXPECT_TRUE(keeper->Blocks.empty());
  EXPECT_EQ(MemoryManager().GetBytesInUse(), inUse) << "a refused block was not freed";
  {
    // A store whose keeper is gone frees its block.
    keeper->Refuse = false;
    TVDBTemporaryRecordManager m(32, true, 10, 1);
    Insert(m, Record(32, 1));
    // This was the test's own hold on the keeper. The store must notice at its end that the keeper
    // is gone and free the block itself, and being current must not keep it alive.
    keeper.reset();
  }
  EXPECT_EQ(MemoryManager().GetBytesInUse(), inUse);
  // The current keeper outlasts the test, so it is cleared for the tests that follow.
  TVDBTemporaryBlockKeeper::SetCurrent({});
}

} // namespace

}  // namespace VDBTempEngineRecords_test
