// Reader and writer of the component property stream (format and invariants in ComponentStream.h).
#include "platform/ComponentStream.h"

#include "platform/CheckedInt.h"
#include "platform/CodePages.h"
#include "platform/Format.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace qzr {

// Counts one level of lists, collections and components for as long as it lives, so that an exception
// taken by an outer error handler leaves the count right.
class TNestingGuard {
public:
  // Enter throws before it raises the count, and a guard whose constructor threw never runs its
  // destructor, so a refused level is not subtracted again.
  explicit TNestingGuard(TReader& r) : FReader(r) { FReader.Enter(); }
  ~TNestingGuard() { FReader.Leave(); }
  TNestingGuard(const TNestingGuard&) = delete;
  TNestingGuard& operator=(const TNestingGuard&) = delete;

private:
  TReader& FReader;
};

namespace {

constexpr char kSignature[4] = {'T', 'P', 'F', '0'};

// Names and identifiers are 8-bit; they are plain ASCII in practice, and bytes above 127 are kept as
// Latin-1 so that messages can still show them.
UnicodeString Latin1ToUtf16(std::string_view s) {
  UnicodeString r;
  r.reserve(s.size());
  // The unsigned type matters: through a signed char the byte 0xE9 would be sign-extended to
  // U+FFE9 instead of U+00E9.
  for (unsigned char c : s) r.push_back(c);
  return r;
}

// The way back from Latin1ToUtf16, used for class, component and reference names. Characters up to
// U+00FF return to their single byte; anything above becomes "?", so such a name does not survive
// a round trip.
std::string NarrowName(std::u16string_view s) {
  std::string r;
  r.reserve(s.size());
  for (char16_t c : s) r.push_back(c < 0x100 ? static_cast<char>(c) : '?');
  return r;
}

// Raises the error for a stream whose structure can no longer be followed. ReadProperty passes
// EComponentStreamError on without asking OnError, whereas the EReadError of PropertyValueError
// can be answered by skipping the value. Choose between the two by whether the value can still be
// stepped over.
[[noreturn]] void Malformed(const char16_t* text) { throw EComponentStreamError(text); }

bool IsIntValue(TValueType v) { return v == vaInt8 || v == vaInt16 || v == vaInt32 || v == vaInt64; }

// Shifts m right by shift bits, rounding to nearest with ties to even.
uint64_t RoundShiftRight(uint64_t m, int shift) {
  if (shift <= 0) return m;
  // With more than 64 bits dropped, even the largest m is below half a unit, so the result is 0.
  // Exactly 64 is handled apart in the next lines, because shifting a 64-bit value by 64 is
  // undefined in C++.
  if (shift > 64) return 0;
  uint64_t kept = shift == 64 ? 0 : m >> shift;
  uint64_t rest = shift == 64 ? m : m & ((uint64_t{1} << shift) - 1);
  uint64_t half = uint64_t{1} << (shift - 1);
  // A tie goes to the even neighbour. With shift 2, m = 6 (1.5 units) has kept 1 and rest 2 equal
  // to half, and becomes 2; m = 10 (2.5 units) has kept 2 and stays 2.
  if (rest > half || (rest == half && (kept & 1))) ++kept;
  return kept;
}

} // namespace

// ----- TExtended / TCurrency -----------------------------------------------------------------------------

TExtended TExtended::FromDouble(double v) {
  // Widens without loss: the 52 fraction bits move up by 11 to end just below bit 63, which holds
  // the leading 1 that a double leaves implicit. The exponent is rebiased from 1023 to 16383, so
  // 1.0 becomes SignExp 16383 with Mantissa 2^63.
  uint64_t bits = std::bit_cast<uint64_t>(v);
  uint16_t sign = static_cast<uint16_t>((bits >> 63) << 15);
  int exp = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t frac = bits & ((uint64_t{1} << 52) - 1);
  TExtended r;
  if (exp == 0x7FF) {
    r.SignExp = sign | 0x7FFF;
    // The fraction is carried over for infinity and NaN alike: zero stays infinity, and a NaN
    // keeps its payload bits.
    r.Mantissa = (uint64_t{1} << 63) | (frac << 11);
  } else if (exp == 0) {
    if (frac != 0) { // subnormal double: normal as an extended
      // The value is frac * 2^-1074. Shifting the top set bit up to bit 63 takes lz from the
      // exponent, which gives -1074 + 63 - lz = -1011 - lz. For frac = 1, lz is 63 and the
      // exponent -1074, stored as 15309.
      int lz = std::countl_zero(frac);
      r.Mantissa = frac << lz;
      r.SignExp = static_cast<uint16_t>(sign | (-1011 - lz + 16383));
    } else {
      r.SignExp = sign;
    }
  } else {
    r.Mantissa = (uint64_t{1} << 63) | (frac << 11);
    r.SignExp = static_cast<uint16_t>(sign | (exp - 1023 + 16383));
  }
  return r;
}

