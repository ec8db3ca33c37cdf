// The component property stream: value forms byte for byte, the walk of property tables (defaults, stored
// rules, nested objects, collections, defined properties), the error handler, and damaged streams.
#include "ComponentStreamTestClasses.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <typeinfo>

using namespace qzr;
using namespace cstest;

namespace {

// Takes ints so that value type constants, character literals and hex bytes can share one list.
// The cast keeps the low eight bits of each entry, so entries are meant to lie in 0 to 255.
Bytes B(std::initializer_list<int> v) {
  Bytes r;
  for (int x : v) r.push_back(static_cast<uint8_t>(x));
  return r;
}

void Append(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
// Builds the short form used for class names, property names and identifier text: one length byte
// and then the characters, so "Size" becomes 4, 'S', 'i', 'z', 'e'. The text must not exceed 255
// bytes, because a longer one would wrap the length byte and put everything after it out of step.
void AppendStr(Bytes& b, std::string_view s) {
  b.push_back(static_cast<uint8_t>(s.size()));
  Append(b, s);
}

// A stream with every kind of property set away from its default.
void FillRoot(TTestRoot& root) {
  root.Title = u"Caf\u00e9 table";
  auto* s0 = static_cast<TTestStyle*>(root.Styles()->Add());
  s0->StyleName = u"Normal text";
  s0->Size = 12;
  // Needs 41 bits, so it can only travel in the 64-bit integer form.
  s0->Big = int64_t{1} << 40;
  s0->Options = 0b101;
  s0->Scale = 1.0 / 3.0;
  // 0.25 has an exact binary form, so the round trip can be compared with plain equality even if
  // the value passes through a narrower float type.
  s0->Ratio = 0.25;
  s0->Price = 12.3456;
  s0->When = 45000.5;
  s0->Exact = -2.5e-300;
  s0->Cursor = -21;
  s0->TemplateId = 7;
  // Sets bit 39 and bit 0, so a loss at either end of the set, above all a cut to 32 bits, shows
  // up after the round trip.
  s0->Modified = (uint64_t{1} << 39) | 1;
  s0->Data = {0, 1, 2, 255};
  s0->Font()->Charset = 204;
  s0->Font()->Color = 0x0000FF;
  s0->Font()->Name = u"Times New Roman";
  s0->Font()->Height = -13;
  s0->Font()->Pitch = 2;
  s0->Font()->Quality = 5;
  s0->Font()->Style = 0b1001;
  s0->Border()->SetWidth(3);
  s0->Border()->Color = 0xBDA28A;
  s0->Border()->Visible()->Left = false;
  s0->Border()->Visible()->Bottom = false;
  auto* t = static_cast<TTestTab*>(s0->Tabs()->Add());
  t->Position = 720;
  t->Align = 1;
  t->Leader = u".";
  // The second tab keeps Position at 0 on purpose: the round trip expects two tabs back, and this
  // one shows that a zero position survives.
  static_cast<TTestTab*>(s0->Tabs()->Add())->Position = 0;
  auto* s1 = static_cast<TTestStyle*>(root.Styles()->Add());
  s1->StyleName = u"Heading";
  s1->Standard = false;
  s1->BaseStyleNo = 0;
  // Mixes values that fit one byte, a negative one, and 70000, which needs the 32-bit form, so the
  // list cannot rely on a single element size.
  root.Rows = {0, 2, -1, 70000};
  // Leaves exactly two cells. Tests that patch the announced cell count in the bytes depend on
  // that number.
  for (int32_t c : {0x1FFFFFFF, 0x00FF00}) {
    root.Cells.push_back(std::make_unique<TTestCell>());
    root.Cells.back()->Color = c;
  }
}

// Reads a whole stream into root and checks that the reader stopped exactly at its end, so a value
// skipped or read with the wrong length fails here even when the fields look right. With the
// default empty onError no handler is set, and property errors are thrown to the caller.
void ReadRoot(const Bytes& bytes, TTestRoot& root, std::function<bool(const UnicodeString&)> onError = {}) {
  TReader r(bytes);
  r.OnError = std::move(onError);
  r.ReadRootComponent(root);
  EXPECT_EQ(r.Position(), bytes.size());
}

// The root header up to its first property: signature, class name, empty name.
Bytes RootHeader() {
  Bytes b;
  // The signature is four raw bytes with no length in front, unlike the two strings after it. The
  // empty name still takes one byte, its zero length.
  Append(b, "TPF0");
  AppendStr(b, "TTestRoot");
  AppendStr(b, "");
  return b;
}

} // namespace

// The cases sit on both sides of each limit: 127 still takes one payload byte and 128 takes two,
// 32767 takes two and 32768 takes four. The expected size counts the type byte, so vaInt8 gives 2
// and vaInt64 gives 9. INT32_MAX is widened before 1 is added, since the sum would overflow an
// int.
TEST(ComponentStreamValues, IntegersTakeTheShortestForm) {
  struct Case {
    int64_t value;
    uint8_t type;
    size_t size;
  } cases[] = {
      {0, vaInt8, 2},          {127, vaInt8, 2},        {-128, vaInt8, 2},
      {128, vaInt16, 3},       {-129, vaInt16, 3},      {32767, vaInt16, 3},
      {32768, vaInt32, 5},     {INT32_MIN, vaInt32, 5}, {int64_t{INT32_MAX} + 1, vaInt64, 9},
      {INT64_MIN, vaInt64, 9},
  };
  for (const auto& c : cases) {
    Bytes out;
    TWriter(out).WriteInteger(c.value);
    // Stops the test on a wrong size, so that out[0] below is not read from an empty buffer.
    ASSERT_EQ(out.size(), c.size) << c.value;
    EXPECT_EQ(out[0], c.type) << c.value;
    TReader r(out);
    EXPECT_EQ(r.ReadInt64(), c.value);
    // ReadInteger yields 32 bits. It accepts the three shorter forms and must throw for the 64-bit
    // one instead of cutting the value down.
    if (c.type != vaInt64) {
      TReader r32(out);
      EXPECT_EQ(r32.ReadInteger(), c.value);
    } else {
      TReader r32(out);
      EXPECT_THROW(r32.ReadInteger(), EReadError) << c.value;
    }
  }
}

// The form depends on content and length. Plain ASCII up to 255 characters fits the one-byte
// length of vaString, one character more needs vaLString, and text outside ASCII goes out as
// vaWString. The last case holds a surrogate pair, so it is three UTF-16 units for two characters.
TEST(ComponentStreamValues, StringsTakeTheFormThatKeepsThem) {
  struct Case {
    UnicodeString text;
    uint8_t type;
  } cases[] = {
      {u"", vaString},
      {u"abc", vaString},
      {UnicodeString(255, u'x'), vaString},
      {UnicodeString(256, u'x'), vaLString},
      {u"h\u00e9llo", vaWString},
      {u"\u4e2d\U0001F600", vaWString},
  };
  for (const auto& c : cases) {
    Bytes out;
    TWriter(out).WriteString(c.text);
    EXPECT_EQ(out[0], c.type) << Utf16ToUtf8(c.text);
    TReader r(out);
    EXPECT_EQ(r.ReadString(), c.text);
    EXPECT_EQ(r.Remaining(), 0u);
  }
  // The reader takes the UTF-8 form as well.
  Bytes utf8 = B({vaUTF8String, 3, 0, 0, 0, 0xC3, 0xA9, 'x'});
  TReader r(utf8);
  EXPECT_EQ(r.ReadString(), u"\u00e9x");
}

// True, False and nil have value types of their own and are stored as one byte without text,
// whereas other identifiers carry their characters. The spelling is therefore lost for these
// three: "false" is written as vaFalse and comes back as "False".
TEST(ComponentStreamValues, IdentifiersAndTheirOwnValueTypes) {
  Bytes out;
  TWriter w(out);
  w.WriteIdent("clNone");
  w.WriteIdent("True");
  w.WriteIdent("false");
  w.WriteIdent("nil");
  EXPECT_EQ(out, (Bytes{vaIdent, 6, 'c', 'l', 'N', 'o', 'n', 'e', vaTrue, vaFalse, vaNil}));
  TReader r(out);
  EXPECT_EQ(r.ReadIdent(), "clNone");
  EXPECT_EQ(r.ReadIdent(), "True");
  EXPECT_EQ(r.ReadIdent(), "False");
  EXPECT_EQ(r.ReadIdent(), "nil");
}

TEST(ComponentStreamValues, ExtendedIsTheTenByteX87Form) {
  // 1.5 as written by an independent implementation of the format.
  Bytes out;
  TWriter(out).WriteFloat(1.5);
  // The mantissa comes first, little-endian, with its integer bit stored: 1.5 is binary 1.1, so
  // the two top bits are set and the highest byte is 0xC0. The exponent is 0 plus the bias 16383,
  // which is 0x3FFF and gives the bytes 0xFF, 0x3F.
  EXPECT_EQ(out, (Bytes{vaExtended, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x3F}));

  // Covers both zeros, the largest and smallest normal doubles, subnormals down to the smallest
  // one (4.9e-324) and both infinities. Subnormals need care because the extended form has enough
  // exponent range to hold them as normal numbers.
  const double values[] = {0.0,     -0.0,    1.0,      -2.5,    1.0 / 3.0, 1e308, -1e-308, DBL_MIN,
                           DBL_MAX, 4.9e-324, 2.2e-310, 123456.789, std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()};
  for (double v : values) {
    TExtended e = TExtended::FromDouble(v);
    // Compares bits because -0.0 == 0.0 would hide a lost sign.
    EXPECT_EQ(std::bit_cast<uint64_t>(e.ToDouble()), std::bit_cast<uint64_t>(v)) << v;
  }
  // NaN is checked apart from the table: only its being a NaN is required, not its exact bits.
  EXPECT_TRUE(std::isnan(TExtended::FromDouble(std::nan("")).ToDouble()));
  // A value read is written back bit for bit, even where a double cannot hold it.
  TExtended odd{0xC90FDAA22168C235, 0x4000}; // pi to 64 bits
  Bytes b;
  TWriter(b).WriteExtended(odd);
  TReader r(b);
  EXPECT_EQ(r.ReadExtended(), odd);
}

#if LDBL_MANT_DIG == 64
TEST(ComponentStreamValues, ExtendedToDoubleRoundsAsTheFpuDoes) {
  // The x87 conversion of long double to double is the oracle: nearest, ties to even, subnormals.
  std::mt19937_64 rng(7);
  auto check = [](TExtended e) {
    long double ld;
    // A long double takes more storage than the ten bytes that carry its value, so the buffer
    // starts zeroed to keep the padding defined. The mantissa goes to offset 0 and the sign and
    // exponent to offset 8, as the x87 lays them out in memory.
    unsigned char raw[sizeof(long double)] = {};
    std::memcpy(raw, &e.Mantissa, 8);
    std::memcpy(raw + 8, &e.SignExp, 2);
    std::memcpy(&ld, raw, sizeof ld);
    double expected = static_cast<double>(ld);
    double got = e.ToDouble();
    // A NaN result may differ in its payload, so only its kind is checked. Other results must
    // match bit for bit, including the sign of zero.
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(got));
    }
    else
      EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(expected))
          << std::hex << e.Mantissa << " " << e.SignExp;
  };
  // Exponents around the places where the conversion changes its behaviour, with 16383 as the
  // bias: +1023 is the top of the double range, +1024 overflows, -1022 is the last normal
  // exponent, -1074 the last subnormal one, and -1075 and below round to zero or to the smallest
  // subnormal. The final two lie near the ends of the extended range.
  const int exps[] = {16383, 16383 + 1023, 16383 + 1024, 16383 - 1022, 16383 - 1023, 16383 - 1074,
                      16383 - 1075, 16383 - 1080, 16383 - 1060, 1, 0x7FFE};
  for (int i = 0; i < 3000; ++i) {
    // Sets the stored integer bit. With a nonzero exponent, a mantissa without it is an encoding
    // the x87 rejects as invalid, which would make the oracle useless.
    uint64_t m = rng() | (uint64_t{1} << 63);
    // A double keeps 53 of the 64 mantissa bits and drops 11. Dropped bits of 0x400 are exactly
    // half of 0x800, so normal results hit the ties-to-even rule, which random bits would hardly
    // ever do.
    if (i % 3 == 0) m = (m & ~uint64_t{0x7FF}) | 0x400; // exact ties
    // Shifts the exponent by -1, 0 or 1 to reach both neighbours of each limit. The table has 11
    // entries, and 11, 3 and 2 share no factor, so 66 rounds already pair every entry with ties
    // and non-ties in both signs.
    uint16_t se = static_cast<uint16_t>(exps[i % std::size(exps)] + static_cast<int>(rng() % 3) - 1);
    if (i % 2) se |= 0x8000;
    check({m, se});
  }
  check({uint64_t{0xFFFFFFFFFFFFFFFF}, static_cast<uint16_t>(16383 + 1023)}); // rounds up to infinity
  // The highest exponent with only the integer bit set is infinity itself, as opposed to a finite
  // value that overflows into it.
  check({uint64_t{1} << 63, 0x7FFF});
}
#endif

