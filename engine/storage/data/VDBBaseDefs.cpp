// Table metadata definitions, their lists and their stream format; see VDBBaseDefs.h.
#include "engine/storage/data/VDBBaseDefs.h"

#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/data/VDBExpression.h"
#include "engine/storage/stream/VDBCompressionStreams.h"
#include "platform/CheckedInt.h"
#include "platform/CodePages.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <typeinfo>
#include <unordered_set>

namespace qzr {

namespace {

// ---- Exact items of the stream, each with its own native code ---------------------------------------------

template <typename T>
void Put(TStream& stream, T value, int32_t code) {
  // The value is copied through a byte array, so any trivially copyable T can be written without
  // an alignment or aliasing concern.
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T)); // little-endian host: the stored order
  WriteStreamChecked(bytes, sizeof(T), stream, code);
}

// Nothing in the stream tells an item's type, so T has to be the type that Put wrote at this
// place. A wrong width would shift every item after it.
template <typename T>
T Get(TStream& stream, int32_t code) {
  uint8_t bytes[sizeof(T)];
  ReadStreamChecked(bytes, sizeof(T), stream, code);
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

int64_t BytesLeft(TStream& stream) { return stream.GetSize() - stream.GetPosition(); }

// A count that the rest of the stream cannot hold is refused before anything is allocated for it.
void CheckCount(TStream& stream, int32_t count, int32_t minItemSize, int32_t code) {
  // The product is taken in 64 bits, as a large count times the item size would overflow 32. With
  // 20 bytes left and items of at least 7 bytes, a count of 2 passes (14) and 3 is refused (21).
  // Passing proves only that the smallest items would fit; the reads of the items still check for
  // themselves.
  const int64_t left = BytesLeft(stream);
  if (count < 0 || int64_t(count) * minItemSize > left)
    throw EVDBException::CreateNativeFmt(code, SVDBCannotReadStream,
                                         {stream.GetPosition(), stream.GetSize(), int64_t(count) * minItemSize, 0});
}

// The position reported is the one after the item that was just read, not the one where the name
// begins.
[[noreturn]] void RaiseBadLength(TStream& stream, int32_t code, int64_t length) {
  throw EVDBException::CreateNativeFmt(code, u"Invalid name length in stream. Position = %d, Length = %d",
                                       {stream.GetPosition(), length});
}

// u8 L, L bytes.
void PutShortString(TStream& stream, const AnsiString& s, int32_t lengthCode, int32_t bytesCode) {
  // The length byte keeps only the low 8 bits of the size while all bytes are written, so callers
  // pass at most 255 bytes: TVDBMetaObjectDef cuts with substr, TVDBIndexDef through
  // MetaNameFromUnicode.
  Put<uint8_t>(stream, uint8_t(s.size()), lengthCode);
  WriteStreamChecked(s.data(), int64_t(s.size()), stream, bytesCode);
}

AnsiString GetShortString(TStream& stream, int32_t lengthCode, int32_t bytesCode) {
  // A byte can ask for 255 characters at most, so the string may be allocated before the stream
  // has proved that it holds them.
  uint8_t length = Get<uint8_t>(stream, lengthCode);
  AnsiString s(length, '\0');
  ReadStreamChecked(s.data(), length, stream, bytesCode);
  return s;
}

// A pair name: a count of L + 1 (a byte or an i32), then the length byte L and the L bytes.
template <typename TCount>
void PutPairName(TStream& stream, const AnsiString& name, int32_t countCode, int32_t bytesCode) {
  // The count includes the length byte, so a byte-sized count allows names of up to 254 bytes.
  // "AB" is stored as count 3, length 2, then the two letters.
  if (name.size() + 1 > size_t(std::numeric_limits<TCount>::max()))
    throw EVDBException::CreateNativeFmt(countCode, u"Name too long for the stream: '%s'",
                                         {TVarRec::Ansi(name)});
  Put<TCount>(stream, TCount(name.size() + 1), countCode);
  AnsiString bytes(1, char(uint8_t(name.size())));
  bytes += name;
  WriteStreamChecked(bytes.data(), int64_t(bytes.size()), stream, bytesCode);
}

template <typename TCount>
AnsiString GetPairName(TStream& stream, int32_t countCode, int32_t bytesCode) {
  // The name's bytes land in a name of at most 255 characters: only a count of 1 to 256 that agrees with
  // the length byte describes one.
  int64_t count = Get<TCount>(stream, countCode);
  // This has to come before the read, because the count decides how many bytes go into the fixed
  // array of 256 below.
  if (count < 1 || count > 256) RaiseBadLength(stream, countCode, count);
  uint8_t bytes[256];
  ReadStreamChecked(bytes, count, stream, bytesCode);
  if (bytes[0] != count - 1) RaiseBadLength(stream, bytesCode, bytes[0]);
  return AnsiString(reinterpret_cast<const char*>(bytes + 1), size_t(count - 1));
}

// Entry k of each array belongs to Pairs[k]: the error code for its ID, for the count of its name
// and for the bytes of its name. A failure thus tells which item of which pair broke off.
struct TPairCodes {
  int32_t Ids[3];
  int32_t Counts[3];
  int32_t Bytes[3];
};

// The ID and name codes of each constraint kind, for writing and for reading.
constexpr TPairCodes NotNullWrite = {{10240, 10241, 10242}, {10243, 10245, 10247}, {10244, 10246, 10248}};
constexpr TPairCodes NotNullRead = {{10249, 10250, 10251}, {10252, 10254, 10256}, {10253, 10255, 10257}};
constexpr TPairCodes CheckWrite = {{10227, 10228, 10229}, {10221, 10223, 10225}, {10222, 10224, 10226}};
constexpr TPairCodes CheckRead = {{10230, 10231, 10232}, {10233, 10235, 10237}, {10234, 10236, 10238}};
constexpr TPairCodes UniqueWrite = {{30313, 30314, 30318}, {30315, 30317, 30323}, {30316, 30318, 30324}};
constexpr TPairCodes UniqueRead = {{30303, 30304, 30317}, {30305, 30307, 30321}, {30306, 30308, 30322}};

// All three IDs come first, then all three names; GetPairs relies on this order. TCount is part of
// the format as well: not-null and check constraints use a byte, unique constraints an i32, and
// saving and loading have to agree on it.
template <typename TCount>
void PutPairs(TStream& stream, const TVDBConstraintColumn (&pairs)[3], const TPairCodes& codes) {
  for (int k = 0; k < 3; ++k) Put<int32_t>(stream, pairs[k].ID, codes.Ids[k]);
  for (int k = 0; k < 3; ++k) PutPairName<TCount>(stream, pairs[k].Name, codes.Counts[k], codes.Bytes[k]);
}

template <typename TCount>
void GetPairs(TStream& stream, TVDBConstraintColumn (&pairs)[3], const TPairCodes& codes) {
  for (int k = 0; k < 3; ++k) pairs[k].ID = Get<int32_t>(stream, codes.Ids[k]);
  for (int k = 0; k < 3; ++k) pairs[k].Name = GetPairName<TCount>(stream, codes.Counts[k], codes.Bytes[k]);
}

// An existing variant is assigned in place and a new one is made only for an empty pointer, so the
// target holds a variant afterwards in either case.
void CopyVariant(std::unique_ptr<TVDBVariant>& target, const TVDBVariant& source) {
  if (!target) target = std::make_unique<TVDBVariant>();
  target->Assign(source, true);
}

UnicodeString UpperName(const UnicodeString& name) { return AnsiUpperCase(std::u16string_view(name)); }

// Two plain ASCII names that are one name to the catalogue: equal but for the case of letters.
bool SameAsciiNames(const AnsiString& a, const AnsiString& b) {
  if (a.size() != b.size()) return false;
  // Only a to z are folded, by subtracting 32 ('a' is 97, 'A' is 65); digits, underscores and
  // other characters have to match exactly.
  auto upper = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (upper(static_cast<unsigned char>(a[i])) != upper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

} // namespace

// Converts a name to the bytes that are stored, at most 255 of them as the length byte of a short
// string demands. A longer name is cut between characters, never inside a multi-byte one.
AnsiString MetaNameFromUnicode(const UnicodeString& name) {
  AnsiString bytes = UnicodeToAnsi(name);
  if (bytes.size() <= 255) return bytes;
  const int cp = GetACP();
  size_t end = 0;
  while (end < bytes.size()) {
    size_t n = CharByteLength(cp, bytes, end);
    // With 254 bytes taken and a two-byte character next, 256 would exceed the limit, so the name
    // ends at 254. A length of 0 also stops the loop, which would otherwise make no progress.
    if (n == 0 || end + n > 255) break;
    end += n;
  }
  bytes.resize(end);
  return bytes;
}

// ---- TVDBMetaObjectDef ------------------------------------------------------------------------------------

TVDBMetaObjectDef::~TVDBMetaObjectDef() = default;

UnicodeString TVDBMetaObjectDef::GetName() const {
  // Plain ASCII needs no code page: every byte is its own character.
  if (IsPlainAscii(Name)) return UnicodeString(Name.begin(), Name.end());
  return AnsiToUnicode(Name);
}

// The derived classes call this first and then copy their own fields.
void TVDBMetaObjectDef::Assign(const TVDBMetaObjectDef& source) {
  Name = source.Name;
  ObjectID = source.ObjectID;
}

std::unique_ptr<TVDBMetaObjectDef> TVDBMetaObjectDef::Clone() const {
  auto copy = std::make_unique<TVDBMetaObjectDef>();
  copy->Assign(*this);
  return copy;
}

void TVDBMetaObjectDef::LoadFromStream(TStream& stream) {
  Name = GetShortString(stream, 10166, 10167);
  ObjectID = Get<int32_t>(stream, 10169);
}

// The name is cut to 255 bytes here so that the length byte agrees with the bytes that follow it.
void TVDBMetaObjectDef::SaveToStream(TStream& stream) const {
  PutShortString(stream, Name.substr(0, 255), 10164, 10165);
  Put<int32_t>(stream, ObjectID, 10168);
}

// ---- TVDBFieldDef -----------------------------------------------------------------------------------------

TVDBFieldDef::TVDBFieldDef() : DefaultValue(std::make_unique<TVDBVariant>()) {}

TVDBFieldDef::~TVDBFieldDef() = default;

// The base type is looked up and checked before any field is set, so a refused type leaves the
// definition as it was. The sizes follow last, being derived from the new base type and size.
void TVDBFieldDef::SetDataType(uint8_t advancedType, int32_t size) {
  uint8_t base = AdvancedTypeToBaseType(advancedType);
  if (base == 0)
    throw EVDBException::CreateNativeFmt(30007, u"Unsupported data type '%s'", {AdvancedTypeName(advancedType)});
  AdvancedDataType = advancedType;
  BaseDataType = base;
  Size = size;
  RecomputeSizes();
}

// DataSize is the field's room in the record buffer, StoredSize its room in the stored record.
// They differ only for BLOB types, which take the fixed VDB_BLOB_STORED_SIZE in the stored record.
// Has to run after every change of BaseDataType or Size.
void TVDBFieldDef::RecomputeSizes() {
  DataSize = DataTypeSize(TVDBBaseFieldType(BaseDataType), Size);
  StoredSize = IsBlobType(BaseDataType) ? VDB_BLOB_STORED_SIZE : DataSize;
}

// Keeps DefaultExpression in step with DefaultValue, so it has to follow every change of the
// value. The old expression goes first: a default that is no expression, or one that does not
// parse, leaves a null pointer and raises no error, while DefaultValue keeps its text.
void TVDBFieldDef::ParseDefaultValue() {
  DefaultExpression.reset();
  if (!DefaultValue || !IsDefaultValueExpression(*DefaultValue)) return;
  auto expression = CreateExpression();
  if (expression->TryParseValue(DefaultValue->GetAsWideString())) DefaultExpression = std::move(expression);
}

// The source has to be a TVDBFieldDef, otherwise the reference cast throws std::bad_cast after the
// name and ID have been taken over. FieldNumber is not copied here; Clone adds it.
void TVDBFieldDef::Assign(const TVDBMetaObjectDef& source) {
  TVDBMetaObjectDef::Assign(source);
  const auto& f = dynamic_cast<const TVDBFieldDef&>(source);
  BaseDataType = f.BaseDataType;
  AdvancedDataType = f.AdvancedDataType;
  Size = f.Size;
  StoredSize = f.StoredSize;
  DataSize = f.DataSize;
  StoredOffset = f.StoredOffset;
  BufferOffset = f.BufferOffset;
  // The own variant is kept and emptied rather than reset when the source has none, because
  // SaveToStream and LoadFromStream use the pointer without a check.
  if (f.DefaultValue)
    CopyVariant(DefaultValue, *f.DefaultValue);
  else
    DefaultValue->Clear(0);
  // The parsed expression is made anew from the value just copied, so two definitions never share
  // one.
  ParseDefaultValue();
  CompressionAlgorithm = f.CompressionAlgorithm;
  CompressionMode = f.CompressionMode;
  BlobBlockSize = f.BlobBlockSize;
  AutoincIncrement = f.AutoincIncrement;
  AutoincInitialValue = f.AutoincInitialValue;
  AutoincMinimum = f.AutoincMinimum;
  AutoincMaximum = f.AutoincMaximum;
  AutoincCycled = f.AutoincCycled;
}

std::unique_ptr<TVDBMetaObjectDef> TVDBFieldDef::Clone() const {
  auto copy = std::make_unique<TVDBFieldDef>();
  copy->Assign(*this);
  // Assign leaves the field number alone, but a clone stands for the same field and takes it
  // along.
  copy->FieldNumber = FieldNumber;
  return copy;
}

// Sizes, offsets and the field number are not written: the sizes are recomputed on loading, the
// offsets and numbers come from the list through CalculateOffsets and NumberFields.
void TVDBFieldDef::SaveToStream(TStream& stream) const {
  TVDBMetaObjectDef::SaveToStream(stream);
  Put<uint8_t>(stream, BaseDataType, 10170);
  Put<uint8_t>(stream, AdvancedDataType, 10171);
  Put<int32_t>(stream, Size, 10172);
  // These three items exist in the stream only for BLOB types. The reader decides by the base
  // type, which is why that is written ahead of them.
  if (IsBlobType(BaseDataType)) {
    Put<uint8_t>(stream, CompressionAlgorithm, 10175);
    Put<uint8_t>(stream, CompressionMode, 10176);
    Put<int32_t>(stream, BlobBlockSize, 10177);
  }
  Put<int64_t>(stream, AutoincIncrement, 30412);
  Put<int64_t>(stream, AutoincInitialValue, 30413);
  Put<int64_t>(stream, AutoincMinimum, 30414);
  Put<int64_t>(stream, AutoincMaximum, 30415);
  Put<uint8_t>(stream, AutoincCycled, 30416);
  DefaultValue->SaveToStream(stream);
}

void TVDBFieldDef::LoadFromStream(TStream& stream) {
  TVDBMetaObjectDef::LoadFromStream(stream);
  BaseDataType = Get<uint8_t>(stream, 10187);
  AdvancedDataType = Get<uint8_t>(stream, 10188);
  Size = Get<int32_t>(stream, 10189);
  // Checked before the type is used, since it decides whether the BLOB items follow; an unknown
  // type would leave the reader unsure of the layout of the rest.
  if (BaseDataType == 0 || BaseDataType > bftVarBytes)
    throw EVDBException::CreateNativeFmt(30050, u"Unknown DataType: '%s'", {BaseTypeName(BaseDataType)});
  if (IsBlobType(BaseDataType)) {
    CompressionAlgorithm = Get<uint8_t>(stream, 10192);
    CompressionMode = Get<uint8_t>(stream, 10193);
    BlobBlockSize = Get<int32_t>(stream, 10194);
  }
  AutoincIncrement = Get<int64_t>(stream, 30407);
  AutoincInitialValue = Get<int64_t>(stream, 30408);
  AutoincMinimum = Get<int64_t>(stream, 30409);
  AutoincMaximum = Get<int64_t>(stream, 30410);
  AutoincCycled = Get<uint8_t>(stream, 30411);
  DefaultValue->SetNull();
  DefaultValue->LoadFromStream(stream);
  // Both steps need what was just read: the expression comes from the default value, the sizes
  // from the base type and the size.
  ParseDefaultValue();
  RecomputeSizes();
}

// ---- TVDBIndexDef -----------------------------------------------------------------------------------------

void TVDBIndexDef::SetColumnCount(int32_t count) {
  // A negative count is treated as 0. The list grows by real column objects first, so the resize
  // below only ever cuts; letting it grow the vector would leave null pointers in it.
  if (count < 0) count = 0;
  while (int32_t(Columns.size()) < count) Columns.push_back(std::make_unique<TVDBIndexColumn>());
  Columns.resize(size_t(count));
}

void TVDBIndexDef::SetColumnsFromLists(const TVDBStringList& names, const TVDBStringList& orders,
                                       const TVDBStringList& cases) {
  // Both length checks precede the clearing of the columns, so lists that do not match leave the
  // definition unchanged.
  if (orders.size() != names.size())
    throw EVDBException::CreateNativeFmt(10278, u"Error - different list lengths. L1 = %d, L2 = %d",
                                         {int64_t(names.size()), int64_t(orders.size())});
  if (cases.size() != names.size())
    throw EVDBException::CreateNativeFmt(10279, u"Error - different list lengths. L1 = %d, L2 = %d",
                                         {int64_t(names.size()), int64_t(cases.size())});
  SetColumnCount(0);
  for (size_t i = 0; i < names.size(); ++i) {
    auto column = std::make_unique<TVDBIndexColumn>();
    column->Name = names[i];
    // The match is exact: anything other than "DESC" gives an ascending column, anything other
    // than "NO_CASE" a case-sensitive one. The flags are bytes, 0xFF for true and 0 for false, and
    // go into the stream as such.
    column->Descending = orders[i] == u"DESC" ? 0xFF : 0;
    column->CaseInsensitive = cases[i] == u"NO_CASE" ? 0xFF : 0;
    column->MaxIndexedSize = 20;
    Columns.push_back(std::move(column));
  }
}

std::unique_ptr<TVDBMetaObjectDef> TVDBIndexDef::Clone() const {
  auto copy = std::make_unique<TVDBIndexDef>();
  copy->Assign(*this);
  return copy;
}

// Also copies the fields that exist only in memory (Temporary, CreatorSession, ChangeStamp,
// Partial), which SaveToStream leaves out.
void TVDBIndexDef::Assign(const TVDBMetaObjectDef& source) {
  TVDBMetaObjectDef::Assign(source);
  const auto& x = dynamic_cast<const TVDBIndexDef&>(source);
  IndexType = x.IndexType;
  Unique = x.Unique;
  Primary = x.Primary;
  RootPage = x.RootPage;
  Columns.clear();
  // Each definition owns its columns, so they are copied one by one and a later change to one
  // definition does not reach the other.
  for (const auto& c : x.Columns) Columns.push_back(std::make_unique<TVDBIndexColumn>(*c));
  Temporary = x.Temporary;
  CreatorSession = x.CreatorSession;
  ChangeStamp = x.ChangeStamp;
  Partial = x.Partial;
}

void TVDBIndexDef::SaveToStream(TStream& stream) const {
  TVDBMetaObjectDef::SaveToStream(stream);
  Put<uint8_t>(stream, IndexType, 10344);
  Put<uint8_t>(stream, Unique, 10345);
  Put<uint8_t>(stream, Primary, 10346);
  Put<int32_t>(stream, GetColumnCount(), 10347);
  Put<int32_t>(stream, RootPage, 10348);
  for (const auto& c : Columns) {
    // Column names are kept in Unicode and stored as bytes, so they are converted here and cut at
    // a character boundary if they exceed 255 bytes.
    PutShortString(stream, MetaNameFromUnicode(c->Name), 10354, 10355);
    Put<uint8_t>(stream, c->Descending, 10356);
    Put<uint8_t>(stream, c->CaseInsensitive, 10357);
    Put<int32_t>(stream, c->MaxIndexedSize, 20169);
  }
}

void TVDBIndexDef::LoadFromStream(TStream& stream) {
  TVDBMetaObjectDef::LoadFromStream(stream);
  IndexType = Get<uint8_t>(stream, 10349);
  Unique = Get<uint8_t>(stream, 10350);
  Primary = Get<uint8_t>(stream, 10351);
  int32_t count = Get<int32_t>(stream, 10352);
  RootPage = Get<int32_t>(stream, 10353);
  // The smallest column takes 7 bytes: the length byte of an empty name, two flag bytes and the 4
  // bytes of MaxIndexedSize. A count of 100 with 600 bytes left is refused, as 700 would be
  // needed.
  CheckCount(stream, count, 7, 10352);
  Columns.clear();
  for (int32_t i = 0; i < count; ++i) {
    auto column = std::make_unique<TVDBIndexColumn>();
    column->Name = AnsiToUnicode(GetShortString(stream, 10358, 10359));
    column->Descending = Get<uint8_t>(stream, 10360);
    column->CaseInsensitive = Get<uint8_t>(stream, 10361);
    column->MaxIndexedSize = Get<int32_t>(stream, 20168);
    Columns.push_back(std::move(column));
  }
  // TVDBIndexDefs::SaveToStream leaves temporary indexes out, so one that comes from a stream is
  // permanent.
  Temporary = 0;
}

// ---- Constraint definitions ---------------------------------------------------------------------------------

std::unique_ptr<TVDBMetaObjectDef> TVDBConstraintDef::Clone() const {
  // The class is chosen by the constraint type so that the copy has room for the extra fields,
  // such as the limits of a check. A type the factory does not know gets the plain base class, so
  // the result is never null.
  std::unique_ptr<TVDBMetaObjectDef> copy = CreateConstraintDef(ConstraintType);
  if (!copy) copy = std::make_unique<TVDBConstraintDef>(ConstraintType);
  copy->Assign(*this);
  return copy;
}

// The type is taken over along with the pairs. The class of the receiving object cannot follow it,
// so after assigning across kinds the two may disagree; MadeForItsType detects that.
void TVDBConstraintDef::Assign(const TVDBMetaObjectDef& source) {
  TVDBMetaObjectDef::Assign(source);
  const auto& c = dynamic_cast<const TVDBConstraintDef&>(source);
  ConstraintType = c.ConstraintType;
  for (int k = 0; k < 3; ++k) Pairs[k] = c.Pairs[k];
}

// The constraint type is not written here: TVDBConstraintDefs::SaveToStream puts it in front,
// where CreateForLoad needs it to choose the class. This holds for the other constraint kinds too.
void TVDBConstraintDefNotNull::SaveToStream(TStream& stream) const {
  TVDBMetaObjectDef::SaveToStream(stream);
  PutPairs<uint8_t>(stream, Pairs, NotNullWrite);
}

void TVDBConstraintDefNotNull::LoadFromStream(TStream& stream) {
  TVDBMetaObjectDef::LoadFromStream(stream);
  GetPairs<uint8_t>(stream, Pairs, NotNullRead);
}

// Both limits exist from the start, because saving, loading and copying dereference them without a
// check.
TVDBConstraintDefCheck::TVDBConstraintDefCheck()
    : TVDBConstraintDef(ctCheck), MinValue(std::make_unique<TVDBVariant>()), MaxValue(std::make_unique<TVDBVariant>()) {}

void TVDBConstraintDefCheck::Assign(const TVDBMetaObjectDef& source) {
  TVDBConstraintDef::Assign(source);
  // A pointer cast, so a constraint of another kind is accepted as the source: the common part is
  // copied and the limits here stay as they are.
  if (const auto* c = dynamic_cast<const TVDBConstraintDefCheck*>(&source)) {
    CopyVariant(MinValue, *c->MinValue);
    CopyVariant(MaxValue, *c->MaxValue);
  }
}

void TVDBConstraintDefCheck::SaveToStream(TStream& stream) const {
  TVDBMetaObjectDef::SaveToStream(stream);
  PutPairs<uint8_t>(stream, Pairs, CheckWrite);
  MinValue->SaveToStream(stream);
  MaxValue->SaveToStream(stream);
}

void TVDBConstraintDefCheck::LoadFromStream(TStream& stream) {
  TVDBMetaObjectDef::LoadFromStream(stream);
  GetPairs<uint8_t>(stream, Pairs, CheckRead);
  MinValue->LoadFromStream(stream);
  MaxValue->LoadFromStream(stream);
}

void TVDBConstraintDefUnique::Assign(const TVDBMetaObjectDef& source) {
  TVDBConstraintDef::Assign(source);
  // As with the check constraint, a source of another kind leaves the own column list untouched.
  if (const auto* c = dynamic_cast<const TVDBConstraintDefUnique*>(&source)) Columns = c->Columns;
}

void TVDBConstraintDefUnique::SaveToStream(TStream& stream) const {
  TVDBMetaObjectDef::SaveToStream(stream);
  PutPairs<int32_t>(stream, Pairs, UniqueWrite);
  Put<int32_t>(stream, int32_t(Columns.size()), 30319);
  for (const auto& c : Columns) {
    Put<int32_t>(stream, c.ID, 30320);
    PutPairName<int32_t>(stream, c.Name, 30321, 30322);
  }
}

void TVDBConstraintDefUnique::LoadFromStream(TStream& stream) {
  TVDBMetaObjectDef::LoadFromStream(stream);
  GetPairs<int32_t>(stream, Pairs, UniqueRead);
  int32_t count = Get<int32_t>(stream, 30309);
  // The smallest column takes 9 bytes: a 4-byte ID, a 4-byte count and the length byte of an empty
  // name.
  CheckCount(stream, count, 9, 30309);
  Columns.clear();
  for (int32_t i = 0; i < count; ++i) {
    TVDBConstraintColumn c;
    c.ID = Get<int32_t>(stream, 30310);
    c.Name = GetPairName<int32_t>(stream, 30311, 30312);
    Columns.push_back(std::move(c));
  }
}

// Answers null for an unknown type and leaves the reaction to the caller: Clone falls back to the
// base class, CreateForLoad and TVDBConstraintDefs::Assign raise an error.
std::unique_ptr<TVDBConstraintDef> CreateConstraintDef(uint8_t type) {
  switch (type) {
  case ctPrimary: return std::make_unique<TVDBConstraintDefPrimary>();
  case ctUnique: return std::make_unique<TVDBConstraintDefUnique>();
  case ctNotNull: return std::make_unique<TVDBConstraintDefNotNull>();
  case ctCheck: return std::make_unique<TVDBConstraintDefCheck>();
  }
  return nullptr;
}

namespace {

// Whether a definition is of the class CreateConstraintDef makes for its constraint type, as a copy would be.
bool MadeForItsType(const TVDBMetaObjectDef& item) {
  // False for an item that is no constraint at all and, at the end, for an unknown type.
  const auto* def = dynamic_cast<const TVDBConstraintDef*>(&item);
  if (!def) return false;
  // The typeid comparison asks for the exact class; a dynamic_cast would also accept a class
  // derived from it, which a copy made by the factory would not be.
  switch (def->ConstraintType) {
  case ctPrimary: return typeid(*def) == typeid(TVDBConstraintDefPrimary);
  case ctUnique: return typeid(*def) == typeid(TVDBConstraintDefUnique);
  case ctNotNull: return typeid(*def) == typeid(TVDBConstraintDefNotNull);
  case ctCheck: return typeid(*def) == typeid(TVDBConstraintDefCheck);
  }
  return false;
}

} // namespace

// ---- TVDBMetaObjectDefs ---------------------------------------------------------------------------------------

TVDBMetaObjectDefs::~TVDBMetaObjectDefs() = default;

// Takes ownership and does not look for a repeated name; that check is made when a list is
// assigned.
void TVDBMetaObjectDefs::AddItem(std::unique_ptr<TVDBMetaObjectDef> def) { FItems.push_back(std::move(def)); }

// The hook by which AssignItems appends an empty definition of the list's own class. A list class
// that copies item by item has to override it; the base can only raise.
TVDBMetaObjectDef& TVDBMetaObjectDefs::InternalAddCreated() {
  throw EVDBException::CreateNativeFmt(30339, u"The method '%s' not overrided in class '%s'",
                                       {u"InternalAddCreated", ClassName()});
}

// Makes the empty object that LoadFromStream then fills. An override may first read what it needs
// to choose the class, as the constraint list does with the type byte.
std::unique_ptr<TVDBMetaObjectDef> TVDBMetaObjectDefs::CreateForLoad(TStream&) {
  InternalAddCreated(); // raises 30339 in the base
  return nullptr;
}

// The old items are dropped before anything is read, so a failure leaves the definitions loaded up
// to that point, not the former list. FReadCount keeps the count the stream announced, even if
// fewer items were read.
void TVDBMetaObjectDefs::LoadFromStream(TStream& stream) {
  Clear();
  FReadCount = Get<int32_t>(stream, 10159);
  CheckCount(stream, FReadCount, MinStoredDefSize(), 10159);
  for (int32_t i = 0; i < FReadCount; ++i) {
    auto def = CreateForLoad(stream);
    def->LoadFromStream(stream);
    FItems.push_back(std::move(def));
  }
}

void TVDBMetaObjectDefs::SaveToStream(TStream& stream) const {
  Put<int32_t>(stream, GetCount(), 10158);
  for (const auto& def : FItems) def->SaveToStream(stream);
}

// Answers the position of the first definition whose name already occurred before it, ignoring
// case, or the number of items when there is none. For ID, Name, id the answer is 2.
size_t TVDBMetaObjectDefs::FirstRepeatedName(const TVDBMetaObjectDefs& source) {
  // Every cursor that opens a table takes its definitions, a few times on the way to a data set: a short
  // list of plain ASCII names, as nearly every table has, is checked name against name without a copy;
  // a longer one through its names upper-cased once each.
  const auto& items = source.FItems;
  constexpr size_t kShortList = 64;
  // The byte-wise ways are right only if every name is plain ASCII, since case folding of other
  // characters needs the code page. One such name sends the whole list to the set below.
  if (items.size() <= kShortList &&
      std::all_of(items.begin(), items.end(), [](const auto& d) { return IsPlainAscii(d->Name); })) {
    constexpr size_t kFewNames = 8;
    if (items.size() <= kFewNames) {
      // Each name is compared with those before it, at most 28 comparisons for 8 names, which
      // saves setting up a table.
      for (size_t i = 0; i < items.size(); ++i)
        for (size_t j = 0; j < i; ++j)
          if (SameAsciiNames(items[j]->Name, items[i]->Name)) return i;
      return items.size();
    }
    // More names go into a small table by a hash of their case-folded bytes, so that each is compared only
    // with the names of its own hash.
    constexpr size_t kSlots = 2 * kShortList;
    // At most 64 of the 128 slots are ever filled, so a probe always meets a free slot and ends. A
    // position plus one is at most 64 and fits the byte.
    std::array<uint8_t, kSlots> slots{}; // a position plus one; 0 for a free slot
    for (size_t i = 0; i < items.size(); ++i) {
      const AnsiString& name = items[i]->Name;
      uint32_t hash = 2166136261u;
      // The letters are folded as in SameAsciiNames, so that "Id" and "ID" get the same hash.
      // Without this, a repeated name could start at another slot and be missed.
      for (const char c : name) hash = (hash ^ uint8_t(c >= 'a' && c <= 'z' ? c - 32 : c)) * 16777619u;
      // The mask replaces a modulo and needs a power of two as the table size; in the probe below
      // it also wraps slot 127 around to 0.
      size_t at = hash & (kSlots - 1);
      for (; slots[at] != 0; at = (at + 1) & (kSlots - 1))
        if (SameAsciiNames(items[slots[at] - 1u]->Name, name)) return i;
      slots[at] = uint8_t(i + 1);
    }
    return items.size();
  }
  std::unordered_set<UnicodeString> seen;
  seen.reserve(items.size());
  // insert reports false when the upper-cased name is already in the set, so this is the first
  // repetition.
  for (size_t i = 0; i < items.size(); ++i)
    if (!seen.insert(UpperName(items[i]->GetName())).second) return i;
  return items.size();
}

// With share, the list takes the source's own definition objects; otherwise it makes new ones and
// copies into them. A shared definition is seen by both lists, so whoever changes one has to keep
// the other in mind.
void TVDBMetaObjectDefs::AssignItems(const TVDBMetaObjectDefs& source, bool share) {
  // Without this, Clear would empty the source as well.
  if (&source == this) return;
  Clear();
  const size_t repeated = FirstRepeatedName(source);
  FItems.reserve(repeated);
  // A failed copy keeps the definitions before the repeated name.
  for (size_t i = 0; i < repeated; ++i) {
    if (share)
      FItems.push_back(source.FItems[i]);
    else
      InternalAddCreated().Assign(*source.FItems[i]);
  }
  // Raised only after the definitions before the repetition are in place, so the caller is left
  // with a usable but shorter list.
  if (repeated < source.FItems.size())
    throw EVDBException::CreateNativeFmt(10424, u"Duplicate field name %s", {source.FItems[repeated]->GetName()});
}

void TVDBMetaObjectDefs::Assign(const TVDBMetaObjectDefs& source) { AssignItems(source, false); }

void TVDBMetaObjectDefs::Delete(int32_t i) {
  if (i < 0 || size_t(i) >= FItems.size()) throw EListError(Format(SListIndexError, {i}));
  FItems.erase(FItems.begin() + i);
}

void TVDBMetaObjectDefs::Insert(int32_t i, std::unique_ptr<TVDBMetaObjectDef> def) {
  // Unlike in Delete, an index equal to the count is allowed and appends.
  if (i < 0 || size_t(i) > FItems.size()) throw EListError(Format(SListIndexError, {i}));
  FItems.insert(FItems.begin() + i, std::move(def));
}

// The target counts in the list without the moved item: with A, B, C, a move from 0 to 2 first
// leaves B, C and then gives B, C, A.
void TVDBMetaObjectDefs::Move(int32_t from, int32_t to) {
  if (from == to) return;
  auto def = std::move(FItems.at(size_t(from)));
  if (to < 0 || size_t(to) >= FItems.size()) {
    // The pointer was already moved out of its place, so it is put back before the error;
    // otherwise a null entry would stay in the list.
    FItems.at(size_t(from)) = std::move(def);
    throw EListError(Format(SListIndexError, {to}));
  }
  FItems.erase(FItems.begin() + from);
  FItems.insert(FItems.begin() + to, std::move(def));
}

void TVDBMetaObjectDefs::Clear() { FItems.clear(); }

// Replaces the definition at an existing position; at() throws std::out_of_range for any other, so
// this cannot append.
void TVDBMetaObjectDefs::SetDef(int32_t i, std::unique_ptr<TVDBMetaObjectDef> def) {
  FItems.at(size_t(i)) = std::move(def);
}

namespace {

// Names in plain ASCII, as nearly every field and index name is, compare without converting or upper-casing
// copies of them: nothing when either name has another character.
std::optional<bool> SameAsciiName(const AnsiString& stored, const UnicodeString& name) {
  // Three answers: true or false when both names are plain ASCII, and no value when the caller has
  // to compare by the code page.
  auto upper = [](unsigned c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
  bool ascii = true;
  // The cast matters where char is signed: a byte such as 0xE4 would be negative there and pass as
  // less than 0x80.
  for (char c : stored) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  for (char16_t c : name) ascii = ascii && c < 0x80;
  if (!ascii) return std::nullopt;
  // In ASCII one byte is one character, so names of different sizes cannot be equal.
  if (stored.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (upper(static_cast<unsigned char>(stored[i])) != upper(name[i])) return false;
  return true;
}

} // namespace

int32_t TVDBMetaObjectDefs::IndexOfName(const UnicodeString& name) const {
  // A linear search ignoring case; the first match wins and -1 means none. Stored names are tested
  // one by one, so a single name beyond ASCII slows down only its own comparison.
  std::optional<UnicodeString> upper; // made at the first name that is not plain ASCII
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (const std::optional<bool> same = SameAsciiName(FItems[i]->Name, name)) {
      if (*same) return int32_t(i);
      continue;
    }
    if (!upper) upper = UpperName(name);
    if (UpperName(FItems[i]->GetName()) == *upper) return int32_t(i);
  }
  return -1;
}

// The form of a name under which NameIndex files it; look-ups in that map have to convert their
// name with this.
UnicodeString TVDBMetaObjectDefs::NameKey(const UnicodeString& name) { return UpperName(name); }

// For many look-ups in one list. try_emplace keeps the first position of a repeated name, the same
// one IndexOfName would find. The map is a snapshot: inserting, deleting or moving definitions
// makes its positions stale.
std::unordered_map<UnicodeString, int32_t> TVDBMetaObjectDefs::NameIndex() const {
  std::unordered_map<UnicodeString, int32_t> index;
  index.reserve(FItems.size());
  for (size_t i = 0; i < FItems.size(); ++i) index.try_emplace(NameKey(FItems[i]->GetName()), int32_t(i));
  return index;
}

// The definition stays owned by the list; null when no name matches.
TVDBMetaObjectDef* TVDBMetaObjectDefs::FindByName(const UnicodeString& name) const {
  int32_t i = IndexOfName(name);
  return i < 0 ? nullptr : &GetDef(i);
}

int32_t TVDBMetaObjectDefs::IndexOfID(int32_t id) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i]->ObjectID == id) return int32_t(i);
  return -1;
}

