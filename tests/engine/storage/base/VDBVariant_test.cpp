// The engine value: typed access and its conversions, borrowing, arithmetic, platform variants, the stream
// form and its refusal of damaged records, and refilling without allocation. EXTENDED bytes are checked
// against Free Pascal's extended type when fpc is installed.
#include "engine/storage/base/VDBVariant.h"

#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/base/VDBMemory.h"
#include "engine/storage/base/VDBVariantConvert.h"
#include "platform/ByteIO.h"
#include "platform/CodePages.h"
#include "platform/FormatSettings.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/StreamTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

using namespace qzr;
using qzrtest::NativeCodeOf;

namespace {

// The fixture fixes the two process-wide settings that text conversion depends on, so that results
// such as "2.5" with a point, or whether a wide character fits an 8-bit text, are the same on
// every host. TearDown puts both back, since they would otherwise carry over into later tests in
// the same process.
class VDBVariantTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetSystemCodePages({1252, 850, 10000});
    SetFormatSettings(FormatSettingsForLocale("en_US"));
  }
  void TearDown() override {
    ResetFormatSettings();
    ResetSystemCodePages();
  }
};



// An empty text and null are one state for a STRING: storing "" leaves the value null, and reading
// null as text gives "" without an error. Reading it as a number has no such fallback and raises
// 30016, the code CheckNotNull raises as well.
TEST_F(VDBVariantTest, NullAndEmptyTexts) {
  TVDBVariant v(bftString);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.NullByte(), 255);
  v.SetAsString("");
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.GetAsString(), "");
  EXPECT_EQ(v.GetAsWideString(), u"");
  EXPECT_EQ(NativeCodeOf([&] { v.GetAsInteger(); }), 30016);
  EXPECT_EQ(NativeCodeOf([&] { v.CheckNotNull(); }), 30016);
  v.SetAsString("x");
  EXPECT_FALSE(v.IsNull());
  EXPECT_EQ(v.GetStringCharLength(), 1);
  v.SetNull();
  EXPECT_TRUE(v.IsNull());
  // The length of null is -1, not 0, so code that sizes a buffer from it has to test for null
  // first.
  EXPECT_EQ(v.GetStringCharLength(), -1);
}

// A value built with a type converts what a setter is given into that type, while a value built
// without one takes the type of the setter. Both directions check the range: the setter against
// the value's type, the getter against the type asked for.
TEST_F(VDBVariantTest, SettersKeepTheValuesType) {
  TVDBVariant i(bftInteger);
  i.SetAsString("42");
  EXPECT_EQ(i.DataType(), bftInteger);
  EXPECT_EQ(i.GetAsInteger(), 42);
  TVDBVariant j(bftInteger);
  EXPECT_EQ(NativeCodeOf([&] { j.SetAsString("x"); }), 30051);
  EXPECT_TRUE(j.IsNull());
  // No type was given here, so SetAsDouble makes the value a DOUBLE instead of converting.
  TVDBVariant d;
  d.SetAsDouble(2.5);
  EXPECT_EQ(d.DataType(), bftDouble);
  EXPECT_EQ(d.GetAsDouble(), 2.5);
  EXPECT_EQ(d.GetAsString(), "2.5");
  TVDBVariant n(bftInteger);
  // NaN has no integer form and 1e300 is far outside the range, so both are refused before any
  // cast, which C++ leaves undefined for such numbers.
  EXPECT_EQ(NativeCodeOf([&] { n.SetAsDouble(NAN); }), 30051);
  EXPECT_EQ(NativeCodeOf([&] { n.SetAsDouble(1e300); }), 30051);
  // The fraction is cut toward zero: -2.7 becomes -2, not -3.
  n.SetAsDouble(-2.7);
  EXPECT_EQ(n.GetAsInteger(), -2);
  // A number the value's type or the asked type does not hold is refused, never cut to the width.
  TVDBVariant w(bftWord);
  EXPECT_EQ(NativeCodeOf([&] { w.SetAsInteger(-1); }), 30051);
  EXPECT_TRUE(w.IsNull());
  w.SetAsInteger(65535);
  EXPECT_EQ(w.GetAsWord(), 65535);
  // Here the getter refuses: 65535 is a valid WORD but above 127, the largest SHORTINT, which is
  // the next number tried.
  EXPECT_EQ(NativeCodeOf([&] { w.GetAsShortInt(); }), 30051);
  w.SetAsInteger(127);
  EXPECT_EQ(w.GetAsShortInt(), 127);
  TVDBVariant c(bftCardinal);
  // 4294967295 is 2^32 - 1, which a signed 32-bit step on the way would turn into -1. Reading it
  // back as a LARGEINT shows that it stays positive.
  c.SetAsString("4294967295");
  EXPECT_EQ(c.GetAsCardinal(), 4294967295u);
  EXPECT_EQ(c.GetAsLargeInt(), 4294967295LL);
  TVDBVariant t(bftTimeStamp);
  // A timestamp is a day number and the milliseconds since midnight, so half a day is 0.5 *
  // 86400000 = 43200000. GetAsDouble joins the two in the timestamp's own day count, 738900.5,
  // while GetTimeStampAsDateTime goes back to the day count that EncodeDate uses. The two doubles
  // must not be mixed.
  t.SetTimeStampFromDateTime(EncodeDate(2024, 1, 15) + 0.5);
  EXPECT_EQ(t.GetAsTimeStamp().Date, 738900);
  EXPECT_EQ(t.GetAsTimeStamp().Time, 43200000);
  EXPECT_EQ(t.GetAsDouble(), 738900.5);
  EXPECT_EQ(t.GetTimeStampAsDateTime(), EncodeDate(2024, 1, 15) + 0.5);
  TVDBVariant l(bftLogical);
  l.SetAsString("TRUE");
  EXPECT_TRUE(l.GetAsLogical());
  EXPECT_EQ(l.GetAsString(), "True");
}

