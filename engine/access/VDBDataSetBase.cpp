// The lean dataset framework; see VDBDataSetBase.h.
#include "engine/access/VDBDataSetBase.h"

#include "engine/storage/base/VDBDataTypes.h"
#include "engine/storage/base/VDBVariantConvert.h"
#include "engine/storage/stream/VDBCompression.h"
#include "platform/CodePages.h"
#include "platform/Format.h"
#include "platform/FormatSettings.h"
#include "platform/HeapRoom.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace qzr {

namespace {

// A double, so that dividing a whole count of milliseconds by it yields the fraction of a day:
// 43200000 gives 0.5.
constexpr double MSecsPerDayF = 86400000.0;

[[noreturn]] void DatabaseError(const UnicodeString& text) { throw EDatabaseError(text); }

// Every character up to and including the space counts as blank, so tabs and line breaks go too. A
// text of blanks comes back empty, which SplitNames relies on to drop empty entries.
UnicodeString Trimmed(std::u16string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] <= u' ') ++b;
  while (e > b && s[e - 1] <= u' ') --e;
  return UnicodeString(s.substr(b, e - b));
}

} // namespace

// Fractions carries whole milliseconds here, and SQLTimeStampToDateTime reads it back as
// milliseconds. The two must keep the same unit.
TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value) {
  TSQLTimeStamp r;
  uint16_t y, m, d, h, n, s, ms;
  DecodeDate(value, y, m, d);
  DecodeTime(value, h, n, s, ms);
  r.Year = int16_t(y);
  r.Month = m;
  r.Day = d;
  r.Hour = h;
  r.Minute = n;
  r.Second = s;
  r.Fractions = ms;
  return r;
}

TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& v) {
  // A stamp whose date is all zero is a time alone. It is encoded without a date part, because
  // year, month and day zero are no date that EncodeDate could be given.
  if (v.Year == 0 && v.Month == 0 && v.Day == 0) return EncodeTime(v.Hour, v.Minute, v.Second, int(v.Fractions));
  return ComposeDateTime(EncodeDate(v.Year, v.Month, v.Day), EncodeTime(v.Hour, v.Minute, v.Second, int(v.Fractions)));
}

bool IsBlobFieldType(TFieldType t) {
  // The first test leans on the order of the enumeration: whatever stands between ftBlob and
  // ftTypedBinary counts as a BLOB. Inserting a type into that range makes it one for all field
  // code.
  return (t >= ftBlob && t <= ftTypedBinary) || t == ftOraBlob || t == ftOraClob || t == ftWideMemo;
}

// Splits a list at its semicolons, trims each name and leaves out the empty ones, so "A; B;;C"
// gives A, B and C. An empty text gives an empty list. The loop ends because start moves past the
// end of the text once no further semicolon is found.
std::vector<UnicodeString> SplitNames(const UnicodeString& names) {
  std::vector<UnicodeString> out;
  size_t start = 0;
  while (start <= names.size()) {
    size_t end = names.find(u';', start);
    if (end == UnicodeString::npos) end = names.size();
    UnicodeString name = Trimmed(std::u16string_view(names).substr(start, end - start));
    if (!name.empty()) out.push_back(std::move(name));
    start = end + 1;
  }
  return out;
}

// ---- Definitions ----------------------------------------------------------------------------------------

TFieldDef& TFieldDefs::Add(const UnicodeString& name, TFieldType type, int32_t size, bool required) {
  std::unique_ptr<TFieldDef> def;
  // Definitions put aside by Clear are taken up again before new ones are allocated. A reused one
  // still carries the values of its former column until the assignments below replace them.
  if (FSpare.empty()) {
    def = std::make_unique<TFieldDef>();
  } else {
    def = std::move(FSpare.back());
    FSpare.pop_back();
  }
  def->Name = name;
  def->DataType = type;
  def->Size = size;
  def->Required = required;
  // Counted before the definition joins the list, so numbers start at 1: the first definition gets
  // 0 + 1. BindFields hands this number on to the field, where 0 means unbound.
  def->FieldNo = Count() + 1;
  FItems.push_back(std::move(def));
  if (FDataSet) FDataSet->DefsChanged();
  return *FItems.back();
}

void TFieldDefs::Clear() {
  // The objects are kept alive for reuse by Add rather than freed. A reference obtained before
  // Clear therefore still points to an object, but one that may soon describe another column.
  for (auto& def : FItems) FSpare.push_back(std::move(def));
  FItems.clear();
  if (FDataSet) FDataSet->DefsChanged();
}

int32_t TFieldDefs::IndexOf(const UnicodeString& name) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (SameText(FItems[size_t(i)]->Name, name)) return i;
  return -1;
}

TFieldDef* TFieldDefs::Find(const UnicodeString& name) const {
  const int32_t i = IndexOf(name);
  return i < 0 ? nullptr : FItems[size_t(i)].get();
}

void TFieldDefs::Assign(const TFieldDefs& other) {
  // Without this test Clear would empty the very list that is about to be copied.
  if (&other == this) return;
  Clear();
  for (int32_t i = 0; i < other.Count(); ++i) {
    const TFieldDef& d = other.Items(i);
    Add(d.Name, d.DataType, d.Size, d.Required);
  }
}

// Asks the dataset for its definitions once and then rests on the Updated flag. The flag is set
// last, so that an exception from InternalInitFieldDefs leaves it unset and the next call tries
// again.
void TFieldDefs::Update() {
  if (Updated || !FDataSet) return;
  TDataSet::TDefsLoading own(*FDataSet);
  FDataSet->InternalInitFieldDefs();
  Updated = true;
}

TIndexDef& TIndexDefs::AddIndexDef() {
  FItems.push_back(std::make_unique<TIndexDef>());
  if (FDataSet) FDataSet->DefsChanged();
  return *FItems.back();
}

void TIndexDefs::Clear() {
  FItems.clear();
  if (FDataSet) FDataSet->DefsChanged();
}

TIndexDef* TIndexDefs::FindIndex(const UnicodeString& name) const {
  for (const auto& d : FItems)
    if (SameText(d->Name, name)) return d.get();
  return nullptr;
}

// Finds the first index whose leading fields are the wanted ones in the same order. With an index
// on "A;B;C", a request for "A;B" matches but "B;A" or "B" does not. Expression indexes are passed
// over, and the index's case sensitivity must be exactly the one asked for. Returns null if none
// fits.
TIndexDef* TIndexDefs::GetIndexForFields(const UnicodeString& fields, bool caseInsensitive) const {
  const std::vector<UnicodeString> wanted = SplitNames(fields);
  if (wanted.empty()) return nullptr;
  for (const auto& d : FItems) {
    if ((d->Options & ixExpression) != 0) continue;
    if (caseInsensitive != ((d->Options & ixCaseInsensitive) != 0)) continue;
    const std::vector<UnicodeString> have = SplitNames(d->Fields);
    // An index with fewer fields than wanted cannot match. This test also keeps have[i] within
    // bounds in the loop below.
    if (have.size() < wanted.size()) continue;
    bool match = true;
    for (size_t i = 0; i < wanted.size() && match; ++i) match = SameText(have[i], wanted[i]);
    if (match) return d.get();
  }
  return nullptr;
}

// Prefers a case-sensitive index and settles for a case-insensitive one. Unlike GetIndexForFields
// it raises an error instead of returning null, so the result can be used without a test.
TIndexDef& TIndexDefs::FindIndexForFields(const UnicodeString& fields) const {
  TIndexDef* d = GetIndexForFields(fields, false);
  if (!d) d = GetIndexForFields(fields, true);
  if (!d) DatabaseError(Format(u"Index for fields '%s' not found", {fields}));
  return *d;
}

void TIndexDefs::Assign(const TIndexDefs& other) {
  if (&other == this) return;
  Clear();
  for (int32_t i = 0; i < other.Count(); ++i) AddIndexDef() = other.Items(i);
}

// Works as the field definitions' Update does: loaded once, and marked as loaded after the dataset
// has succeeded.
void TIndexDefs::Update() {
  if (Updated || !FDataSet) return;
  TDataSet::TDefsLoading own(*FDataSet);
  FDataSet->InternalUpdateIndexDefs();
  Updated = true;
}

// ---- Fields -------------------------------------------------------------------------------------------------

TField::TField(TDataSet& dataSet, const UnicodeString& name, TFieldType type, int32_t size, TFieldKind kind)
    : DataSet(dataSet), FieldName(name), DataType(type), Size(size), FieldKind(kind) {}