TEST(ComponentStreamValues, FloatFormsRoundTrip) {
  Bytes out;
  TWriter w(out);
  w.WriteSingle(0.1f);
  w.WriteDouble(-2.5e-300);
  w.WriteCurrency(TCurrency::FromDouble(12.3456));
  w.WriteDate(45000.75);
  EXPECT_EQ(out[0], vaSingle);
  TReader r(out);
  EXPECT_EQ(r.ReadSingle(), 0.1f);
  EXPECT_EQ(r.ReadDouble(), -2.5e-300);
  // Currency is an integer count of ten-thousandths, so 12.3456 is held as 123456 and compares
  // exactly.
  EXPECT_EQ(r.ReadCurrency().Value, 123456);
  EXPECT_EQ(r.ReadDate(), 45000.75);
  // ReadFloat takes every float and integer form.
  TReader any(out);
  // 0.1f is not the double nearest to 0.1, so the result is narrowed back to float before
  // comparing.
  EXPECT_FLOAT_EQ(static_cast<float>(any.ReadFloat()), 0.1f);
  EXPECT_EQ(any.ReadFloat(), -2.5e-300);
  // The value is rebuilt from a count of ten-thousandths, so a difference in the last bits is
  // tolerated.
  EXPECT_DOUBLE_EQ(any.ReadFloat(), 12.3456);
  EXPECT_EQ(any.ReadFloat(), 45000.75);
  // Scaled by 10000 the value is far beyond 64 bits, and the conversion must throw instead of
  // wrapping.
  EXPECT_THROW(TCurrency::FromDouble(1e300), EIntOverflow);
}

