// Internal files: transacted files through the page cache and direct files straight in the database
// file. The layout and the invariants are stated once, in VDBDiskEngineFiles.h.
#include "engine/storage/file/VDBDiskEngineFiles.h"

#include "engine/storage/stream/VDBCompression.h"
#include "engine/storage/file/VDBDiskEnginePages.h"
#include "engine/storage/base/VDBExcept.h"
#include "platform/ByteIO.h"
#include "platform/CheckedInt.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_set>

namespace qzr {

namespace {

// Offsets of the internal-file header within the first page's data.
constexpr size_t IF_HEADER_SIZE = 0;  // u8, always 10
// The sizes stand at odd offsets without alignment: stored size in bytes 1 to 4, uncompressed size
// in 5 to 8, algorithm in 9. They are read and written through the Get and Put calls, not through
// a struct laid over the page.
constexpr size_t IF_STORED_SIZE = 1;  // i32
constexpr size_t IF_UNCOMPRESSED = 5; // i32
constexpr size_t IF_ALGORITHM = 9;    // u8

using TPageRef = TVDBPageRef;

// The internal-file header fields of a first page.
std::span<uint8_t> FileHeader(TVDBPage* page) {
  // Valid for the first page of a chain only; on later pages the content starts directly behind
  // the page header, and these bytes would be content.
  return page->Bytes().subspan(page->HeaderSize(), VDB_INTERNAL_FILE_HEADER_SIZE);
}

// steps goes into the message as the place in the chain where the walk stopped.
[[noreturn]] void RaiseChainBroken(int32_t steps) {
  throw EVDBException::CreateNativeFmt(
      20300, u"Error getting %d-th table file page. Probably database is corrupted and needs repair.", {steps});
}

// Pages of a chain seen so far; a page met twice means a damaged chain.
class TChainGuard {
public:
  void Visit(int32_t pageNo) {
    // Must run before a page's link is followed. With the chain 5, 8, 5 the third call finds 5
    // already present and raises; without it, the walks that run until -1 would never end.
    if (!FSeen.insert(pageNo).second) RaiseChainBroken(static_cast<int32_t>(FSeen.size()));
  }

private:
  std::unordered_set<int32_t> FSeen;
};

// Inflates stored content into plain, refusing content that gives fewer than `size` bytes.
void InflateContent(uint8_t algorithm, const std::vector<uint8_t>& work, int32_t uncompressed, int32_t size,
                           std::vector<uint8_t>& plain) {
  // zlib cannot expand a byte into more than about a thousand, so a damaged uncompressed size sizes
  // nothing beyond what the stored bytes could give.
  int64_t bound = std::min<int64_t>({static_cast<int64_t>(uncompressed), VDB_MAX_DECOMPRESSED_SIZE,
                                     static_cast<int64_t>(work.size()) * 1032 + 1024});
  // For 100 stored bytes the bound is at most 100 * 1032 + 1024 = 104224, however large the
  // claimed size is. The variable goes in as this limit and is compared with size after the call.
  int64_t produced = bound;
  if (!DecompressBuffer(algorithm, work.data(), static_cast<int64_t>(work.size()), produced, plain, bound))
    throw EVDBException::CreateNativeFmt(20189, u"Table file decompression error. Possible table corruption (%s)",
                                         {GetLastCompressionError()});
  // Guards the callers' next step, which takes size bytes out of plain.
  if (produced < size || plain.size() < static_cast<size_t>(size))
    throw EVDBException::CreateNativeFmt(20189, u"Table file decompression error. Possible table corruption (%s)",
                                         {u"content shorter than its size"});
}

// Rounds up, counting the ten header bytes as content of the first page. With 4000 data bytes to a
// page, 3990 bytes need one page and 3991 need two; an empty file still needs one.
int32_t ChainPageCount(int64_t size, int32_t dataSize) {
  // Avoids a division by zero when no page size is set.
  if (dataSize <= 0) return 0;
  int64_t n = (size + VDB_INTERNAL_FILE_HEADER_SIZE + dataSize - 1) / dataSize;
  return CheckedCast<int32_t>(std::max<int64_t>(n, 0));
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Transacted files

TVDBInternalDBTransactedAccessFile::TVDBInternalDBTransactedAccessFile(TVDBPageManager& pageManager,
                                                                       uint16_t pageType)
    : FPageManager(pageManager), FPageType(pageType) {}

int32_t TVDBInternalDBTransactedAccessFile::DataSize() const { return FPageManager.PageDataSize(); }

int32_t TVDBInternalDBTransactedAccessFile::PageCount(int32_t size) const { return ChainPageCount(size, DataSize()); }

void TVDBInternalDBTransactedAccessFile::CheckOpen(const char16_t* operation) const {
  if (FStartPage == -1)
    throw EVDBException::CreateNativeFmt(30389, u"Cannot perform this operation (%s) on closed internal file",
                                         {operation});
}

// Only records the page number and reads nothing, so a wrong start page shows up at the first
// access. With -1 the number already held stays in use.
void TVDBInternalDBTransactedAccessFile::Open(int32_t startPage) {
  if (startPage != -1) FStartPage = startPage;
}

void TVDBInternalDBTransactedAccessFile::CreateFile(int32_t session) {
  if (FStartPage != -1)
    throw EVDBException::CreateNativeFmt(30383, u"Cannot create Internal file. File already exists. StartPageNo=%d",
                                         {FStartPage});
  // An empty file consists of this one page; SetSize extends the chain when content arrives.
  TPageRef page(FPageManager, FPageManager.AddPage(session, FPageType));
  std::span<uint8_t> h = FileHeader(page.Get());
  PutU8(h, IF_HEADER_SIZE, VDB_INTERNAL_FILE_HEADER_SIZE);
  PutI32(h, IF_STORED_SIZE, 0);
  PutU8(h, IF_ALGORITHM, cmpNone);
  // Recorded last, so if adding the page raises, the object still counts as closed and CreateFile
  // can be called again.
  FStartPage = page->PageNo;
}

void TVDBInternalDBTransactedAccessFile::DeleteFile(int32_t session, int32_t startPage) {
  // With -1 the file already open is deleted. If no file is open either, the loop does not run and
  // nothing happens.
  if (startPage != -1) FStartPage = startPage;
  TChainGuard guard;
  int32_t n = FStartPage;
  // Follows the links and not the stored size, so surplus pages kept after a shrink are removed
  // too.
  while (n != -1) {
    guard.Visit(n);
    int32_t next;
    {
      // The link is read before the page is removed, and the reference ends with this block, so
      // this method no longer holds the page when RemovePage gets it.
      TPageRef page(FPageManager, FPageManager.GetPage(session, n, true, FPageType));
      next = page->GetNextPage();
    }
    FPageManager.RemovePage(session, n);
    n = next;
  }
  FStartPage = -1;
}

void TVDBInternalDBTransactedAccessFile::GetSize(int32_t session, bool checkChanges, int32_t& storedSize,
                                                 bool& readFlag, uint8_t& algorithm, int32_t& uncompressedSize) {
  CheckOpen(u"GetSize");
  TPageRef page(FPageManager, FPageManager.GetPage(session, FStartPage, checkChanges, FPageType));
  std::span<uint8_t> h = FileHeader(page.Get());
  storedSize = GetI32(h, IF_STORED_SIZE);
  // Kept only for the message of CopyChain, which does not read the header itself.
  FLastStoredSize = storedSize;
  uncompressedSize = GetI32(h, IF_UNCOMPRESSED);
  algorithm = GetU8(h, IF_ALGORITHM);
  readFlag = page->ReadFlag;
}

int32_t TVDBInternalDBTransactedAccessFile::GetUncompressedSize(int32_t session) {
  int32_t stored = 0, uncompressed = 0;
  bool readFlag = false;
  uint8_t algorithm = 0;
  GetSize(session, true, stored, readFlag, algorithm, uncompressed);
  return uncompressed;
}

// Index 0 is the start page and needs no page access; index 2 reads two pages to follow two links.
// The page returned is not itself fetched or checked here.
int32_t TVDBInternalDBTransactedAccessFile::GetChainPageNo(int32_t session, int32_t index) {
  int32_t n = FStartPage;
  TChainGuard guard;
  for (int32_t i = 0; i < index; ++i) {
    guard.Visit(n);
    TPageRef page(FPageManager, FPageManager.GetPage(session, n, true, FPageType));
    int32_t next = page->GetNextPage();
    if (next == -1) RaiseChainBroken(i);
    n = next;
  }
  return n;
}

void TVDBInternalDBTransactedAccessFile::SetSize(int32_t session, int32_t storedSize, uint8_t algorithm,
                                                 int32_t uncompressedSize) {
  CheckOpen(u"SetSize");
  TPageRef first(FPageManager, FPageManager.GetPage(session, FStartPage, true, FPageType));
  int32_t old = GetI32(FileHeader(first.Get()), IF_STORED_SIZE);
  if (old < 0) old = storedSize;
  // Page counts include the header. Growth from 2 to 4 pages starts at the page with index 1 and
  // takes two more; a smaller or equal count skips the block and unlinks nothing.
  int32_t have = PageCount(old), need = PageCount(storedSize);
  if (need > have) {
    TChainGuard guard;
    // The last page in use, not the end of the chain: surplus pages may follow it. max covers a
    // count of 0, as a file always has its first page.
    int32_t lastNo = GetChainPageNo(session, std::max(have, 1) - 1);
    TPageRef prev(FPageManager, FPageManager.GetPage(session, lastNo, true, FPageType));
    guard.Visit(lastNo);
    for (int32_t i = std::max(have, 1); i < need; ++i) {
      int32_t next = prev->GetNextPage();
      if (next != -1) {
        // A chain that once held more keeps its surplus pages; they are used again before new ones.
        guard.Visit(next);
        prev.Reset(FPageManager.GetPage(session, next, true, FPageType));
        continue;
      }
      TVDBPage* added = FPageManager.AddPage(session, FPageType);
      // The link is stored and the page marked dirty while prev still refers to the old page; the
      // Reset below then moves prev on to the new one.
      prev->SetNextPage(added->PageNo);
      prev->Dirty = true;
      prev.Reset(added);
    }
  }
  // The header is written after the chain has grown. If a page cannot be added, the exception
  // leaves the old sizes in place, and they still match the pages they describe.
  std::span<uint8_t> h = FileHeader(first.Get());
  PutU8(h, IF_HEADER_SIZE, VDB_INTERNAL_FILE_HEADER_SIZE);
  PutI32(h, IF_STORED_SIZE, storedSize);
  PutI32(h, IF_UNCOMPRESSED, uncompressedSize);
  PutU8(h, IF_ALGORITHM, algorithm);
  first->Dirty = true;
}

// Copies the first `wanted` stored bytes of the chain to sink, one page at a time, so that nothing is sized
// ahead of the pages that exist; a chain that ends early raises 30388.
void TVDBInternalDBTransactedAccessFile::CopyChain(int32_t session, bool checkChanges, int64_t wanted,
                                                   const std::function<void(const uint8_t*, size_t)>& sink) {
  int64_t copied = 0;
  int32_t d = DataSize();
  TChainGuard guard;
  int32_t n = FStartPage;
  // Only the first page carries the file header; offset drops to 0 after it. With 4000 data bytes
  // to a page, 5000 wanted bytes come as 3990 and then 1010.
  size_t offset = VDB_INTERNAL_FILE_HEADER_SIZE;
  // Stops once enough bytes are copied, so surplus pages are not fetched. With wanted at zero or
  // below, no page is read and the sink is not called.
  while (wanted > 0 && copied < wanted && n != -1) {
    guard.Visit(n);
    TPageRef page(FPageManager, FPageManager.GetPage(session, n, checkChanges, FPageType));
    int64_t chunk = std::min<int64_t>(static_cast<int64_t>(d) - static_cast<int64_t>(offset), wanted - copied);
    if (chunk > 0) sink(page->Data() + offset, static_cast<size_t>(chunk));
    copied += std::max<int64_t>(chunk, 0);
    n = page->GetNextPage();
    offset = 0;
  }
  // Four specifiers: the bytes wanted, the stored size, the size asked for and the bytes the chain gave.
  if (copied < wanted)
    throw EVDBException::CreateNativeFmt(
        30388, u"Cannot Read %d bytes from internal file. FileSize=%d. ReadSize=%d, Count=%d",
        {wanted, static_cast<int64_t>(FLastStoredSize), wanted, copied});
}

void TVDBInternalDBTransactedAccessFile::ReadFile(int32_t session, void* buffer, bool checkChanges, int32_t size) {
  CheckOpen(u"ReadFile");
  int32_t stored = 0, uncompressed = 0;
  bool readFlag = false;
  uint8_t algorithm = 0;
  GetSize(session, checkChanges, stored, readFlag, algorithm, uncompressed);
  // size may be smaller than the content, which reads its beginning; asking for more than the
  // content holds raises before the buffer is touched.
  if (uncompressed < size)
    throw EVDBException::CreateNativeFmt(30387, u"Cannot Read internal file. FileSize=%d. ReadSize=%d",
                                         {uncompressed, size});
  if (size <= 0) return;
  auto* target = static_cast<uint8_t*>(buffer);
  if (algorithm == cmpNone) {
    // Uncompressed content goes page by page straight into the caller's buffer, and only the pages
    // that hold the first size bytes are read.
    CopyChain(session, checkChanges, size, [&target](const uint8_t* p, size_t n) {
      std::memcpy(target, p, n);
      target += n;
    });
    return;
  }
  // Compressed content is gathered as its pages come, so a damaged stored size allocates nothing ahead.
  std::vector<uint8_t> work, plain;
  // The whole stored content is fetched even if size is small, because decompression starts from
  // the complete packed data.
  CopyChain(session, checkChanges, stored, [&work](const uint8_t* p, size_t n) { work.insert(work.end(), p, p + n); });
  InflateContent(algorithm, work, uncompressed, size, plain);
  std::memcpy(target, plain.data(), static_cast<size_t>(size));
}

void TVDBInternalDBTransactedAccessFile::ReadStored(int32_t session, bool checkChanges, uint8_t& algorithm,
                                                    int32_t& uncompressed, std::vector<uint8_t>& stored) {
  CheckOpen(u"ReadFile");
  int32_t storedSize = 0;
  bool readFlag = false;
  algorithm = 0;
  uncompressed = 0;
  GetSize(session, checkChanges, storedSize, readFlag, algorithm, uncompressed);
  stored.clear();
  // For plain content the number of bytes to fetch is taken from the uncompressed size, the same
  // field ReadFile checks against.
  int64_t fetch = algorithm == cmpNone ? uncompressed : storedSize;
  // No chain holds more bytes than the store's pages; a size beyond them is damage, found before a byte
  // is fetched.
  auto fits = [&](int32_t pages) { return fetch <= static_cast<int64_t>(pages) * DataSize(); };
  // PagesInStoreNow is asked only when the first page count is too small for the size. With 10
  // pages of 4000 data bytes, a size above 40000 fails the first test and must pass the second.
  if (uncompressed < 0 || fetch < 0 || (!fits(FPageManager.PagesInStore()) && !fits(FPageManager.PagesInStoreNow())))
    throw EVDBException::CreateNativeFmt(
        20300, u"Error getting %d-th table file page. Probably database is corrupted and needs repair.", {0});
  // Empty content fetches nothing, even if the header still names a stored size; the caller gets
  // an empty vector.
  if (uncompressed == 0) return;
  CopyChain(session, checkChanges, fetch,
            [&stored](const uint8_t* p, size_t n) { stored.insert(stored.end(), p, p + n); });
}

void TVDBInternalDBTransactedAccessFile::ReadContent(int32_t session, bool checkChanges, std::vector<uint8_t>& content) {
  uint8_t algorithm = 0;
  int32_t uncompressed = 0;
  std::vector<uint8_t> work;
  // Runs before content is cleared, so if reading the pages raises, the caller's vector is
  // unchanged.
  ReadStored(session, checkChanges, algorithm, uncompressed, work);
  content.clear();
  if (uncompressed == 0) return;
  if (algorithm == cmpNone) {
    content = std::move(work);
    return;
  }
  // The uncompressed size is passed as the required size too, so content that comes out shorter
  // raises instead of being returned in part.
  InflateContent(algorithm, work, uncompressed, uncompressed, content);
  content.resize(static_cast<size_t>(uncompressed));
}

bool TVDBInternalDBTransactedAccessFile::ReadKnownContent(int32_t session, bool checkChanges, TKnownContent& known) {
  uint8_t algorithm = 0;
  int32_t uncompressed = 0;
  std::vector<uint8_t> stored;
  try {
    ReadStored(session, checkChanges, algorithm, uncompressed, stored);
    // The stored pages are read on each call; a match of algorithm, size and stored bytes saves
    // the decompression and leaves known as it is. -1 in Uncompressed means that nothing is known,
    // and it never matches.
    if (known.Uncompressed >= 0 && algorithm == known.Algorithm && uncompressed == known.Uncompressed &&
        stored == known.Stored)
      return true;
    // From here until the last assignment the entry counts as unknown, so half-replaced fields
    // cannot match on a later call.
    known.Uncompressed = -1;
    std::vector<uint8_t> content;
    if (uncompressed > 0 && algorithm != cmpNone) {
      InflateContent(algorithm, stored, uncompressed, uncompressed, content);
      content.resize(static_cast<size_t>(uncompressed));
    } else if (algorithm == cmpNone) {
      // For plain content Stored and Content hold the same bytes; a copy is made because stored is
      // moved away below.
      content = stored;
    }
    known.Algorithm = algorithm;
    known.Stored = std::move(stored);
    known.Content = std::move(content);
    // Set last, as this is the field that makes the entry valid again.
    known.Uncompressed = uncompressed;
    return false;
  } catch (...) {
    // After a failure the old content is dropped as well, so a caller cannot go on using it as if
    // it were the current state.
    known.Uncompressed = -1;
    known.Stored.clear();
    known.Content.clear();
    throw;
  }
}

void TVDBInternalDBTransactedAccessFile::WriteFile(int32_t session, const void* buffer, uint8_t mode,
                                                   uint8_t algorithm, int32_t size) {
  CheckOpen(u"WriteFile");
  const auto* stored = static_cast<const uint8_t*>(buffer);
  int64_t storedSize = size < 0 ? 0 : size;
  std::vector<uint8_t> packed;
  if (algorithm != cmpNone) {
    // Compression comes before any page is changed, so when it fails the file keeps its old
    // content. storedSize is then the packed length, while size goes into the header as the
    // uncompressed length.
    if (!CompressBuffer(algorithm, mode, buffer, size, storedSize, packed))
      throw EVDBException::CreateNative(20187, u"Table file compression error");
    stored = packed.data();
  }
  int32_t s = CheckedCast<int32_t>(storedSize);
  // Must come before the copy: it makes the chain long enough for s bytes, and the loop below only
  // follows links and adds no pages.
  SetSize(session, s, algorithm, size);
  int32_t d = DataSize();
  TChainGuard guard;
  int32_t n = FStartPage;
  size_t offset = VDB_INTERNAL_FILE_HEADER_SIZE;
  int64_t written = 0;
  // Counts the pages that s bytes need and leaves surplus pages behind them untouched. For 9000
  // bytes with 4000 data bytes to a page, the chunks are 3990, 4000 and 1010.
  for (int32_t i = 0; i < PageCount(s) && n != -1; ++i) {
    guard.Visit(n);
    TPageRef page(FPageManager, FPageManager.GetPage(session, n, true, FPageType));
    int64_t chunk = std::min<int64_t>(static_cast<int64_t>(d) - static_cast<int64_t>(offset), s - written);
    if (chunk > 0) std::memcpy(page->Data() + offset, stored + written, static_cast<size_t>(chunk));
    written += std::max<int64_t>(chunk, 0);
    // Marks the change in the cached page; this method itself writes nothing to the database file.
    page->Dirty = true;
    n = page->GetNextPage();
    offset = 0;
  }
}

void TVDBInternalDBTransactedAccessFile::Reset(int32_t session) {
  if (FStartPage == -1) throw EVDBException::CreateNative(20301, u"Invalid page number");
  bool suspended = FPageManager.PageChecksSuspended();
  // The start page may be damaged, and with page checks active GetPage could refuse the very page
  // that is to be rebuilt.
  FPageManager.SetPageChecksSuspended(true);
  TVDBPage* raw;
  try {
    raw = FPageManager.GetPage(session, FStartPage, true, FPageType);
  } catch (...) {
    // Restores the earlier setting instead of plain false, because the caller may have suspended
    // the checks for a longer stretch. It has to happen on both ways out.
    FPageManager.SetPageChecksSuspended(suspended);
    throw;
  }
  FPageManager.SetPageChecksSuspended(suspended);
  TPageRef page(FPageManager, raw);
  // The fresh header drops the old link to the next page, so the file shrinks to its first page;
  // the pages behind it are not removed here. The type is set afterwards so that the
  // initialisation cannot overwrite it.
  page->InitHeader();
  page->SetPageType(FPageType);
  std::span<uint8_t> h = FileHeader(page.Get());
  PutU8(h, IF_HEADER_SIZE, VDB_INTERNAL_FILE_HEADER_SIZE);
  PutI32(h, IF_STORED_SIZE, 0);
  // An empty file claims no content, so a read before the rewrite finds nothing instead of a chain
  // that is gone.
  PutI32(h, IF_UNCOMPRESSED, 0);
  PutU8(h, IF_ALGORITHM, cmpNone);
}

// ---------------------------------------------------------------------------------------------------
// Direct files

TVDBInternalDBDirectAccessFile::TVDBInternalDBDirectAccessFile(TVDBDiskPageManager& pageManager, uint16_t pageType)
    : FPageManager(pageManager), FPageType(pageType) {}

int32_t TVDBInternalDBDirectAccessFile::DataSize() const { return FPageManager.PageDataSize(); }

void TVDBInternalDBDirectAccessFile::CheckOpen(const char16_t* operation) const {
  if (FStartPage == -1)
    throw EVDBException::CreateNativeFmt(20156, u"Cannot perform this operation (%s) on closed internal file",
                                         {operation});
}

// The size is fixed here: all pages are added now, because DirectWriteBuffer refuses to write
// behind the stored size. FPageNumbers is not filled, so Open has to run before the calls that use
// SeekTo.
void TVDBInternalDBDirectAccessFile::CreateFile(int32_t size) {
  if (FStartPage != -1)
    throw EVDBException::CreateNativeFmt(20157, u"Cannot create Internal file. File already exists. StartPageNo=%d",
                                         {FStartPage});
  TPageRef prev(FPageManager, FPageManager.AddPage(VDB_INTERNAL_SESSION, FPageType));
  // Set on each page of the chain, as later calls read and write parts of these pages in place.
  prev->EncryptOnWrite = false;
  std::span<uint8_t> h = FileHeader(prev.Get());
  PutU8(h, IF_HEADER_SIZE, VDB_INTERNAL_FILE_HEADER_SIZE);
  PutI32(h, IF_STORED_SIZE, size);
  FStartPage = prev->PageNo;
  int32_t count = ChainPageCount(size, DataSize());
  for (int32_t i = 1; i < count; ++i) {
    TVDBPage* added = FPageManager.AddPage(VDB_INTERNAL_SESSION, FPageType);
    added->EncryptOnWrite = false;
    // The old page gets its link while prev still refers to it, before the Reset moves prev to the
    // new page.
    prev->SetNextPage(added->PageNo);
    prev->Dirty = true;
    prev.Reset(added);
  }
  FSize = size;
}

int32_t TVDBInternalDBDirectAccessFile::ReadChainHeader(int32_t pageNo) {
  uint8_t header[VDB_PAGE_HEADER_SIZE] = {};
  // Byte 0 of the page is left out, the byte that LockFile locks, and stays zero in the array.
  // Reading to header + 1 keeps the PH_ offsets valid.
  FPageManager.ReadPagePart(header + 1, pageNo, VDB_PAGE_HEADER_SIZE - 1, 1);
  std::span<const uint8_t> b(header, sizeof header);
  uint16_t type = GetU16(b, PH_TYPE);
  // Catches a link that leads into a page of another kind before its content is used or the page
  // is removed.
  if (type != FPageType)
    throw EVDBException::CreateNativeFmt(20155, u"Invalid PageType found: %d but expecting: %d",
                                         {static_cast<int>(type), static_cast<int>(FPageType)});
  return GetI32(b, PH_NEXT_PAGE);
}

void TVDBInternalDBDirectAccessFile::Open(int32_t startPage) {
  if (startPage != -1) FStartPage = startPage;
  FSize = FOpenedSize = GetSize();
  // The same rounding as ChainPageCount: with 4000 data bytes to a page, size 3990 gives 3999 /
  // 4000 + 1 = 1 and size 3991 gives 2. The 64-bit sum keeps sizes near the int32_t limit from
  // overflowing.
  int64_t count = (static_cast<int64_t>(FSize) - 1 + VDB_INTERNAL_FILE_HEADER_SIZE) / DataSize() + 1;
  // A chain cannot hold more pages than the file does (its real size, not the header's claim).
  if (count > std::max<int32_t>(FPageManager.PagesInStore(), 1) &&
      count > std::max<int32_t>(FPageManager.PagesInStoreNow(), 1))
    RaiseChainBroken(0);
  // The chain is walked once and its page numbers are kept, so that SeekTo finds a page by index
  // without following links.
  FPageNumbers.clear();
  TChainGuard guard;
  int32_t n = FStartPage;
  for (int64_t i = 0; i < std::max<int64_t>(count, 1); ++i) {
    if (n == -1) RaiseChainBroken(static_cast<int32_t>(i));
    guard.Visit(n);
    int32_t next = ReadChainHeader(n);
    FPageNumbers.push_back(n);
    if (i == 0 && next == -1) {
      // A file of one page can be addressed up to the end of that page, beyond its stored size:
      // with 4000 data bytes FSize becomes 3990. FOpenedSize keeps the stored size, and
      // DirectWriteBuffer still checks against the stored one.
      FSize = DataSize() - VDB_INTERNAL_FILE_HEADER_SIZE;
      return;
    }
    n = next;
  }
}

void TVDBInternalDBDirectAccessFile::DeleteFile(int32_t startPage) {
  if (startPage != -1) FStartPage = startPage;
  TChainGuard guard;
  int32_t n = FStartPage;
  while (n != -1) {
    guard.Visit(n);
    // The link must be read before RemovePage, after which the page no longer belongs to this
    // chain.
    int32_t next = ReadChainHeader(n);
    FPageManager.RemovePage(VDB_INTERNAL_SESSION, n);
    n = next;
  }
  FStartPage = -1;
  FPageNumbers.clear();
}

int32_t TVDBInternalDBDirectAccessFile::GetSize() {
  CheckOpen(u"GetSize");
  uint8_t h[VDB_INTERNAL_FILE_HEADER_SIZE] = {};
  // Reads the header through the page manager on each call and does not answer from FSize, which
  // can differ for a file of one page.
  FPageManager.ReadPagePart(h, FStartPage, VDB_INTERNAL_FILE_HEADER_SIZE, VDB_PAGE_HEADER_SIZE);
  return GetI32(std::span<const uint8_t>(h, sizeof h), IF_STORED_SIZE);
}

void TVDBInternalDBDirectAccessFile::SeekTo(int32_t position, int32_t& pageNo, int32_t& offset) const {
  // The file header shifts content by ten bytes. With 4000 data bytes to a page, position 3995
  // gives 4005, which is page index 1 and byte 5 behind that page's header.
  int64_t rel = static_cast<int64_t>(position) + VDB_INTERNAL_FILE_HEADER_SIZE;
  int64_t index = position < 0 ? -1 : rel / DataSize();
  // A position equal to FSize is allowed if a page of the chain covers it. The index test also
  // refuses calls made before Open has filled FPageNumbers.
  if (position < 0 || position > FSize || index >= static_cast<int64_t>(FPageNumbers.size()))
    throw EVDBException::CreateNativeFmt(20159, u"Seek position bigger then file size. FileSize=%d. Position=%d",
                                         {FSize, position});
  pageNo = FPageNumbers[static_cast<size_t>(index)];
  offset = static_cast<int32_t>(rel % DataSize()) + VDB_PAGE_HEADER_SIZE;
}

void TVDBInternalDBDirectAccessFile::DirectReadBuffer(void* buffer, int32_t count, int32_t position) {
  CheckOpen(u"DirectReadBuffer");
  if (count <= 0) return;
  int32_t pageNo, offset;
  SeekTo(position, pageNo, offset);
  auto* target = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    // Reading the header first checks the page type, so bytes of a foreign page are not handed to
    // the caller.
    int32_t next = ReadChainHeader(pageNo);
    // A part ends at the page border; the rest continues on the next page, directly behind its
    // page header.
    int32_t chunk = std::min<int32_t>(FPageManager.PageSize() - offset, count - done);
    FPageManager.ReadPagePart(target + done, pageNo, static_cast<uint16_t>(chunk), static_cast<uint16_t>(offset));
    done += chunk;
    if (next == -1) break;
    pageNo = next;
    offset = VDB_PAGE_HEADER_SIZE;
  }
}

void TVDBInternalDBDirectAccessFile::DirectWriteBuffer(const void* buffer, int32_t count, int32_t position) {
  CheckOpen(u"DirectWriteBuffer");
  int32_t stored = GetSize();
  // The limit is the stored size read from the file just now, so a write never makes the file
  // longer. With 100 bytes stored, 10 bytes at position 90 pass and 11 raise. The 64-bit sum
  // cannot overflow.
  if (static_cast<int64_t>(position) + count > stored)
    throw EVDBException::CreateNativeFmt(20158, u"Cannot write after end of file. FileSize=%d. Position=%d, Count=%d",
                                         {stored, position, count});
  if (count <= 0) return;
  int32_t pageNo, offset;
  SeekTo(position, pageNo, offset);
  const auto* source = static_cast<const uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    int32_t next = ReadChainHeader(pageNo);
    int32_t chunk = std::min<int32_t>(FPageManager.PageSize() - offset, count - done);
    // Goes through WritePagePart and not through a page reference, so there is no dirty page left
    // to write later.
    FPageManager.WritePagePart(source + done, pageNo, static_cast<uint16_t>(chunk), static_cast<uint16_t>(offset));
    done += chunk;
    if (next == -1) break;
    pageNo = next;
    offset = VDB_PAGE_HEADER_SIZE;
  }
}

bool TVDBInternalDBDirectAccessFile::LockFile() {
  CheckOpen(u"LockFile");
  // Byte 0 of the start page stands for the whole file. It cannot meet a lock of LockByte, because
  // SeekTo gives offsets behind the page header only.
  return FPageManager.LockPageByte(FStartPage, 0);
}

bool TVDBInternalDBDirectAccessFile::UnlockFile() {
  CheckOpen(u"UnlockFile");
  return FPageManager.UnlockPageByte(FStartPage, 0);
}

bool TVDBInternalDBDirectAccessFile::LockByte(int32_t position) {
  CheckOpen(u"LockByte");
  int32_t pageNo, offset;
  // The lock lies on the byte that holds this content position, so SeekTo's limits apply and a
  // position outside the file raises instead of answering false.
  SeekTo(position, pageNo, offset);
  return FPageManager.LockPageByte(pageNo, static_cast<uint16_t>(offset));
}

bool TVDBInternalDBDirectAccessFile::UnlockByte(int32_t position) {
  CheckOpen(u"UnlockByte");
  int32_t pageNo, offset;
  SeekTo(position, pageNo, offset);
  return FPageManager.UnlockPageByte(pageNo, static_cast<uint16_t>(offset));
}

bool TVDBInternalDBDirectAccessFile::IsByteLocked(int32_t position) {
  CheckOpen(u"IsByteLocked");
  int32_t pageNo, offset;
  SeekTo(position, pageNo, offset);
  return FPageManager.IsPageByteLocked(pageNo, static_cast<uint16_t>(offset));
}

// Cuts a content region into one part per page, leaving out the page headers between them, and
// hands each part to the callback. The first callback that answers true ends the walk.
bool TVDBInternalDBDirectAccessFile::AnyRegionPart(
    int32_t position, int32_t count, const std::function<bool(int32_t, uint16_t, uint16_t)>& part) const {
  if (count <= 0) return false;
  int32_t firstPage, firstOffset, lastPage, lastOffset;
  SeekTo(position, firstPage, firstOffset);
  // The last byte is position + count - 1. Both ends are resolved before the first callback, so a
  // region that leaves the file raises with nothing locked.
  SeekTo(CheckedSub(CheckedAdd(position, count), 1), lastPage, lastOffset);
  if (firstPage == lastPage)
    return part(firstPage, static_cast<uint16_t>(firstOffset), static_cast<uint16_t>(count));
  size_t first = static_cast<size_t>((static_cast<int64_t>(position) + VDB_INTERNAL_FILE_HEADER_SIZE) / DataSize());
  size_t last = static_cast<size_t>((static_cast<int64_t>(position) + count - 1 + VDB_INTERNAL_FILE_HEADER_SIZE) / DataSize());
  // With 4000 data bytes to a page, position 3985 and count 10, the region covers bytes 3995 to
  // 4004 with the file header counted in: five bytes at the end of the first page and five at the
  // start of the second.
  for (size_t i = first; i <= last; ++i) {
    int32_t from = i == first ? firstOffset : VDB_PAGE_HEADER_SIZE;
    int32_t to = i == last ? lastOffset + 1 : FPageManager.PageSize();
    if (part(FPageNumbers[i], static_cast<uint16_t>(from), static_cast<uint16_t>(to - from))) return true;
  }
  return false;
}

bool TVDBInternalDBDirectAccessFile::IsRegionLocked(int32_t position, int32_t count) {
  CheckOpen(u"IsRegionLocked");
  // A true from one page is enough for the answer, so the remaining pages are not asked.
  return AnyRegionPart(position, count, [this](int32_t pageNo, uint16_t offset, uint16_t n) {
    return FPageManager.IsPageRegionLocked(pageNo, offset, n);
  });
}

bool TVDBInternalDBDirectAccessFile::EveryRegionPart(int32_t position, int32_t count, TPageRegionLock lock) {
  // Every part is tried, as a lock of each byte would be; the answer tells whether all went through.
  bool all = true;
  AnyRegionPart(position, count, [this, lock, &all](int32_t pageNo, uint16_t offset, uint16_t n) {
    // The lock call stands left of &&, so it is made even after an earlier part has failed; the
    // other order would skip it. Parts that went through are not undone when another fails.
    all = (FPageManager.*lock)(pageNo, offset, n) && all;
    // Answering false keeps AnyRegionPart going to the last page; its own result is not used.
    return false;
  });
  return all;
}

bool TVDBInternalDBDirectAccessFile::LockRegion(int32_t position, int32_t count) {
  CheckOpen(u"LockRegion");
  // A false answer can leave some pages of the region locked, so the caller has to unlock the
  // region before it tries again. A count of zero or less locks nothing and answers true.
  return EveryRegionPart(position, count, &TVDBDiskPageManager::LockPageRegion);
}

bool TVDBInternalDBDirectAccessFile::UnlockRegion(int32_t position, int32_t count) {
  CheckOpen(u"UnlockRegion");
  return EveryRegionPart(position, count, &TVDBDiskPageManager::UnlockPageRegion);
}

} // namespace qzr