// Narrows to a double with a single rounding, to nearest with ties to even. Values too large
// become infinity with the same sign, and those too small become subnormals or a signed zero.
double TExtended::ToDouble() const {
  uint64_t sign = static_cast<uint64_t>(SignExp >> 15) << 63;
  int e = SignExp & 0x7FFF;
  uint64_t m = Mantissa;
  constexpr uint64_t kInf = uint64_t{0x7FF} << 52;
  if (e == 0x7FFF) {
    // The shift drops the explicit integer bit, so infinity is recognised whether or not that bit
    // is set. Any other mantissa is a NaN, and the line below sets its top fraction bit so that
    // the result is a quiet NaN and cannot collapse into infinity.
    if ((m << 1) == 0) return std::bit_cast<double>(sign | kInf);
    return std::bit_cast<double>(sign | kInf | (uint64_t{1} << 51) | ((m >> 11) & ((uint64_t{1} << 52) - 1)));
  }
  if (m == 0) return std::bit_cast<double>(sign);
  // Denormals and unnormals are normalised first: value = m * 2^(E - 63).
  int E = (e == 0 ? 1 : e) - 16383;
  int lz = std::countl_zero(m);
  m <<= lz;
  E -= lz;
  if (E > 1023) return std::bit_cast<double>(sign | kInf);
  if (E >= -1022) {
    uint64_t mant = RoundShiftRight(m, 11);
    // Rounding 53 one-bits up carries into a 54th bit. The mantissa is then halved and the
    // exponent raised, which can itself step over the largest double, hence the second check
    // against 1023.
    if (mant == (uint64_t{1} << 53)) {
      mant >>= 1;
      ++E;
      if (E > 1023) return std::bit_cast<double>(sign | kInf);
    }
    return std::bit_cast<double>(sign | (static_cast<uint64_t>(E + 1023) << 52) | (mant & ((uint64_t{1} << 52) - 1)));
  }
  // Subnormal result in units of 2^-1074; rounding up may reach the smallest normal, whose bits follow.
  uint64_t mant = RoundShiftRight(m, -1011 - E);
  // No exponent is added because the rounded count of units is already the bit pattern. For
  // 2^-1074, m is 2^63 and E is -1074, so the shift is 63 and the result is the pattern 1.
  return std::bit_cast<double>(sign | mant);
}

TCurrency TCurrency::FromDouble(double v) {
  // Currency is an integer count of ten-thousandths: 1.25 becomes 12500. nearbyint follows the
  // current floating-point rounding mode, which by default sends ties to even.
  double scaled = std::nearbyint(v * 10000.0);
  // The test is written as a negated range so that NaN, which fails every comparison, also raises.
  // The upper bound is 2^63 and is excluded, since it does not fit int64_t.
  if (!(scaled >= -9.2233720368547758e18 && scaled < 9.2233720368547758e18)) RaiseIntOverflow();
  return TCurrency{static_cast<int64_t>(scaled)};
}

// ----- TReader: primitives -------------------------------------------------------------------------------

TReader::TReader(std::span<const uint8_t> data, size_t position) : FData(data), FPos(position) {
  if (position > data.size()) Malformed(SStreamTruncated);
}

TReader::~TReader() { ReleaseLoaded(0); }

// Entries are blanked and not erased, because the marks held by running reads and the index in
// FinishLoading are positions in FLoaded. The whole list is searched, as a component read several
// times has several entries.
void TReader::ForgetComponent(const TComponent* c) noexcept {
  for (TComponent*& p : FLoaded)
    if (p == c) p = nullptr;
}

// Drops the components registered since mark without calling Loaded, for reads that failed. The
// mark is a size of FLoaded taken before the read began; the min keeps resize from growing the
// list when it is already shorter.
void TReader::ReleaseLoaded(size_t mark) noexcept {
  for (size_t i = mark; i < FLoaded.size(); ++i)
    if (FLoaded[i]) {
      FLoaded[i]->SetState(csLoading, false);
      FLoaded[i]->SetState(csReading, false);
      FLoaded[i]->FReader = nullptr;
    }
  FLoaded.resize(std::min(mark, FLoaded.size()));
}

void TReader::SetPosition(size_t pos) {
  if (pos > FData.size()) Malformed(SStreamTruncated);
  FPos = pos;
}

void TReader::Need(size_t count) const {
  // Comparing with what remains, instead of adding count to FPos, means that a huge count cannot
  // wrap around and pass.
  if (count > Remaining()) Malformed(SStreamTruncated);
}

uint8_t TReader::ReadU8() {
  Need(1);
  return FData[FPos++];
}

std::span<const uint8_t> TReader::ReadBytes(size_t count) {
  Need(count);
  auto s = FData.subspan(FPos, count);
  FPos += count;
  return s;
}

// Reads a four-byte length and checks it before a caller takes or copies that many bytes. It is
// read as unsigned, so a negative length appears as a very large one and is refused here.
size_t TReader::ReadLength() {
  uint32_t n = GetU32(ReadBytes(4), 0);
  if (n > Remaining()) throw EComponentStreamError(Format(SLengthBeyondData, {static_cast<int64_t>(n)}));
  return n;
}

void TReader::Enter() {
  if (FDepth >= MaxNestingDepth) Malformed(SNestedTooDeeply);
  ++FDepth;
}

void TReader::PropertyValueError() const { throw EReadError(SInvalidPropertyValue); }

TValueType TReader::ReadValue() {
  uint8_t b = ReadU8();
  if (b > vaLast) throw EComponentStreamError(Format(SUnknownValueType, {static_cast<int>(b)}));
  return static_cast<TValueType>(b);
}