TEST(ComponentStreamTables, NewObjectsWriteOnlyWhatDiffersFromDefaults) {
  TTestRoot root;
  root.Styles()->Add();
  // The untouched Title, Rows and Cells are absent from the expected bytes, and so is every style
  // property except Tabs.
  Bytes expected = RootHeader();
  AppendStr(expected, "Styles");
  expected.push_back(vaCollection);
  expected.push_back(vaList);
  AppendStr(expected, "Tabs"); // a collection has no default: always written, even empty
  expected.insert(expected.end(), {vaCollection, vaNull});
  expected.insert(expected.end(), {vaNull, vaNull}); // end of item, end of collection
  expected.insert(expected.end(), {vaNull, vaNull}); // end of properties, no children
  EXPECT_EQ(WriteRoot(root), expected);
}

TEST(ComponentStreamTables, NestedAndDottedPropertiesAndIdentifiers) {
  TTestRoot root;
  auto* s = static_cast<TTestStyle*>(root.Styles()->Add());
  s->Font()->Color = 0x0000FF;       // clRed
  s->Font()->Charset = 204;          // RUSSIAN_CHARSET
  s->Border()->Color = 0xBDA28A;     // no name: an integer
  s->Border()->Visible()->Top = false;
  s->Cursor = -21;                   // crHandPoint
  // The expected order is not the order of the assignments above: Cursor is set last, yet it comes
  // first, under the stream name JumpCursor. Moving an entry in the property table would therefore
  // change these bytes.
  Bytes expected = RootHeader();
  AppendStr(expected, "Styles");
  expected.insert(expected.end(), {vaCollection, vaList});
  AppendStr(expected, "JumpCursor");
  expected.push_back(vaIdent);
  AppendStr(expected, "crHandPoint");
  // A nested object gets no list of its own. Its properties sit among those of the owner under
  // dotted names, and the path can be several levels deep, as for the visible borders below.
  AppendStr(expected, "Font.Charset");
  expected.push_back(vaIdent);
  AppendStr(expected, "RUSSIAN_CHARSET");
  AppendStr(expected, "Font.Color");
  expected.push_back(vaIdent);
  AppendStr(expected, "clRed");
  AppendStr(expected, "Border.Color");
  // 0xBDA28A stored little-endian. It is above 32767, so it takes the 32-bit form with a zero top
  // byte.
  expected.insert(expected.end(), {vaInt32, 0x8A, 0xA2, 0xBD, 0x00});
  AppendStr(expected, "Border.VisibleBorders.Top");
  expected.push_back(vaFalse);
  AppendStr(expected, "Tabs");
  // The five vaNull bytes close, from the inside out, the Tabs collection, the style item, the
  // Styles collection, the root's property list and its empty list of children.
  expected.insert(expected.end(), {vaCollection, vaNull, vaNull, vaNull, vaNull, vaNull});
  EXPECT_EQ(WriteRoot(root), expected);

  TTestRoot back;
  // Reads the bytes built by hand, not the writer's output, so the same mistake in reader and
  // writer cannot cancel out.
  ReadRoot(expected, back);
  ASSERT_EQ(back.Styles()->Count(), 1);
  const TTestStyle* b = back.Styles()->Style(0);
  EXPECT_EQ(b->Font()->Color, 0x0000FF);
  EXPECT_EQ(b->Font()->Charset, 204);
  EXPECT_EQ(b->Border()->Color, 0xBDA28A);
  EXPECT_FALSE(b->Border()->Visible()->Top);
  // Left does not occur in the stream, so it must still have the value the object was created
  // with.
  EXPECT_TRUE(b->Border()->Visible()->Left);
  EXPECT_EQ(b->Cursor, -21);
}