TVDBMetaObjectDef* TVDBMetaObjectDefs::FindByID(int32_t id) const {
  int32_t i = IndexOfID(id);
  return i < 0 ? nullptr : &GetDef(i);
}

// ---- TVDBFieldDefs -------------------------------------------------------------------------------------------

TVDBMetaObjectDef& TVDBFieldDefs::InternalAddCreated() {
  // The reference stays valid when the vector grows, since it names the object on the heap and not
  // the vector's element.
  FItems.push_back(std::make_unique<TVDBFieldDef>());
  return *FItems.back();
}

void TVDBFieldDefs::Assign(const TVDBMetaObjectDefs& source) {
  // Another field list lends its definitions instead of having them copied; any other kind of list
  // goes through the item-by-item copy, whose cast accepts only field definitions.
  AssignItems(source, dynamic_cast<const TVDBFieldDefs*>(&source) != nullptr);
}

std::unique_ptr<TVDBMetaObjectDef> TVDBFieldDefs::CreateForLoad(TStream&) { return std::make_unique<TVDBFieldDef>(); }

// Name length, ID, two types, size, four autoinc numbers, cycled, a null default value.
int32_t TVDBFieldDefs::MinStoredDefSize() const { return 1 + 4 + 1 + 1 + 4 + 32 + 1 + 2; }