// Looks at the type byte without consuming it, so that callers can choose a branch and then let
// the matching Read method take the byte itself.
TValueType TReader::NextValue() const {
  Need(1);
  uint8_t b = FData[FPos];
  if (b > vaLast) throw EComponentStreamError(Format(SUnknownValueType, {static_cast<int>(b)}));
  return static_cast<TValueType>(b);
}

// The byte may equally be the length of a property name or the start of a component header, so it
// is compared as it stands and not checked against vaLast as NextValue does.
bool TReader::EndOfList() const {
  Need(1);
  return FData[FPos] == vaNull;
}

void TReader::CheckValue(TValueType expected) {
  if (ReadValue() != expected) PropertyValueError();
}

void TReader::ReadListBegin() { CheckValue(vaList); }

void TReader::ReadListEnd() {
  if (ReadValue() != vaNull) Malformed(SInvalidStreamFormat);
}

std::string TReader::ReadStr() {
  size_t n = ReadU8();
  auto b = ReadBytes(n);
  return std::string(b.begin(), b.end());
}

// Accepts each of the four integer widths, since the writer picks the narrowest that fits. The
// cast to int8_t restores the sign: byte 0xFF is -1, not 255.
int64_t TReader::ReadInt64() {
  switch (ReadValue()) {
  case vaInt8: return static_cast<int8_t>(ReadU8());
  case vaInt16: return GetI16(ReadBytes(2), 0);
  case vaInt32: return GetI32(ReadBytes(4), 0);
  case vaInt64: return GetI64(ReadBytes(8), 0);
  default: PropertyValueError();
  }
}

int32_t TReader::ReadInteger() {
  int64_t v = ReadInt64();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) PropertyValueError();
  return static_cast<int32_t>(v);
}

bool TReader::ReadBoolean() {
  switch (ReadValue()) {
  case vaFalse: return false;
  case vaTrue: return true;
  default: PropertyValueError();
  }
}

// Returns the bytes as stored, with no code page applied; ReadString is the one that converts
// them.
std::string TReader::ReadRawString() {
  switch (ReadValue()) {
  case vaString: return ReadStr();
  case vaLString: {
    auto b = ReadBytes(ReadLength());
    return std::string(b.begin(), b.end());
  }
  default: PropertyValueError();
  }
}

// The result depends on the system ANSI code page only for vaString and vaLString. The UTF-16 and
// UTF-8 forms decode the same everywhere.
UnicodeString TReader::ReadString() {
  switch (NextValue()) {
  case vaString:
  case vaLString: return AnsiToUnicode(ReadRawString());
  case vaWString: {
    ReadValue();
    uint32_t count = GetU32(ReadBytes(4), 0);
    // The count is in UTF-16 units, not bytes. Halving the remainder instead of doubling the count
    // avoids overflow, and the check comes before the string is allocated, so a false count cannot
    // demand a huge buffer.
    if (count > Remaining() / 2)
      throw EComponentStreamError(Format(SLengthBeyondData, {static_cast<int64_t>(count)}));
    auto b = ReadBytes(size_t{count} * 2);
    UnicodeString r(count, u'\0');
    for (size_t i = 0; i < count; ++i) r[i] = static_cast<char16_t>(b[2 * i] | (b[2 * i + 1] << 8));
    return r;
  }
  case vaUTF8String: {
    ReadValue();
    auto b = ReadBytes(ReadLength());
    return Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  }
  default: ReadValue(); PropertyValueError();
  }
}

// Some identifiers are stored as a bare type byte without text. They are turned back into their
// names here, mirroring WriteIdent.
std::string TReader::ReadIdent() {
  switch (ReadValue()) {
  case vaIdent: return ReadStr();
  case vaFalse: return "False";
  case vaTrue: return "True";
  case vaNil: return "nil";
  case vaNull: return "Null";
  default: PropertyValueError();
  }
}

TExtended TReader::ReadExtended() {
  if (ReadValue() != vaExtended) PropertyValueError();
  auto b = ReadBytes(10);
  // The ten bytes are the 64-bit mantissa followed by the 16-bit sign and exponent, the order in
  // which WriteExtended puts them.
  return TExtended{GetU64(b, 0), GetU16(b, 8)};
}

float TReader::ReadSingle() {
  if (ReadValue() != vaSingle) PropertyValueError();
  return GetF32(ReadBytes(4), 0);
}

double TReader::ReadDouble() {
  if (ReadValue() != vaDouble) PropertyValueError();
  return GetF64(ReadBytes(8), 0);
}

TCurrency TReader::ReadCurrency() {
  if (ReadValue() != vaCurrency) PropertyValueError();
  return TCurrency{GetI64(ReadBytes(8), 0)};
}

double TReader::ReadDate() {
  if (ReadValue() != vaDate) PropertyValueError();
  return GetF64(ReadBytes(8), 0);
}

// Takes any numeric type, integers included, unlike ReadSingle, ReadDouble and the others, which
// insist on their own type byte. A 64-bit integer beyond 2^53 may be rounded.
double TReader::ReadFloat() {
  switch (NextValue()) {
  case vaExtended: return ReadExtended().ToDouble();
  case vaSingle: return ReadSingle();
  case vaDouble: return ReadDouble();
  case vaDate: return ReadDate();
  case vaCurrency: return ReadCurrency().ToDouble();
  case vaInt8:
  case vaInt16:
  case vaInt32:
  case vaInt64: return static_cast<double>(ReadInt64());
  default: ReadValue(); PropertyValueError();
  }
}