// The bytes a value takes in the form GetData and SetData exchange, which BindFields also uses to
// lay out most calculated fields. BLOB types and others not listed give 0, as they have no value
// of fixed size.
int32_t TField::DataSize() const {
  switch (DataType) {
  case ftString:
  case ftFixedChar:
  case ftGuid:
    // One byte more than the column for the closing zero, by which readers find the end of the
    // text.
    return Size + 1;
  case ftWideString:
  case ftFixedWideChar:
    // Size counts characters of two bytes each, and the closing zero is one more: a column of 10
    // takes 22 bytes.
    return (Size + 1) * 2;
  case ftSmallint:
  case ftWord:
  case ftBoolean:
    return 2;
  case ftInteger:
  case ftAutoInc:
  case ftDate:
  case ftTime:
    return 4;
  case ftLargeint:
  case ftFloat:
  case ftCurrency:
  case ftBCD:
  case ftDateTime:
    return 8;
  case ftTimeStamp:
    return 16;
  case ftBytes:
    return Size;
  case ftVarBytes:
    // Two bytes of length stand before the data.
    return Size + 2;
  default:
    return 0;
  }
}

TFieldBuffer TField::Scratch() {
  // The dataset may exchange more bytes than the value itself has, so the larger size wins. The
  // minimum of 16 lets any fixed-size number, date or time stamp be loaded from the block without
  // a further check. Text setters copy no closing zero and count on the block starting out
  // zero-filled.
  return TFieldBuffer(size_t(std::max({DataSet.FieldBufferSize(*this), DataSize(), 16})));
}

bool TField::GetData(void* buffer) { return DataSet.GetFieldData(*this, buffer); }

void TField::SetData(const void* buffer) {
  // The handler runs before the dataset receives the value, so an exception raised in it keeps the
  // record as it was.
  if (OnValidate) OnValidate(*this);
  DataSet.SetFieldData(*this, buffer);
}

// Takes the cheapest road that answers: a BLOB is asked without a buffer, other fields are looked
// at in the record if they lie there, and the value is copied out as the last resort.
bool TField::IsNull() {
  if (IsBlob()) return !GetData(nullptr);
  const uint8_t* bytes = nullptr;
  int32_t size = 0;
  // A successful peek with no bytes means the value is null. A failed peek says nothing about the
  // value, merely that it cannot be read in place.
  if (DataSet.PeekFieldData(*this, bytes, size)) return !bytes;
  TFieldBuffer b = Scratch();
  return !GetData(b.data());
}