TEST_F(VDBVariantTest, BorrowedBlocksStayWithTheirOwner) {
  TVDBVariant source(bftString);
  source.SetAsString("shared");
  {
    TVDBVariant borrower;
    // The second argument chooses between copying (true) and borrowing (false). A borrower points
    // at the source's own bytes, so the source has to outlive it and must not be changed
    // meanwhile.
    borrower.Assign(source, false);
    EXPECT_TRUE(borrower.Borrowed());
    EXPECT_EQ(borrower.Data(), source.Data());
    // Clearing the borrower, and its destructor after that, only lets go of the pointer. Freeing
    // the bytes here would break the read of the source that follows the scope.
    borrower.Clear(0);
  }
  EXPECT_EQ(source.GetAsString(), "shared");
  TVDBVariant copy;
  copy.Assign(source, true);
  EXPECT_NE(copy.Data(), source.Data());
  EXPECT_EQ(copy.GetAsString(), "shared");
  // Writing into a borrowing value gives it a block of its own.
  TVDBVariant i(bftInteger);
  i.SetAsInteger(1);
  TVDBVariant b;
  b.Assign(i, false);
  // The write must detach first: stored through the borrowed pointer, the 2 would also appear in
  // i.
  b.SetAsInteger(2);
  EXPECT_EQ(i.GetAsInteger(), 1);
  EXPECT_FALSE(b.Borrowed());
}

TEST_F(VDBVariantTest, CopiesOfTheSameSizeRefillTheOwnBlock) {
  TVDBVariant a(bftInteger), b(bftInteger), text(bftString);
  a.SetAsInteger(5);
  b.SetAsInteger(-9);
  text.SetAsString("abcd");
  TVDBVariant v;
  v.Assign(a, true);
  const uint8_t* block = v.Data();
  const int64_t inUse = MemoryManager().GetBytesInUse();
  int allocations = 0;
  // The selector is asked for each allocation, so it serves as a counter. It passes the request on
  // to SelectGetMemMethod, which leaves the allocation itself as usual.
  MemoryManager().SetMethodSelector([&](int64_t totalSize) {
    ++allocations;
    return SelectGetMemMethod(totalSize);
  });
  v.Assign(b, true);
  // The lambda refers to a local counter, so it is taken out before the counter goes out of scope,
  // and before the later steps, which may allocate.
  MemoryManager().SetMethodSelector(nullptr);
  EXPECT_EQ(allocations, 0); // no new block for a value of the same size
  EXPECT_EQ(v.Data(), block);
  EXPECT_EQ(MemoryManager().GetBytesInUse(), inUse);
  EXPECT_EQ(v.GetAsInteger(), -9);
  EXPECT_EQ(b.GetAsInteger(), -9);
  // A source of another type and size: a block of its size and the source's type.
  v.Assign(text, true);
  EXPECT_EQ(v.DataType(), bftString);
  EXPECT_EQ(v.GetAsString(), "abcd");
  EXPECT_NE(v.Data(), text.Data());
  // A null source leaves the value null of the source's type.
  TVDBVariant none(bftDouble);
  // Null is copied together with the type: v was a STRING and is now a null DOUBLE, not a null
  // STRING.
  v.Assign(none, true);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bftDouble);
  // Assigning a value to itself keeps it.
  v.Assign(a, true);
  // Source and target are the same object, so releasing the old data before reading the source
  // would lose it. Borrowing from itself must also change nothing, or the value would count as not
  // owning bytes that nobody else owns.
  v.Assign(v, true);
  EXPECT_EQ(v.GetAsInteger(), 5);
  v.Assign(v, false);
  EXPECT_FALSE(v.Borrowed());
  EXPECT_EQ(v.GetAsInteger(), 5);
  // A borrowed block is never written into: the copy gets a block of its own.
  TVDBVariant borrower;
  borrower.Assign(a, false);
  // The borrowed INTEGER and the new one both take four bytes, so a check of the size alone would
  // choose to refill in place and write -9 over the 5 in a. Ownership has to be checked too.
  borrower.Assign(b, true);
  EXPECT_FALSE(borrower.Borrowed());
  EXPECT_EQ(a.GetAsInteger(), 5);
  EXPECT_EQ(borrower.GetAsInteger(), -9);
}

TEST_F(VDBVariantTest, RawData) {
  TVDBVariant v;
  int32_t x = 7;
  // With the copy flag false the value reads x itself. With true it takes the bytes at the time of
  // the call, so the later change of x to 9 does not show.
  v.SetData(&x, 4, false, bftInteger);
  EXPECT_TRUE(v.Borrowed());
  EXPECT_EQ(v.GetAsInteger(), 7);
  v.SetData(&x, 4, true, bftInteger);
  EXPECT_FALSE(v.Borrowed());
  x = 9;
  EXPECT_EQ(v.GetAsInteger(), 7);
  int32_t out = 0;
  // A size of -1 asks for the data without a size check, so the caller must know that the buffer
  // is large enough. An explicit size has to match: 3 for a four-byte INTEGER is refused with
  // 20056.
  EXPECT_TRUE(v.GetData(&out, -1));
  EXPECT_EQ(out, 7);
  EXPECT_EQ(NativeCodeOf([&] { v.GetData(&out, 3); }), 20056);
  TVDBVariant s(bftString);
  char one = 0;
  // The single byte is just the terminator, so this STRING holds no characters and GetData answers
  // false although data was set.
  s.SetData(&one, 1, true, bftString);
  EXPECT_FALSE(s.GetData(&out, -1)); // an empty text
}