std::vector<std::string> TReader::ReadSetNames() {
  if (ReadValue() != vaSet) PropertyValueError();
  std::vector<std::string> names;
  for (;;) {
    std::string n = ReadStr();
    if (n.empty()) break;
    names.push_back(std::move(n)); // bounded: every name takes at least two bytes of the stream
  }
  return names;
}

// Names that the table does not know, or whose value lies outside 0 to 63, are left out without an
// error. Members with the values 0 and 3 give 1 + 8 = 9.
uint64_t TReader::ReadSet(const TIdentTable& members) {
  uint64_t bits = 0;
  for (const std::string& n : ReadSetNames()) {
    int64_t v;
    if (members.IdentToValue(n, v) && v >= 0 && v < 64) bits |= uint64_t{1} << v;
  }
  return bits;
}

std::vector<uint8_t> TReader::ReadBinary() {
  if (ReadValue() != vaBinary) PropertyValueError();
  auto b = ReadBytes(ReadLength());
  return {b.begin(), b.end()};
}

// Steps over one whole value of any type without interpreting it. ReadProperty relies on this to
// find the next property after an error, so the sizes here must agree with the Read methods: a
// wrong one would make later bytes be taken for names and types. Nested forms count toward the
// depth limit, which bounds the recursion.
void TReader::SkipValue() {
  switch (ReadValue()) {
  case vaNull:
  case vaFalse:
  case vaTrue:
  case vaNil: break;
  case vaList: {
    TNestingGuard g(*this);
    while (NextValue() != vaNull) SkipValue();
    ReadValue();
    break;
  }
  case vaInt8: ReadBytes(1); break;
  case vaInt16: ReadBytes(2); break;
  case vaInt32:
  case vaSingle: ReadBytes(4); break;
  case vaExtended: ReadBytes(10); break;
  case vaInt64:
  case vaCurrency:
  case vaDate:
  case vaDouble: ReadBytes(8); break;
  case vaString:
  case vaIdent: ReadStr(); break;
  case vaBinary:
  case vaLString:
  case vaUTF8String: ReadBytes(ReadLength()); break;
  case vaWString: {
    uint32_t count = GetU32(ReadBytes(4), 0);
    if (count > Remaining() / 2)
      throw EComponentStreamError(Format(SLengthBeyondData, {static_cast<int64_t>(count)}));
    ReadBytes(size_t{count} * 2);
    break;
  }
  case vaSet:
    while (!ReadStr().empty()) {
    }
    break;
  case vaCollection: {
    TNestingGuard g(*this);
    while (NextValue() != vaNull) {
      if (IsIntValue(NextValue())) SkipValue(); // order value
      if (ReadValue() != vaList) Malformed(SInvalidStreamFormat);
      SkipProperties();
    }
    ReadValue();
    break;
  }
  }
}

void TReader::SkipProperties() {
  while (!EndOfList()) {
    ReadStr();
    SkipValue();
  }
  ReadValue();
}

// Steps over a component and all its children. Pass true when the position is at the header
// (prefix, class name, object name), and false when the header has been read already and the
// property list comes next.
void TReader::SkipComponent(bool skipHeader) {
  TNestingGuard g(*this);
  if (skipHeader) {
    uint8_t flags;
    int32_t childPos;
    ReadPrefix(flags, childPos);
    ReadStr();
    ReadStr();
  }
  SkipProperties();
  while (!EndOfList()) SkipComponent(true);
  ReadValue();
}

// ----- TReader: components and properties ----------------------------------------------------------------

void TReader::ReadSignature() {
  auto b = ReadBytes(4);
  if (std::memcmp(b.data(), kSignature, 4) != 0) Malformed(SInvalidStreamFormat);
}

void TReader::ReadPrefix(uint8_t& flags, int32_t& childPos) {
  flags = 0;
  childPos = 0;
  Need(1);
  // The prefix is optional and stands where the length byte of the class name would be. Only a
  // byte from 0xF0 to 0xFF counts as a prefix, its low four bits being the flags; otherwise
  // nothing is consumed and both results stay 0.
  if ((FData[FPos] & 0xF0) != 0xF0) return;
  flags = FData[FPos++] & 0x0F;
  if (flags & ffChildPos) {
    if (!IsIntValue(NextValue())) Malformed(SInvalidStreamFormat);
    childPos = ReadInteger();
  }
}

void TReader::BeginComponent(TComponent& c) {
  // A component answers to one reader at a time. The previous reader drops its entries, so that it
  // neither calls Loaded nor clears states while this one is still reading.
  if (c.FReader && c.FReader != this) c.FReader->ForgetComponent(&c);
  c.SetState(csLoading, true);
  c.FReader = this;
  FLoaded.push_back(&c);
}

