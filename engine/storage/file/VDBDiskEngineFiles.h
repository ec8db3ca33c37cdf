// Internal files of a database: small byte streams kept in chains of pages of one page type, linked by
// the next-page field of the page header, the first page starting with a 10-byte internal-file header.
// The system directory, the table list, and each table's metadata and most-updated files are transacted
// files (read and written whole through the page cache, inside the caller's session, optionally zlib
// compressed); the active-sessions list and the table locks files are direct files (read and written at
// byte positions straight in the database file, never enciphered, their bytes usable as byte locks).
//
// Notes on the design
// -------------------
// Internal-file header, at data offset 0 of the first page: u8 header size (10), i32 stored size, i32
// uncompressed size, u8 compression algorithm. Content byte p lies in chain page (p + 10) div D at data
// offset (p + 10) mod D, D being the page data size.
//
// Invariants:
//   1. A chain may be longer than its stored size needs; readers use only the pages the size needs.
//   2. Every walk along a chain is bounded: it stops at the bytes it wants, at the end of the chain, or
//      with an error at a page it has already visited, so a damaged chain never loops or reads without
//      end, and no buffer is sized from a stored number before the bytes are there.
//   3. A transacted file changes only pages of its caller's session; apply writes them, cancel undoes
//      them. A direct file's writes reach the database file at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace qzr {

class TVDBDiskPageManager;
class TVDBPage;
class TVDBPageManager;

inline constexpr int32_t VDB_INTERNAL_FILE_HEADER_SIZE = 10;

class TVDBInternalDBTransactedAccessFile {
public:
  TVDBInternalDBTransactedAccessFile(TVDBPageManager& pageManager, uint16_t pageType);
  TVDBInternalDBTransactedAccessFile(const TVDBInternalDBTransactedAccessFile&) = delete;
  TVDBInternalDBTransactedAccessFile& operator=(const TVDBInternalDBTransactedAccessFile&) = delete;

  void Open(int32_t startPage); // -1 keeps the start page
  void CreateFile(int32_t session);
  void DeleteFile(int32_t session, int32_t startPage = -1);
  void GetSize(int32_t session, bool checkChanges, int32_t& storedSize, bool& readFlag, uint8_t& algorithm,
               int32_t& uncompressedSize);
  int32_t GetUncompressedSize(int32_t session);
  void SetSize(int32_t session, int32_t storedSize, uint8_t algorithm, int32_t uncompressedSize);
  // The first size bytes of the content, decompressed; size must not exceed the uncompressed size.
  void ReadFile(int32_t session, void* buffer, bool checkChanges, int32_t size);
  // The whole content, decompressed, gathered page by page. A size beyond what the store's pages can hold
  // raises 20300 before anything is read; a chain that ends early 30388.
  void ReadContent(int32_t session, bool checkChanges, std::vector<uint8_t>& content);
  // A content as a reader keeps it between reads: the stored bytes and what they hold.
  struct TKnownContent {
    uint8_t Algorithm = 0;
    int32_t Uncompressed = -1; // -1: nothing known
    std::vector<uint8_t> Stored;
    std::vector<uint8_t> Content;
  };
  // ReadContent into known.Content. When the stored bytes are those known holds already, known stays as it
  // is and the answer is true: the same stored bytes always hold the same content, whoever wrote them, so
  // nothing is decompressed again. Otherwise known is filled anew and the answer is false; on a failure it
  // holds nothing.
  bool ReadKnownContent(int32_t session, bool checkChanges, TKnownContent& known);
  void WriteFile(int32_t session, const void* buffer, uint8_t mode, uint8_t algorithm, int32_t size);
  void Reset(int32_t session);
  int32_t PageCount(int32_t size) const;
  int32_t GetChainPageNo(int32_t session, int32_t index);