// Lays the fields out one after the other behind the null bitmap, in the record buffer and in the
// stored record at once. With a bitmap of 1 byte and data sizes 4 and 10, the buffer offsets are 1
// and 5. Has to run again after fields are added, removed, moved or resized.
void TVDBFieldDefs::CalculateOffsets() {
  int32_t buffer = GetNullBitmapSize(), stored = buffer;
  for (int32_t i = 0; i < GetCount(); ++i) {
    const TVDBFieldDef& f = GetDef(i);
    // Definitions may be shared with other lists, so EditDef is called only for a field whose
    // offsets really change; a list already laid out stays as it is.
    if (f.BufferOffset != buffer || f.StoredOffset != stored) {
      TVDBFieldDef& own = EditDef(i);
      own.BufferOffset = buffer;
      own.StoredOffset = stored;
    }
    buffer = CheckedAdd(buffer, f.DataSize);
    stored = CheckedAdd(stored, f.StoredSize);
  }
}

// Sets each field's number to its position in the list, again touching only those that differ, for
// the same reason as in CalculateOffsets.
void TVDBFieldDefs::NumberFields() {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (GetDef(i).FieldNumber != i) EditDef(i).FieldNumber = i;
}

// The same sum as the buffer offsets of CalculateOffsets, so this is where a further field would
// begin. It needs only the sizes, not the offsets.
int32_t TVDBFieldDefs::GetRecordBufferSize() const {
  int32_t size = GetNullBitmapSize();
  for (int32_t i = 0; i < GetCount(); ++i) size = CheckedAdd(size, GetDef(i).DataSize);
  return size;
}