// What a BLOB field keeps of a value: a text stops at its first zero character, as a column's zero-padded
// buffer read into a value would otherwise carry its padding; BLOB and MEMO data stay whole, zero bytes and
// all.
TEST_F(VDBVariantTest, StoredBytesEndTextsAtTheirFirstZeroAndKeepBlobsWhole) {
  struct Case {
    uint8_t Type;
    std::string Data;
    // Counted in bytes, not characters: two wide characters count as 4.
    size_t Kept;
  };
  // The lengths are passed explicitly because a literal with zero bytes inside would otherwise end
  // at the first of them. In the case of "a " the blank is kept, so only zeros end a text. Wide
  // texts are searched in units of two bytes: c, d and then a zero unit give 4.
  const std::vector<Case> cases = {
      {bftString, std::string("ab\0\0\0\0", 6), 2},
      {bftString, std::string("abc\0", 4), 3},
      {bftString, std::string("\0\0\0", 3), 0},
      {bftFixedChar, std::string("a \0\0", 4), 2},
      {bftWideString, std::string("c\0d\0\0\0\0\0", 8), 4},
      {bftWideString, std::string("\0\x01\0\0", 4), 2}, // a zero byte inside a character does not end it
      {bftFixedWideChar, std::string("\0\0x\0", 4), 0},
      {bftBlob, std::string("a\0\0b\0", 5), 5},
      {bftClob, std::string("a\0b", 3), 3},
      {bftWideClob, std::string("a\0\0\0", 4), 4},
  };
  for (const Case& c : cases) {
    TVDBVariant v;
    v.SetData(c.Data.data(), int32_t(c.Data.size()), true, c.Type);
    const std::span<const uint8_t> kept = v.StoredBytes();
    EXPECT_EQ(kept.size(), c.Kept) << int(c.Type) << " " << c.Data.size();
    // The span is a view into the value and not a copy, even when it is empty, so it is good only
    // while the value keeps its data.
    EXPECT_EQ(kept.data(), v.Data());
  }
  TVDBVariant null(bftBlob);
  EXPECT_TRUE(null.StoredBytes().empty());
}