// Second phase of a read: Loaded is called only when the whole outermost component is in place, in
// the order in which components were begun, so a parent comes before its children.
void TReader::FinishLoading(size_t mark) {
  // A component stays registered until its last pending Loaded, so that one freed by an earlier Loaded
  // (a holder releasing its owner) is forgotten instead of being called. A component read several times
  // (one holder per table cell) is told Loaded once per read.
  std::unordered_map<const TComponent*, size_t> pending;
  for (size_t i = mark; i < FLoaded.size(); ++i)
    if (FLoaded[i]) ++pending[FLoaded[i]];
  for (size_t i = mark; i < FLoaded.size(); ++i) {
    TComponent* c = FLoaded[i];
    if (!c) continue;
    // The entry is blanked before Loaded runs, so that if Loaded throws, a later ReleaseLoaded
    // does not touch this component through it again.
    FLoaded[i] = nullptr;
    c->SetState(csLoading, false);
    if (--pending[c] == 0) c->FReader = nullptr;
    c->Loaded();
  }
  FLoaded.resize(mark);
}

// Reads the property list and then the child list, each closed by its own vaNull. csReading ends
// here, but csLoading stays set until FinishLoading; if an exception cuts the body short,
// ReleaseLoaded clears both.
void TReader::ReadComponentBody(TComponent& c) {
  BeginComponent(c);
  c.SetState(csReading, true);
  while (!EndOfList()) ReadProperty(c);
  ReadValue();
  ReadChildren(c);
  c.SetState(csReading, false);
}

void TReader::ReadChildren(TComponent& parent) {
  while (!EndOfList()) {
    // Remembered before the header, because SkipComponent(true) reads the header again when the
    // class turns out to be unknown.
    size_t start = FPos;
    TNestingGuard g(*this);
    uint8_t flags;
    int32_t childPos;
    ReadPrefix(flags, childPos);
    std::string cls = ReadStr();
    UnicodeString name = Latin1ToUtf16(ReadStr());
    TComponent* child = parent.CreateChild(cls, name);
    if (!child) {
      UnicodeString msg = Format(SClassNotFound, {Latin1ToUtf16(cls)});
      // OnError returning true means carry on: the child is then skipped with everything inside
      // it, and its siblings are still read. Without a handler the error ends the read.
      if (!OnError || !OnError(msg)) throw EReadError(msg);
      FPos = start;
      SkipComponent(true);
      continue;
    }
    child->SetName(name);
    ReadComponentBody(*child);
  }
  ReadValue();
}

// Reads one component, and may be entered again while a property is being read. Only the outermost
// call settles the registered components; inner ones leave theirs in FLoaded, so that nobody is
// told Loaded while the enclosing component is incomplete.
void TReader::ReadComponent(TComponent& c) {
  size_t mark = FLoaded.size();
  bool outermost = FLoadNest == 0;
  ++FLoadNest;
  try {
    TNestingGuard g(*this);
    uint8_t flags;
    int32_t childPos;
    ReadPrefix(flags, childPos);
    ReadStr(); // the class name is the caller's business
    c.SetName(Latin1ToUtf16(ReadStr()));
    ReadComponentBody(c);
  } catch (...) {
    --FLoadNest;
    if (outermost) ReleaseLoaded(mark);
    throw;
  }
  // Lowered before FinishLoading, so that a Loaded handler which reads with this reader again
  // counts as an outermost read and finishes its own components.
  --FLoadNest;
  if (outermost) FinishLoading(mark);
}

void TReader::ReadRootComponent(TComponent& root) {
  ReadSignature();
  ReadComponent(root);
}

void TReader::ReadProperties(TPersistent& obj) {
  while (!EndOfList()) ReadProperty(obj);
  ReadValue();
}

// Reads one name and value. The position after the name and the size of FLoaded are noted first,
// so that a failed value can be undone in the reader and skipped; what the object has already
// accepted from it is not rolled back.
void TReader::ReadProperty(TPersistent& obj) {
  std::string name = ReadStr();
  size_t valueStart = FPos;
  size_t loadedMark = FLoaded.size();
  const TDefinedProp* defined = nullptr;
  try {
    TPersistent* target = &obj;
    std::string_view rest = name;
    // Follows a dotted name through nested objects. For "A.B.C" the loop moves target to A and
    // then to its B, leaving "C" in rest to be looked up there. A step that is missing, not an
    // object property, or null makes the whole name an unknown property.
    for (size_t dot; (dot = rest.find('.')) != std::string_view::npos; rest.remove_prefix(dot + 1)) {
      const TPropInfo* p = target->GetClassInfo().FindProp(rest.substr(0, dot));
      TPersistent* next = (p && p->Kind == TPropKind::Object) ? p->GetObject(*target) : nullptr;
      if (!next) throw EReadError(Format(SUnknownProperty, {Latin1ToUtf16(name)}));
      target = next;
    }
    const TClassInfo& ci = target->GetClassInfo();
    if (const TPropInfo* p = ci.FindProp(rest))
      ReadPropValue(*target, *p);
    else if ((defined = ci.FindDefined(rest, *target)) != nullptr)
      defined->Read(*this, *target);
    else
      throw EReadError(Format(SUnknownProperty, {Latin1ToUtf16(name)}));
  } catch (const EComponentStreamError&) {
    throw;
  } catch (const Exception& e) {
    // Recovery works by skipping exactly one value. A defined property without SingleValue may
    // have written several, and the place of the next name would be lost, so its errors are passed
    // on even if a handler exists.
    if ((defined && !defined->SingleValue) || !OnError || !OnError(e.Message())) throw;
    // Components read inside the failed value are not complete: they are not told Loaded.
    ReleaseLoaded(loadedMark);
    // The failed read may have stopped anywhere inside the value, so skipping starts again from
    // its type byte.
    FPos = valueStart;
    SkipValue();
  }
}