  int32_t StartPage() const { return FStartPage; }
  uint16_t PageType() const { return FPageType; }

private:
  void CheckOpen(const char16_t* operation) const;
  int32_t DataSize() const;
  void CopyChain(int32_t session, bool checkChanges, int64_t wanted,
                 const std::function<void(const uint8_t*, size_t)>& sink);
  // The stored bytes of the whole content (its bytes themselves when it is not compressed), with the
  // algorithm and the uncompressed size; the checks of ReadContent.
  void ReadStored(int32_t session, bool checkChanges, uint8_t& algorithm, int32_t& uncompressed,
                  std::vector<uint8_t>& stored);

  TVDBPageManager& FPageManager; // not owned
  int32_t FStartPage = -1;       // -1 while no file is open
  uint16_t FPageType;            // the type of every page of the chain
  int32_t FLastStoredSize = 0;   // stored size seen by the last GetSize, for messages
};

class TVDBInternalDBDirectAccessFile {
public:
  TVDBInternalDBDirectAccessFile(TVDBDiskPageManager& pageManager, uint16_t pageType);
  TVDBInternalDBDirectAccessFile(const TVDBInternalDBDirectAccessFile&) = delete;
  TVDBInternalDBDirectAccessFile& operator=(const TVDBInternalDBDirectAccessFile&) = delete;

  void CreateFile(int32_t size); // pages of session -2, written when the owner applies that session
  void Open(int32_t startPage);  // -1 keeps the start page; loads the chain's page numbers
  void DeleteFile(int32_t startPage = -1);
  int32_t GetSize();             // the stored size, read from the file
  void DirectReadBuffer(void* buffer, int32_t count, int32_t position);
  void DirectWriteBuffer(const void* buffer, int32_t count, int32_t position);
  bool LockFile();
  bool UnlockFile();
  bool LockByte(int32_t position);
  bool UnlockByte(int32_t position);
  bool IsByteLocked(int32_t position);
  bool IsRegionLocked(int32_t position, int32_t count);
  // Every byte of [position, position + count) with one lock per page the region touches, so that locking
  // many bytes costs per page, not per byte. Released again only as a whole, by UnlockRegion.
  bool LockRegion(int32_t position, int32_t count);   // True when every page's part was locked
  bool UnlockRegion(int32_t position, int32_t count); // True when every page's part was released

  int32_t StartPage() const { return FStartPage; }
  int32_t AddressableSize() const { return FSize; }
  int32_t OpenedSize() const { return FOpenedSize; } // the stored size as Open read it
  const std::vector<int32_t>& PageNumbers() const { return FPageNumbers; }

private:
  void CheckOpen(const char16_t* operation) const;
  int32_t DataSize() const;
  // Page number and in-page offset of content position p (20159 beyond the addressable size).
  void SeekTo(int32_t position, int32_t& pageNo, int32_t& offset) const;
  // Reads the header of a chain page straight from the file (without its first byte, which may carry
  // a lock), checks its type and answers its next page.
  int32_t ReadChainHeader(int32_t pageNo);
  // Calls part(page, offset, count) for the piece of [position, position + count) on each page in turn,
  // stopping at the first that answers True; answers whether one did.
  bool AnyRegionPart(int32_t position, int32_t count,
                     const std::function<bool(int32_t pageNo, uint16_t offset, uint16_t count)>& part) const;
  using TPageRegionLock = bool (TVDBDiskPageManager::*)(int32_t pageNo, uint16_t offset, uint16_t count);
  // Applies lock (a lock or an unlock of the page manager) to every part; True when each succeeded.
  bool EveryRegionPart(int32_t position, int32_t count, TPageRegionLock lock);

  TVDBDiskPageManager& FPageManager; // not owned
  int32_t FStartPage = -1;           // -1 while closed
  uint16_t FPageType;
  int32_t FSize = 0;                 // addressable size
  int32_t FOpenedSize = 0;           // stored size read by Open
  std::vector<int32_t> FPageNumbers; // the chain's page numbers by index, filled by Open
};

} // namespace qzr