namespace {

// Copied rather than read through a cast pointer, since the block is plain bytes and promises no
// type or alignment. The block must hold at least sizeof(T) bytes, which Scratch guarantees for
// the types used here.
template <class T> T Load(const TFieldBuffer& b) {
  T v;
  std::memcpy(&v, b.data(), sizeof v);
  return v;
}

// Turns the stored form into days and fractions of a day. A date is a whole day number shifted by
// DateDelta, a time is milliseconds since midnight, and a date with time is milliseconds on the
// shifted day count. SetAsDateTime does the reverse and must use the same units.
TDateTime NativeToDateTime(TFieldType type, const TFieldBuffer& b) {
  switch (type) {
  case ftDate:
    return double(Load<int32_t>(b) - DateDelta);
  case ftTime:
    return Load<int32_t>(b) / MSecsPerDayF;
  case ftDateTime:
    return Load<double>(b) / MSecsPerDayF - DateDelta;
  default:
    return 0;
  }
}

// A field's 8-bit text: plain ASCII needs no code page, every byte is its own character.
UnicodeString NarrowText(const char* text, size_t n) {
  if (std::all_of(text, text + n, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return UnicodeString(text, text + n);
  return AnsiToUnicode(std::string_view(text, n));
}

[[noreturn]] void ConvertError(const UnicodeString& text, const char16_t* kind) {
  throw EConvertError(Format(u"'%s' is not a valid %s value", {text, kind}));
}

} // namespace

// The common road for reading: most other readers take the variant and convert from its type. A
// null value gives a null variant for every field type, and BLOBs are read whole, as text for memo
// types and as raw bytes otherwise.
TVariant TField::AsVariant() {
  if (IsBlob()) {
    if (IsNull()) return TVariant::Null();
    if (DataType == ftWideMemo || DataType == ftMemo || DataType == ftFmtMemo) return TVariant::FromUString(AsString());
    std::vector<uint8_t> bytes = DataSet.ReadBlob(*this);
    return TVariant::FromString(AnsiString(bytes.begin(), bytes.end()));
  }
  TFieldBuffer b = Scratch();
  if (DataType == ftTimeStamp) {
    // A time stamp is converted by the dataset from its own form into TSQLTimeStamp. Two blocks
    // are needed because source and destination of the conversion must not overlap.
    TFieldBuffer raw = Scratch();
    if (!GetData(raw.data())) return TVariant::Null();
    DataSet.DataConvert(*this, raw.data(), b.data(), true);
    TSQLTimeStamp ts;
    std::memcpy(&ts, b.data(), sizeof ts);
    return TVariant::FromDate(SQLTimeStampToDateTime(ts));
  }
  if (!GetData(b.data())) return TVariant::Null();
  switch (DataType) {
  case ftString:
  case ftFixedChar:
  case ftGuid:
    // The text ends at its first zero byte, so padding after it does not become part of the value.
    return TVariant::FromString(AnsiString(reinterpret_cast<const char*>(b.data())));
  case ftWideString:
  case ftFixedWideChar:
    return TVariant::FromUString(UnicodeString(reinterpret_cast<const char16_t*>(b.data())));
  case ftSmallint:
    return TVariant::FromSmallInt(Load<int16_t>(b));
  case ftWord:
    return TVariant::FromWord(Load<uint16_t>(b));
  case ftInteger:
  case ftAutoInc:
    return TVariant::FromInteger(Load<int32_t>(b));
  case ftLargeint:
    return TVariant::FromInt64(Load<int64_t>(b));
  case ftBoolean:
    // Any non-zero value counts as true. SetAsLargeInt writes -1 for it.
    return TVariant::FromBoolean(Load<int16_t>(b) != 0);
  case ftFloat:
  case ftBCD:
    return TVariant::FromDouble(Load<double>(b));
  case ftCurrency:
    // A currency variant carries the amount times 10000 as an integer, so 12.5 becomes 125000.
    // Code that takes AsInt from such a variant has to divide by 10000 again.
    return TVariant::FromCurrency(std::llround(Load<double>(b) * 10000.0));
  case ftDate:
  case ftTime:
  case ftDateTime:
    return TVariant::FromDate(NativeToDateTime(DataType, b));
  case ftBytes:
    // All Size bytes are taken, zeros included, because in a byte field a zero is data and ends
    // nothing.
    return TVariant::FromString(AnsiString(b.begin(), b.begin() + Size));
  case ftVarBytes: {
    // The stored length is capped at the column's size, so that a wrong length does not read past
    // the field: a length of 500 in a column of 20 gives 20 bytes.
    const uint16_t n = std::min<uint16_t>(Load<uint16_t>(b), uint16_t(Size));
    return TVariant::FromString(AnsiString(b.begin() + 2, b.begin() + 2 + n));
  }
  default:
    return TVariant::Null();
  }
}

// The 8-bit text that ends at its first zero byte or at the field's end, most bytes at most: its end and
// whether it is plain ASCII are found in one pass, eight bytes at a time.
UnicodeString TField::NarrowFieldText(const char* text, size_t most) {
  // Per byte, subtracting 1 sets the top bit of a zero byte (00 becomes FF), while "& ~w" rules
  // out bytes that had that bit before. A borrow may mark a byte above a zero wrongly, but that
  // takes a real zero below it, so the test for the whole word is exact.
  constexpr uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
  size_t n = 0;
  uint64_t high = 0;
  for (; n + 8 <= most; n += 8) {
    uint64_t w;
    std::memcpy(&w, text + n, 8);
    if (((w - ones) & ~w & highs) != 0) break; // a zero byte in these eight
    // Gathered after the zero test, so bytes beyond the end of the text do not count as non-ASCII.
    high |= w;
  }
  // Finishes bytewise: either fewer than eight bytes are left, or the zero lies within the next
  // eight. For 13 bytes without a zero, the first loop takes 8 and this one 5.
  for (; n < most && text[n] != 0; ++n) high |= static_cast<unsigned char>(text[n]);
  if ((high & highs) != 0) return AnsiToUnicode(std::string_view(text, n));
  return UnicodeString(text, text + n);
}

// Tries the roads in order of cost and need: BLOBs whole, wide text in place, narrow text by copy,
// integers from their bytes, wide text by copy, and the rest through AsVariant. Null gives an
// empty text for the types outside the BLOB branch.
UnicodeString TField::AsStringOtherwise() {
  if (IsBlob()) {
    if (DataType == ftWideMemo) {
      std::vector<uint8_t> bytes = DataSet.ReadBlob(*this);
      // Two bytes make a character, so an odd last byte is left out: 5 bytes give 2 characters. A
      // BLOB's length ends its text, and zeros inside it are kept.
      UnicodeString s(bytes.size() / 2, u'\0');
      std::memcpy(s.data(), bytes.data(), s.size() * 2);
      return s;
    }
    std::vector<uint8_t> bytes = DataSet.ReadBlob(*this);
    return AnsiToUnicode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  const uint8_t* bytes = nullptr;
  int32_t size = 0;
  if ((DataType == ftWideString || DataType == ftFixedWideChar) && DataSet.PeekFieldData(*this, bytes, size)) {
    // Straight from the record: no block to clear and fill, and the search for the text's end stays within
    // its field, where the copy would have met the zero after it. The record keeps no alignment for its
    // fields: the characters are taken bytewise. (8-bit texts read in place are AsString's own.)
    if (!bytes) return {};
    const size_t most = size_t(size) / 2;
    size_t n = 0;
    while (n < most && (bytes[2 * n] | bytes[2 * n + 1]) != 0) ++n;
    UnicodeString wide(n, u'\0');
    std::memcpy(wide.data(), bytes, n * 2);
    return wide;
  }
  if (DataType == ftString || DataType == ftFixedChar || DataType == ftGuid) {
    TFieldBuffer b = Scratch();
    if (!GetData(b.data())) return {};
    const auto* narrow = reinterpret_cast<const char*>(b.data());
    return NarrowText(narrow, std::strlen(narrow));
  }
  // ReadInteger returns false for null, which becomes an empty text and stays distinct from "0".
  if (int64_t i = 0; IsIntegerType()) return ReadInteger(i) ? IntToStr(i) : UnicodeString();
  if (DataType == ftWideString || DataType == ftFixedWideChar) {
    // The text straight from its bytes, as the variant would carry it, without the copy into one; zero-filled
    // as a fresh block would be.
    FTextScratch.assign(size_t(std::max({DataSet.FieldBufferSize(*this), DataSize(), 16})), 0);
    if (!GetData(FTextScratch.data())) return {};
    return UnicodeString(reinterpret_cast<const char16_t*>(FTextScratch.data()));
  }
  const TVariant v = AsVariant();
  switch (v.VarType()) {
  case varNull:
    return {};
  case varString:
    // Byte fields are spared the code page conversion that stored text goes through.
    return DataType == ftBytes || DataType == ftVarBytes ? AsciiToUtf16(v.AsAnsi()) : AnsiToUnicode(v.AsAnsi());
  case varUString:
  case varOleStr:
    return v.AsWide();
  case varBoolean:
    // These are the words SetAsString and AsBoolean recognise, so a value written as text can be
    // read again.
    return v.AsBoolean() ? u"True" : u"False";
  case varDouble:
    return FloatToStr(v.AsFloat());
  case varCurrency:
    return FloatToStr(double(v.AsInt()) / 10000.0);
  case varDate:
    // A date is given as its day number, not as a calendar date: noon of day 2 reads "2.5".
    // SetAsString expects the same form for date fields.
    return FloatToStr(v.AsFloat());
  default:
    return IntToStr(v.AsInt());
  }
}

// Assign uses this to decide whether a BLOB's bytes may be stored as they are or have to be read
// as text first.
bool TField::IsTextOrBytes() const {
  switch (DataType) {
  case ftString:
  case ftFixedChar:
  case ftGuid:
  case ftWideString:
  case ftFixedWideChar:
  case ftBytes:
  case ftVarBytes: return true;
  default: return false;
  }
}

bool TField::IsIntegerType() const {
  return DataType == ftInteger || DataType == ftAutoInc || DataType == ftSmallint || DataType == ftWord ||
         DataType == ftLargeint;
}

bool TField::ReadInteger(int64_t& value) {
  // Integers straight from their bytes, without a variant in between: the common case of a scan. A value
  // whose bytes lie in the record is loaded from there; else its bytes (at most 8, with the dataset's slack
  // of 8) are copied into a small block on the stack. Fewer bytes than the type loads read as zero-extended.
  alignas(8) uint8_t b[32] = {};
  const uint8_t* bytes = nullptr;
  int32_t size = 0;
  if (DataSet.PeekFieldData(*this, bytes, size)) {
    if (!bytes) return false;
    // The width must agree with the type chosen in the load at the end of the method, as it
    // decides whether the field has enough bytes to be read in place.
    const int32_t loaded = DataType == ftSmallint || DataType == ftWord ? 2 : DataType == ftLargeint ? 8 : 4;
    // Loading straight from a shorter field would read its neighbour's bytes. The zeroed block
    // supplies the missing ones, so a two-byte FF FF in an ftInteger field gives 65535 and not -1.
    if (size < loaded) {
      std::memcpy(b, bytes, size_t(std::max(size, 0)));
      bytes = b;
    }
  } else if (!GetData(b)) {
    return false;
  } else {
    bytes = b;
  }
  // The type of the argument sets both how many bytes are read and how they widen to 64 bits. The
  // bytes FE FF give -2 as int16_t but 65534 as uint16_t.
  auto load = [bytes](auto v) {
    std::memcpy(&v, bytes, sizeof v);
    return int64_t(v);
  };
  if (DataType == ftSmallint)
    value = load(int16_t());
  else if (DataType == ftWord)
    value = load(uint16_t());
  else
    value = DataType == ftLargeint ? load(int64_t()) : load(int32_t());
  return true;
}

// Null reads as 0, so a caller who has to tell the two apart must ask IsNull. Text is parsed
// whole, and one that is no integer raises EConvertError.
int64_t TField::AsLargeIntFromVariant() {
  const TVariant v = AsVariant();
  switch (v.VarType()) {
  case varNull:
    return 0;
  case varDouble:
  case varDate:
    // Truncated toward zero, as the engine converts a float to an integer; past 64 bits there is no
    // such integer.
    if (!NumberFitsType(std::trunc(v.AsFloat()), bftLargeInt)) ConvertError(FloatToStr(v.AsFloat()), u"integer");
    return int64_t(std::trunc(v.AsFloat()));
  case varCurrency:
    // Removes the scale of 10000. Integer division cuts toward zero as the float branch does:
    // 129900 gives 12 and -129900 gives -12.
    return v.AsInt() / 10000;
  case varString:
  case varUString: {
    int64_t r = 0;
    const UnicodeString s = AsString();
    if (!TryStrToInt64(s, r)) ConvertError(s, u"integer");
    return r;
  }
  default:
    return v.AsInt();
  }
}

// Reads null as 0 and undoes the currency scale. Text must parse as a number, otherwise
// EConvertError is raised with the text in its message.
double TField::AsFloat() {
  const TVariant v = AsVariant();
  switch (v.VarType()) {
  case varNull:
    return 0;
  case varDouble:
  case varDate:
    return v.AsFloat();
  case varCurrency:
    return double(v.AsInt()) / 10000.0;
  case varString:
  case varUString: {
    double r = 0;
    const UnicodeString s = AsString();
    if (!TryStrToFloat(s, r, TFormatSettings())) ConvertError(s, u"floating point");
    return r;
  }
  default:
    return double(v.AsInt());
  }
}

// Null is false. Text is true if it reads "True" in any case, and any other text, "1" included, is
// false without an error.
bool TField::AsBoolean() {
  const TVariant v = AsVariant();
  if (v.IsNull()) return false;
  if (v.VarType() == varString || v.VarType() == varUString) return SameText(AsString(), u"True");
  // A float is compared as a float, so that 0.5 counts as true and is not lost in a conversion to
  // an integer.
  return v.VarType() == varDouble ? v.AsFloat() != 0 : v.AsInt() != 0;
}

TDateTime TField::AsDateTime() {
  const TVariant v = AsVariant();
  if (v.IsNull()) return 0;
  if (v.VarType() == varDate || v.VarType() == varDouble) return v.AsFloat();
  return double(v.AsInt());
}

// Bytes come from BLOBs and from the types AsVariant returns as an 8-bit string, that is narrow
// text and byte fields. For null, wide text and numbers the result is empty.
std::vector<uint8_t> TField::AsBytes() {
  if (IsBlob()) return DataSet.ReadBlob(*this);
  const TVariant v = AsVariant();
  if (v.VarType() != varString) return {};
  return std::vector<uint8_t>(v.AsAnsi().begin(), v.AsAnsi().end());
}

// Chooses the setter by the type of the value, and that setter then chooses by the type of the
// field. Null and empty variants both clear the field. A variant that refers to another is
// followed first, so the type seen is that of the value itself.
void TField::SetAsVariant(const TVariant& value) {
  const TVariant& v = value.Deref();
  if (v.IsNull() || v.IsEmpty()) {
    Clear();
    return;
  }
  switch (v.VarType()) {
  case varString:
    // An 8-bit string for a byte field or BLOB is data and must not pass through a code page.
    // ftWideMemo is excepted because it holds two-byte characters, so the string has to be
    // converted for it.
    if (DataType == ftBytes || DataType == ftVarBytes || (IsBlob() && DataType != ftWideMemo))
      return SetAsBytes(std::vector<uint8_t>(v.AsAnsi().begin(), v.AsAnsi().end()));
    return SetAsString(AnsiToUnicode(v.AsAnsi()));
  case varUString:
  case varOleStr:
    return SetAsString(v.AsWide());
  case varBoolean:
    return SetAsBoolean(v.AsBoolean());
  case varDouble:
  case varSingle:
    return SetAsFloat(v.AsFloat());
  case varCurrency:
    return SetAsFloat(double(v.AsInt()) / 10000.0);
  case varDate:
    return SetAsDateTime(v.AsFloat());
  default:
    return SetAsLargeInt(v.AsInt());
  }
}

// Parses or converts the text as the field's type requires. For numbers, dates and time stamps an
// empty text clears the field instead of raising an error, while ftBoolean accepts nothing but
// "True" and "False" in any case.
void TField::SetAsString(const UnicodeString& value) {
  TFieldBuffer b = Scratch();
  switch (DataType) {
  case ftString:
  case ftFixedChar:
  case ftGuid: {
    AnsiString a = UnicodeToAnsi(value);
    // Checked after the conversion, because the column counts bytes of the 8-bit text and one
    // character may become several. The copy then fits the block and leaves the closing zero in
    // place.
    CheckTextLength(a.size());
    std::memcpy(b.data(), a.data(), a.size());
    return SetData(b.data());
  }
  case ftWideString:
  case ftFixedWideChar: {
    CheckTextLength(value.size());
    const size_t n = std::min(value.size(), size_t(Size));
    std::memcpy(b.data(), value.data(), n * 2);
    return SetData(b.data());
  }
  case ftMemo:
  case ftFmtMemo:
  case ftBlob:
  case ftGraphic:
  case ftTypedBinary:
  case ftOraBlob:
  case ftOraClob:
  case ftParadoxOle:
  case ftDBaseOle: {
    const AnsiString a = UnicodeToAnsi(value);
    return SetAsBytes(std::vector<uint8_t>(a.begin(), a.end()));
  }
  case ftBytes:
  case ftVarBytes: {
    const AnsiString a = UnicodeToAnsi(value);
    return SetAsBytes(std::vector<uint8_t>(a.begin(), a.end()));
  }
  case ftWideMemo: {
    // Stored as bare two-byte characters without a closing zero, the form AsStringOtherwise reads
    // back by length.
    std::vector<uint8_t> bytes(value.size() * 2);
    if (!bytes.empty()) std::memcpy(bytes.data(), value.data(), bytes.size());
    return SetAsBytes(bytes);
  }
  case ftBoolean:
    if (SameText(value, u"True")) return SetAsBoolean(true);
    if (SameText(value, u"False")) return SetAsBoolean(false);
    // ConvertError does not return, so control does not run on into the numeric cases below.
    ConvertError(value, u"boolean");
  case ftFloat:
  case ftCurrency:
  case ftBCD:
  case ftDate:
  case ftTime:
  case ftDateTime:
  case ftTimeStamp: {
    double r = 0;
    if (value.empty()) return Clear();
    if (!TryStrToFloat(value, r, TFormatSettings())) ConvertError(value, u"floating point");
    // The same number means an amount for the first three types and a day count for the others.
    return DataType == ftFloat || DataType == ftCurrency || DataType == ftBCD ? SetAsFloat(r) : SetAsDateTime(r);
  }
  default: {
    int64_t r = 0;
    if (value.empty()) return Clear();
    if (!TryStrToInt64(value, r)) ConvertError(value, u"integer");
    return SetAsLargeInt(r);
  }
  }
}

void RaiseFieldRangeError(const UnicodeString& value, const UnicodeString& fieldName, const UnicodeString& range) {
  throw ERangeError(Format(u"%s is not a valid value for field '%s'. The allowed range is %s", {value, fieldName, range}));
}

void TField::CheckTextLength(size_t length) {
  // A text cut to the column would be stored as another text than the one given.
  if (length > size_t(std::max(Size, 0)))
    throw ERangeError(Format(u"A text of %d characters does not fit field '%s' of %d characters",
                             {int64_t(length), FieldName, Size}));
}

// The dataset decides what the field can hold and fills in the range text for the message when it
// refuses. The text argument is the value as the user should see it, which may differ from the
// number checked.
void TField::CheckNumber(long double value, const UnicodeString& text) {
  UnicodeString range;
  if (!DataSet.FieldHoldsNumber(*this, value, range)) RaiseFieldRangeError(text, FieldName, range);
}

void TField::SetAsLargeInt(int64_t value) {
  TFieldBuffer b = Scratch();
  // Writes exactly the bytes of the argument's type. The cast in each case below therefore sets
  // the stored width, which must match what AsVariant loads for that field type.
  auto store = [&](auto v) {
    std::memcpy(b.data(), &v, sizeof v);
    SetData(b.data());
  };
  // Has to come before the casts below, which drop high bits silently: 70000 cast for ftSmallint
  // would be stored as 4464.
  if (IsIntegerType()) CheckNumber(static_cast<long double>(value), IntToStr(value));
  switch (DataType) {
  case ftSmallint:
    return store(int16_t(value));
  case ftWord:
    return store(uint16_t(value));
  case ftInteger:
  case ftAutoInc:
    return store(int32_t(value));
  case ftLargeint:
    return store(value);
  case ftBoolean:
    // True is stored as -1, all sixteen bits set, whatever non-zero number was given.
    return store(int16_t(value ? -1 : 0));
  case ftFloat:
  case ftCurrency:
  case ftBCD:
    return store(double(value));
  case ftDate:
  case ftTime:
  case ftDateTime:
  case ftTimeStamp:
    // The integer is taken as a count of whole days, so the time of day is midnight.
    return SetAsDateTime(double(value));
  case ftString:
  case ftFixedChar:
  case ftWideString:
  case ftFixedWideChar:
  case ftMemo:
  case ftFmtMemo:
  case ftWideMemo:
    return SetAsString(IntToStr(value));
  default:
    throw EConvertError(Format(u"Field '%s' cannot hold the integer %d", {FieldName, value}));
  }
}

void TField::SetAsInteger(int32_t value) { SetAsLargeInt(value); }

// Numeric fields take the value as it is, date fields take it as days, and text fields as its
// written form. What remains goes through SetAsLargeInt after truncation.
void TField::SetAsFloat(double value) {
  TFieldBuffer b = Scratch();
  switch (DataType) {
  case ftFloat:
  case ftCurrency:
  case ftBCD:
    CheckNumber(value, FloatToStr(value));
    std::memcpy(b.data(), &value, 8);
    return SetData(b.data());
  case ftDate:
  case ftTime:
  case ftDateTime:
  case ftTimeStamp:
    return SetAsDateTime(value);
  case ftString:
  case ftFixedChar:
  case ftWideString:
  case ftFixedWideChar:
    return SetAsString(FloatToStr(value));
  default:
    // Infinity and NaN have no integer, and casting them below would be undefined, so they are
    // refused first.
    if (!std::isfinite(value)) ConvertError(FloatToStr(value), u"integer");
    // The number the field would hold, checked before it is made an integer: the float truncated toward
    // zero, as the engine converts it by every road, so that 12.7 is 12 whichever way it is stored.
    if (IsIntegerType()) CheckNumber(std::trunc(value), FloatToStr(value));
    // Still needed for fields that are not integer types, such as ftBoolean, which the check above
    // passes by. It keeps the cast to int64_t within its range.
    if (!NumberFitsType(std::trunc(value), bftLargeInt)) ConvertError(FloatToStr(value), u"integer");
    return SetAsLargeInt(int64_t(std::trunc(value)));
  }
}

void TField::SetAsBoolean(bool value) {
  if (DataType == ftString || DataType == ftWideString || DataType == ftFixedChar)
    return SetAsString(value ? u"True" : u"False");
  // A boolean field uses -1 for true, a number field gets 1.
  SetAsLargeInt(value ? (DataType == ftBoolean ? -1 : 1) : 0);
}

void TField::SetAsDateTime(TDateTime value) {
  TFieldBuffer b = Scratch();
  switch (DataType) {
  case ftDate: {
    const int32_t d = DateTimeToEngineDate(value); // the native day number; EIntOverflow out of range
    std::memcpy(b.data(), &d, 4);
    break;
  }
  case ftTime: {
    // The time is the distance from the whole day, taken without its sign: 1.25 and -1.25 both
    // mean six hours, stored as 21600000. The integer part of the value is ignored.
    const int32_t ms = int32_t(std::llround(std::fabs(value - std::trunc(value)) * MSecsPerDayF));
    std::memcpy(b.data(), &ms, 4);
    break;
  }
  case ftDateTime: {
    // Rounded to a whole millisecond, because a time held as a fraction of a day is seldom exact
    // in binary. NativeToDateTime reverses this formula.
    const double ms = std::round((value + DateDelta) * MSecsPerDayF);
    std::memcpy(b.data(), &ms, 8);
    break;
  }
  case ftTimeStamp: {
    const TSQLTimeStamp ts = DateTimeToSQLTimeStamp(value);
    TFieldBuffer native = Scratch();
    std::memcpy(native.data(), &ts, sizeof ts);
    // The last argument gives the direction: false turns TSQLTimeStamp into the dataset's own
    // form, true in AsVariant does the opposite.
    DataSet.DataConvert(*this, native.data(), b.data(), false);
    break;
  }
  case ftFloat:
    return SetAsFloat(value);
  default:
    return SetAsString(FloatToStr(value));
  }
  SetData(b.data());
}

void TField::SetAsBytes(std::span<const uint8_t> value) {
  if (IsBlob()) return DataSet.WriteBlob(*this, value);
  TFieldBuffer b = Scratch();
  if (DataType == ftVarBytes) {
    // Data longer than the column is cut, and the length written is that of the bytes kept. Five
    // bytes for a column of 3 store the length 3 and the first three bytes.
    const uint16_t n = uint16_t(std::min(value.size(), size_t(Size)));
    std::memcpy(b.data(), &n, 2);
    std::copy_n(value.begin(), n, b.begin() + 2);
  } else {
    std::copy_n(value.begin(), std::min(value.size(), b.size()), b.begin());
  }
  SetData(b.data());
}

// A null source clears the field whatever the types are. Between ordinary fields the value travels
// as a variant, while BLOBs on either side need the choices below.
void TField::Assign(TField& source) {
  if (source.IsNull()) return Clear();
  if (IsBlob() || source.IsBlob()) {
    // A wide memo holds two-byte characters and the other side may hold 8-bit text, so the value
    // goes over as text and each side applies its own form.
    if (DataType == ftWideMemo || source.DataType == ftWideMemo) return SetAsString(source.AsString());
    // A number, date or truth value is read from a BLOB's text, as from any text: its bytes are no value of
    // the field's form.
    if (!IsBlob() && !IsTextOrBytes()) return SetAsString(source.AsString());
    return SetAsBytes(source.AsBytes());
  }
  SetAsVariant(source.AsVariant());
}

// ---- Data sources and links ------------------------------------------------------------------------------------

TDataSource::~TDataSource() {
  // The loop runs over a copy, since SetDataSource removes each link from FLinks as it goes.
  for (TDataLink* link : std::vector<TDataLink*>(FLinks)) link->SetDataSource(nullptr);
  SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == FDataSet) return;
  if (FDataSet) std::erase(FDataSet->Sources, this);
  FDataSet = dataSet;
  if (FDataSet) FDataSet->Sources.push_back(this);
  // Links are told after both registrations are settled, so they see the new dataset when they ask
  // for it. The list is copied because a handler may attach or detach links.
  for (TDataLink* link : std::vector<TDataLink*>(FLinks)) link->ActiveChanged();
}

TDataLink::~TDataLink() {
  // Leaves the source without calling ActiveChanged: the derived part of the link is already
  // destroyed at this point.
  if (FSource) std::erase(FSource->FLinks, this);
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == FSource) return;
  if (FSource) std::erase(FSource->FLinks, this);
  FSource = source;
  if (FSource) FSource->FLinks.push_back(this);
  ActiveChanged();
}

bool TDataLink::Active() const { return DataSet() && DataSet()->Active(); }

std::vector<TField*> TMasterDataLink::Fields() const {
  std::vector<TField*> out;
  if (!DataSet()) return out;
  // A name the master does not have raises an error through FieldByName. Without a dataset the
  // list is empty.
  for (const UnicodeString& name : SplitNames(FieldNames)) out.push_back(&DataSet()->FieldByName(name));
  return out;
}

// A closed detail dataset has no rows to adjust, so the master's changes are ignored until it is
// open. An open one is either told to follow the master or, when the master is gone or closed,
// that there is none to follow.
void TMasterDataLink::ActiveChanged() {
  if (!FDetail.Active()) return;
  if (Active()) {
    if (OnMasterChange) OnMasterChange();
  } else if (OnMasterDisable) {
    OnMasterDisable();
  }
}

void TMasterDataLink::RecordChanged() {
  if (FDetail.Active() && Active() && OnMasterChange) OnMasterChange();
}

// ---- Dataset: open and close -----------------------------------------------------------------------------------

TDataSet::TDataSet(TComponent* AOwner) : TComponent(AOwner) {}

TDataSet::~TDataSet() {
  // Each source drops its pointer to this dataset and takes itself out of Sources, hence the copy
  // of the list.
  for (TDataSource* s : std::vector<TDataSource*>(Sources)) s->SetDataSet(nullptr);
}

void TDataSet::CheckActive() const {
  if (FState == dsInactive) DatabaseError(u"Cannot perform this operation on a closed dataset");
}

void TDataSet::CheckInactive() const {
  if (FState != dsInactive) DatabaseError(u"Cannot perform this operation on an open dataset");
}

// Setting the present value again does nothing, so events fire once per real change. Links are
// notified last, when state and events are done.
void TDataSet::SetActive(bool value) {
  if (value == Active()) return;
  if (value) {
    Fire(BeforeOpen);
    FState = dsOpening;
    try {
      OpenData();
    } catch (...) {
      // A failed opening is undone as far as it got. A second error from CloseData is swallowed so
      // that the caller receives the one that made the opening fail.
      FState = dsInactive;
      try {
        CloseData();
      } catch (...) {
      }
      throw;
    }
    FState = dsBrowse;
    Fire(AfterOpen);
    NotifyLinks(true);
  } else {
    Fire(BeforeClose);
    CloseData();
    FState = dsInactive;
    Fire(AfterClose);
    NotifyLinks(true);
  }
}

void TDataSet::OpenData() {
  // Signalled before and after InternalOpen, so that a field place noted earlier or while the
  // layout is still being made is not taken for a current one.
  RecordLayoutChanged();
  InternalOpen();
  RecordLayoutChanged();
  AllocBuffers();
  // Both ends set and no record is how an empty dataset looks. If a first row is read below, FEOF
  // is taken back while FBOF stays, as the cursor stands on that row.
  FBOF = true;
  FEOF = true;
  FRecordCount = 0;
  // Set before the first row is read, since PlaceField refuses to keep places while the state is
  // dsOpening. The buffers must exist by now.
  FState = dsBrowse;
  InternalFirst();
  if (OpenReadsFirstRow() && FetchInto(gmNext)) FEOF = false;
}

void TDataSet::CloseData() {
  RecordLayoutChanged();
  FreeBuffers();
  InternalClose();
  FRecordCount = 0;
  FBOF = FEOF = true;
  FModified = false;
}

// There are two buffers: FBuffers[0] holds the record shown and FBuffers[1] is the spare that the
// next record is read into.
void TDataSet::AllocBuffers() {
  FreeBuffers();
  FBuffers.push_back(AllocRecordBuffer());
  FBuffers.push_back(AllocRecordBuffer());
  FCalcBuffer = nullptr;
}

void TDataSet::FreeBuffers() {
  for (TRecordBuffer& b : FBuffers)
    if (b) FreeRecordBuffer(b);
  FBuffers.clear();
  // These two point to buffers lent by a caller or freed above. They are forgotten, not freed.
  FCalcBuffer = nullptr;
  FFilterBuffer = nullptr;
}

void TDataSet::CreateFields() {
  // Fields added by AddField take precedence: if there are any, no default ones are made, and
  // FDefaultFields remembers which case applies.
  FDefaultFields = FFields.empty();
  if (!FDefaultFields) return;
  FFields.reserve(size_t(FFieldDefs.Count()));
  for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
    const TFieldDef& d = FFieldDefs.Items(i);
    auto f = std::make_unique<TField>(*this, d.Name, d.DataType, d.Size, fkData);
    f->Required = d.Required;
    FFields.push_back(std::move(f));
  }
}