// Counts StoredSize instead of DataSize, so each BLOB field adds just its fixed stored part.
int32_t TVDBFieldDefs::GetStoredRecordSize() const {
  int32_t size = GetNullBitmapSize();
  for (int32_t i = 0; i < GetCount(); ++i) size = CheckedAdd(size, GetDef(i).StoredSize);
  return size;
}

// ---- TVDBIndexDefs -------------------------------------------------------------------------------------------

TVDBMetaObjectDef& TVDBIndexDefs::InternalAddCreated() {
  FItems.push_back(std::make_unique<TVDBIndexDef>());
  return *FItems.back();
}

std::unique_ptr<TVDBMetaObjectDef> TVDBIndexDefs::CreateForLoad(TStream&) { return std::make_unique<TVDBIndexDef>(); }

void TVDBIndexDefs::SaveToStream(TStream& stream) const {
  // The count goes in front of the items, so the permanent indexes are counted in a pass of their
  // own: with three indexes, one of them temporary, 2 is written. Writing the full count would
  // make the reader look for an item that is not there.
  int32_t stored = 0;
  for (int32_t i = 0; i < GetCount(); ++i)
    if (!GetIndexDef(i).Temporary) ++stored;
  Put<int32_t>(stream, stored, 10343);
  for (int32_t i = 0; i < GetCount(); ++i)
    if (!GetIndexDef(i).Temporary) GetIndexDef(i).SaveToStream(stream);
}