void TReader::ReadPropValue(TPersistent& obj, const TPropInfo& prop) {
  switch (prop.Kind) {
  case TPropKind::Integer: {
    int64_t v;
    // An integer property may be stored as a named constant, which the property's own table turns
    // back into a number. A name without a table, or one not found in it, is an invalid value.
    if (NextValue() == vaIdent) {
      std::string ident = ReadIdent();
      if (!prop.Idents || !prop.Idents->IdentToValue(ident, v)) PropertyValueError();
    } else {
      v = prop.Is64 ? ReadInt64() : ReadInteger();
    }
    prop.SetOrd(obj, v);
    break;
  }
  case TPropKind::Boolean: prop.SetOrd(obj, ReadBoolean() ? 1 : 0); break;
  case TPropKind::Enum: {
    int64_t v;
    if (IsIntValue(NextValue())) {
      v = ReadInteger();
    } else {
      std::string ident = ReadIdent();
      if (!prop.Idents || !prop.Idents->IdentToValue(ident, v)) PropertyValueError();
    }
    prop.SetOrd(obj, v);
    break;
  }
  case TPropKind::Set: {
    static const TIdentTable kNoMembers;
    // With no table the names are still read, so that the position moves past the set, and the
    // result is 0.
    prop.SetOrd(obj, static_cast<int64_t>(ReadSet(prop.Idents ? *prop.Idents : kNoMembers)));
    break;
  }
  case TPropKind::String: prop.SetStr(obj, ReadString()); break;
  case TPropKind::Float: prop.SetFloat(obj, ReadFloat()); break;
  case TPropKind::Reference:
    if (NextValue() == vaNil) {
      ReadValue();
      prop.SetStr(obj, UnicodeString());
    } else {
      // Checked here because ReadIdent would also accept the types for True, False and Null and
      // return them as component names.
      if (NextValue() != vaIdent) {
        ReadValue();
        PropertyValueError();
      }
      prop.SetStr(obj, Latin1ToUtf16(ReadIdent()));
    }
    break;
  case TPropKind::Object:
    // Nested objects are written property by property; only nil may stand for the object itself.
    CheckValue(vaNil);
    break;
  case TPropKind::Collection: {
    CheckValue(vaCollection);
    // The cast also gives null when the object itself is null, so a missing collection and an
    // object of another class end in the same error.
    auto* coll = dynamic_cast<TCollection*>(prop.GetObject(obj));
    if (!coll) PropertyValueError();
    ReadCollectionItems(*coll);
    break;
  }
  }
}

void TReader::ReadCollectionItems(TCollection& coll) {
  TNestingGuard g(*this);
  // The collection hears of the items once, when all are read (or the read fails).
  struct TUpdateGuard {
    TCollection& C;
    explicit TUpdateGuard(TCollection& c) : C(c) { C.BeginUpdate(); }
    ~TUpdateGuard() {
      // A destructor never throws: a collection that fails to settle keeps what it read.
      try {
        C.EndUpdate();
      } catch (...) {
      }
    }
  } update(coll);
  // The stream replaces the items instead of adding to them. Clearing falls inside the update, so
  // it is announced together with the new items.
  coll.Clear();
  while (NextValue() != vaNull) {
    if (IsIntValue(NextValue())) ReadInteger(); // order value: items are kept in stream order
    if (ReadValue() != vaList) Malformed(SInvalidStreamFormat);
    TCollectionItem* item = coll.Add();
    while (!EndOfList()) ReadProperty(*item);
    ReadValue();
  }
  ReadValue();
}

void TReader::ReadCollection(TCollection& coll) {
  CheckValue(vaCollection);
  ReadCollectionItems(coll);
}

// ----- TWriter -------------------------------------------------------------------------------------------

void TWriter::WriteSignature() { FOut.insert(FOut.end(), kSignature, kSignature + 4); }

void TWriter::WriteStr(std::string_view s) {
  // The length is a single byte. Property names arrive with their full dotted prefix, so the limit
  // applies to the whole path; the check precedes the first byte written.
  if (s.size() > 255) throw EWriteError(Format(u"Name too long for the component stream: %s", {Latin1ToUtf16(s)}));
  FOut.push_back(static_cast<uint8_t>(s.size()));
  FOut.insert(FOut.end(), s.begin(), s.end());
}

void TWriter::WritePrefix(uint8_t flags, int32_t childPos) {
  if (flags == 0) return;
  FOut.push_back(static_cast<uint8_t>(0xF0 | (flags & 0x0F)));
  if (flags & ffChildPos) WriteInteger(childPos);
}