void TDataSet::DestroyDefaultFields() {
  // Fields added by hand outlive closing. Only those CreateFields made are dropped, to be built
  // anew from the definitions.
  if (FDefaultFields) FFields.clear();
}

// Binding gives a data field the number of its definition and a calculated one the number -1 with
// an offset in the calculated area. Unbinding resets the numbers to 0. A data field without a
// definition of its name raises an error.
void TDataSet::BindFields(bool binding) {
  RecordLayoutChanged();
  FCalcFieldsSize = 0;
  // Each field finds its definition in one look-up, as IndexOf would (ASCII case folded, the first of a
  // repeated name): a result of thousands of columns binds in one pass.
  auto key = [](const UnicodeString& name) {
    std::u16string k(name);
    for (char16_t& c : k) c = c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
    return k;
  };
  std::unordered_map<std::u16string, int32_t> defs;
  const auto indexDefs = [&] {
    // Filled on first need and kept for the rest of the call. try_emplace leaves an existing entry
    // alone, so the first of a repeated name wins.
    if (defs.empty())
      for (int32_t i = 0; i < FFieldDefs.Count(); ++i) defs.try_emplace(key(FFieldDefs.Items(i).Name), i);
  };
  // Every open of a table binds its default fields, made from the definitions in their order: a field of a
  // short list whose definition at its own place has its name, which no definition before folds to, is that
  // definition without a look-up.
  constexpr size_t kShortList = 16;
  const size_t defCount = size_t(FFieldDefs.Count());
  const auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
  const auto sameKey = [&](const UnicodeString& a, const UnicodeString& b) {
    if (a.size() != b.size()) return false;
    for (size_t c = 0; c < a.size(); ++c)
      if (fold(a[c]) != fold(b[c])) return false;
    return true;
  };
  const auto atOwnPlace = [&](size_t place, const UnicodeString& name) {
    // The list is kept short because the loop below compares with every earlier definition. For 16
    // fields that makes 120 comparisons at most, for thousands it would be millions.
    if (defCount > kShortList || place >= defCount || FFieldDefs.Items(int32_t(place)).Name != name) return false;
    for (size_t k = 0; k < place; ++k)
      if (sameKey(FFieldDefs.Items(int32_t(k)).Name, name)) return false;
    return true;
  };
  for (size_t place = 0; place < FFields.size(); ++place) {
    auto& f = FFields[place];
    if (!binding) {
      f->FieldNo = 0;
      continue;
    }
    if (f->FieldKind == fkData) {
      int32_t i = int32_t(place);
      if (!atOwnPlace(place, f->FieldName)) {
        indexDefs();
        const auto found = defs.find(key(f->FieldName));
        i = found == defs.end() ? -1 : found->second;
      }
      if (i < 0) DatabaseError(Format(u"Field '%s' not found", {f->FieldName}));
      f->FieldNo = FFieldDefs.Items(i).FieldNo;
    } else {
      f->FieldNo = -1;
      // Fields follow one another without gaps. An ftInteger field at offset 0 takes 1 + 4 bytes,
      // so the next one starts at 5. The values are not aligned and have to be copied bytewise.
      f->Offset = FCalcFieldsSize;
      // One not-null byte, then the value; a wide-string value is a pointer to its holder.
      const int32_t size = f->DataType == ftWideString ? int32_t(sizeof(void*)) : f->DataSize();
      FCalcFieldsSize += 1 + size;
    }
  }
}