TEST(ComponentStreamTables, StoredRules) {
  struct Case {
    int32_t templateId;
    bool omit;
    bool written;
  } cases[] = {{-1, false, false}, {0, false, false}, {5, false, true}, {5, true, false}};
  // A template id is written only if it is above 0 in these cases and the omit switch is off: -1
  // and 0 stay out, 5 goes in, and 5 with the switch on stays out.
  for (const auto& c : cases) {
    TTestRoot root;
    static_cast<TTestStyle*>(root.Styles()->Add())->TemplateId = c.templateId;
    // A global that affects the write. It goes back to false right after, because later cases and
    // tests expect it off.
    gOmitTemplateIds = c.omit;
    Bytes bytes = WriteRoot(root);
    gOmitTemplateIds = false;
    std::string text(bytes.begin(), bytes.end());
    // Property names are stored as plain characters, so a text search in the raw bytes tells
    // whether the property was written.
    EXPECT_EQ(text.find("StyleTemplateId") != std::string::npos, c.written) << c.templateId << c.omit;
  }
  // The font's height is stored only when the size is not the default 8 points.
  TTestRoot root;
  auto* s = static_cast<TTestStyle*>(root.Styles()->Add());
  std::string text = [&] { Bytes b = WriteRoot(root); return std::string(b.begin(), b.end()); }();
  EXPECT_EQ(text.find("Font.Height"), std::string::npos);
  s->Font()->Height = -12;
  Bytes b = WriteRoot(root);
  EXPECT_NE(std::string(b.begin(), b.end()).find("Font.Height"), std::string::npos);
}