// Writes the narrowest type that holds the value: 127 takes vaInt8, 128 takes vaInt16, and 40000
// takes vaInt32. ReadInt64 accepts them all.
void TWriter::WriteInteger(int64_t v) {
  TByteWriter w(FOut);
  if (v >= INT8_MIN && v <= INT8_MAX) {
    WriteValue(vaInt8);
    w.Write<int8_t>(static_cast<int8_t>(v));
  } else if (v >= INT16_MIN && v <= INT16_MAX) {
    WriteValue(vaInt16);
    w.Write<int16_t>(static_cast<int16_t>(v));
  } else if (v >= INT32_MIN && v <= INT32_MAX) {
    WriteValue(vaInt32);
    w.Write<int32_t>(static_cast<int32_t>(v));
  } else {
    WriteValue(vaInt64);
    w.Write<int64_t>(v);
  }
}

void TWriter::WriteRawString(std::string_view bytes) {
  // vaString has a one-byte length, so 255 bytes is its limit; from 256 on, vaLString with a
  // four-byte length is used.
  if (bytes.size() <= 255) {
    WriteValue(vaString);
    WriteStr(bytes);
    return;
  }
  WriteValue(vaLString);
  TByteWriter(FOut).Write<int32_t>(CheckedCast<int32_t>(bytes.size()));
  FOut.insert(FOut.end(), bytes.begin(), bytes.end());
}

void TWriter::WriteWideString(std::u16string_view s) {
  WriteValue(vaWString);
  TByteWriter w(FOut);
  w.Write<int32_t>(CheckedCast<int32_t>(s.size()));
  for (char16_t c : s) w.Write<uint16_t>(c);
}

void TWriter::WriteUTF8String(std::string_view utf8) {
  WriteValue(vaUTF8String);
  TByteWriter(FOut).Write<int32_t>(CheckedCast<int32_t>(utf8.size()));
  FOut.insert(FOut.end(), utf8.begin(), utf8.end());
}

// Plain ASCII goes out as bytes. A single character from U+0080 up sends the whole string as
// UTF-16, because ReadString would decode bytes with the system ANSI code page, which may differ
// where the stream is read.
void TWriter::WriteString(std::u16string_view s) {
  for (char16_t c : s)
    if (c >= 0x80) return WriteWideString(s);
  std::string ascii(s.begin(), s.end());
  WriteRawString(ascii);
}

void TWriter::WriteIdent(std::string_view ident) {
  if (SameIdent(ident, "False")) return WriteValue(vaFalse);
  if (SameIdent(ident, "True")) return WriteValue(vaTrue);
  if (SameIdent(ident, "nil")) return WriteValue(vaNil);
  if (SameIdent(ident, "Null")) return WriteValue(vaNull);
  WriteValue(vaIdent);
  WriteStr(ident);
}

void TWriter::WriteExtended(const TExtended& v) {
  WriteValue(vaExtended);
  TByteWriter w(FOut);
  w.Write<uint64_t>(v.Mantissa);
  w.Write<uint16_t>(v.SignExp);
}

void TWriter::WriteSingle(float v) {
  WriteValue(vaSingle);
  size_t o = FOut.size();
  FOut.resize(o + 4);
  PutF32(FOut, o, v);
}

void TWriter::WriteDouble(double v) {
  WriteValue(vaDouble);
  TByteWriter(FOut).WriteF64(v);
}

void TWriter::WriteCurrency(TCurrency v) {
  WriteValue(vaCurrency);
  TByteWriter(FOut).Write<int64_t>(v.Value);
}

void TWriter::WriteDate(double v) {
  WriteValue(vaDate);
  TByteWriter(FOut).WriteF64(v);
}

// An empty name marks the end of the set, so empty entries are left out; one in the middle would
// cut the set short for the reader.
void TWriter::WriteSet(const std::vector<std::string>& names) {
  WriteValue(vaSet);
  for (const auto& n : names)
    if (!n.empty()) WriteStr(n);
  WriteStr("");
}

// Bits for which the table has no name are not written, so they are lost on reading back.
void TWriter::WriteSet(uint64_t bits, const TIdentTable& members) {
  std::vector<std::string> names;
  for (int i = 0; i < 64; ++i) {
    std::string n;
    if ((bits >> i) & 1 && members.ValueToIdent(i, n)) names.push_back(std::move(n));
  }
  WriteSet(names);
}

void TWriter::WriteBinary(std::span<const uint8_t> bytes) {
  WriteValue(vaBinary);
  TByteWriter(FOut).Write<int32_t>(CheckedCast<int32_t>(bytes.size()));
  FOut.insert(FOut.end(), bytes.begin(), bytes.end());
}

// For data whose size is known only after it is written. A zero length is put in first and
// overwritten at the end.
void TWriter::WriteBinary(const std::function<void(TWriter&)>& writeData) {
  WriteValue(vaBinary);
  size_t lengthAt = FOut.size();
  TByteWriter(FOut).Write<int32_t>(0);
  writeData(*this);
  // The 4 is the length field itself: with lengthAt 10 and three bytes of data, the size is 17 and
  // the stored length 17 - 10 - 4 = 3. The field is found by offset because FOut may have moved in
  // memory as it grew.
  PutI32(FOut, lengthAt, CheckedCast<int32_t>(FOut.size() - lengthAt - 4));
}