bool TDataSet::HasCalcFields() const {
  return std::any_of(FFields.begin(), FFields.end(), [](const auto& f) { return f->FieldKind != fkData; });
}

TField* TDataSet::FindField(const UnicodeString& name) const {
  for (const auto& f : FFields)
    if (SameText(f->FieldName, name)) return f.get();
  return nullptr;
}

TField& TDataSet::FieldByName(const UnicodeString& name) const {
  TField* f = FindField(name);
  if (!f) DatabaseError(Format(u"Field '%s' not found", {name}));
  return *f;
}

TField& TDataSet::AddField(const UnicodeString& name, TFieldType type, int32_t size, TFieldKind kind) {
  // Refused while open, because buffers and offsets are already laid out for the present fields.
  CheckInactive();
  FFields.push_back(std::make_unique<TField>(*this, name, type, size, kind));
  FDefaultFields = false;
  return *FFields.back();
}

// One name gives the plain value, several give an array in the order of the names. GetCalcFields
// passes the result on as the lookup key.
TVariant TDataSet::FieldValues(const UnicodeString& names) {
  const std::vector<UnicodeString> list = SplitNames(names);
  if (list.size() == 1) return FieldByName(list[0]).AsVariant();
  std::vector<TVariant> values;
  for (const UnicodeString& n : list) values.push_back(FieldByName(n).AsVariant());
  return TVariant::Array(std::move(values));
}

