// The storage that result sets keep between executions: the key set against std::set as the oracle, its reuse
// without growth, and what a refused execution may keep.
#include "engine/access/ao/VDBAOResultStorage.h"
#include "engine/storage/base/VDBMemory.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

using namespace qzr;

namespace {

TEST(RowKeySet, AnswersAsASetDoesAcrossClearsAndGrowth) {
  TVDBRowKeySet keys;
  std::mt19937 rng(9);
  for (int round = 0; round < 4; ++round) {
    std::set<std::string> oracle;
    keys.Clear();
    const int n = round == 2 ? 50000 : 3000; // the third round makes the table grow
    for (int i = 0; i < n; ++i) {
      std::string key(rng() % 12, '\0');
      for (char& c : key) c = char(rng() % 4); // short keys over a small alphabet: many repeats, empty ones too
      EXPECT_EQ(keys.Insert(key), oracle.insert(key).second) << "round " << round << ", key " << i;
    }
    EXPECT_EQ(keys.Count(), oracle.size());
  }
}

TEST(RowKeySet, ClearingKeepsTheStorageAndForgetsTheKeys) {
  TVDBRowKeySet keys;
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(keys.Insert(std::to_string(i)));
  const size_t bytes = keys.CapacityBytes();
  for (int run = 0; run < 3; ++run) {
    keys.Clear();
    EXPECT_EQ(keys.Count(), 0u);
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(keys.Insert(std::to_string(i))) << "run " << run << " key " << i;
    EXPECT_FALSE(keys.Insert("17"));
    EXPECT_EQ(keys.CapacityBytes(), bytes) << "a second execution of the same size grew the set";
  }
  // Enough clears to wrap the generation counter: no key of an older generation may count again.
  for (int run = 0; run < 70000; ++run) keys.Clear();
  EXPECT_TRUE(keys.Insert("17"));
  EXPECT_EQ(keys.Count(), 1u);
}

void UseKeys(TVDBResultStorage& storage, int n) {
  TVDBRowKeySet* keys = storage.TakeKeySet();
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(storage.TakeKeySet(), nullptr) << "the key set was handed out twice";
  for (int i = 0; i < n; ++i) keys->Insert(std::to_string(i));
  storage.ReturnKeySet();
}

TEST(ResultStorage, KeepsWhatASuccessfulExecutionUsedAndNoMoreAfterARefusedOne) {
  auto storage = std::make_shared<TVDBResultStorage>();
  EXPECT_EQ(TVDBResultStorage::Current(), nullptr);
  {
    TVDBResultStorage::TExecution e(*storage);
    EXPECT_EQ(TVDBResultStorage::Current(), storage.get());
    UseKeys(*storage, 1000);
    TVDBRowStore rows = storage->TakeRowStore();
    rows.Data.resize(100000);
    storage->ReturnRowStore(std::move(rows), storage->Execution());
    e.Succeeded();
  }
  EXPECT_EQ(TVDBResultStorage::Current(), nullptr);
  const size_t good = storage->KeptBytes();
  EXPECT_GE(good, 100000u);
  {
    // The same again: the kept row store comes back, nothing grows.
    TVDBResultStorage::TExecution e(*storage);
    TVDBRowStore rows = storage->TakeRowStore();
    EXPECT_GE(rows.Data.capacity(), 100000u);
    EXPECT_TRUE(rows.Data.empty());
    storage->ReturnRowStore(std::move(rows), storage->Execution());
    UseKeys(*storage, 1000);
    e.Succeeded();
  }
  EXPECT_EQ(storage->KeptBytes(), good);
  uint64_t refused = 0;
  TVDBRowStore late;
  {
    // A refused execution that grew the key set and holds a large row store when it fails.
    TVDBResultStorage::TExecution e(*storage);
    refused = storage->Execution();
    UseKeys(*storage, 200000);
    late = storage->TakeRowStore();
    late.Data.resize(4 << 20);
  }
  EXPECT_LE(storage->KeptBytes(), good);
  {
    // Its operators give their storage back later, while the next execution frees the failed statement.
    TVDBResultStorage::TExecution e(*storage);
    storage->ReturnRowStore(std::move(late), refused);
    EXPECT_LE(storage->KeptBytes(), good);
    e.Succeeded();
  }
}

} // namespace

namespace {

// Record blocks of dropped TEMP tables: the storage is the thread's keeper while it executes, keeps the
// largest few, hands out the largest first, counts them as kept bytes, and keeps none that a refused
// execution gives back.
TEST(ResultStorage, KeepsTheLargestRecordBlocksAndNoneOfARefusedExecution) {
  auto storage = std::make_shared<TVDBResultStorage>();
  auto block = [](int64_t bytes) { return static_cast<uint8_t*>(MemoryManager().GetMem(bytes)); };
  const int64_t inUse = MemoryManager().GetBytesInUse();
  {
    TVDBResultStorage::TExecution e(*storage);
    EXPECT_EQ(TVDBTemporaryBlockKeeper::Current().lock().get(), storage.get());
    for (int64_t bytes : {3000, 1000, 5000, 2000, 4000}) EXPECT_TRUE(storage->KeepBlock(block(bytes), 1));
    e.Succeeded();
  }
  EXPECT_EQ(TVDBTemporaryBlockKeeper::Current().lock(), nullptr);
  EXPECT_EQ(storage->KeptBlockCount(), 4u);
  EXPECT_EQ(storage->KeptBytes(), 14000u) << "the smallest block was not the one let go";
  uint64_t refused = 0;
  {
    TVDBResultStorage::TExecution e(*storage);
    refused = storage->Execution();
    uint8_t* largest = storage->TakeBlock();
    EXPECT_EQ(MemoryManager().GetMemSize(largest), 5000);
    MemoryManager().ReallocMem(largest, false, 50000);
    EXPECT_TRUE(storage->KeepBlock(largest, refused));
  }
  EXPECT_EQ(storage->KeptBlockCount(), 0u) << "a refused execution that grew kept its blocks";
  {
    TVDBResultStorage::TExecution e(*storage);
    uint8_t* late = block(8000);
    EXPECT_FALSE(storage->KeepBlock(late, refused));
    MemoryManager().TryFreeMem(late);
    EXPECT_TRUE(storage->KeepBlock(block(100), storage->Execution()));
    e.Succeeded();
  }
  EXPECT_EQ(storage->KeptBytes(), 100u);
  storage.reset();
  EXPECT_EQ(MemoryManager().GetBytesInUse(), inUse) << "the storage's blocks outlived it";
}

} // namespace