void TWriter::WritePropValue(const TPersistent& obj, const TPropInfo& prop, const std::string& prefix) {
  switch (prop.Kind) {
  case TPropKind::Object: {
    const TPersistent* nested = prop.GetObject(obj);
    // A nested object has no entry of its own. Its properties join the same list under names
    // extended by "Name.", which ReadProperty takes apart again.
    if (nested && prop.IsStoredIn(obj)) WriteProperties(*nested, prefix + prop.Name + ".");
    return;
  }
  case TPropKind::Collection: {
    const auto* coll = dynamic_cast<const TCollection*>(prop.GetObject(obj));
    if (!coll || !prop.IsStoredIn(obj)) return;
    WriteStr(prefix + prop.Name);
    WriteCollection(*coll);
    return;
  }
  default: break;
  }
  // Tested before the name is written: a name without a value would make the reader take the next
  // name for a value.
  if (!prop.IsStoredIn(obj)) return;
  WriteStr(prefix + prop.Name);
  std::string ident;
  switch (prop.Kind) {
  case TPropKind::Integer:
  case TPropKind::Enum: {
    int64_t v = prop.GetOrd(obj);
    if (prop.Idents && prop.Idents->ValueToIdent(v, ident))
      WriteIdent(ident);
    else
      WriteInteger(v);
    break;
  }
  case TPropKind::Boolean: WriteBoolean(prop.GetOrd(obj) != 0); break;
  case TPropKind::Set: {
    static const TIdentTable kNoMembers;
    WriteSet(static_cast<uint64_t>(prop.GetOrd(obj)), prop.Idents ? *prop.Idents : kNoMembers);
    break;
  }
  case TPropKind::String: WriteString(prop.GetStr(obj)); break;
  case TPropKind::Float: {
    double v = prop.GetFloat(obj);
    switch (prop.FloatType) {
    case TFloatType::Extended: WriteFloat(v); break;
    case TFloatType::Single: WriteSingle(static_cast<float>(v)); break;
    case TFloatType::Double: WriteDouble(v); break;
    case TFloatType::Currency: WriteCurrency(TCurrency::FromDouble(v)); break;
    case TFloatType::Date: WriteDate(v); break;
    }
    break;
  }
  case TPropKind::Reference: {
    UnicodeString name = prop.GetStr(obj);
    if (name.empty())
      WriteValue(vaNil);
    else
      WriteIdent(NarrowName(name));
    break;
  }
  case TPropKind::Object:
  case TPropKind::Collection: break;
  }
}

// Writes the properties from the base class down to the object's own class, and only then the
// defined ones, in the same class order. No list end is written, since nested objects share the
// list of their owner; the caller closes it.
void TWriter::WriteProperties(const TPersistent& obj, const std::string& prefix) {
  std::vector<const TClassInfo*> chain;
  for (const TClassInfo* c = &obj.GetClassInfo(); c; c = c->Parent) chain.insert(chain.begin(), c);
  for (const TClassInfo* c : chain)
    for (const TPropInfo& p : c->Props) WritePropValue(obj, p, prefix);
  for (const TClassInfo* c : chain)
    for (const TDefinedProp& d : c->Defined) {
      // Both callbacks are optional, and a missing one counts as yes.
      if (d.IsDefined && !d.IsDefined(obj)) continue;
      if (d.HasData && !d.HasData(obj)) continue;
      WriteStr(prefix + d.Name);
      d.Write(*this, obj);
    }
}

// Each item is a list of properties between vaList and vaNull, and a further vaNull closes the
// collection. No order values are written, as items are read back in stream order.
void TWriter::WriteCollection(const TCollection& coll) {
  WriteValue(vaCollection);
  for (int i = 0; i < coll.Count(); ++i) {
    WriteListBegin();
    WriteProperties(*coll.GetItem(i));
    WriteListEnd();
  }
  WriteListEnd();
}

// Class name, object name, the properties with their end, then the children with theirs. A
// component without children therefore still ends in two vaNull bytes, which ReadComponentBody
// expects.
void TWriter::WriteComponent(const TComponent& c) {
  WriteStr(c.ClassName());
  WriteStr(NarrowName(c.Name()));
  WriteProperties(c);
  WriteListEnd();
  for (const TComponent* child : c.GetChildren())
    if (child) WriteComponent(*child);
  WriteListEnd();
}

void TWriter::WriteDescendent(const TComponent& root) {
  WriteSignature();
  WriteComponent(root);
}

// ----- Streams -------------------------------------------------------------------------------------------

void ReadComponentFromStream(TStream& stream, TComponent& root, std::function<bool(const UnicodeString&)> onError) {
  int64_t start = stream.GetPosition();
  int64_t size = stream.GetSize();
  if (size < start) Malformed(SStreamTruncated);
  // Everything from the current position to the end is loaded, since the component's size is not
  // known beforehand. The buffer must outlive the reader, which only holds a view of it.
  std::vector<uint8_t> bytes(CheckedCast<size_t>(size - start));
  stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  TReader reader(bytes);
  reader.OnError = std::move(onError);
  reader.ReadRootComponent(root);
  // Moves back to just behind the component, so that data following it can be read next. This is
  // not reached when reading throws.
  stream.SetPosition(start + static_cast<int64_t>(reader.Position()));
}

void WriteComponentToStream(TStream& stream, const TComponent& root) {
  // The component is built in memory first, so an exception while writing its properties leaves
  // the stream untouched.
  Bytes bytes;
  TWriter writer(bytes);
  writer.WriteDescendent(root);
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

} // namespace qzr