TEST(ComponentStreamTables, EveryKindRoundTripsAndRewritesIdentically) {
  TTestRoot root;
  FillRoot(root);
  Bytes bytes = WriteRoot(root);
  TTestRoot back;
  ReadRoot(bytes, back);
  EXPECT_EQ(back.Title, root.Title);
  ASSERT_EQ(back.Styles()->Count(), 2);
  const TTestStyle* s = back.Styles()->Style(0);
  EXPECT_EQ(s->StyleName, u"Normal text");
  EXPECT_EQ(s->Size, 12);
  EXPECT_EQ(s->Big, int64_t{1} << 40);
  EXPECT_EQ(s->Options, 0b101u);
  EXPECT_EQ(s->Scale, 1.0 / 3.0);
  EXPECT_EQ(s->Ratio, 0.25);
  // Compared with a tolerance of a few units in the last place, since the price may come back from
  // a count of ten-thousandths.
  EXPECT_DOUBLE_EQ(s->Price, 12.3456);
  EXPECT_EQ(s->When, 45000.5);
  EXPECT_EQ(s->Exact, -2.5e-300);
  EXPECT_EQ(s->Cursor, -21);
  EXPECT_EQ(s->TemplateId, 7);
  EXPECT_EQ(s->Modified, (uint64_t{1} << 39) | 1);
  EXPECT_EQ(s->Data, (std::vector<uint8_t>{0, 1, 2, 255}));
  EXPECT_EQ(s->Font()->Name, u"Times New Roman");
  EXPECT_EQ(s->Font()->Height, -13);
  EXPECT_EQ(s->Font()->Pitch, 2);
  EXPECT_EQ(s->Font()->Quality, 5);
  EXPECT_EQ(s->Font()->Style, 0b1001u);
  EXPECT_EQ(s->Border()->GetWidth(), 3);
  EXPECT_FALSE(s->Border()->Visible()->Left);
  EXPECT_FALSE(s->Border()->Visible()->Bottom);
  ASSERT_EQ(s->Tabs()->Count(), 2);
  EXPECT_EQ(s->Tabs()->Tab(0)->Position, 720);
  EXPECT_EQ(s->Tabs()->Tab(0)->Align, 1);
  EXPECT_EQ(s->Tabs()->Tab(0)->Leader, u".");
  EXPECT_EQ(s->Tabs()->Tab(1)->Position, 0); // no default: written even as 0
  EXPECT_FALSE(back.Styles()->Style(1)->Standard);
  EXPECT_EQ(back.Styles()->Style(1)->BaseStyleNo, 0);
  EXPECT_EQ(back.Rows, root.Rows);
  ASSERT_EQ(back.Cells.size(), 2u);
  EXPECT_EQ(back.Cells[1]->Color, 0x00FF00);
  // Writing the copy again catches what the field checks leave out, such as the border colour, the
  // font colour and the first cell's colour: a difference there would change the bytes.
  EXPECT_EQ(WriteRoot(back), bytes);
}

TEST(ComponentStreamTables, LoadedComesAfterTheWholeReadAndNeverAfterAFailure) {
  TTestRoot root;
  FillRoot(root);
  Bytes bytes = WriteRoot(root);
  TTestRoot back;
  ReadRoot(bytes, back);
  EXPECT_TRUE(back.LoadingSeenByCell); // cells are still loading while the root is read
  EXPECT_FALSE(back.IsLoading());
  EXPECT_EQ(back.LoadedCalls, 1);
  for (const auto& c : back.Cells) {
    EXPECT_EQ(c->LoadedCalls, 1);
    EXPECT_FALSE(c->IsLoading());
  }
  TTestRoot failed;
  // Drops only the last byte, the end of the root's list of children. All properties and cells are
  // read by then, so this is the latest point at which the read can fail, and still no Loaded call
  // may happen.
  Bytes cut(bytes.begin(), bytes.end() - 1);
  TReader r(cut);
  EXPECT_THROW(r.ReadRootComponent(failed), EComponentStreamError);
  EXPECT_EQ(failed.LoadedCalls, 0);
  // The loading state must be cleared on the way out of a failed read too, not only after success.
  EXPECT_FALSE(failed.IsLoading());
}

TEST(ComponentStreamTables, AFailedPropertyOfSeveralValuesEndsTheReadEvenWithAHandler) {
  // The cell list announces two cells but holds one. The property (a count and a list) cannot be
  // skipped, so the read fails although a handler would accept; the cell already read is not told
  // Loaded, and neither is the root.
  TTestRoot root;
  root.Cells.push_back(std::make_unique<TTestCell>());
  Bytes bytes = WriteRoot(root);
  std::string s(bytes.begin(), bytes.end());
  size_t at = s.find("Cells");
  ASSERT_NE(at, std::string::npos);
  // The name takes five bytes from at, the value type byte follows at at + 5, and the count at at
  // + 6. The count goes from 1 to 2 while the list still holds one cell.
  bytes[at + 6] = 2;
  TTestRoot back;
  TReader r(bytes);
  r.OnError = [](const UnicodeString&) { return true; };
  try {
    r.ReadRootComponent(back);
    ADD_FAILURE();
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), u"Wrong end of cells list");
  }
  EXPECT_EQ(back.LoadedCalls, 0);
  // The cell read before the error stays in the root's list. It must have left the loading state
  // without being told Loaded.
  ASSERT_EQ(back.Cells.size(), 1u);
  EXPECT_EQ(back.Cells[0]->LoadedCalls, 0);
  EXPECT_FALSE(back.Cells[0]->IsLoading());
}

