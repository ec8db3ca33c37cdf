// Arithmetic and string-function nodes; see VDBExprNodeArithmetic.h.
#include "engine/access/expr/VDBExprNodeArithmetic.h"

#include <cstring>

#include "engine/access/expr/VDBDecimalRound.h"
#include "engine/access/expr/VDBExprNodeCase.h"
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/base/VDBVariantConvert.h"
#include "platform/CheckedInt.h"
#include "platform/CodePages.h"
#include "platform/Exceptions.h"
#include "platform/TextCase.h"

#include <cmath>
#include <cstring>
#include <random>

namespace qzr {

namespace {

[[noreturn]] void InvalidOp() { throw EInvalidArgument(u"Invalid floating point operation"); }

double AsDouble(TVDBExprNode* node) {
  TVDBVariant& v = node->GetValue();
  v.CheckNotNull();
  return v.GetAsDouble();
}

// A function result that must be a number.
double Checked(double r) {
  if (std::isnan(r) || std::isinf(r)) InvalidOp();
  return r;
}

int32_t ToInt32(long double r) {
  if (!(r >= -2147483648.0L && r <= 2147483647.0L)) throw EIntOverflow(u"Integer overflow");
  return int32_t(r);
}

std::mt19937& RandomEngine() {
  static thread_local std::mt19937 engine{std::random_device{}()};
  return engine;
}

} // namespace

TVDBVariant& TVDBExprNodeArithmetic::GetValue() {
  if (ValueIsKept()) return Value;
  Evaluate();
  return KeepValue();
}

void TVDBExprNodeArithmetic::Evaluate() {
  switch (Operator) {
  case eoAdd:
  case eoMultiply:
  case eoDivide: {
    TVDBVariant& result = Value; // computed in place: its block is reused row after row
    result.Assign(Operand(0)->GetValue(), true);
    for (int32_t i = 1; i < OperandCount(); ++i) {
      TVDBVariant& v = Operand(i)->GetValue();
      if (Operator == eoAdd && (v.IsNull() || result.IsNull())) { // a null term makes the sum null
        result.SetNull();
        continue;
      }
      if (Operator == eoAdd)
        result.Add(v);
      else if (Operator == eoMultiply)
        result.Multiply(v);
      else
        result.Divide(v);
    }
    return;
  }
  case eoNegate: {
    TVDBVariant& result = Value; // computed in place: its block is reused row after row
    result.Assign(Operand(0)->GetValue(), true);
    result.Negate();
    return;
  }
  case eoSqr: {
    TVDBVariant& result = Value; // computed in place: its block is reused row after row
    result.Assign(Operand(0)->GetValue(), true);
    result.Multiply(Operand(0)->GetValue());
    return;
  }
  case eoAbs: {
    TVDBVariant& result = Value; // computed in place: its block is reused row after row
    result.Assign(Operand(0)->GetValue(), true);
    if (!result.IsNull()) {
      TVDBVariant zero(bftInteger);
      zero.SetAsInteger(0);
      if (result.CompareWith(zero, false, false, false) == crLess) result.Negate();
    }
    return;
  }
  default: break;
  }
  Value.Clear(0);
  const double x = AsDouble(Operand(0));
  switch (Operator) {
  case eoAcos: Value.SetAsDouble(Checked(std::acos(x))); break;
  case eoAsin: Value.SetAsDouble(Checked(std::asin(x))); break;
  case eoAtan: Value.SetAsDouble(Checked(std::atan(x))); break;
  case eoCos: Value.SetAsDouble(Checked(std::cos(x))); break;
  case eoSin: Value.SetAsDouble(Checked(std::sin(x))); break;
  case eoExp: Value.SetAsDouble(Checked(std::exp(x))); break;
  case eoLog:
    if (!(x > 0)) InvalidOp();
    Value.SetAsDouble(Checked(std::log(x)));
    break;
  case eoSqrt:
    if (x < 0) InvalidOp();
    Value.SetAsDouble(Checked(std::sqrt(x)));
    break;
  case eoPower: Value.SetAsDouble(Checked(std::pow(x, AsDouble(Operand(1))))); break;
  case eoCeil: Value.SetAsInteger(ToInt32(std::ceil(Checked(x)))); break;
  case eoFloor: Value.SetAsInteger(ToInt32(std::floor(Checked(x)))); break;
  case eoSign: Value.SetAsInteger(x > 0 ? 1 : x < 0 ? -1 : 0); break;
  case eoRand: {
    const int32_t n = ToInt32(std::trunc(Checked(x)));
    if (n <= 0) InvalidOp();
    Value.SetAsInteger(int32_t(std::uniform_int_distribution<int32_t>(0, n - 1)(RandomEngine())));
    break;
  }
  case eoRound: {
    int32_t digits = 0;
    uint8_t mode = rmHalfEven;
    if (OperandCount() > 1) {
      const double d = AsDouble(Operand(1));
      if (!(std::fabs(d) <= MaxRoundDigits)) InvalidOp();
      digits = int32_t(d);
    }
    if (OperandCount() > 2) {
      const int32_t code = Operand(2)->GetValue().GetAsInteger();
      if (code < 283 || code > 291) InvalidOp();
      mode = uint8_t(code - 283 + 1);
    }
    const long double r = RoundDecimalDefault(digits, mode, x);
    if (OperandCount() == 1)
      Value.SetAsInteger(ToInt32(r));
    else
      Value.SetAsDouble(Checked(double(r)));
    break;
  }
  default:
    throw EVDBException::CreateNativeFmt(30121, u"Unknown operator: '%s'", {OperatorName(Operator).c_str()});
  }
  return;
}

uint8_t TVDBExprNodeArithmetic::GetDataType() {
  switch (Operator) {
  case eoAbs:
  case eoSqr: return Operand(0)->GetDataType();
  case eoAcos: case eoAsin: case eoAtan: case eoCos: case eoExp: case eoLog: case eoPower: case eoSin:
  case eoSqrt:
    return aftDouble;
  case eoCeil: case eoFloor: case eoRand: case eoSign: return aftInteger;
  case eoRound: return OperandCount() == 1 ? aftInteger : aftDouble;
  default: return TVDBExprNode::GetDataType();
  }
}

// ---- String functions ----------------------------------------------------------------------------------------

namespace {

// An operand read as a string: a copy, converted to an 8-bit string unless it is a text already. A wide memo
// becomes a wide text: through the 8-bit form its characters outside the code page would turn into "?".
void ReadString(const TVDBVariant& value, TVDBVariant& out) {
  out.Assign(value, true);
  if (!out.IsString()) out.CastTo(out.DataType() == bftWideClob ? bftWideString : bftString);
}

void ReadString(TVDBExprNode* node, TVDBVariant& out) { ReadString(node->GetValue(), out); }

void StoreLike(TVDBVariant& v, const UnicodeString& text, bool wide) {
  if (wide)
    v.SetAsWideString(text);
  else
    v.SetAsString(UnicodeToAnsi(text));
}

UnicodeString Trimmed(const UnicodeString& s, bool left, bool right) {
  size_t a = 0, b = s.size();
  if (left)
    while (a < b && s[a] <= u' ') ++a;
  if (right)
    while (b > a && s[b - 1] <= u' ') --b;
  return s.substr(a, b - a);
}

} // namespace

void TVDBExprNodeStringFunction::Prepare() {
  TVDBExprNode::Prepare();
  FTextsReady = false;
}

TVDBVariant& TVDBExprNodeStringFunction::GetValue() {
  if (ValueIsKept()) return Value;
  if (Operator == eoConcat) Concatenate();
  else Evaluate();
  return KeepValue();
}

// The parts are joined as adding them one by one would join them, in one pass: the result's type is known
// once every part is read, and its text is then written into a block of its final size. A part with one value
// for all the rows (a literal, a function of literals) is read once, and converted once where the whole is
// wide: a long literal joined with a column cost its conversion and several copies on every row.
void TVDBExprNodeStringFunction::Concatenate() {
  if (!FTextsReady) {
    FTexts.Prepare(*this);
    FTextsReady = true;
  }
  const int32_t n = OperandCount();
  const size_t count = size_t(std::max(n, 0));
  if (FCopies.size() < count) FCopies.resize(count);
  FParts.assign(count, nullptr);
  uint8_t type = 0;
  bool null = false;
  for (int32_t i = 0; i < n; ++i) {
    const TVDBVariant& v = Operand(i)->GetValue();
    // Read in place when nothing evaluated after it can change it: a value of its own for all the rows, or
    // only constants and columns left to read. Anything else, and a value that is no text, is copied.
    if (v.IsString() && (FTexts.For(i) || LeavesEarlierValues(*this, i + 1))) {
      FParts[size_t(i)] = &v;
    } else {
      if (!FCopies[size_t(i)]) FCopies[size_t(i)] = std::make_unique<TVDBVariant>();
      ReadString(v, *FCopies[size_t(i)]);
      FParts[size_t(i)] = FCopies[size_t(i)].get();
    }
    const TVDBVariant& part = *FParts[size_t(i)];
    // A null part makes the whole text null; the rest are still evaluated.
    if (i == 0) {
      type = part.DataType();
      null = part.IsNull();
    } else if (null || part.IsNull()) {
      null = true;
    } else {
      type = ResultDataType(type, part.DataType(), false); // both are texts, and so is type
    }
  }
  Value.Clear(type);
  if (null) return;
  const bool wide = IsWideStringType(type);
  if (wide) {
    std::vector<UnicodeString> made(count); // the texts of the rows' own parts
    std::vector<std::u16string_view> texts(count);
    size_t total = 0;
    for (int32_t i = 0; i < n; ++i) {
      const TVDBVariant& part = *FParts[size_t(i)];
      if (TVDBKnownText* known = FTexts.For(i); known && part.Data() && known->Read(part.Data(), part.Size(), part.DataType()))
        texts[size_t(i)] = known->Wide();
      else
        texts[size_t(i)] = made[size_t(i)] = part.GetAsWideString();
      total += texts[size_t(i)].size();
    }
    if (total == 0) return; // an empty text is null
    if (type != bftWideString) {
      UnicodeString whole;
      whole.reserve(total);
      for (const auto& t : texts) whole += t;
      Value.SetAsWideString(whole);
      return;
    }
    // The block need not be aligned for char16_t: the units are copied as bytes.
    uint8_t* out = Value.ReserveData(DataTypeSize(bftWideString, CheckedCast<int32_t>(total)), type);
    for (const auto& t : texts) {
      std::memcpy(out, t.data(), t.size() * sizeof(char16_t));
      out += t.size() * sizeof(char16_t);
    }
    out[0] = out[1] = 0;
    return;
  }
  std::vector<AnsiString> made(count);
  std::vector<std::string_view> texts(count);
  size_t total = 0;
  for (int32_t i = 0; i < n; ++i) {
    const TVDBVariant& part = *FParts[size_t(i)];
    std::string_view& text = texts[size_t(i)];
    if (TVDBKnownText* known = FTexts.For(i); known && part.Data() && known->Read(part.Data(), part.Size(), part.DataType()))
      text = known->AnsiText();
    else if (!NarrowTextInPlace(part, text))
      text = made[size_t(i)] = part.GetAsString();
    total += text.size();
  }
  if (total == 0) return;
  if (type != bftString) {
    AnsiString whole;
    whole.reserve(total);
    for (const auto& t : texts) whole += t;
    Value.TakeString(whole);
    return;
  }
  char* out = reinterpret_cast<char*>(Value.ReserveData(DataTypeSize(bftString, CheckedCast<int32_t>(total)), type));
  for (const auto& t : texts) out = std::copy(t.begin(), t.end(), out);
  *out = '\0';
}

void TVDBExprNodeStringFunction::Evaluate() {
  TVDBVariant s;
  switch (Operator) {
  case eoUpper: case eoLower: case eoTrim: case eoLTrim: case eoRTrim: {
    ReadString(Operand(0), s);
    Value.Clear(s.DataType());
    if (s.IsNull()) return;
    const bool wide = s.IsWideString();
    const UnicodeString text = s.GetAsWideString();
    UnicodeString r;
    switch (Operator) {
    case eoUpper: r = wide ? EngineWideUpperCase(text) : AnsiToUnicode(AnsiUpperCase(std::string_view(s.GetAsString()))); break;
    case eoLower: r = wide ? EngineWideLowerCase(text) : AnsiToUnicode(AnsiLowerCase(std::string_view(s.GetAsString()))); break;
    case eoTrim: r = Trimmed(text, true, true); break;
    case eoLTrim: r = Trimmed(text, true, false); break;
    default: r = Trimmed(text, false, true); break;
    }
    if (wide || Operator == eoUpper || Operator == eoLower)
      StoreLike(Value, r, wide);
    else
      Value.SetAsString(UnicodeToAnsi(r));
    return;
  }
  case eoLength: {
    // Texts and MEMOs are counted where the operand holds them: a MEMO of many megabytes is not copied, nor
    // converted, to be measured.
    const TVDBVariant& v = Operand(0)->GetValue();
    int32_t length = 0;
    if (v.IsNull()) {
    } else if (v.IsString()) {
      length = v.GetStringCharLength();
    } else if (v.DataType() == bftClob) {
      const void* nul = std::memchr(v.Data(), 0, size_t(v.Size()));
      length = nul ? int32_t(static_cast<const uint8_t*>(nul) - v.Data()) : v.Size();
    } else if (v.DataType() == bftWideClob) {
      const int32_t room = v.Size() / 2;
      const uint8_t* d = v.Data();
      while (length < room && (d[2 * length] | d[2 * length + 1]) != 0) ++length;
    } else {
      ReadString(Operand(0), s);
      length = s.IsNull() ? 0 : s.IsWideString() ? s.GetStringCharLength() : int32_t(s.GetAsString().size());
    }
    Value.Clear(bftInteger);
    Value.SetAsInteger(length);
    return;
  }
  case eoPos: {
    TVDBVariant in;
    ReadString(Operand(0), s);
    ReadString(Operand(1), in);
    Value.Clear(bftInteger);
    int32_t pos = 0;
    if (!s.IsNull() && !in.IsNull()) {
      if (s.IsWideString() || in.IsWideString()) {
        const size_t p = in.GetAsWideString().find(s.GetAsWideString());
        pos = p == UnicodeString::npos ? 0 : int32_t(p + 1);
      } else {
        const size_t p = in.GetAsString().find(s.GetAsString());
        pos = p == AnsiString::npos ? 0 : int32_t(p + 1);
      }
    }
    Value.SetAsInteger(pos);
    return;
  }
  case eoSubstring: {
    ReadString(Operand(0), s);
    TVDBVariant& startValue = Operand(1)->GetValue();
    startValue.CheckNotNull();
    int64_t start = startValue.GetAsLargeInt();
    int64_t length = INT32_MAX;
    if (OperandCount() > 2) {
      TVDBVariant& lengthValue = Operand(2)->GetValue();
      lengthValue.CheckNotNull();
      length = lengthValue.GetAsLargeInt();
    }
    Value.Clear(s.DataType());
    if (s.IsNull()) return;
    if (start < 1) start = 1;
    if (length < 0) length = 0;
    if (s.IsWideString()) {
      const UnicodeString t = s.GetAsWideString();
      Value.SetAsWideString(size_t(start - 1) < t.size() ? t.substr(size_t(start - 1), size_t(length)) : UnicodeString());
    } else {
      const AnsiString t = s.GetAsString();
      Value.SetAsString(size_t(start - 1) < t.size() ? t.substr(size_t(start - 1), size_t(length)) : AnsiString());
    }
    return;
  }
  default:
    throw EVDBException::CreateNativeFmt(30131, u"Unknown operator: '%s'", {OperatorName(Operator).c_str()});
  }
}

uint8_t TVDBExprNodeStringFunction::GetDataType() {
  switch (Operator) {
  case eoLength:
  case eoPos: return aftInteger;
  case eoConcat: return TVDBExprNode::GetDataType();
  default: {
    const uint8_t t = Operand(0)->GetDataType();
    const uint8_t base = AdvancedTypeToBaseType(t);
    if (base == bftClob) return aftString;
    if (base == bftWideClob) return aftWideString;
    return t;
  }
  }
}

int32_t TVDBExprNodeStringFunction::GetDataSize() {
  switch (Operator) {
  case eoConcat: {
    const uint8_t type = GetDataType();
    int32_t size = 0;
    bool open = false; // a part's longest text is known only from its values
    for (auto& o : Operands) {
      CastOperandTo(o, type);
      FTextsReady = false; // a part may have been put under a CAST
      ForgetKeptValue();
      const int32_t part = o->GetDataSize();
      open = open || IsOpenTextSize(o.get(), part);
      size += part;
    }
    return open && IsStringAdvancedType(type) ? 0 : size;
  }
  case eoUpper: case eoLower: case eoTrim: case eoLTrim: case eoRTrim: return Operand(0)->GetDataSize();
  case eoSubstring: {
    const int32_t size = Operand(0)->GetDataSize();
    if (size != 0 || !IsStringAdvancedType(GetDataType())) return size;
    // A length read from the rows bounds nothing before they are read.
    if (OperandCount() > 2)
      return dynamic_cast<TVDBExprNodeConst*>(Operand(2)) ? Operand(2)->GetValue().GetAsInteger() : 0;
    return IsOpenTextSize(Operand(0), size) ? 0 : 4096;
  }
  default: return 0;
  }
}

} // namespace qzr