TEST_F(VDBVariantTest, Arithmetic) {
  // Each operation stores its result in the left operand, and may change its type, so the helpers
  // build a fresh value for each case.
  auto i16 = [](int16_t v) { auto p = std::make_unique<TVDBVariant>(bftSmallInt); p->SetAsSmallInt(v); return p; };
  auto i32 = [](int32_t v) { auto p = std::make_unique<TVDBVariant>(bftInteger); p->SetAsInteger(v); return p; };
  auto i64 = [](int64_t v) { auto p = std::make_unique<TVDBVariant>(bftLargeInt); p->SetAsLargeInt(v); return p; };
  auto dbl = [](double v) { auto p = std::make_unique<TVDBVariant>(bftDouble); p->SetAsDouble(v); return p; };
  auto str = [](const char* v) { auto p = std::make_unique<TVDBVariant>(bftString); p->SetAsString(v); return p; };

  // Integers never wrap: a sum or product outside the type's range raises the overflow error.
  auto a = i16(30000);
  // 60000 would fit an int but not a SMALLINT, whose largest number is 32767. The check is made
  // against the operands' type, with no widening to a larger one.
  EXPECT_THROW(a->Add(*i16(30000)), EIntOverflow);
  auto b = i32(INT32_MAX);
  EXPECT_THROW(b->Add(*i32(1)), EIntOverflow);
  auto b2 = i64(INT64_MAX);
  EXPECT_THROW(b2->Multiply(*i64(2)), EIntOverflow);
  auto b3 = i64(INT64_MAX - 1);
  // The sum is exactly the largest LARGEINT, so the check must not refuse the limit itself.
  b3->Add(*i64(1));
  EXPECT_EQ(b3->GetAsLargeInt(), INT64_MAX);
  auto c = i32(INT32_MIN);
  // The negated minimum is 2147483648, one more than the largest INTEGER. The same holds for the
  // 64-bit minimum below.
  EXPECT_THROW(c->Negate(), EIntOverflow);
  auto c2 = i64(INT64_MIN);
  EXPECT_THROW(c2->Negate(), EIntOverflow);
  auto d = i32(7);
  d->Divide(*i32(2));
  EXPECT_EQ(d->GetAsInteger(), 3);
  auto e = i32(-7);
  // Division rounds toward zero, so -7 / 2 is -3 where rounding down would give -4.
  e->Divide(*i32(2));
  EXPECT_EQ(e->GetAsInteger(), -3);

  // All failed divisions carry the code 30128, so only the message tells them apart. The minimum
  // divided by -1 is an overflow because its positive counterpart does not exist, 0.0 / 0 is an
  // invalid operation rather than a division by zero, and 1e308 / 1e-308 would be 1e616, above the
  // largest double of about 1.8e308.
  struct DivError {
    const char* Name;
    std::function<void()> F;
    const char16_t* Message;
  } errors[] = {
      {"1 / 0", [&] { i32(1)->Divide(*i32(0)); }, u"Division error: Division by zero - Native error: 30128"},
      {"int min / -1", [&] { i32(INT32_MIN)->Divide(*i32(-1)); },
       u"Division error: Integer overflow - Native error: 30128"},
      {"largeint min / -1", [&] { i64(INT64_MIN)->Divide(*i64(-1)); },
       u"Division error: Integer overflow - Native error: 30128"},
      {"1.0 / 0", [&] { dbl(1)->Divide(*dbl(0)); },
       u"Division error: Floating point division by zero - Native error: 30128"},
      {"0.0 / 0", [&] { dbl(0)->Divide(*dbl(0)); },
       u"Division error: Invalid floating point operation - Native error: 30128"},
      {"overflow", [&] { dbl(1e308)->Divide(*dbl(1e-308)); },
       u"Division error: Floating point overflow - Native error: 30128"},
  };
  for (auto& err : errors) EXPECT_EQ(qzrtest::CaughtVDB(err.F).Message(), err.Message) << err.Name;

  auto s = str("ab");
  // Null behaves differently by type: in a text sum it counts as an empty text on either side,
  // while a null number makes the whole sum null, even if the left operand had a value.
  s->Add(TVDBVariant(bftString));
  EXPECT_EQ(s->GetAsString(), "ab");
  TVDBVariant nullText(bftString);
  nullText.Add(*str("cd"));
  EXPECT_EQ(nullText.GetAsString(), "cd");
  auto one = i32(1);
  one->Add(TVDBVariant(bftInteger));
  EXPECT_TRUE(one->IsNull());
  auto cat = str("ab");
  // A text on the left turns the number into text and appends it, so the 5 is not added
  // arithmetically.
  cat->Add(*i32(5));
  EXPECT_EQ(cat->GetAsString(), "ab5");

  TVDBVariant ts(bftTimeStamp), ts2(bftTimeStamp);
  // The milliseconds add up to 90000000, more than the 86400000 of a day. The surplus carries into
  // the day: 10 + 0 + 1 = 11, with 3600000 left over.
  ts.SetAsTimeStamp({10, 80000000});
  ts2.SetAsTimeStamp({0, 10000000});
  ts.Add(ts2);
  EXPECT_EQ(ts.GetAsTimeStamp().Date, 11);
  EXPECT_EQ(ts.GetAsTimeStamp().Time, 3600000);

  TVDBVariant f(bftLogical), t(bftLogical);
  f.SetAsLogical(false);
  t.SetAsLogical(true);
  // For LOGICAL values Multiply does not act as an AND: false times true gives true.
  f.Multiply(t);
  EXPECT_TRUE(f.GetAsLogical());

  // Unsigned types negate modulo their width: 5 becomes 256 - 5 = 251 as a BYTE, 65536 - 5 = 65531
  // as a WORD and 2^32 - 5 = 4294967291 as a CARDINAL. So the overflow error raised for signed
  // types does not apply to them.
  struct Neg {
    uint8_t Type;
    int64_t In;
    int64_t Out;
  } negs[] = {{bftByte, 5, 251}, {bftWord, 5, 65531}, {bftShortInt, -127, 127}, {bftCardinal, 5, 4294967291LL},
              {bftDate, 7, -7},   {bftTime, 7, -7}};
  TVDBVariant smallest(bftShortInt);
  smallest.SetAsLargeInt(-128);
  EXPECT_THROW(smallest.Negate(), EIntOverflow); // 128 is no SHORTINT
  for (const auto& n : negs) {
    TVDBVariant v(n.Type);
    v.SetAsLargeInt(n.In);
    // A DATE can be negated but a TIME cannot: it raises 30123, the code a text gives as well.
    if (n.Type == bftTime) {
      EXPECT_EQ(NativeCodeOf([&] { v.Negate(); }), 30123);
      continue;
    }
    v.Negate();
    EXPECT_EQ(v.GetAsLargeInt(), n.Out) << int(n.Type);
  }
  TVDBVariant logical(bftLogical);
  logical.SetAsLogical(false);
  logical.Negate();
  EXPECT_TRUE(logical.GetAsLogical());
  EXPECT_EQ(NativeCodeOf([&] { str("a")->Negate(); }), 30123);
  // Each operation has its own code for a type it does not support: 30126 for Multiply and 30127
  // for Divide.
  EXPECT_EQ(NativeCodeOf([&] { str("a")->Multiply(*str("b")); }), 30126);
  EXPECT_EQ(NativeCodeOf([&] { str("a")->Divide(*str("b")); }), 30127);
  auto noCommon = i32(1);
  TVDBVariant memo(bftClob);
  memo.SetData("x", 1, true, bftClob);
  // INTEGER and CLOB have no common type to compute in, which is a different error, 30052, from an
  // operation that the type lacks.
  EXPECT_EQ(NativeCodeOf([&] { noCommon->Add(memo); }), 30052);
  // Mixed operands compute in the common type: SMALLINT + DOUBLE is DOUBLE.
  auto mixed = i16(3);
  mixed->Add(*dbl(0.5));
  EXPECT_EQ(mixed->DataType(), bftDouble);
  EXPECT_EQ(mixed->GetAsDouble(), 3.5);
  // INT64_MAX is odd, so half of it doubled is INT64_MAX - 1 and just fits. An overflow check done
  // in double would round that to 2^63 and refuse it wrongly.
  auto product = i64(INT64_MAX / 2);
  product->Multiply(*i64(2));
  EXPECT_EQ(product->GetAsLargeInt(), INT64_MAX - 1);
}

// The first flag makes nulls visible in the result (crFirstNull, crBothNull). Without it null
// sorts below any text and equals another null. The second flag allows a partial match: "abcdef"
// equals "abc" when only the beginning is compared, and differs otherwise.
TEST_F(VDBVariantTest, CompareWith) {
  TVDBVariant a(bftString), b(bftString);
  a.SetAsString("abcdef");
  b.SetAsString("abc");
  EXPECT_EQ(a.CompareWith(b, false, true, false), 0);
  EXPECT_EQ(a.CompareWith(b, false, false, false), 2);
  TVDBVariant n(bftString);
  EXPECT_EQ(n.CompareWith(b, true, false, false), crFirstNull);
  EXPECT_EQ(n.CompareWith(b, false, false, false), crLess);
  EXPECT_EQ(b.CompareWith(n, false, false, false), crGreater);
  EXPECT_EQ(n.CompareWith(n, false, false, false), crEqual);
  EXPECT_EQ(n.CompareWith(n, true, false, false), crBothNull);
}