// Looks for an index whose leading columns are the named ones, in the same sequence and with
// fitting order and case. An index on A, B, C serves a request for A, B but not for B, C. Answers
// the ObjectID of the first fit in list order, not its position, or -1.
int32_t TVDBIndexDefs::FindIndexForColumns(const TVDBStringList* names, const TVDBStringList* orders,
                                           const TVDBStringList* cases, const TVDBFieldDefs& fields,
                                           int32_t sessionID) const {
  if (!names) throw EVDBException::CreateNative(10389, u"Nil pointer occured");
  if (!orders) throw EVDBException::CreateNative(10390, u"Nil pointer occured");
  if (!cases) throw EVDBException::CreateNative(10391, u"Nil pointer occured");
  if (orders->size() != names->size())
    throw EVDBException::CreateNativeFmt(10276, u"Error - different list lengths. L1 = %d, L2 = %d",
                                         {int64_t(names->size()), int64_t(orders->size())});
  if (cases->size() != names->size())
    throw EVDBException::CreateNativeFmt(10277, u"Error - different list lengths. L1 = %d, L2 = %d",
                                         {int64_t(names->size()), int64_t(cases->size())});
  for (int32_t k = 0; k < GetCount(); ++k) {
    const TVDBIndexDef& index = GetIndexDef(k);
    // Further columns of the index do no harm, but every requested one needs a counterpart; this
    // also keeps GetIndexColumn below within the columns.
    if (index.GetColumnCount() < int32_t(names->size())) continue;
    if (!index.ServesSession(sessionID)) continue;
    bool fits = true;
    for (size_t i = 0; i < names->size() && fits; ++i) {
      const TVDBIndexColumn& column = index.GetIndexColumn(int32_t(i));
      if (UpperCase(std::u16string_view(column.Name)) != UpperCase(std::u16string_view((*names)[i]))) {
        fits = false;
        break;
      }
      // Only "ASC" and "DESC" make a demand; any other text, such as an empty one, accepts either
      // direction.
      const UnicodeString& order = (*orders)[i];
      if (order == u"ASC" && column.Descending) fits = false;
      if (order == u"DESC" && !column.Descending) fits = false;
      const UnicodeString& kase = (*cases)[i];
      // A column whose field is gone counts as not a string column.
      const TVDBFieldDef* field = fields.FindField((*names)[i]);
      // Case matters only for strings: an integer column flagged as case-insensitive still serves
      // a request for "CASE". The reverse test below has no such exception, so "NO_CASE" needs the
      // flag whatever the type.
      if (kase == u"CASE" && field && IsStringType(field->BaseDataType) && column.CaseInsensitive) fits = false;
      if (kase == u"NO_CASE" && !column.CaseInsensitive) fits = false;
    }
    if (fits) return index.ObjectID;
  }
  return -1;
}