// Reaches every link of every source. Both lists are copied first, since a link's handler may
// change them.
void TDataSet::NotifyLinks(bool activeChanged) {
  for (TDataSource* s : std::vector<TDataSource*>(Sources))
    for (TDataLink* l : std::vector<TDataLink*>(s->FLinks)) {
      if (activeChanged)
        l->ActiveChanged();
      else
        l->RecordChanged();
    }
}

// ---- States ------------------------------------------------------------------------------------------------

void TDataSet::SetState(TDataSetState state) { FState = state; }

// The caller keeps the former state in saved and must hand it to RestoreState, also when an
// exception passes. The buffer given is the one fields work on while the state lasts.
void TDataSet::SetTempState(TDataSetState state, TRecordBuffer buffer, TDataSetState& saved) {
  saved = FState;
  FState = state;
  if (state == dsCalcFields) FCalcBuffer = buffer;
  if (state == dsFilter) FFilterBuffer = buffer;
}

void TDataSet::RestoreState(TDataSetState saved) { FState = saved; }

// Decides which record the fields read and write. An empty dataset in browse state has none, while
// a record being edited or inserted is taken without that test. Null means there is no record to
// work on.
TRecordBuffer TDataSet::GetActiveRecordBuffer() {
  switch (FState) {
  case dsBrowse:
    return IsEmpty() ? nullptr : ActiveBuffer();
  case dsEdit:
  case dsInsert:
    return ActiveBuffer();
  case dsCalcFields:
  case dsInternalCalc:
    return FCalcBuffer;
  case dsFilter:
    return FFilterBuffer;
  default:
    return nullptr;
  }
}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (FCalcFieldsSize == 0 && !OnCalcFields) return;
  TDataSetState saved;
  // From here on, field access goes to the given buffer instead of the active record, so
  // calculated values can be made for a record that is not yet shown.
  SetTempState(dsCalcFields, buffer, saved);
  try {
    ClearCalcFields(buffer);
    // Lookup fields are filled before OnCalcFields runs, so the handler can use them. They are
    // skipped if their dataset is closed and then keep the cleared value.
    for (auto& f : FFields)
      if (f->FieldKind == fkLookup && f->LookupDataSet && f->LookupDataSet->Active()) {
        const TVariant key = FieldValues(f->KeyFields);
        f->SetAsVariant(f->LookupDataSet->Lookup(f->LookupKeyFields, key, f->LookupResultField));
      }
    if (AutoCalcFields && OnCalcFields) OnCalcFields(*this);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
}

void TDataSet::FieldChanged(TField& field) {
  // Values set while calculating or filtering are no edits by the user. Marking them would make an
  // untouched record look modified and have it posted.
  if (FState == dsCalcFields || FState == dsFilter || FState == dsNewValue) return;
  field.Modified = true;
  FModified = true;
  if (field.OnChange) field.OnChange(field);
}

UnicodeString TDataSet::PSGetKeyFields() {
  UnicodeString keys;
  // Joined with semicolons, the form SplitNames takes apart: key fields A and B give "A;B".
  for (const auto& f : FFields)
    if (f->InKey) keys += (keys.empty() ? u"" : u";") + f->FieldName;
  return keys;
}

void TDataSet::InternalHandleException(const std::exception& error) {
  if (OnHandleException) OnHandleException(error);
}