TEST_F(VDBVariantTest, TypeChanges) {
  TVDBVariant w(bftWideString);
  w.SetAsWideString(u"plain");
  w.NarrowWideString();
  EXPECT_EQ(w.DataType(), bftString);
  EXPECT_EQ(w.GetAsString(), "plain");
  TVDBVariant cjk(bftWideString);
  cjk.SetAsWideString(u"\u4E2D");
  // This character has no place in the 8-bit code page, so the value stays wide and no error is
  // raised. Callers have to look at DataType() afterwards to learn which form they hold.
  cjk.NarrowWideString();
  EXPECT_EQ(cjk.DataType(), bftWideString);

  TVDBVariant clob;
  clob.SetData("abc", 3, true, bftClob);
  // A CLOB carries no terminator but a STRING does, so the cast makes three bytes into four.
  clob.CastTo(bftString);
  EXPECT_EQ(clob.Size(), 4);
  EXPECT_EQ(clob.GetAsString(), "abc");
  TVDBVariant borrowedClob;
  borrowedClob.SetData("xy", 2, false, bftClob);
  // The terminator cannot be written behind memory the value does not own, so the cast first takes
  // the text into bytes of its own.
  borrowedClob.CastTo(bftString);
  EXPECT_FALSE(borrowedClob.Borrowed());
  EXPECT_EQ(borrowedClob.GetAsString(), "xy");

  TVDBVariant s(bftString);
  s.SetAsString("12");
  s.CastTo(bftInteger);
  EXPECT_EQ(s.GetAsInteger(), 12);
  TVDBVariant bad(bftString);
  bad.SetAsString("x");
  EXPECT_EQ(NativeCodeOf([&] { bad.CastTo(bftInteger); }), 30051);
  // SetDataType does not convert: it drops the content and sets the type, so it succeeds on the
  // text "x" that CastTo has just refused.
  bad.SetDataType(bftInteger);
  EXPECT_TRUE(bad.IsNull());
  EXPECT_EQ(bad.DataType(), bftInteger);
  TVDBVariant nul(bftString);
  // Casting null changes only the type. No data are read, so it does not raise the error that
  // reading null as a number would.
  nul.CastTo(bftDouble);
  EXPECT_EQ(nul.DataType(), bftDouble);
}

// Both directions of the exchange with platform variants: which type an untyped value takes from
// each variant, and which variant each type gives back. The two tables are not inverses of each
// other.
TEST_F(VDBVariantTest, PlatformVariants) {
  struct In {
    TVariant V;
    uint8_t Type; // the type a value of type 0 takes
  } ins[] = {
      {TVariant::FromSmallInt(-2), bftSmallInt}, {TVariant::FromInteger(-3), bftInteger},
      {TVariant::FromSingle(0.5f), bftSingle},   {TVariant::FromDouble(0.25), bftDouble},
      {TVariant::FromCurrency(12500), bftCurrency}, {TVariant::FromDate(1.5), bftTimeStamp},
      {TVariant::FromOleStr(u"x"), bftWideString}, {TVariant::FromBoolean(true), bftLogical},
      {TVariant::FromShortInt(-1), bftShortInt}, {TVariant::FromByte(200), bftByte},
      {TVariant::FromWord(60000), bftWord},      {TVariant::FromLongWord(4000000000u), bftCardinal},
      {TVariant::FromInt64(-5), bftLargeInt},    {TVariant::FromUString(u"y"), bftWideString},
      {TVariant::FromString("z"), bftString},
  };
  for (const auto& in : ins) {
    TVDBVariant v;
    // The variant is handed over as a reference, so SetAsVariant has to follow it to reach both
    // the type and the data.
    v.SetAsVariant(TVariant::ByRef(in.V));
    EXPECT_EQ(v.DataType(), in.Type) << in.V.VarType();
  }
  TVDBVariant cur;
  // A currency variant holds a whole number of ten-thousandths: 12500 / 10000 = 1.25.
  cur.SetAsVariant(TVariant::FromCurrency(12500));
  EXPECT_EQ(cur.GetAsCurrency(), 1.25);
  TVDBVariant keep(bftInteger);
  keep.SetAsVariant(TVariant::FromString("17"));
  EXPECT_EQ(keep.GetAsInteger(), 17);
  // A null variant empties the value but leaves its type, so it can go on converting later input
  // to INTEGER.
  keep.SetAsVariant(TVariant::Null());
  EXPECT_TRUE(keep.IsNull());
  EXPECT_EQ(keep.DataType(), bftInteger);
  // An incoming variant of an unsupported kind raises 30113 with the number of the kind. The
  // outgoing counterpart is 30114 and names the value's type instead.
  auto e = qzrtest::CaughtVDB([] { TVDBVariant v; v.SetAsVariant(TVariant::OfType(varDispatch)); });
  EXPECT_EQ(e.Message(), u"Unsupported Variant Type 9 - Native error: 30113");

  // SINGLE, EXTENDED and CURRENCY all leave as a double. An EXTENDED can lose precision this way,
  // and a currency variant that was read in does not come back as one.
  struct Out {
    uint8_t Type;
    uint16_t VarType;
  } outs[] = {{bftFixedChar, varString}, {bftString, varString},     {bftWideString, varOleStr},
              {bftShortInt, varShortInt}, {bftSmallInt, varSmallint}, {bftInteger, varInteger},
              {bftLargeInt, varInt64},   {bftByte, varByte},         {bftWord, varWord},
              {bftCardinal, varLongWord}, {bftSingle, varDouble},    {bftExtended, varDouble},
              {bftCurrency, varDouble},  {bftDate, varDate},         {bftTime, varDate},
              {bftTimeStamp, varDate},   {bftLogical, varBoolean}};
  for (const auto& o : outs) {
    TVDBVariant v(o.Type);
    v.SetAsInteger(1);
    EXPECT_EQ(v.GetAsVariant().VarType(), o.VarType) << int(o.Type);
  }
  TVDBVariant date(bftDate);
  date.SetAsDate(738900);
  // The stored day number 738900 is shifted to the day count of date variants, so the two numbers
  // differ although the date is the same.
  EXPECT_EQ(date.GetAsVariant().AsFloat(), EncodeDate(2024, 1, 15));
  EXPECT_TRUE(TVDBVariant(bftInteger).GetAsVariant().IsNull());
  TVDBVariant blob;
  blob.SetData("a", 2, true, bftBlob);
  EXPECT_EQ(NativeCodeOf([&] { blob.GetAsVariant(); }), 30052);
  TVDBVariant bytes;
  bytes.SetData("a", 2, true, bftBytes);
  EXPECT_EQ(qzrtest::CaughtVDB([&] { bytes.GetAsVariant(); }).Message(),
            u"Unsupported Variant Type BYTES - Native error: 30114");
}

