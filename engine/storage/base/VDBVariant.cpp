// The engine value: storage, typed access, type changes, platform variants, arithmetic and the stream
// form. Conversions and comparisons are those of VDBVariantConvert.
#include "engine/storage/base/VDBVariant.h"

#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/base/VDBMemory.h"
#include "engine/storage/base/VDBStreamChecked.h"
#include "engine/storage/base/VDBVariantConvert.h"
#include "platform/CheckedInt.h"
#include "platform/CodePages.h"
#include "platform/FormatSettings.h"
#include "platform/HeapRoom.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

namespace qzr {

namespace {

// The size of a value of a fixed-size type; 0 for texts, BLOBs and bytes, whose size varies.
int32_t FixedSizeOf(uint8_t type) {
  // The test relies on the numeric order of the enum: a type numbered between bftShortInt and
  // bftTimeStamp gets its size from DataTypeSize. LOGICAL and CURRENCY lie outside that range and
  // are sized by hand.
  if (type >= bftShortInt && type <= bftTimeStamp) return DataTypeSize(TVDBBaseFieldType(type), 0);
  if (type == bftLogical) return 2;
  if (type == bftCurrency) return 8;
  return 0;
}

// Also a test by enum order. Dates and times are not integers here, although Widen reads them,
// because their arithmetic has its own cases in Combine and Divide.
bool IsIntegerType(uint8_t t) { return t >= bftShortInt && t <= bftCardinal; }

[[noreturn]] void RaiseValueIsNull() { throw EVDBException::CreateNative(30016, u"Value is Null"); }

[[noreturn]] void RaiseDivision(const char16_t* message) {
  throw EVDBException::CreateNativeFmt(30128, u"Division error: %s", {message});
}

// Signed types are sign-extended and unsigned ones zero-extended: the byte FF gives -1 as
// bftShortInt and 255 as bftByte. The bytes are copied out with memcpy because a block need not be
// aligned for its type. Other types give 0.
int64_t Widen(const uint8_t* p, uint8_t type) {
  switch (type) {
  case bftShortInt: return int8_t(p[0]);
  case bftSmallInt: { int16_t v; std::memcpy(&v, p, 2); return v; }
  case bftInteger:
  case bftDate:
  case bftTime: { int32_t v; std::memcpy(&v, p, 4); return v; }
  case bftLargeInt: { int64_t v; std::memcpy(&v, p, 8); return v; }
  case bftByte: return p[0];
  case bftWord: { uint16_t v; std::memcpy(&v, p, 2); return v; }
  case bftCardinal: { uint32_t v; std::memcpy(&v, p, 4); return v; }
  }
  return 0;
}

} // namespace

TVDBVariant::TVDBVariant(uint8_t dataType) : FDataType(dataType) {}

// Inline and borrowed bytes are left alone. FreeBlock is not used here because its FreeAndNillMem
// can report a lost guard, and an exception leaving a destructor would end the program.
TVDBVariant::~TVDBVariant() {
  if (OwnsManagerBlock()) MemoryManager().TryFreeMem(FData);
}

// Drops the data only: FSize, FNull and FBorrowed keep their old values, so each caller has to set
// them afterwards.
void TVDBVariant::FreeBlock() {
  if (OwnsManagerBlock()) {
    void* block = FData;
    // The field is emptied before the block is freed, so an error reported by the free cannot
    // leave the value pointing at freed memory.
    FData = nullptr;
    MemoryManager().FreeAndNillMem(block);
  }
  FData = nullptr;
}

// Makes the value the owner of a copy of the bytes. The type and the null mark are left to the
// callers, Assign and SetData.
void TVDBVariant::StoreCopy(const void* bytes, int32_t size) {
  const bool small = size > 0 && size <= InlineCapacity;
  // The inline room is reused for anything that fits in it, a manager block only for exactly the
  // same size: a 40-byte block takes another 40 bytes in place, while 41 bytes need a new one.
  // Borrowed memory is never written to.
  if (FData && !FBorrowed && (FData == FInline ? small : FSize == size)) {
    std::memmove(FData, bytes, size_t(size)); // the bytes may be this value's own, or borrowed from it
    FSize = size;
    return;
  }
  // Allocating before any field changes means that a failed GetMem leaves the old value intact.
  uint8_t* fresh = small ? FInline : static_cast<uint8_t*>(MemoryManager().GetMem(size));
  std::memmove(fresh, bytes, size_t(size));
  // The old block goes last: the bytes may have been borrowed from it, and a guard it lost is reported only
  // once the value holds its new data.
  void* old = OwnsManagerBlock() ? FData : nullptr;
  FData = fresh;
  FSize = size;
  FBorrowed = false;
  if (old) MemoryManager().FreeAndNillMem(old);
}

// Leaves a null value of the given type. The mark 255 is also what SaveToStream writes for a null
// that has no mark of its own.
void TVDBVariant::Clear(uint8_t dataType) {
  FreeBlock();
  FSize = 0;
  FBorrowed = false;
  FNull = 255;
  FDataType = dataType;
}

// Ownership of a MemoryManager() block passes to the value, which later frees it. The block must
// not be the one the value already holds, since that one is freed first.
void TVDBVariant::TakeBlock(void* block, int32_t size, uint8_t dataType) {
  FreeBlock();
  FData = static_cast<uint8_t*>(block);
  FSize = size;
  FDataType = dataType;
  FBorrowed = false;
  FNull = 0;
}

void TVDBVariant::CheckNotNull() const {
  if (IsNull()) RaiseValueIsNull();
}

// Without copy the value only borrows the source's bytes, so the source has to keep its block
// unchanged for as long as this value is read.
void TVDBVariant::Assign(const TVDBVariant& source, bool copy) {
  // The borrowing path clears this value before it reads the source, so a self-assignment would
  // lose the data.
  if (&source == this) return;
  // A value refilled row after row with a copy keeps its own block where it fits (see notes 3 and 6).
  if (copy && !source.IsNull()) {
    StoreCopy(source.FData, source.FSize);
    FDataType = source.FDataType;
    FNull = source.FNull;
    return;
  }
  Clear(0);
  FDataType = source.FDataType;
  FSize = source.FSize;
  FNull = source.FNull;
  // A null source passes on its type and null mark but no data pointer.
  if (source.IsNull()) return;
  FData = source.FData;
  FBorrowed = true;
}

// Without copy the buffer stays the caller's and must outlive its use here. The const is cast away
// only to fit the field: FBorrowed keeps StoreCopy and SetValue from writing through it.
void TVDBVariant::SetData(const void* buffer, int32_t size, bool copy, uint8_t dataType) {
  if (!copy) {
    Clear(0);
    FData = static_cast<uint8_t*>(const_cast<void*>(buffer));
    FBorrowed = true;
  } else {
    StoreCopy(buffer, size);
  }
  FDataType = dataType;
  FSize = size;
  FNull = 0;
}

// Gives the caller room to fill in directly. The value counts as not null at once, so all size
// bytes must be written before it is read. Earlier content is not carried over.
uint8_t* TVDBVariant::ReserveData(int32_t size, uint8_t dataType) {
  if (size <= InlineCapacity) {
    FreeBlock();
    FData = FInline;
    FSize = size;
    FDataType = dataType;
    FBorrowed = false;
    FNull = 0;
  } else {
    TakeBlock(MemoryManager().GetMem(size), size, dataType);
  }
  return FData;
}

bool TVDBVariant::GetData(void* buffer, int32_t maxSize) const {
  if (IsNull()) return false;
  // A text of one byte is only its terminator and is reported as no data, like a null.
  if (IsStringType(FDataType) && FSize <= 1) return false;
  // A maxSize of -1 means that the caller vouches for the room; otherwise a buffer that is too
  // small raises an error instead of receiving a cut value.
  if (maxSize != -1 && maxSize < FSize) throw EVDBException::CreateNative(20056, u"Buffer size exceeded");
  std::memcpy(buffer, FData, size_t(FSize));
  return true;
}

// ---- Generic typed access ------------------------------------------------------------------------------

void TVDBVariant::SetValue(const void* address, uint8_t valueType) {
  // For string types address points to a pointer to NUL-terminated text, for the others to the
  // value itself. A value that already has a type keeps it and the input is converted; only an
  // untyped value takes over valueType.
  const int32_t fixed = FixedSizeOf(valueType);
  // The usual case of refilling a number: same type, own storage and exact size, so the bytes are
  // overwritten without freeing or allocating.
  if (valueType == FDataType && FData && !FBorrowed && fixed != 0 && FSize == fixed) {
    std::memcpy(FData, address, size_t(fixed));
    FNull = 0;
    return;
  }
  // The type survives but the old data goes before the new is read. The source must therefore not
  // lie in this value's own block, and a conversion that fails below leaves a null value.
  if (FData) Clear(FDataType);
  FBorrowed = false;
  if (FDataType == 0) FDataType = valueType;
  if (IsStringType(valueType)) {
    const void* text = *static_cast<const void* const*>(address);
    bool empty = !text || (IsWideStringType(valueType) ? *static_cast<const char16_t*>(text) == 0
                                                       : *static_cast<const char*>(text) == 0);
    // An empty or missing text is stored as null with the type kept: setting "" on an untyped
    // value gives a null bftString.
    if (empty) return;
  }
  void* block = nullptr;
  int32_t size = 0;
  if (valueType == FDataType) {
    // A number or a short text is kept in the value itself (note 6); the rest as CopyTypedValue makes it.
    const void* from = address;
    size_t bytes = size_t(fixed);
    if (IsStringType(valueType)) {
      from = *static_cast<const void* const*>(address);
      // The size includes the terminator: "abc" takes 4 bytes as bftString and (3 + 1) * 2 = 8 as
      // bftWideString.
      bytes = IsWideStringType(valueType)
                  ? (std::char_traits<char16_t>::length(static_cast<const char16_t*>(from)) + 1) * 2
                  : std::strlen(static_cast<const char*>(from)) + 1;
    }
    // A size of 0 here means a type without a fixed size that is not a text, such as a BLOB;
    // CopyTypedValue has to measure and copy it.
    if (bytes != 0 && bytes <= size_t(InlineCapacity)) {
      std::memcpy(FInline, from, bytes);
      FData = FInline;
      FSize = int32_t(bytes);
      FNull = 0;
      return;
    }
    CopyTypedValue(TVDBBaseFieldType(valueType), address, block, size);
  } else {
    const void* source = IsStringType(valueType) ? *static_cast<const void* const*>(address) : address;
    // The source size is not known here and is passed as -1. Release hands the converted block
    // over, so that the value and not the temporary frees it.
    block = ConvertValue(source, -1, valueType, size, FDataType).Release();
  }
  FData = static_cast<uint8_t*>(block);
  FSize = size;
  FNull = 0;
}

void TVDBVariant::GetValue(void* address, uint8_t resultType) const {
  // What address must point to depends on resultType: a plain buffer for fixed-size types, a
  // UnicodeString for wide texts and an AnsiString for narrow texts and BLOBs.
  if (!IsStringType(resultType) && resultType != bftBlob) {
    ReadFixedValue(address, resultType);
    return;
  }
  // A null reads as an empty text, whereas ReadFixedValue raises an error because a number has no
  // value to stand for null.
  if (IsNull()) {
    if (IsWideStringType(resultType))
      static_cast<UnicodeString*>(address)->clear();
    else
      static_cast<AnsiString*>(address)->clear();
    return;
  }
  if (resultType != FDataType) {
    ReadConverted(resultType, address);
    return;
  }
  if (IsWideStringType(resultType)) {
    *static_cast<UnicodeString*>(address) = ReadWideText(FData, FSize);
  } else if (IsStringType(resultType)) {
    const char* p = reinterpret_cast<const char*>(FData);
    // The text ends at its first NUL, and strnlen keeps the search within the block if there is
    // none.
    static_cast<AnsiString*>(address)->assign(p, strnlen(p, size_t(FSize)));
  } else {
    static_cast<AnsiString*>(address)->assign(reinterpret_cast<const char*>(FData), size_t(std::max(FSize - 1, 0)));
  }
}

// Kept apart from the text results, so that a caller reading into a plain buffer never reaches a path that
// treats its buffer as a string object.
void TVDBVariant::ReadFixedValue(void* address, uint8_t resultType, TVDBRangeRule rule) const {
  if (IsNull()) RaiseValueIsNull();
  if (resultType == FDataType) {
    // The stored size decides how much is written, so it has to be the fixed size of the type:
    // callers pass buffers of just that size, such as 10 bytes for bftExtended. LoadFromStream
    // checks this for values it reads.
    std::memcpy(address, FData, size_t(FSize));
    return;
  }
  int32_t size = 0;
  // The block frees itself at the end of the scope, also when the copy is not reached. The rule
  // tells the conversion how to treat a number outside the result type's range.
  TVDBMemBlock block = ConvertValue(FData, FSize, FDataType, size, resultType, rule);
  std::memcpy(address, block.Data(), size_t(size));
}

void TVDBVariant::ReadConverted(uint8_t resultType, void* address) const {
  int32_t size = 0;
  TVDBMemBlock block = ConvertValue(FData, FSize, FDataType, size, resultType);
  if (IsWideStringType(resultType)) {
    auto* text = static_cast<UnicodeString*>(address);
    // The size counts a two-byte terminator: 8 bytes for "abc" give 8 / 2 - 1 = 3 characters. The
    // maximum keeps an empty result from becoming a negative length.
    text->assign(size_t(std::max(size / 2 - 1, 0)), u'\0');
    std::memcpy(text->data(), block.Data(), text->size() * 2); // the block starts at an odd address
  } else {
    static_cast<AnsiString*>(address)->assign(reinterpret_cast<const char*>(block.Data()),
                                              size_t(std::max(size - 1, 0)));
  }
}

// The address is read as in SetValue. Here the conversion finishes before the old block is
// released, so a failure leaves the value as it was.
void TVDBVariant::StoreConverted(const void* address, uint8_t valueType) {
  const void* source = IsStringType(valueType) ? *static_cast<const void* const*>(address) : address;
  int32_t size = 0;
  TVDBMemBlock block = ConvertValue(source, -1, valueType, size, FDataType);
  TakeBlock(block.Release(), size, FDataType);
}

// ---- Typed setters and getters -------------------------------------------------------------------------

void TVDBVariant::SetAsString(const AnsiString& v) {
  // SetValue takes the address of a text pointer, hence the local. As the text is passed as a C
  // string, anything after an embedded NUL is dropped.
  const char* p = v.c_str();
  SetValue(&p, bftString);
}

void TVDBVariant::SetAsWideString(const UnicodeString& v) {
  const char16_t* p = v.c_str();
  SetValue(&p, bftWideString);
}

// Each character is cut to its low byte, so the text must be pure ASCII: U+20AC would be stored as
// the byte AC.
void TVDBVariant::SetAsAsciiText(std::u16string_view v) {
  // As the text's C string would read: up to its first NUL.
  v = v.substr(0, std::min(v.size(), v.find(u'\0')));
  // A short text fits inline with its terminator, since size < InlineCapacity leaves one byte
  // free. An empty text goes the same way and ends as null through SetValue.
  if (v.empty() || v.size() < size_t(InlineCapacity)) {
    SetAsString(AnsiString(v.begin(), v.end()));
    return;
  }
  // CheckedCast stops a length that does not fit 32 bits before it can produce a block that is too
  // small. The size has to include the terminator written below.
  const int32_t size = DataTypeSize(bftString, CheckedCast<int32_t>(v.size()));
  char* block = static_cast<char*>(MemoryManager().GetMem(size));
  std::copy(v.begin(), v.end(), block);
  block[v.size()] = 0;
  TakeBlock(block, size, bftString);
}

namespace {

// Copies the first n characters of text into block as bytes and ends them with a NUL, giving the whole pages
// of text already copied back to the system as it goes, then frees text: a huge text is never held whole in
// both places at once.
template <class Char> void CopyGivingBack(std::basic_string<Char>& text, size_t n, char* block) {
  constexpr size_t kStep = size_t(1) << 18; // characters copied between two give-backs
  constexpr uintptr_t kPage = 4096;
  const Char* from = text.data();
  uintptr_t givenBack = reinterpret_cast<uintptr_t>(from); // the whole pages before it are gone
  for (size_t at = 0; at < n; at += kStep) {
    const size_t m = std::min(kStep, n - at);
    // Characters are narrowed one by one as in SetAsAsciiText. Once their pages are given back
    // they can no longer be read from text, so the loop only moves forward.
    std::copy(from + at, from + at + m, block + at);
    const uintptr_t end = reinterpret_cast<uintptr_t>(from + at + m);
    GiveBackPages(reinterpret_cast<void*>(givenBack), end - givenBack);
    // Rounding down keeps a partly copied page for the next step. The maximum matters when the
    // copy ends in the page it began in: text at 0x10010 with 100 bytes ends at 0x10074, which
    // rounds to 0x10000, before the text itself.
    givenBack = std::max(givenBack, end & ~(kPage - 1));
  }
  block[n] = 0;
  // Swapping with an empty string releases the memory; clear() could keep the capacity.
  std::basic_string<Char>().swap(text);
}

} // namespace

void TVDBVariant::TakeAsciiText(UnicodeString& text) {
  // Without a NUL, find answers npos, the largest size_t, and the minimum is then the full length.
  const size_t n = std::min(text.size(), text.find(u'\0'));
  if (n < size_t(InlineCapacity)) {
    SetAsAsciiText(text);
    UnicodeString().swap(text);
    return;
  }
  // The length check and the allocation both come before CopyGivingBack, so a failure in either
  // leaves text untouched.
  const int32_t size = DataTypeSize(bftString, CheckedCast<int32_t>(n));
  char* block = static_cast<char*>(MemoryManager().GetMem(size));
  CopyGivingBack(text, n, block);
  TakeBlock(block, size, bftString);
}

// Moves the text in and leaves the caller's string empty on both paths. A text without characters
// before its first NUL makes the value null.
void TVDBVariant::TakeString(AnsiString& text) {
  const size_t n = std::min(text.size(), text.find('\0'));
  // A value of another type converts the text, as SetAsString does.
  if (n < size_t(InlineCapacity) || (FDataType != 0 && FDataType != bftString)) {
    SetAsString(text);
    AnsiString().swap(text);
    return;
  }
  const int32_t size = DataTypeSize(bftString, CheckedCast<int32_t>(n));
  char* block = static_cast<char*>(MemoryManager().GetMem(size));
  CopyGivingBack(text, n, block);
  TakeBlock(block, size, bftString);
}

void TVDBVariant::SetAsExtended(long double v) {
  // The stored form is 10 bytes, whereas a long double in memory often takes 16 with padding, so
  // it is written by WriteExtendedValue instead of being copied whole.
  uint8_t bytes[10];
  WriteExtendedValue(v, bytes);
  SetValue(bytes, bftExtended);
}

void TVDBVariant::SetAsTimeStamp(const TVDBTimeStamp& v) {
  // The stored form is the date in the first 4 bytes and the time in the next 4, whatever the
  // layout of the struct; GetAsTimeStamp reads it back the same way.
  uint8_t bytes[8];
  std::memcpy(bytes, &v.Date, 4);
  std::memcpy(bytes + 4, &v.Time, 4);
  SetValue(bytes, bftTimeStamp);
}

void TVDBVariant::SetAsLogical(bool v) {
  // True is stored as a 16-bit -1, all bits set, which is why FixedSizeOf gives LOGICAL 2 bytes.
  int16_t w = v ? -1 : 0;
  SetValue(&w, bftLogical);
}

AnsiString TVDBVariant::GetAsString() const {
  AnsiString s;
  GetValue(&s, bftString);
  return s;
}

UnicodeString TVDBVariant::GetAsWideString() const {
  UnicodeString s;
  GetValue(&s, bftWideString);
  return s;
}

// Raises the null error for a null value, as the other getters of fixed-size types do, while the
// text getters answer an empty text.
long double TVDBVariant::GetAsExtended() const {
  uint8_t bytes[10];
  GetValue(bytes, bftExtended);
  return ReadExtendedValue(bytes);
}

TVDBTimeStamp TVDBVariant::GetAsTimeStamp() const {
  uint8_t bytes[8];
  GetValue(bytes, bftTimeStamp);
  TVDBTimeStamp v;
  std::memcpy(&v.Date, bytes, 4);
  std::memcpy(&v.Time, bytes + 4, 4);
  return v;
}

// ---- Type changes ----------------------------------------------------------------------------------------

void TVDBVariant::CastTo(uint8_t dataType, TVDBRangeRule rule) {
  if (dataType == FDataType) return;
  // A null stays null and only changes its type; there is nothing to convert.
  if (IsNull()) {
    Clear(dataType);
    return;
  }
  if (FDataType == bftClob && dataType == bftString) {
    // A CLOB is 8-bit text without a terminator: one zero byte makes it a STRING.
    int32_t newSize = CheckedAdd<int32_t>(FSize, 1);
    // Inline or borrowed bytes cannot be reallocated. They go to the inline room if the longer
    // text fits there, otherwise to a new block; no free is needed since the old bytes are not a
    // manager block.
    if (!OwnsManagerBlock()) {
      auto* block = newSize <= InlineCapacity ? FInline : static_cast<uint8_t*>(MemoryManager().GetMem(newSize));
      // When an inline text grows in place, source and target are the same memory, which memmove
      // allows. Only the old FSize bytes are copied; the added one is set next.
      std::memmove(block, FData, size_t(FSize));
      block[FSize] = 0;
      FData = block;
      FBorrowed = false;
    } else {
      void* block = FData;
      // The added byte comes zeroed from the reallocation and serves as the terminator.
      MemoryManager().ReallocMemZeroed(block, newSize);
      FData = static_cast<uint8_t*>(block);
    }
    FSize = newSize;
    FDataType = dataType;
    return;
  }
  int32_t size = 0;
  // The new block is complete before TakeBlock frees the old one, so a conversion that fails
  // leaves value and type unchanged.
  TVDBMemBlock block = ConvertValue(FData, FSize, FDataType, size, dataType, rule);
  TakeBlock(block.Release(), size, dataType);
}

// The forgiving form of CastTo: a value that cannot be converted becomes a null of the new type
// instead of raising the error.
void TVDBVariant::SetDataType(uint8_t dataType) {
  if (IsNull()) {
    CastTo(dataType);
    return;
  }
  try {
    CastTo(dataType);
  } catch (const Exception&) {
    Clear(dataType);
  }
}

void TVDBVariant::NarrowWideString() {
  if (!IsWideStringType(FDataType) || IsNull()) return;
  UnicodeString wide = GetAsWideString();
  AnsiString narrow = UnicodeToAnsi(wide);
  // Converting back and comparing finds characters that the narrow code page cannot hold; such a
  // text stays wide.
  if (AnsiToUnicode(narrow) != wide) return;
  // The type must change first: on a value still typed as wide, SetAsString would convert the
  // narrow text back to wide. An empty text ends here as a null bftString.
  Clear(bftString);
  SetAsString(narrow);
}

// ---- Platform variants ----------------------------------------------------------------------------------

void TVDBVariant::SetAsVariant(const TVariant& value) {
  // Works on the variant a reference leads to. The setters go by the type this value already has,
  // so a typed value converts what it receives.
  const TVariant& v = value.Deref();
  switch (v.VarType()) {
  case varEmpty:
  case varNull: SetNull(); return;
  case varSmallint: SetAsSmallInt(int16_t(v.AsInt())); return;
  case varInteger: SetAsInteger(int32_t(v.AsInt())); return;
  case varSingle: SetAsSingle(float(v.AsFloat())); return;
  case varDouble: SetAsDouble(v.AsFloat()); return;
  // The integer of a currency variant counts ten-thousandths: 125000 stands for 12.5.
  case varCurrency: SetAsCurrency(double(v.AsInt()) / 10000.0); return;
  case varDate: SetTimeStampFromDateTime(v.AsFloat()); return;
  case varOleStr:
  case varUString: SetAsWideString(v.AsWide()); return;
  case varBoolean: SetAsLogical(v.AsBoolean()); return;
  case varShortInt: SetAsShortInt(int8_t(v.AsInt())); return;
  case varByte: SetAsByte(uint8_t(v.AsInt())); return;
  case varWord: SetAsWord(uint16_t(v.AsInt())); return;
  case varLongWord: SetAsCardinal(uint32_t(v.AsInt())); return;
  case varInt64: SetAsLargeInt(v.AsInt()); return;
  case varString: SetAsString(v.AsAnsi()); return;
  }
  throw EVDBException::CreateNativeFmt(30113, u"Unsupported Variant Type %s", {IntToStr(v.VarType())});
}

TVariant TVDBVariant::GetAsVariant() const {
  if (IsNull()) return TVariant::Null();
  switch (FDataType) {
  case bftFixedChar:
  case bftString: return TVariant::FromString(GetAsString());
  case bftFixedWideChar:
  case bftWideString: return TVariant::FromOleStr(GetAsWideString());
  case bftShortInt: return TVariant::FromShortInt(GetAsShortInt());
  case bftSmallInt: return TVariant::FromSmallInt(GetAsSmallInt());
  case bftInteger: return TVariant::FromInteger(GetAsInteger());
  case bftLargeInt: return TVariant::FromInt64(GetAsLargeInt());
  case bftByte: return TVariant::FromByte(GetAsByte());
  case bftWord: return TVariant::FromWord(GetAsWord());
  case bftCardinal: return TVariant::FromLongWord(GetAsCardinal());
  case bftSingle:
  case bftDouble:
  case bftExtended:
  // All these types leave as a double, so a CURRENCY does not come back as a currency variant.
  case bftCurrency: return TVariant::FromDouble(double(ReadFloatAs(FDataType)));
  case bftDate: return TVariant::FromDate(GetDateAsDateTime());
  case bftTime: return TVariant::FromDate(GetTimeAsDateTime());
  case bftTimeStamp: return TVariant::FromDate(GetTimeStampAsDateTime());
  case bftBlob: return TVariant::FromString(GetAsString());
  case bftLogical: return TVariant::FromBoolean(GetAsLogical());
  }
  // bftClob, bftWideClob and bftVarBytes are among the types that have no case and end here.
  throw EVDBException::CreateNativeFmt(30114, u"Unsupported Variant Type %s", {BaseTypeName(FDataType)});
}

// ---- Predicates and comparison ----------------------------------------------------------------------------

int32_t TVDBVariant::GetStringCharLength() const {
  // The answer -1 marks a null or a value that is not a text, and StoredBytes uses it to tell
  // these from an empty text, which gives 0.
  if (!IsStringType(FDataType) || IsNull()) return -1;
  // A value read from a record holds the column's whole buffer: the text ends at its first nul, not at the
  // buffer's end.
  if (IsWideStringType(FDataType)) {
    // Whole characters only, so an odd last byte is ignored. The loop tests single bytes because
    // the data may start at an odd address. A 22-byte buffer that holds "abc" and zeros gives 3.
    const int32_t room = FSize / 2;
    int32_t n = 0;
    while (n < room && (FData[2 * n] | FData[2 * n + 1]) != 0) ++n;
    return n;
  }
  int32_t n = 0;
  while (n < FSize && FData[n] != 0) ++n;
  return n;
}

// The span points into the value's own storage and holds only until the value changes or goes.
// Texts come without terminator or padding: a wide "abc" gives 6 bytes.
std::span<const uint8_t> TVDBVariant::StoredBytes() const {
  if (IsNull()) return {};
  const int32_t chars = GetStringCharLength();
  if (chars < 0) return {FData, size_t(std::max(FSize, 0))};
  return {FData, size_t(chars) * (IsWideString() ? 2 : 1)};
}

// The span points either into this value or into scratch, so both must stay unchanged while it is
// used.
std::span<const uint8_t> TVDBVariant::StoredBytesAs(uint8_t blobType, std::string& scratch) const {
  if (IsNull()) return {};
  const bool narrow = FDataType == bftClob || (IsString() && !IsWideString());
  const bool wide = FDataType == bftWideClob || IsWideString();
  // Only a value of another kind is turned into text; BLOB bytes pass as they are. The integer 42
  // becomes the two characters "42" for bftClob, but its 4 stored bytes for bftBlob.
  if (blobType == bftClob && !narrow && FDataType != bftBlob) {
    scratch = GetAsString();
  } else if (blobType == bftWideClob && !wide && FDataType != bftBlob) {
    const UnicodeString text = GetAsWideString();
    scratch.assign(reinterpret_cast<const char*>(text.data()), text.size() * 2);
  } else {
    return StoredBytes();
  }
  return {reinterpret_cast<const uint8_t*>(scratch.data()), scratch.size()};
}

uint8_t TVDBVariant::CompareOtherWholeNumbers(const TVDBVariant& other) const {
  // The answer 255 is no comparison result: it says that this shortcut does not apply to the pair.
  if (FDataType != other.FDataType || IsNull() || other.IsNull()) return 255;
  switch (FDataType) {
  case bftShortInt:
  case bftSmallInt:
  case bftInteger:
  case bftLargeInt:
  case bftByte:
  case bftWord:
  case bftCardinal: break;
  default: return 255;
  }
  const int32_t size = FixedSizeOf(FDataType);
  // Widen reads the full width of the type, so a block of another size is turned down before it is
  // read.
  if (FSize != size || other.FSize != size) return 255;
  // Each of these types fits into 64 signed bits, so one signed comparison is right for all of
  // them, including bftCardinal values above 2147483647.
  const int64_t a = Widen(FData, FDataType), b = Widen(other.FData, FDataType);
  return a == b ? crEqual : a < b ? crLess : crGreater;
}

uint8_t TVDBVariant::CompareWith(const TVDBVariant& other, bool rawCodes, bool otherLength, bool caseInsensitive,
                                 TVDBKnownText* known, TVDBKnownText* otherKnown) const {
  // A prepared text that cannot be read for this value is dropped, and the comparison falls back
  // on the stored bytes.
  if (known && (IsNull() || !known->Read(FData, FSize, FDataType))) known = nullptr;
  if (otherKnown && (other.IsNull() || !otherKnown->Read(other.FData, other.FSize, other.FDataType)))
    otherKnown = nullptr;
  const int32_t length = !otherLength ? -1 : otherKnown ? otherKnown->CharLength() : other.GetStringCharLength();
  uint8_t r = CompareValues(FData, other.FData, FDataType, 1024, caseInsensitive, length, other.IsNull(), IsNull(),
                            other.FDataType, FData ? FSize : -1, other.FData ? other.FSize : -1, known, otherKnown);
  if (rawCodes) return r;
  // Without rawCodes nulls are ordered: a null comes before every value and two nulls are equal.
  // Callers that must tell nulls apart ask for the raw codes.
  switch (r) {
  case crFirstNull: return crLess;
  case crSecondNull: return crGreater;
  case crBothNull: return crEqual;
  }
  return r;
}

// ---- Arithmetic -------------------------------------------------------------------------------------------

int64_t TVDBVariant::ReadIntegerAs(uint8_t type) const {
  // An operand already of the type is read straight from its block, without the getter's conversion path.
  if (type == FDataType && FNull == 0 && FData && FSize == FixedSizeOf(type)) return Widen(FData, type);
  uint8_t bytes[8] = {};
  // Wrap lets an operand outside the type's range be cut to its width instead of raising an error,
  // matching the casts in Add, Multiply and Divide.
  ReadFixedValue(bytes, type, TVDBRangeRule::Wrap);
  return Widen(bytes, type);
}

long double TVDBVariant::ReadFloatAs(uint8_t type) const {
  // Reading through the getter of the type rounds the operand to that type before the calculation;
  // the result is only widened to long double.
  switch (type) {
  case bftSingle: return GetAsSingle();
  case bftExtended: return GetAsExtended();
  case bftCurrency: return GetAsCurrency();
  }
  return GetAsDouble();
}

void TVDBVariant::StoreInteger(int64_t v, uint8_t type) {
  uint8_t bytes[8];
  uint64_t u = static_cast<uint64_t>(v);
  // Low bytes go first, so SetValue finds the value in the leading bytes whatever the width: -2
  // gives FE FF as bftSmallInt.
  for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(u >> (8 * i));
  SetValue(bytes, type);
}

void TVDBVariant::StoreFloat(long double v, uint8_t type) {
  switch (type) {
  case bftSingle: SetAsSingle(float(v)); return;
  case bftExtended: SetAsExtended(v); return;
  case bftCurrency: SetAsCurrency(double(v)); return;
  }
  SetAsDouble(double(v));
}

void TVDBVariant::Negate() {
  if (IsNull()) return;
  switch (FDataType) {
  // A negated unsigned value takes the signed type of its width; a value the type cannot hold negated
  // (the smallest signed value, or an unsigned one past the signed range) is an overflow.
  // The signed result is kept in the value's own width, as arithmetic wraps.
  case bftShortInt:
  // A byte 5 becomes -5, is stored as FB and reads back as 251. A byte 200 would need -200, which
  // int8_t cannot hold, so it overflows, as does a bftShortInt of -128.
  case bftByte: StoreInteger(CheckedCast<int8_t>(-ReadIntegerAs(FDataType)), FDataType); return;
  case bftSmallInt:
  case bftWord: StoreInteger(CheckedCast<int16_t>(-ReadIntegerAs(FDataType)), FDataType); return;
  case bftInteger: SetAsInteger(CheckedSub<int32_t>(0, GetAsInteger())); return;
  case bftLargeInt: SetAsLargeInt(CheckedSub<int64_t>(0, GetAsLargeInt())); return;
  // Widened to 64 bits first, since negating an unsigned 32-bit number would wrap without notice:
  // 3000000000 gives -3000000000, which CheckedCast then refuses.
  case bftCardinal: StoreInteger(CheckedCast<int32_t>(-int64_t(GetAsCardinal())), FDataType); return;
  case bftSingle:
  case bftDouble:
  case bftExtended:
  case bftCurrency: StoreFloat(-ReadFloatAs(FDataType), FDataType); return;
  case bftDate: SetAsDate(CheckedSub<int32_t>(0, GetAsDate())); return;
  case bftLogical: SetAsLogical(!GetAsLogical()); return;
  }
  throw EVDBException::CreateNativeFmt(30123, u"Cannot invert value with not numeric type '%s'",
                                       {BaseTypeName(FDataType)});
}

namespace {

// Date and time of a timestamp after adding, multiplying or dividing the parts: whole days of the time move
// into the date.
TVDBTimeStamp NormalisedStamp(int64_t date, int64_t time) {
  // With D milliseconds in a day, a time of D + 5 adds one to the date and leaves 5.
  if (time >= MSecsPerEngineDay) {
    date += time / MSecsPerEngineDay;
    time %= MSecsPerEngineDay;
  }
  // Going through unsigned types keeps the low 32 bits of each part, so a result that is too large
  // wraps.
  return {int32_t(uint32_t(uint64_t(date))), int32_t(uint32_t(uint64_t(time)))};
}

} // namespace

namespace {

// Whether v lies in the range of integer type t.
bool FitsIntegerType(int64_t v, uint8_t t) {
  int64_t lo = INT64_MIN, hi = INT64_MAX;
  IntegerTypeRange(t, lo, hi);
  return v >= lo && v <= hi;
}

} // namespace

// The numeric cases that Add and Multiply share: an integer result outside its type's range raises the
// overflow error (checkedOp answers true on overflow of 64 bits), the parts of a timestamp combine
// separately and are then normalised, LOGICAL is an OR. False for other types.
template <typename FInt, typename FChecked, typename FFloat>
bool TVDBVariant::Combine(uint8_t t, const TVDBVariant& other, FInt intOp, FChecked checkedOp, FFloat floatOp) {
  // The caller has already cast this value to t; the getters convert other to it on reading.
  switch (t) {
  case bftSingle:
  case bftDouble:
  case bftExtended: StoreFloat(floatOp(ReadFloatAs(t), other.ReadFloatAs(t)), t); return true;
  case bftCurrency: {
    // An amount past the ten-thousandths of 64 bits would read as another number: it overflows, as an
    // integer past its type does.
    const long double r = floatOp(ReadFloatAs(t), other.ReadFloatAs(t));
    if (!NumberFitsType(r, bftCurrency)) RaiseIntOverflow();
    StoreFloat(r, t);
    return true;
  }
  // The operation runs on unsigned 64-bit numbers, where wrapping is defined, and the low 32 bits
  // are kept. For -1 + 3 the sign-extended operands wrap round to 2.
  case bftDate: SetAsDate(int32_t(intOp(uint64_t(GetAsDate()), uint64_t(other.GetAsDate())))); return true;
  case bftTime: SetAsTime(int32_t(intOp(uint64_t(GetAsTime()), uint64_t(other.GetAsTime())))); return true;
  case bftTimeStamp: {
    TVDBTimeStamp a = GetAsTimeStamp(), b = other.GetAsTimeStamp();
    SetAsTimeStamp(NormalisedStamp(int64_t(intOp(uint64_t(int64_t(a.Date)), uint64_t(int64_t(b.Date)))),
                                   int64_t(intOp(uint64_t(int64_t(a.Time)), uint64_t(int64_t(b.Time))))));
    return true;
  }
  case bftLogical: SetAsLogical(GetAsLogical() || other.GetAsLogical()); return true;
  }
  if (!IsIntegerType(t)) return false;
  int64_t r;
  // Two checks are needed for narrow types: 100 + 100 as bftShortInt gives 200 without overflowing
  // 64 bits, but lies outside -128 to 127.
  if (checkedOp(ReadIntegerAs(t), other.ReadIntegerAs(t), r) || !FitsIntegerType(r, t)) RaiseIntOverflow();
  StoreInteger(r, t);
  return true;
}

void TVDBVariant::Add(const TVDBVariant& other) {
  // Adding a null makes a number null, but a text keeps its content.
  if (other.IsNull()) {
    if (!IsStringType(FDataType)) SetNull();
    return;
  }
  if (IsNull()) {
    // A null text takes over the other value whole, including its type.
    if (IsStringType(FDataType)) Assign(other, true);
    return;
  }
  const uint8_t t = ResultDataType(FDataType, other.FDataType, false);
  // Casting first means the operation reads this value in the result type, and the store that
  // follows finds the type already in place.
  CastTo(t, TVDBRangeRule::Wrap);
  switch (t) {
  case bftFixedChar:
  // The setter converts to the type the value has, so a bftFixedChar stays one.
  case bftString: SetAsString(GetAsString() + other.GetAsString()); return;
  case bftFixedWideChar:
  case bftWideString: SetAsWideString(GetAsWideString() + other.GetAsWideString()); return;
  }
  if (Combine(
          t, other, [](uint64_t a, uint64_t b) { return a + b; },
          [](int64_t a, int64_t b, int64_t& r) { return __builtin_add_overflow(a, b, &r); },
          [](long double a, long double b) { return a + b; }))
    return;
  throw EVDBException::CreateNativeFmt(30124, u"Not numeric argument in numeric operator '%s'", {u"+"});
}

void TVDBVariant::Multiply(const TVDBVariant& other) {
  // Unlike in Add, a null operand makes texts null too. Texts that are not null have no case in
  // Combine and reach the error below.
  if (other.IsNull()) {
    SetNull();
    return;
  }
  if (IsNull()) return;
  const uint8_t t = ResultDataType(FDataType, other.FDataType, false);
  CastTo(t, TVDBRangeRule::Wrap);
  if (Combine(
          t, other, [](uint64_t a, uint64_t b) { return a * b; },
          [](int64_t a, int64_t b, int64_t& r) { return __builtin_mul_overflow(a, b, &r); },
          [](long double a, long double b) { return a * b; }))
    return;
  throw EVDBException::CreateNativeFmt(30126, u"Not numeric argument in numeric operator '%s'", {u"*"});
}

namespace {

// Signed quotient truncated toward zero; a zero divisor and the one quotient that does not fit (the
// smallest value divided by -1) are division errors instead of a machine fault.
template <typename T>
T Quotient(T a, T b) {
  if (b == 0) RaiseDivision(u"Division by zero");
  // The test is for signed types only: for unsigned ones T(-1) is the largest value, an ordinary
  // divisor.
  if (std::is_signed_v<T> && b == T(-1) && a == std::numeric_limits<T>::min()) RaiseDivision(u"Integer overflow");
  return T(a / b);
}

} // namespace

void TVDBVariant::Divide(const TVDBVariant& other) {
  if (other.IsNull()) {
    SetNull();
    return;
  }
  if (IsNull()) return;
  const uint8_t t = ResultDataType(FDataType, other.FDataType, false);
  CastTo(t, TVDBRangeRule::Wrap);
  switch (t) {
  case bftShortInt:
  case bftSmallInt:
  case bftByte:
  case bftWord: StoreInteger(Quotient<int64_t>(ReadIntegerAs(t), other.ReadIntegerAs(t)), t); return;
  case bftInteger: SetAsInteger(Quotient<int32_t>(GetAsInteger(), other.GetAsInteger())); return;
  case bftLargeInt: SetAsLargeInt(Quotient<int64_t>(GetAsLargeInt(), other.GetAsLargeInt())); return;
  case bftCardinal: SetAsCardinal(Quotient<uint32_t>(GetAsCardinal(), other.GetAsCardinal())); return;
  case bftSingle:
  case bftDouble:
  case bftExtended:
  case bftCurrency: {
    long double a = ReadFloatAs(t), b = other.ReadFloatAs(t);
    if (b == 0) {
      // Zero or NaN divided by zero has no meaningful result and is reported apart from a plain
      // division by zero.
      if (a == 0 || std::isnan(a)) RaiseDivision(u"Invalid floating point operation");
      RaiseDivision(u"Floating point division by zero");
    }
    long double q = a / b;
    // Operands that are not NaN can still give one, as infinity divided by infinity does. A NaN
    // that came in with an operand passes through.
    if (std::isnan(q) && !std::isnan(a) && !std::isnan(b)) RaiseDivision(u"Invalid floating point operation");
    // Only finite operands make an infinite quotient an overflow; an infinite operand may give an
    // infinite result. The next test catches results like 1e30 / 1e-20 = 1e50, which long double
    // holds but bftSingle does not.
    if (std::isinf(q) && std::isfinite(a) && std::isfinite(b)) RaiseDivision(u"Floating point overflow");
    // The quotient must also fit the type it is stored in.
    if (t != bftExtended && std::isfinite(q) &&
        std::isinf(t == bftSingle ? static_cast<long double>(static_cast<float>(q))
                                  : static_cast<long double>(static_cast<double>(q))))
      RaiseDivision(u"Floating point overflow");
    StoreFloat(q, t);
    return;
  }
  case bftDate: SetAsDate(Quotient<int32_t>(GetAsDate(), other.GetAsDate())); return;
  case bftTime: SetAsTime(Quotient<int32_t>(GetAsTime(), other.GetAsTime())); return;
  case bftTimeStamp: {
    TVDBTimeStamp a = GetAsTimeStamp(), b = other.GetAsTimeStamp();
    // Date and time are divided separately, and the remainder of the date is not carried into the
    // time: a date of 3 divided by 2 leaves 1.
    SetAsTimeStamp(NormalisedStamp(Quotient<int32_t>(a.Date, b.Date), Quotient<int32_t>(a.Time, b.Time)));
    return;
  }
  case bftLogical: SetAsLogical(GetAsLogical() || other.GetAsLogical()); return;
  }
  throw EVDBException::CreateNativeFmt(30127, u"Not numeric argument in numeric operator '%s'", {u"/"});
}

// ---- Stream form -------------------------------------------------------------------------------------------

void TVDBVariant::SaveToStream(TStream& stream) const {
  // The layout is one byte of type, one null byte and, for values that are not null, 4 bytes of
  // size and the data. LoadFromStream must read the same order.
  WriteStreamChecked(&FDataType, 1, stream, 10179);
  // A value that is null without carrying a mark is written with 255, since a 0 would tell the
  // reader that size and data follow.
  uint8_t nullByte = IsNull() ? (FNull != 0 ? FNull : uint8_t(255)) : uint8_t(0);
  WriteStreamChecked(&nullByte, 1, stream, 10180);
  if (nullByte != 0) return;
  uint8_t size[4];
  std::memcpy(size, &FSize, 4);
  WriteStreamChecked(size, 4, stream, 10181);
  WriteStreamChecked(FData, FSize, stream, 10182);
}

void TVDBVariant::LoadFromStream(TStream& stream) {
  // Starting from an empty value means that an error on the way leaves an untyped null, not a mix
  // of old and new data.
  Clear(0);
  uint8_t type = 0, nullByte = 0;
  ReadStreamChecked(&type, 1, stream, 10183);
  // A type the engine does not know would send every getter and comparison into the unknown.
  if (type > bftVarBytes)
    throw EVDBException::CreateNativeFmt(30050, u"Unknown DataType: '%s'", {BaseTypeName(type)});
  ReadStreamChecked(&nullByte, 1, stream, 10184);
  if (nullByte != 0) {
    FDataType = type;
    FNull = nullByte;
    return;
  }
  // Type 0 is accepted only for a null, checked above; data without a type could not be
  // interpreted.
  if (type == 0) throw EVDBException::CreateNativeFmt(30050, u"Unknown DataType: '%s'", {BaseTypeName(type)});
  uint8_t sizeBytes[4];
  ReadStreamChecked(sizeBytes, 4, stream, 10185);
  int32_t size;
  std::memcpy(&size, sizeBytes, 4);
  const int64_t position = stream.GetPosition(), streamSize = stream.GetSize();
  // The size is checked against the bytes left before anything is allocated, and against the type so that
  // getters never read past the block.
  if (size <= 0 || size > streamSize - position)
    throw EVDBException::CreateNativeFmt(10186, SVDBCannotReadStream, {position, streamSize, size, 0});
  const int32_t fixed = FixedSizeOf(type);
  // Fixed-size types need their exact size because ReadFixedValue copies that many bytes to its
  // caller. Wide texts need whole characters and at least the terminator, which also makes the
  // look at size - 2 below valid.
  if ((fixed != 0 && size != fixed) || (IsWideStringType(type) && (size < 2 || size % 2 != 0)))
    throw EVDBException::CreateNativeFmt(10186, u"Invalid stored value: data type '%s', size %d",
                                         {BaseTypeName(type), size});
  // The block owns its memory until Release, so a short read or a missing terminator frees it.
  TVDBMemBlock block(size);
  ReadStreamChecked(block.Data(), size, stream, 10186);
  // The last character must be zero: SaveToStream writes texts with their terminator, and code
  // that takes the text as a C string would run past the block without it.
  const bool terminated = IsWideStringType(type) ? (block.Data()[size - 1] == 0 && block.Data()[size - 2] == 0)
                                                 : block.Data()[size - 1] == 0;
  if (IsStringType(type) && !terminated)
    throw EVDBException::CreateNativeFmt(10186, u"Invalid stored value: data type '%s', size %d",
                                         {BaseTypeName(type), size});
  // The value changes only after all checks have passed.
  TakeBlock(block.Release(), size, type);
}

} // namespace qzr
