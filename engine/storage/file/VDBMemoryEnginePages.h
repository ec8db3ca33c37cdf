// The page stores of the built-in in-memory databases. TVDBMemoryPageManager keeps 4,096-byte pages
// without a page header in blocks of engine memory that the cached pages work on in place; the MEMORY
// engine's tables keep their index pages there, and the temporary store keeps its pages below its memory
// limit there. TVDBTemporaryPageManager keeps pages below a memory limit (a tenth of the free physical
// memory) in such a store and the rest in a delete-on-close spill file, page n at byte n * 4,096.
//
// Page stream image of the memory store (little-endian, no padding):
//   0   i32 capacity            page numbers the used-pages array covers
//   4   i32 highest page        highest page number ever allocated
//   8   i32 grow step
//   12  u16 page size           4,096
//   14  u16 page header size    0
//   16  i32 page count          pages in use
//   20  the used-pages array    i32 bit count, i32 set-bit count, ceil(bits / 8) bytes
//   then capacity * page size   the page blocks in page-number order
//
// Notes on the design:
//  1. A freed page keeps its number's block; the next allocation takes the lowest free number and its old
//     block (the content is not cleared; the B-tree initialises what it uses).
//  2. The page count always equals the number of used-page bits: freeing a page that is not allocated is
//     refused and changes nothing, and a loaded image whose counts disagree is refused.
//  3. A loaded image is untrusted: sizes are checked against what the stream holds before anything is
//     allocated, and a refused image leaves the store as it was.
//  4. These stores live in file/ beside the disk store: they are page stores of the page cache, and the
//     B-trees of data/ run on them without the MEMORY and TEMP engines above.
#pragma once

#include "engine/storage/base/VDBTypes.h"
#include "engine/storage/file/VDBPage.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qzr {

class TVDBFileStream;

inline constexpr uint16_t VDB_MEMORY_PAGE_SIZE = 4096;

class TVDBMemoryPageManager : public TVDBPageManager {
public:
  TVDBMemoryPageManager();
  ~TVDBMemoryPageManager() override;

  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;
  void AllocatePage(TVDBPage* page) override;
  void FreePage(int32_t pageNo) override; // 20046 for a page that is not allocated
  bool ReadPage(TVDBPage* page) override;
  void WritePage(TVDBPage* page) override;

  bool IsAllocated(int32_t pageNo) const;
  int32_t PageCapacity() const { return FPageCapacity; }
  int32_t HighestPage() const { return FHighestPage; }
  int32_t GrowStep() const { return FGrowStep; }
  // The stored block of an allocated page (tests look at it).
  const uint8_t* PageBlock(int32_t pageNo) const;

private:
  void FreeBlocks() noexcept;

  TVDBBitsArray FUsedPages;     // bit n set while page n is allocated
  int32_t FPageCapacity = 0;    // page numbers FUsedPages covers
  int32_t FGrowStep = 50;
  int32_t FHighestPage = 0;
  std::vector<uint8_t*> FPages; // engine memory blocks of the page size, kept when a page is freed
};

class TVDBTemporaryPageManager : public TVDBPageManager {
public:
  // The memory limit is taken from the free physical memory now.
  explicit TVDBTemporaryPageManager(bool memoryOnly);
  ~TVDBTemporaryPageManager() override;

  void AllocatePage(TVDBPage* page) override;
  void FreePage(int32_t pageNo) override; // 20047 for a page that is not allocated
  bool ReadPage(TVDBPage* page) override;
  void WritePage(TVDBPage* page) override;

  int32_t MemoryLimit() const { return FMemoryLimit; }
  int32_t PageSlots() const { return FPageSlots; }
  bool MemoryOnly() const { return FMemoryOnly; }
  bool HasSpillFile() const { return FSpillFile != nullptr; }
  TVDBFileStream* SpillFile() const { return FSpillFile.get(); }
  bool IsAllocated(int32_t pageNo) const;

private:
  bool InMemory(int32_t pageNo) const { return FMemoryOnly || pageNo < FMemoryLimit; }
  void CreateSpillFile();
  void SetUsed(int32_t pageNo);

  TVDBBitsArray FUsedPages;
  int32_t FPageSlots = 0; // highest page number ever allocated + 1
  std::unique_ptr<TVDBFileStream> FSpillFile;
  int32_t FMemoryLimit = 0;
  // Made with the first page kept in memory: a TEMP table without indexes never has one. A page this
  // manager has allocated in memory implies it.
  std::unique_ptr<TVDBMemoryPageManager> FMemoryPages;
  bool FMemoryOnly;
};

} // namespace qzr