// ---- TVDBConstraintDefs ----------------------------------------------------------------------------------------

void TVDBConstraintDefs::Assign(const TVDBMetaObjectDefs& source) {
  if (&source == this) return;
  const auto* constraints = dynamic_cast<const TVDBConstraintDefs*>(&source);
  // The definitions are shared only if every one has the class that belongs to its type, because
  // then a copy would be of the same class. A single misfit sends the whole list through the
  // factory below.
  if (constraints && std::all_of(constraints->FItems.begin(), constraints->FItems.end(),
                                 [](const auto& item) { return MadeForItsType(*item); })) {
    // The vector is copied aside first and then moved in, so running out of memory during the copy
    // leaves the present items in place.
    std::vector<std::shared_ptr<TVDBMetaObjectDef>> items = constraints->FItems;
    FItems = std::move(items);
    return;
  }
  Clear();
  for (int32_t i = 0; i < source.GetCount(); ++i) {
    const auto& def = dynamic_cast<const TVDBConstraintDef&>(source.GetDef(i));
    auto copy = CreateConstraintDef(def.ConstraintType);
    // By now the list was cleared, so an unknown type leaves the constraints copied before it.
    if (!copy) throw EVDBException::CreateNative(30035, u"Not implemented yet");
    copy->Assign(def);
    FItems.push_back(std::move(copy));
  }
}