bool TDataSet::PlaceField(TField& field, const uint8_t*& data, int32_t& size) {
  // A place is kept only while the buffers are laid out for good: not while opening or closed.
  if (FState == dsInactive || FState == dsOpening) return false;
  TFieldPlace place;
  place.Direct = FindFieldPlace(field, place);
  // The place is stored with the layout, number, type and kind it was found for, so that a change
  // in any of them can be noticed. A negative answer is kept as well, which saves repeating the
  // search.
  place.Layout = FRecordLayout;
  place.FieldNo = field.FieldNo;
  place.DataType = field.DataType;
  place.FieldKind = field.FieldKind;
  if (!place.Direct) place.IntegerLoad = 0;
  // Must be stored before PeekFieldData is called again, as that call answers from it.
  field.FPlace = place;
  return PeekFieldData(field, data, size);
}

// ---- Navigation --------------------------------------------------------------------------------------------

bool TDataSet::FetchInto(TGetMode mode) {
  // Reading moves the underlying cursor, so it no longer counts as standing on the active record
  // unless the read succeeds.
  FCursorOnActive = false;
  if (GetRecord(FBuffers[1], mode, true) != TGetResult::grOK) return false;
  // The record is read into the spare and exchanged on success. A failed read thus leaves the
  // shown record as it was, which MoveBy relies on at either end.
  std::swap(FBuffers[0], FBuffers[1]);
  FRecordCount = 1;
  FCursorOnActive = true;
  return true;
}

void TDataSet::GiveBackRecordRoom() noexcept {
  const int32_t recordBytes = GetCalcAreaOffset(); // the calculated area after it keeps its holders
  for (TRecordBuffer b : FBuffers) GiveBackPages(b, size_t(std::max(recordBytes, 0)));
}

// Brings the underlying cursor back to the record shown if something has moved it. It is called
// before steps that start from that cursor, such as InternalEdit, InternalDelete or a move.
void TDataSet::UpdateCursorPos() {
  if (FRecordCount == 0 || FCursorOnActive) return;
  InternalSetToRecord(ActiveBuffer());
  FCursorOnActive = true;
}

void TDataSet::DoAfterScroll() {
  Fire(AfterScroll);
  NotifyLinks(false);
}

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  GiveBackRecordRoom();
  InternalFirst();
  FBOF = true;
  // If no row is found, both ends are true, as for an empty dataset.
  FEOF = !FetchInto(gmNext);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  GiveBackRecordRoom();
  // The mirror of First: the cursor goes behind the last row and the record is fetched backwards.
  InternalLast();
  FEOF = true;
  FBOF = !FetchInto(gmPrior);
  DoAfterScroll();
}

// Returns the rows really moved, negative when going back. With three rows after the present one,
// MoveBy(5) returns 3, sets FEOF and stays on the last row. Nothing happens, events included, if
// that end was already reached.
int64_t TDataSet::MoveBy(int64_t distance) {
  CheckBrowseMode();
  int64_t moved = 0;
  // Tested after CheckBrowseMode, since posting or cancelling may have changed the flags.
  if ((distance > 0 && !FEOF) || (distance < 0 && !FBOF)) {
    DoBeforeScroll();
    const TGetMode mode = distance > 0 ? gmNext : gmPrior;
    const int64_t step = distance > 0 ? 1 : -1;
    if (distance > 0)
      FBOF = false;
    else
      FEOF = false;
    while (moved != distance && FRecordCount > 0) {
      UpdateCursorPos();
      if (!FetchInto(mode)) {
        (distance > 0 ? FEOF : FBOF) = true;
        break;
      }
      moved += step;
    }
    DoAfterScroll();
  }
  return moved;
}

// Reads the current row again after the data or cursor has changed. With exact set, a missing row
// is an error, as for a bookmark. Otherwise the next row is shown, then the previous one, and if
// there is neither the dataset is empty.
void TDataSet::Resync(bool exact) {
  FCursorOnActive = false;
  if (GetRecord(FBuffers[1], gmCurrent, false) == TGetResult::grOK) {
    std::swap(FBuffers[0], FBuffers[1]);
    FRecordCount = 1;
    FCursorOnActive = true;
  } else if (exact) {
    DatabaseError(u"Record not found");
  } else if (!(FetchInto(gmNext) || FetchInto(gmPrior))) {
    FRecordCount = 0;
    FBOF = FEOF = true;
    return;
  }
  FBOF = FEOF = false;
}

void TDataSet::ResyncOnCursor() { Resync(true); }

// Shows a record already read into the spare buffer without reading it again. The caller must have
// filled that buffer and left the cursor on its row.
void TDataSet::ShowSpare() {
  std::swap(FBuffers[0], FBuffers[1]);
  FRecordCount = 1;
  FCursorOnActive = true;
  FBOF = FEOF = false;
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  Fire(BeforeRefresh);
  // The refresh starts from the record shown. Afterwards the position is treated as unknown, and
  // the inexact Resync copes with the row having vanished.
  UpdateCursorPos();
  InternalRefresh();
  CursorPosChanged();
  Resync(false);
  Fire(AfterRefresh);
}

// The base class cannot count or number rows, so -1 stands for unknown and setting a number has no
// effect.
int64_t TDataSet::RecordCount() { return -1; }
int64_t TDataSet::RecNo() { return -1; }
void TDataSet::SetRecNo(int64_t) {}

// ---- Bookmarks ---------------------------------------------------------------------------------------------------

TBookmark TDataSet::GetBookmark() {
  // An empty bookmark means there is no place to return to, which GotoBookmark ignores. It is also
  // what comes back while editing or inserting.
  if (FState != dsBrowse || IsEmpty() || BookmarkSize <= 0) return {};
  TBookmark b(size_t(BookmarkSize), 0);
  GetBookmarkData(ActiveBuffer(), b.data());
  return b;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  // The cursor is about to leave the active record, so it must not be taken to stand there any
  // more, even if the jump fails.
  CursorPosChanged();
  InternalGotoBookmark(bookmark.data());
  Resync(true);
  DoAfterScroll();
}

int32_t TDataSet::CompareBookmarks(const TBookmark&, const TBookmark&) { return 0; }
bool TDataSet::BookmarkValid(const TBookmark&) { return false; }

// ---- Editing -----------------------------------------------------------------------------------------------------

template <class Step> void TDataSet::WithErrorEvent(const TDataSetErrorEvent& event, Step step) {
  // Repeats the step until it succeeds or the handler gives up. Without a handler the action stays
  // daFail and the error is passed on unchanged. daAbort replaces it with EAbort, and any other
  // answer tries again, so the step must bear being repeated.
  for (;;) {
    try {
      step();
      return;
    } catch (const Exception& e) {
      TDataAction action = daFail;
      if (event) event(*this, e, action);
      if (action == daFail) throw;
      if (action == daAbort) throw EAbort(u"Operation aborted");
    }
  }
}

void TDataSet::Edit() {
  if (FState == dsEdit || FState == dsInsert) return;
  CheckBrowseMode();
  if (!CanModify()) DatabaseError(u"Cannot modify a read-only dataset");
  // With no record to edit, a new one is begun, and the insert events fire in place of the edit
  // events.
  if (IsEmpty()) return Insert();
  Fire(BeforeEdit);
  WithErrorEvent(OnEditError, [&] {
    // Part of the repeated step, so the cursor is put right again if it moved between two
    // attempts.
    UpdateCursorPos();
    InternalEdit();
  });
  CursorPosChanged();
  FModified = false;
  // Set after InternalEdit has succeeded. If that fails, the dataset is still browsing and there
  // is nothing to cancel.
  SetState(dsEdit);
  Fire(AfterEdit);
}

void TDataSet::InitNewRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::DoOnNewRecord() { Fire(OnNewRecord); }

void TDataSet::Insert() {
  CheckBrowseMode();
  if (!CanModify()) DatabaseError(u"Cannot modify a read-only dataset");
  Fire(BeforeInsert);
  DoBeforeScroll();
  // Taken while the state is still dsBrowse and the old record is still active, as GetBookmark
  // gives an empty result otherwise. Cancel uses it to find the way back.
  FInsertReturn = GetBookmark();
  UpdateCursorPos();
  InternalInsert();
  CursorPosChanged();
  // The new record takes the spare buffer's place in the window.
  std::swap(FBuffers[0], FBuffers[1]);
  InitNewRecord(FBuffers[0]);
  FRecordCount = 1;
  FBOF = FEOF = false;
  FModified = false;
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // An error in the handler takes the half-made record away again before it is passed on.
    Cancel();
    throw;
  }
  // Defaults set by OnNewRecord do not count as input. A new record left untouched is therefore
  // cancelled by CheckBrowseMode and not posted.
  FModified = false;
  Fire(AfterInsert);
  DoAfterScroll();
}