TEST(ComponentStreamTables, CollectionsStandAloneAndWithOrderValues) {
  TTestStyles styles;
  static_cast<TTestStyle*>(styles.Add())->Size = 20;
  Bytes out;
  TWriter(out).WriteCollection(styles);
  EXPECT_EQ(out[0], vaCollection); // the form of the style blocks of a document

  // Items may carry an order value before their list; the items keep stream order.
  Bytes in = B({vaCollection, vaInt8, 5, vaList});
  AppendStr(in, "Size");
  in.insert(in.end(), {vaInt8, 11, vaNull, vaInt16, 0x00, 0x01, vaList});
  AppendStr(in, "Size");
  in.insert(in.end(), {vaInt8, 12, vaNull, vaNull});
  TTestStyles read;
  static_cast<TTestStyle*>(read.Add())->Size = 99; // replaced, not appended to
  TReader r(in);
  r.ReadCollection(read);
  ASSERT_EQ(read.Count(), 2);
  EXPECT_EQ(read.Style(0)->Size, 11);
  EXPECT_EQ(read.Style(1)->Size, 12);
}

TEST(ComponentStreamTables, TheReaderTakesEveryStringFormAndIntegersForEnumerations) {
  Bytes in = RootHeader();
  AppendStr(in, "Styles");
  in.insert(in.end(), {vaCollection, vaList});
  AppendStr(in, "StyleName");
  in.insert(in.end(), {vaLString, 2, 0, 0, 0, 'A', 'b'});
  AppendStr(in, "Font.Name");
  in.insert(in.end(), {vaUTF8String, 2, 0, 0, 0, 0xC3, 0xA9});
  AppendStr(in, "Font.Pitch");
  // Pitch as a plain number instead of an identifier. The colour below does the same with 5.
  in.insert(in.end(), {vaInt8, 1});
  AppendStr(in, "Font.Color");
  in.insert(in.end(), {vaInt8, 5});
  AppendStr(in, "jumpcursor"); // names ignore case
  in.push_back(vaIdent);
  AppendStr(in, "CRHANDPOINT");
  // Closes the item, the collection, the root's properties and its children. The style has no Tabs
  // entry at all, which the reader must accept although the writer puts one in.
  in.insert(in.end(), {vaNull, vaNull, vaNull, vaNull});
  TTestRoot root;
  ReadRoot(in, root);
  const TTestStyle* s = root.Styles()->Style(0);
  EXPECT_EQ(s->StyleName, u"Ab");
  EXPECT_EQ(s->Font()->Name, u"\u00e9");
  EXPECT_EQ(s->Font()->Pitch, 1);
  EXPECT_EQ(s->Font()->Color, 5);
  EXPECT_EQ(s->Cursor, -21);
}

// ----- Property errors and the error handler --------------------------------------------------------------

namespace {

// A root whose first style carries one property with the given name and value bytes, then "Size" = 33.
Bytes StyleWith(std::string_view name, const Bytes& value) {
  Bytes in = RootHeader();
  AppendStr(in, "Styles");
  in.insert(in.end(), {vaCollection, vaList});
  AppendStr(in, name);
  in.insert(in.end(), value.begin(), value.end());
  // Serves as a probe. If the value before it is skipped by one byte too many or too few, this
  // name is misread and Size does not become 33.
  AppendStr(in, "Size");
  in.insert(in.end(), {vaInt8, 33, vaNull, vaNull, vaNull, vaNull});
  return in;
}

} // namespace

TEST(ComponentStreamErrors, PropertyErrorsFailWithoutAHandlerAndAreSkippedWithOne) {
  // Each value is well formed as a stream value but does not suit its property. The 64-bit Size is
  // 2^32, one bit too wide for 32 bits, and the list under Font.Bogus makes the skipping code walk
  // a nested value.
  struct Case {
    const char* name;
    Bytes value;
    const char16_t* message;
  } cases[] = {
      {"Bogus", B({vaInt8, 1}), u"Property Bogus does not exist"},
      {"Font.Bogus", B({vaList, vaInt8, 1, vaNull}), u"Property Font.Bogus does not exist"},
      {"Nothing.Size", B({vaInt8, 1}), u"Property Nothing.Size does not exist"},
      {"Size", B({vaString, 1, 'x'}), u"Invalid property value"},
      {"Size", B({vaInt64, 0, 0, 0, 0, 1, 0, 0, 0}), u"Invalid property value"},
      {"Font.Pitch", B({vaIdent, 3, 'f', 'p', 'X'}), u"Invalid property value"},
      {"Font.Color", B({vaIdent, 3, 'c', 'l', 'X'}), u"Invalid property value"},
      {"Tabs", B({vaList, vaNull}), u"Invalid property value"},
      {"ModifiedProps", B({vaInt8, 3}), u"Invalid value of property ModifiedProps"},
      {"Data", B({vaString, 0}), u"Invalid property value"},
  };
  // Each case runs twice on the same bytes: first without a handler, where the error must end the
  // read, then with one that accepts, where the read must carry on.
  for (const auto& c : cases) {
    Bytes in = StyleWith(c.name, c.value);
    {
      TTestRoot root;
      TReader r(in);
      try {
        r.ReadRootComponent(root);
        ADD_FAILURE() << c.name << ": no error";
      } catch (const EComponentStreamError& e) {
        // This exception type stands for a damaged stream, which no handler can accept. These
        // streams are intact, so meeting it here means the error was put in the wrong class.
        ADD_FAILURE() << c.name << ": taken as a malformed stream: " << e.what();
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), c.message) << c.name;
      }
      EXPECT_EQ(root.LoadedCalls, 0);
    }
    std::vector<UnicodeString> seen;
    TTestRoot root;
    ReadRoot(in, root, [&](const UnicodeString& m) {
      seen.push_back(m);
      return true;
    });
    // One bad property must give exactly one call of the handler. More would mean that its
    // leftover bytes were taken for further properties.
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_EQ(seen[0], c.message);
    EXPECT_EQ(root.Styles()->Style(0)->Size, 33) << c.name << ": the next property is read in step";
    EXPECT_EQ(root.LoadedCalls, 1);
  }
}