// A record is a type byte and a null byte, followed for a value that is not null by a four-byte
// size, low byte first, and the data. A null INTEGER is therefore just 07 FF, while the number 1
// takes 2 + 4 + 4 = 10 bytes.
TEST_F(VDBVariantTest, StreamForm) {
  TVDBVariant n(bftInteger);
  EXPECT_EQ(qzrtest::SavedBytes(n), (Bytes{0x07, 0xFF}));
  TVDBVariant one(bftInteger);
  one.SetAsInteger(1);
  Bytes oneBytes = {0x07, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
  EXPECT_EQ(qzrtest::SavedBytes(one), oneBytes);
  TVDBVariant text(bftWideString);
  text.SetAsWideString(u"h\u00E9");
  TVDBVariant loaded;
  auto s = qzrtest::MemoryStreamOf(qzrtest::SavedBytes(text));
  loaded.LoadFromStream(*s);
  EXPECT_EQ(loaded.DataType(), bftWideString);
  EXPECT_EQ(loaded.GetAsWideString(), u"h\u00E9");
  EXPECT_EQ(qzrtest::SavedBytes(loaded), qzrtest::SavedBytes(text));
  // A stored null byte other than 255 is kept.
  auto odd = qzrtest::MemoryStreamOf({0x07, 0x05});
  loaded.LoadFromStream(*odd);
  EXPECT_TRUE(loaded.IsNull());
  EXPECT_EQ(loaded.NullByte(), 5);

  // Cut at every byte: the code of the item being read.
  const int32_t codes[] = {10183, 10184, 10185, 10185, 10185, 10185, 10186, 10186, 10186, 10186};
  for (size_t cut = 0; cut < oneBytes.size(); ++cut) {
    auto part = qzrtest::MemoryStreamOf(Bytes(oneBytes.begin(), oneBytes.begin() + long(cut)));
    TVDBVariant v;
    EXPECT_EQ(NativeCodeOf([&] { v.LoadFromStream(*part); }), codes[cut]) << cut;
    // A load that fails midway must not leave a half-read value behind, even when type and size
    // had already been read.
    EXPECT_TRUE(v.IsNull());
  }
}

TEST_F(VDBVariantTest, DamagedStreamRecordsAreRefused) {
  struct Case {
    const char* Name;
    Bytes Data;
    // An unknown type is refused with 30050 even for a null record. All faults of size or content
    // give 10186: a fixed-size type must have exactly its size, and a text must end in a zero
    // character. The wide text 'a', 0 does end in a zero byte, but its only two-byte character is
    // the letter, so it has no terminator.
    int32_t Code;
  } cases[] = {
      {"unknown type", {25, 0, 1, 0, 0, 0, 0}, 30050},
      {"unknown null type", {200, 0xFF}, 30050},
      {"no type with data", {0, 0, 1, 0, 0, 0, 0}, 30050},
      {"negative size", {7, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 10186},
      {"huge size", {3, 0, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 0}, 10186},
      {"zero size", {3, 0, 0, 0, 0, 0}, 10186},
      {"integer of two bytes", {7, 0, 2, 0, 0, 0, 1, 0}, 10186},
      {"double of ten bytes", {13, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 10186},
      {"text without terminator", {3, 0, 2, 0, 0, 0, 'a', 'b'}, 10186},
      {"wide text of odd size", {4, 0, 3, 0, 0, 0, 'a', 0, 0}, 10186},
      {"wide text without terminator", {4, 0, 2, 0, 0, 0, 'a', 0}, 10186},
  };
  for (const auto& c : cases) {
    auto s = qzrtest::MemoryStreamOf(c.Data);
    TVDBVariant v;
    EXPECT_EQ(NativeCodeOf([&] { v.LoadFromStream(*s); }), c.Code) << c.Name;
    EXPECT_TRUE(v.IsNull()) << c.Name;
  }
  auto ok = qzrtest::MemoryStreamOf({18, 0, 2, 0, 0, 0, 'a', 'b'}); // BLOB data need no terminator
  TVDBVariant blob;
  blob.LoadFromStream(*ok);
  EXPECT_EQ(blob.Size(), 2);
}

// Refilling a fixed-size value with its own type reuses the block, also after SetNull.
TEST_F(VDBVariantTest, RefillingAllocatesNothing) {
  TVDBVariant i(bftInteger), d(bftDouble), ts(bftTimeStamp);
  // The first fill happens before the counter is installed, so only refills are counted.
  i.SetAsInteger(0);
  d.SetAsDouble(0);
  ts.SetAsTimeStamp({0, 0});
  int blocks = 0;
  MemoryManager().SetMethodSelector([&](int64_t) {
    ++blocks;
    return gmmHeap;
  });
  for (int k = 0; k < 100; ++k) {
    i.SetAsInteger(k);
    d.SetAsDouble(k);
    ts.SetAsTimeStamp({k, k});
    // SetNull keeps the storage, so the setter after it has room to write into. Releasing it here
    // would cost an allocation in each round.
    i.SetNull();
    i.SetAsInteger(k);
    EXPECT_EQ(i.CompareWith(i, false, false, false), 0);
  }
  EXPECT_EQ(blocks, 0);
  EXPECT_EQ(i.GetAsInteger(), 99);
  i.SetAsSmallInt(5); // another type converts into a new block
  EXPECT_EQ(blocks, 1);
  MemoryManager().SetMethodSelector(nullptr);
}

// Small values stay in the value and are not counted; a long one takes a block that is counted while the
// value holds it, and a value moving between the two keeps its bytes.
TEST_F(VDBVariantTest, SmallValuesLiveInTheValueLongOnesInABlock) {
  // Memory is measured against this starting count, because other parts of the process may already
  // hold blocks.
  const int64_t inUse = MemoryManager().GetBytesInUse();
  const std::string longText(40, 'x');
  {
    TVDBVariant v, w;
    v.SetAsString("short");
    w.SetData("abc", 4, true, bftString);
    EXPECT_EQ(MemoryManager().GetBytesInUse(), inUse);
    v.SetAsString(longText);
    // 40 characters and the terminator make 41 bytes. The copy in w adds another 41, which gives
    // 82.
    EXPECT_EQ(MemoryManager().GetBytesInUse(), inUse + 41);
    w.Assign(v, true); // a long copy into a value that held a short one
    EXPECT_EQ(MemoryManager().GetBytesInUse(), inUse + 82);
    EXPECT_EQ(w.GetAsString(), longText);
    w.Assign(w, true);
    v.SetData("tiny", 5, true, bftString); // back from the block to the value's own bytes
    EXPECT_EQ(MemoryManager().GetBytesInUse(), inUse + 41);
    EXPECT_EQ(v.GetAsString(), "tiny");
    // A copy from a borrower of the value's own bytes.
    TVDBVariant borrower;
    borrower.Assign(v, false);
    // The source points into the bytes about to be overwritten. Clearing v before the copy, or
    // treating the borrower as unrelated memory, would destroy the text.
    v.Assign(borrower, true);
    EXPECT_EQ(v.GetAsString(), "tiny");
    // A CLOB in the value's own bytes becomes a STRING there, a longer one in a block.
    TVDBVariant clob;
    clob.SetData("xyz", 3, true, bftClob);
    clob.CastTo(bftString);
    EXPECT_EQ(clob.GetAsString(), "xyz");
    EXPECT_EQ(clob.Size(), 4);
    // These 24 bytes need a 25th for the terminator once they are a STRING, which puts them over
    // the limit and into a counted block. The other 41 bytes still belong to w.
    clob.SetData(longText.data(), 24, true, bftClob);
    clob.CastTo(bftString);
    EXPECT_EQ(clob.GetAsString(), longText.substr(0, 24));
    EXPECT_EQ(MemoryManager().GetBytesInUse(), inUse + 41 + 25);
    TVDBVariant wide(bftWideString);
    wide.SetAsWideString(u"0123456789a"); // 24 bytes with the terminator
    EXPECT_EQ(wide.GetAsWideString(), u"0123456789a");
    // One more character makes 13 * 2 = 26 bytes with the terminator, so the text moves from the
    // value into a block.
    wide.SetAsWideString(u"0123456789ab");
    EXPECT_EQ(wide.GetAsWideString(), u"0123456789ab");
    EXPECT_EQ(MemoryManager().GetBytesInUse(), inUse + 41 + 25 + 26);
  }
  EXPECT_EQ(MemoryManager().GetBytesInUse(), inUse);
}

// An ASCII text narrowed straight into the value is the value the same text makes as an 8-bit string:
// across the inline/block boundary, with a NUL inside, and from a value that held something else.
TEST_F(VDBVariantTest, AsciiTextIsTheValueItsStringMakes) {
  const int64_t inUse = MemoryManager().GetBytesInUse();
  // Lengths 22, 23 and 24 become 23, 24 and 25 bytes with the terminator, just below, at and above
  // what the value holds itself.
  for (const std::u16string& text : {std::u16string(), std::u16string(u"q"), std::u16string(22, u'a'),
                                     std::u16string(23, u'b'), std::u16string(24, u'c'), std::u16string(5000, u'd'),
                                     std::u16string(u"ab\0cd", 5), std::u16string(30, u'e') + u'\0' + u"fg"}) {
    SCOPED_TRACE(text.size());
    TVDBVariant viaString(bftString), direct(bftString);
    // c_str() makes this side end at the first NUL, so "ab\0cd" gives "ab", and SetAsAsciiText has
    // to stop there as well.
    viaString.SetAsString(AnsiString(text.begin(), text.end()).c_str());
    // Storing a number and clearing it again means the text is written over used storage, where
    // leftover bytes or a stale size would show.
    direct.SetAsInteger(7);
    direct.Clear(bftString);
    direct.SetAsAsciiText(text);
    EXPECT_EQ(direct.IsNull(), viaString.IsNull());
    EXPECT_EQ(direct.Size(), viaString.Size());
    EXPECT_EQ(direct.GetAsString(), viaString.GetAsString());
    EXPECT_EQ(direct.CompareWith(viaString, false, false, false), 0);
    TVDBVariant copy;
    copy.Assign(direct, true);
    EXPECT_EQ(copy.GetAsString(), viaString.GetAsString());
  }
  EXPECT_EQ(MemoryManager().GetBytesInUse(), inUse);
}

// A text used up while it is narrowed gives the value SetAsAsciiText makes of it, short or long (past the
// steps it is narrowed in), with a NUL inside; the text is left empty.
TEST_F(VDBVariantTest, AsciiTextTakenIsTheValueItsTextMakes) {
  const int64_t inUse = MemoryManager().GetBytesInUse();
  const size_t step = size_t(1) << 18;
  // Three full steps and a rest of 7 characters make the narrowing pass through several rounds and
  // a partial last one. The letters set every 4099 places fall at different offsets in each step,
  // so a step that was skipped, repeated or misplaced changes the text; a run of only x would hide
  // that.
  std::u16string long1(3 * step + 7, u'x');
  for (size_t i = 0; i < long1.size(); i += 4099) long1[i] = char16_t(u'a' + i % 26);
  std::u16string withNul = long1;
  // The NUL lies in the second step, so the first must be kept whole and everything from the NUL
  // on dropped, leaving step + 5 characters. The source still has to end up empty.
  withNul[step + 5] = u'\0';
  for (const std::u16string& text : {std::u16string(), std::u16string(u"q"), std::u16string(24, u'c'), long1,
                                     std::u16string(step, u'y'), withNul}) {
    SCOPED_TRACE(text.size());
    TVDBVariant expected(bftString), taken(bftString);
    expected.SetAsAsciiText(text);
    // The call uses up its argument, so it gets a copy and the original stays available for the
    // comparison.
    UnicodeString used = text;
    taken.SetAsInteger(7);
    taken.Clear(bftString);
    taken.TakeAsciiText(used);
    EXPECT_TRUE(used.empty());
    EXPECT_EQ(taken.IsNull(), expected.IsNull());
    EXPECT_EQ(taken.Size(), expected.Size());
    // find returns npos when there is no NUL, and the minimum then picks the full length.
    // Comparing inside EXPECT_TRUE keeps a failure from printing several hundred thousand
    // characters.
    EXPECT_TRUE(taken.GetAsString() == AnsiString(text.begin(), text.begin() + std::min(text.size(), text.find(u'\0'))));
    EXPECT_EQ(taken.CompareWith(expected, false, false, false), 0);
  }
  EXPECT_EQ(MemoryManager().GetBytesInUse(), inUse);
}

// An 8-bit text used up as it is copied gives the value SetAsString makes of it, short or long (past the steps
// it is copied in), with a NUL inside; the text is left empty. A value of another type converts it as
// SetAsString does.
TEST_F(VDBVariantTest, StringTakenIsTheValueSetAsStringMakes) {
  const int64_t inUse = MemoryManager().GetBytesInUse();
  const size_t step = size_t(1) << 18;
  std::string long1(3 * step + 7, 'x');
  for (size_t i = 0; i < long1.size(); i += 4099) long1[i] = char('a' + i % 26);
  std::string withNul = long1;
  withNul[step + 5] = '\0';
  // The last text begins with a NUL, so it has two characters but counts as empty: the value is
  // null, and the source must be emptied all the same.
  for (const std::string& text : {std::string(), std::string("q"), std::string(24, 'c'), long1, std::string(step, 'y'),
                                  withNul, std::string("\0x", 2)}) {
    SCOPED_TRACE(text.size());
    TVDBVariant expected(bftString), taken(bftString);
    expected.SetAsString(text);
    AnsiString used = text;
    taken.SetAsInteger(7);
    taken.Clear(bftString);
    taken.TakeString(used);
    EXPECT_TRUE(used.empty());
    EXPECT_EQ(taken.DataType(), expected.DataType());
    EXPECT_EQ(taken.IsNull(), expected.IsNull());
    EXPECT_EQ(taken.Size(), expected.Size());
    EXPECT_TRUE(taken.GetAsString() == text.substr(0, std::min(text.size(), text.find('\0'))));
    EXPECT_EQ(taken.CompareWith(expected, false, false, false), 0);
  }
  {
    // A wide value cannot take over 8-bit data as they are. The text goes through the conversion,
    // the type stays WIDESTRING, and the source is used up on this path too.
    TVDBVariant wide(bftWideString), wideExpected(bftWideString);
    AnsiString used = long1;
    wide.TakeString(used);
    wideExpected.SetAsString(long1);
    EXPECT_EQ(wide.DataType(), uint8_t(bftWideString));
    EXPECT_TRUE(wide.GetAsWideString() == wideExpected.GetAsWideString());
    EXPECT_TRUE(used.empty());
  }
  EXPECT_EQ(MemoryManager().GetBytesInUse(), inUse);
}

// Free Pascal's extended is the same x87 format: the bytes of a few quotients must agree.
TEST_F(VDBVariantTest, ExtendedBytesAgainstFreePascal) {
  if (std::system("command -v fpc >/dev/null 2>&1") != 0) GTEST_SKIP() << "fpc is not installed";
  qzrtest::TempDir dir;
  const std::string src = dir.File("ext.pas");
  // The program prints ten bytes for each of five quotients or constants, one value to a line.
  // Their order has to match the array of values further down, since nothing in the output names
  // them.
  const std::string program =
      "program ext;\n"
      "var e: extended; b: array[0..9] of byte absolute e;\n"
      "procedure P; var i: integer; begin for i := 0 to 9 do write(b[i], ' '); writeln; end;\n"
      "var one, three, ten, big: extended;\n"
      "begin one := 1; three := 3; ten := 10; big := 1e300;\n"
      "e := one / three; P; e := one / ten; P; e := -2.5; P; e := big * big; P;\n"
      "e := double(0.1); P; end.\n";
  qzrtest::WriteAll(src, std::vector<unsigned char>(program.begin(), program.end()));
  std::string cmd = "cd '" + dir.Path().string() + "' && fpc -O1 ext.pas >build.log 2>&1 && ./ext >out.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto out = qzrtest::ReadAll(dir.File("out.txt"));
  std::istringstream lines(std::string(out.begin(), out.end()));
  const long double one = 1, big = 1e300L;
  // 1e300 squared is 1e600, beyond a double but within an extended. The last value is 0.1 rounded
  // to double and then widened, so its bytes differ from those of one / 10, which is rounded only
  // once at the higher precision.
  const long double values[] = {one / 3, one / 10, -2.5L, big * big, static_cast<long double>(0.1)};
  for (long double x : values) {
    TVDBVariant v(bftExtended);
    v.SetAsExtended(x);
    // The stored form has the ten bytes of the number itself, not sizeof(long double), which
    // includes padding. The check also guards the loop below, which reads exactly ten bytes.
    ASSERT_EQ(v.Size(), 10);
    for (int k = 0; k < 10; ++k) {
      int expected = -1;
      // A missing number ends the test at once, because every comparison after it would be made
      // against the wrong byte.
      ASSERT_TRUE(lines >> expected);
      EXPECT_EQ(v.Data()[k], expected) << double(x) << " byte " << k;
    }
  }
}

} // namespace