// This class makes no difference between the two, since the place of a new record is not decided
// here.
void TDataSet::Append() { Insert(); }

// Raises an error at the first required data field that is null. Read-only and calculated fields
// are exempt, as the user cannot fill them.
void TDataSet::CheckRequiredFields() {
  for (auto& f : FFields)
    if (f->Required && !f->ReadOnly && f->FieldKind == fkData && f->IsNull())
      DatabaseError(Format(u"Field '%s' must have a value", {f->DisplayName()}));
}

void TDataSet::InternalPost() { CheckRequiredFields(); }

void TDataSet::InternalAddRecord(TRecordBuffer, bool) { DatabaseError(u"Capability not supported"); }

void TDataSet::Post() {
  if (FState != dsEdit && FState != dsInsert) {
    // Posting while browsing is harmless and does nothing, but on a closed dataset it is an error.
    CheckActive();
    return;
  }
  PostWith([&] { InternalPost(); });
}

void TDataSet::AddRecordWithValues(const std::vector<TVariant>& values, bool append) {
  if (append)
    Append();
  else
    Insert();
  try {
    // Values go to fields by position, and surplus ones are ignored. An empty variant leaves the
    // field as the new record has it, whereas a null one clears it.
    for (size_t i = 0; i < values.size() && i < FFields.size(); ++i)
      if (!values[i].IsEmpty()) FFields[i]->SetAsVariant(values[i]);
    PostWith([&] {
      // This road does not pass through InternalPost, so the required fields are checked here.
      CheckRequiredFields();
      InternalAddRecord(ActiveBuffer(), append);
    });
  } catch (...) {
    // The state is still dsInsert if the values or the storing failed. If the error came after
    // storing, the record exists and there is nothing to cancel.
    if (FState == dsInsert) Cancel();
    throw;
  }
}

void TDataSet::PostWith(const std::function<void()>& store) {
  // Links are asked first, so that input or detail records still pending in them are settled
  // before the record is stored.
  for (TDataSource* s : std::vector<TDataSource*>(Sources))
    for (TDataLink* l : std::vector<TDataLink*>(s->FLinks)) l->CheckBrowseMode();
  Fire(BeforePost);
  CursorPosChanged();
  // If storing fails for good, the exception leaves here with the state still editing or
  // inserting, so the entered values are kept for another try.
  WithErrorEvent(OnPostError, store);
  SetState(dsBrowse);
  FModified = false;
  for (auto& f : FFields) f->Modified = false;
  FInsertReturn.clear();
  // Not exact, because the stored record may no longer be where the cursor can find it, for
  // example outside a range or filter.
  Resync(false);
  Fire(AfterPost);
}

void TDataSet::Cancel() {
  if (FState != dsEdit && FState != dsInsert) return;
  // Noted now, as the state is set back to browsing before the two cases part.
  const bool inserting = FState == dsInsert;
  Fire(BeforeCancel);
  CursorPosChanged();
  InternalCancel();
  SetState(dsBrowse);
  FModified = false;
  for (auto& f : FFields) f->Modified = false;
  if (inserting) {
    // Undoes the exchange made by Insert: the record shown before becomes active again. Without a
    // bookmark to return to, the count is 0 and the dataset shows no record.
    std::swap(FBuffers[0], FBuffers[1]);
    FRecordCount = FInsertReturn.empty() ? 0 : 1;
    if (!FInsertReturn.empty()) InternalGotoBookmark(FInsertReturn.data());
    FInsertReturn.clear();
  } else {
    UpdateCursorPos();
  }
  if (FRecordCount > 0 || !inserting) Resync(false);
  Fire(AfterCancel);
}

void TDataSet::Delete() {
  CheckActive();
  // A record being inserted is not stored yet, so deleting it means giving it up.
  if (FState == dsInsert) return Cancel();
  if (IsEmpty()) DatabaseError(u"Cannot perform this operation on an empty dataset");
  CheckBrowseMode();
  Fire(BeforeDelete);
  DoBeforeScroll();
  WithErrorEvent(OnDeleteError, [&] {
    UpdateCursorPos();
    InternalDelete();
  });
  CursorPosChanged();
  SetState(dsBrowse);
  // The deleted row cannot be read again, so a neighbour is shown, or the dataset becomes empty.
  Resync(false);
  Fire(AfterDelete);
  DoAfterScroll();
}

// Ends a pending edit before navigation and the like: a modified record is posted and an untouched
// one cancelled. Posting may raise an error, and the caller's operation then does not take place.
void TDataSet::CheckBrowseMode() {
  CheckActive();
  switch (FState) {
  case dsEdit:
  case dsInsert:
    if (FModified)
      Post();
    else
      Cancel();
    break;
  case dsSetKey:
    Post();
    break;
  default:
    break;
  }
}

// ---- Searching and BLOBs -------------------------------------------------------------------------------------------

bool TDataSet::Locate(const UnicodeString&, const TVariant&, TLocateOptions) {
  DatabaseError(u"Capability not supported");
}

TVariant TDataSet::Lookup(const UnicodeString&, const TVariant&, const UnicodeString&) {
  DatabaseError(u"Capability not supported");
}

bool TDataSet::FindRecord(bool, bool) { DatabaseError(u"Capability not supported"); }

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField&, TBlobStreamMode) {
  DatabaseError(u"Capability not supported");
}

void TDataSet::DataConvert(TField&, const void* source, void* dest, bool) {
  // The base form of a time stamp is TSQLTimeStamp itself, so both directions are a plain copy.
  // Both blocks must have room for it.
  std::memcpy(dest, source, sizeof(TSQLTimeStamp));
}

int32_t TDataSet::FieldBufferSize(const TField& field) const { return field.DataSize(); }

// Checks integer types against their range and accepts any number for the others. The range text
// is filled in only on refusal.
bool TDataSet::FieldHoldsNumber(const TField& field, long double value, UnicodeString& range) {
  uint8_t type;
  switch (field.DataType) {
  case ftSmallint: type = bftSmallInt; break;
  case ftWord: type = bftWord; break;
  case ftInteger:
  case ftAutoInc: type = bftInteger; break;
  case ftLargeint: type = bftLargeInt; break;
  default: return true;
  }
  if (NumberFitsType(value, type)) return true;
  range = NumberRangeText(type);
  return false;
}

std::vector<uint8_t> TDataSet::ReadBlob(TField& field) {
  std::vector<uint8_t> bytes;
  ReadBlob(field, bytes);
  return bytes;
}

namespace {
// Leaves the stream open and returns it, so that the caller can still ask it for a checksum. The
// bytes vector may be reused between calls to save allocations.
std::unique_ptr<TStream> ReadWholeBlob(TDataSet& dataSet, TField& field, std::vector<uint8_t>& bytes) {
  std::unique_ptr<TStream> s = dataSet.CreateBlobStream(field, bmRead);
  const size_t size = size_t(std::max<int64_t>(s->GetSize(), 0));
  // Only room beyond what the buffer held before is cleared; ReadBuffer overwrites every kept byte or fails.
  bytes.resize(size);
  // Reading has to begin at the start wherever the new stream stands.
  s->Seek(0, soBeginning);
  if (size) s->ReadBuffer(bytes.data(), int64_t(size));
  return s;
}
} // namespace

void TDataSet::ReadBlob(TField& field, std::vector<uint8_t>& bytes) { ReadWholeBlob(*this, field, bytes); }

void TDataSet::ReadBlob(TField& field, std::vector<uint8_t>& bytes, uint32_t& crc32) {
  const std::unique_ptr<TStream> s = ReadWholeBlob(*this, field, bytes);
  // Takes the checksum the stream can already supply and computes it over the bytes just read
  // otherwise, so the caller gets one either way.
  if (!BlobStreamCrc32(*s, crc32)) crc32 = UpdateCrc32(0, bytes.data(), bytes.size());
}

bool TDataSet::BlobStreamCrc32(TStream& stream, uint32_t& crc32) {
  // The cast gives null for any stream of another class, which then counts as having no checksum.
  auto* engine = dynamic_cast<TVDBStream*>(&stream);
  return engine && engine->CheckedCrc32(crc32);
}

void TDataSet::WriteBlob(TField& field, std::span<const uint8_t> bytes) {
  // The stream is opened even for empty data, so the dataset learns of the write. It is released
  // when the method ends.
  std::unique_ptr<TStream> s = CreateBlobStream(field, bmWrite);
  if (!bytes.empty()) s->WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

} // namespace qzr