TEST(ComponentStreamErrors, AHandlerThatDeclinesLetsTheErrorThrough) {
  TTestRoot root;
  TReader r(StyleWith("Bogus", B({vaInt8, 1})));
  Bytes in = StyleWith("Bogus", B({vaInt8, 1}));
  TReader r2(in);
  // Returning false leaves the error standing, so it must come out of the read just as it would
  // with no handler set.
  r2.OnError = [](const UnicodeString&) { return false; };
  EXPECT_THROW(r2.ReadRootComponent(root), EReadError);
}

TEST(ComponentStreamErrors, TheDefinedReadersOwnErrorsReachTheCaller) {
  TTestRoot root;
  FillRoot(root);
  // The third cell, after the two from FillRoot. The count byte is then 3, and the 4 set below
  // announces one more than the list holds.
  root.Cells.push_back(std::make_unique<TTestCell>());
  Bytes bytes = WriteRoot(root);
  // Announce one cell more than the list holds: "Wrong end of cells list".
  std::string s(bytes.begin(), bytes.end());
  size_t at = s.find("Cells");
  ASSERT_NE(at, std::string::npos);
  // Makes sure the count is in the one-byte form, so that the next byte really is the whole count
  // before it is overwritten.
  ASSERT_EQ(bytes[at + 5], vaInt8);
  bytes[at + 6] = 4;
  TTestRoot back;
  TReader r(bytes);
  try {
    r.ReadRootComponent(back);
    ADD_FAILURE();
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), u"Wrong end of cells list");
  }
}

TEST(ComponentStreamErrors, MalformedStreamsRaiseAClearErrorEvenWithAHandler) {
  // Opens depth lists and closes them all, so the value is complete and only the limit on nesting
  // can reject it.
  auto nested = [](int depth) {
    Bytes v(static_cast<size_t>(depth), vaList);
    v.insert(v.end(), static_cast<size_t>(depth), vaNull);
    return v;
  };
  // The length bytes are little-endian and match the messages: 0xFF, 0xFF, 0xFF, 0x7F is
  // 2147483647, and 0xF0, 0xFF, 0xFF, 0xFF is 4294967280, shown unsigned. Such lengths must be
  // checked against the remaining data before they are used, also when the value is only being
  // skipped.
  struct Case {
    const char* what;
    Bytes stream;
    const char16_t* message;
  } cases[] = {
      {"signature", B({'T', 'P', 'F', '1', 0, 0, 0, 0}), u"Invalid stream format"},
      {"unknown value type", StyleWith("Size", B({22})), u"Unknown value type 22 in component stream"},
      {"unknown value type 255", StyleWith("Bogus", B({255})), u"Unknown value type 255 in component stream"},
      {"binary length", StyleWith("Data", B({vaBinary, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2})),
       u"Length 2147483647 exceeds the data of the component stream"},
      {"wide string count", StyleWith("StyleName", B({vaWString, 0, 0, 0, 0x40, 'a', 0})),
       u"Length 1073741824 exceeds the data of the component stream"},
      {"skipped long string", StyleWith("Bogus", B({vaLString, 0xF0, 0xFF, 0xFF, 0xFF})),
       u"Length 4294967280 exceeds the data of the component stream"},
      {"nesting", StyleWith("Bogus", nested(1000)), u"Component stream nested too deeply"},
      {"item without list", StyleWith("Tabs", B({vaCollection, vaInt8, 1, vaInt8, 2, vaNull})),
       u"Invalid stream format"},
  };
  for (const auto& c : cases) {
    TTestRoot root;
    TReader r(c.stream);
    // Accepts whatever it is offered. An error about the form of the stream must come out all the
    // same, because there is no known place to resume from.
    r.OnError = [](const UnicodeString&) { return true; };
    try {
      r.ReadRootComponent(root);
      ADD_FAILURE() << c.what;
    } catch (const EComponentStreamError& e) {
      EXPECT_EQ(e.Message(), c.message) << c.what;
    }
  }
}