// Appends an empty constraint and returns it for the caller to fill in. The static_cast is sound
// because the last item was made with this very class a line earlier; the other Add methods work
// alike.
TVDBConstraintDefNotNull& TVDBConstraintDefs::AddNotNull() {
  FItems.push_back(std::make_unique<TVDBConstraintDefNotNull>());
  return static_cast<TVDBConstraintDefNotNull&>(*FItems.back());
}

TVDBConstraintDefCheck& TVDBConstraintDefs::AddCheck() {
  FItems.push_back(std::make_unique<TVDBConstraintDefCheck>());
  return static_cast<TVDBConstraintDefCheck&>(*FItems.back());
}

TVDBConstraintDefPrimary& TVDBConstraintDefs::AddPrimary() {
  FItems.push_back(std::make_unique<TVDBConstraintDefPrimary>());
  return static_cast<TVDBConstraintDefPrimary&>(*FItems.back());
}

TVDBConstraintDefUnique& TVDBConstraintDefs::AddUnique() {
  FItems.push_back(std::make_unique<TVDBConstraintDefUnique>());
  return static_cast<TVDBConstraintDefUnique&>(*FItems.back());
}

// Differs from the base version by the type byte in front of each definition, which CreateForLoad
// consumes before the definition loads itself.
void TVDBConstraintDefs::SaveToStream(TStream& stream) const {
  Put<int32_t>(stream, GetCount(), 10158);
  for (int32_t i = 0; i < GetCount(); ++i) {
    Put<uint8_t>(stream, GetDef(i).ConstraintType, 10219);
    GetDef(i).SaveToStream(stream);
  }
}

std::unique_ptr<TVDBMetaObjectDef> TVDBConstraintDefs::CreateForLoad(TStream& stream) {
  uint8_t type = Get<uint8_t>(stream, 10220);
  auto def = CreateConstraintDef(type);
  // An unknown type cannot be skipped, since the length of its definition is not stored; the load
  // ends here.
  if (!def) throw EVDBException::CreateNativeFmt(30316, u"Unknown Constraint Type: '%d'", {int(type)});
  return def;
}

} // namespace qzr