// A damaged byte may still make a valid stream (another string, another number), so byte damage shows only
// that reading never crashes and that what it raises is the stream's own read error; every truncation fails.
TEST(ComponentStreamErrors, EveryTruncationRaisesAndByteDamageDoesNotCrash) {
  TTestRoot root;
  FillRoot(root);
  Bytes bytes = WriteRoot(root);
  // Starts at 0, so the empty stream is included, and stops one byte short of the full length.
  for (size_t n = 0; n < bytes.size(); ++n) {
    Bytes cut(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
    TTestRoot back;
    TReader r(cut);
    r.OnError = [](const UnicodeString&) { return true; };
    EXPECT_THROW(r.ReadRootComponent(back), EReadError) << n;
  }
  // Tries four values at each position. The first three may equal the byte already there, but
  // flipping the bits of 0x55 always changes it.
  for (size_t i = 0; i < bytes.size(); ++i)
    for (uint8_t v : {uint8_t{0}, uint8_t{0x7F}, uint8_t{0xFF}, static_cast<uint8_t>(bytes[i] ^ 0x55)}) {
      Bytes damaged = bytes;
      damaged[i] = v;
      TTestRoot back;
      TReader r(damaged);
      // Lets the reader go on after a bad property, so the damage also reaches the code that skips
      // values and resumes.
      r.OnError = [](const UnicodeString&) { return true; };
      try {
        r.ReadRootComponent(back);
      } catch (const EReadError&) {
      } catch (const std::exception& e) {
        ADD_FAILURE() << "byte " << i << " = " << int(v) << " raised " << typeid(e).name();
      }
    }
}

// ----- Children and streams -------------------------------------------------------------------------------

namespace {

// A parent that owns its cells and does both halves of child streaming: GetChildren gives the
// writer the cells in order, and CreateChild makes one for the reader when a child's class name
// turns up. The pointers handed out do not own anything and are valid only while the parent keeps
// the cell.
class TTestParent : public TComponent {
public:
  std::vector<std::unique_ptr<TTestCell>> Kids;
  std::vector<TComponent*> GetChildren() const override {
    std::vector<TComponent*> r;
    for (const auto& k : Kids) r.push_back(k.get());
    return r;
  }
  TComponent* CreateChild(std::string_view className, const UnicodeString&) override {
    // Null tells the reader that the class is unknown. It then reports "Class ... not found",
    // which a handler may accept to have the child skipped.
    if (className != "TTestCell") return nullptr;
    Kids.push_back(std::make_unique<TTestCell>());
    // The cell lives on the heap behind a unique_ptr, so this pointer stays good when Kids grows
    // and moves its elements.
    return Kids.back().get();
  }
  static const TClassInfo& Info() {
    // Built on the first call and shared by all instances, so the reference returned stays valid
    // for the rest of the run.
    static const TClassInfo info = TClassBuilder<TTestParent>("TTestParent", &TComponent::StaticClassInfo()).Build();
    return info;
  }
  const TClassInfo& GetClassInfo() const override { return Info(); }
};

} // namespace

TEST(ComponentStreamComponents, ChildrenAndUnknownChildClasses) {
  TTestParent p;
  p.Kids.push_back(std::make_unique<TTestCell>());
  p.Kids[0]->SetName(u"Cell1");
  p.Kids[0]->Color = 0;
  Bytes bytes;
  TWriter(bytes).WriteDescendent(p);
  TTestParent back;
  TReader(bytes).ReadRootComponent(back);
  ASSERT_EQ(back.Kids.size(), 1u);
  // CreateChild ignores the name it is passed, so the name found here was set by the reader.
  EXPECT_EQ(back.Kids[0]->Name(), u"Cell1");
  EXPECT_EQ(back.Kids[0]->Color, 0);
  EXPECT_EQ(back.Kids[0]->LoadedCalls, 1);

  // A child of a class the parent does not know, with an inline prefix and a child position.
  Bytes in;
  Append(in, "TPF0");
  AppendStr(in, "TTestParent");
  AppendStr(in, "P");
  in.push_back(vaNull);
  // The prefix byte comes before the class name. Its high half 0xF marks it as a prefix, its low
  // half 6 has two flag bits set, and the child position 3 follows as an ordinary integer value.
  in.insert(in.end(), {0xF6, vaInt8, 3});
  AppendStr(in, "TOther");
  AppendStr(in, "X");
  AppendStr(in, "Any");
  // The first vaNull ends the list, the second the child's properties and the third its own
  // children. The one added after that ends the children of P.
  in.insert(in.end(), {vaList, vaInt8, 1, vaNull, vaNull, vaNull});
  in.push_back(vaNull);
  {
    TTestParent q;
    TReader r(in);
    try {
      r.ReadRootComponent(q);
      ADD_FAILURE();
    } catch (const EReadError& e) {
      EXPECT_EQ(e.Message(), u"Class TOther not found");
    }
  }
  TTestParent q;
  TReader r(in);
  r.OnError = [](const UnicodeString&) { return true; };
  r.ReadRootComponent(q);
  // Skipping must pass over the whole child, with its prefix, names, nested list and end marks,
  // and leave the reader exactly at the end.
  EXPECT_EQ(r.Position(), in.size());
  EXPECT_EQ(q.Name(), u"P");
  EXPECT_TRUE(q.Kids.empty());
}

TEST(ComponentStreamComponents, StreamHelpersLeaveTheStreamAfterTheComponent) {
  TTestRoot root;
  FillRoot(root);
  TMemoryStream ms;
  // Puts the component at offset 2, so helpers that assumed it starts at the beginning of the
  // stream would fail.
  ms.WriteBuffer("xy", 2);
  WriteComponentToStream(ms, root);
  int64_t end = ms.GetPosition();
  ms.WriteBuffer("tail", 4);
  ms.SetPosition(2);
  TTestRoot back;
  ReadComponentFromStream(ms, back);
  // The component has no length in front, so the helper has to find its end by reading it, and
  // must not leave the stream further on, inside or after "tail".
  EXPECT_EQ(ms.GetPosition(), end);
  EXPECT_EQ(back.Rows, root.Rows);
}
