// The component property stream against an independent implementation of the same format: Free Pascal's
// ObjectBinaryToText and ObjectTextToBinary, through the small program in tests/platform/fpc. Our bytes
// must convert to the expected text and back to the very same bytes, and hand-written text fixtures
// converted by Free Pascal must read into the expected values. Skipped when fpc is not installed.
#include "ComponentStreamTestClasses.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

using namespace qzr;
using namespace cstest;

namespace {

// The converter is compiled once for the whole suite, and FTool doubles as the flag that it is
// usable: it stays empty until a build succeeds, and SetUp skips a test while it is empty.
class ComponentStreamFpc : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (std::system("command -v fpc >/dev/null 2>&1") != 0) return;
    FDir = std::make_unique<qzrtest::TempDir>();
    std::string src = std::string(QZR_SOURCE_DIR) + "/tests/platform/fpc/cstream.pas";
    // Both output options point into the temporary directory, so the executable and the object
    // files stay out of the source tree. The single quotes keep a path with spaces in one shell
    // argument.
    std::string cmd = "fpc -O1 -FE'" + FDir->Path().string() + "' -FU'" + FDir->Path().string() + "' '" + src +
                      "' >'" + FDir->File("build.log") + "' 2>&1";
    if (std::system(cmd.c_str()) == 0) FTool = FDir->File("cstream");
  }
  // After the early return in SetUpTestSuite FDir is still null, and resetting it does nothing.
  static void TearDownTestSuite() { FDir.reset(); }

  void SetUp() override {
    if (FTool.empty()) GTEST_SKIP() << "fpc is not installed: the Free Pascal oracle cannot run";
  }

  // A failed conversion is recorded with EXPECT because ASSERT can only be used in a function that
  // returns void. The test therefore goes on with whatever the output file gives.
  static std::string Run(const std::string& mode, const std::string& in, const std::string& out) {
    std::string cmd = "'" + FTool + "' " + mode + " '" + in + "' '" + out + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    auto bytes = qzrtest::ReadAll(out);
    return std::string(bytes.begin(), bytes.end());
  }
  // Both directions use fixed file names in the shared directory, so conversions must run one
  // after another.
  static std::string BinaryToText(const Bytes& bytes) {
    qzrtest::WriteAll(FDir->File("in.bin"), bytes);
    return Run("b2t", FDir->File("in.bin"), FDir->File("out.txt"));
  }
  static Bytes TextToBinary(const std::string& text) {
    qzrtest::WriteAll(FDir->File("in.txt"), std::vector<unsigned char>(text.begin(), text.end()));
    std::string b = Run("t2b", FDir->File("in.txt"), FDir->File("out.bin"));
    return Bytes(b.begin(), b.end());
  }

  static std::unique_ptr<qzrtest::TempDir> FDir;
  static std::string FTool;
};

std::unique_ptr<qzrtest::TempDir> ComponentStreamFpc::FDir;
std::string ComponentStreamFpc::FTool;

// Everything the other implementation knows: no single, double, currency or date values and no
// components inside properties, which it does not convert.
void FillPortableRoot(TTestRoot& root) {
  root.SetName(u"Sheet");
  // The two characters outside ASCII come out of the converter as their decimal codes: U+00E9 as
  // #233 and U+4E2D as #20013.
  root.Title = u"Caf\u00e9 \u4e2d";
  auto* s0 = static_cast<TTestStyle*>(root.Styles()->Add());
  s0->StyleName = u"Normal text";
  s0->Size = 300;
  // This is -1099511627776, which needs the 64-bit integer form.
  s0->Big = -(int64_t{1} << 40);
  s0->Options = 0b110;
  s0->Scale = 0.5;
  s0->Cursor = -21;
  // Bits 1 and 39 become tmp1 and tmp39; the upper one would be lost in a 32-bit mask.
  s0->Modified = (uint64_t{1} << 39) | 2;
  // The closing zero byte shows that the block is measured by its length and does not end at a
  // zero.
  s0->Data = {0xDE, 0xAD, 0x00};
  s0->Font()->Charset = 204;
  s0->Font()->Color = static_cast<int32_t>(0xFF00000F);
  // 300 characters are more than a one-byte length can count (255), so the short string form
  // cannot hold the name.
  s0->Font()->Name = UnicodeString(300, u'n');
  s0->Font()->Height = -70000;
  s0->Font()->Pitch = 2;
  s0->Font()->Style = 0b0011;
  // Two levels of nesting give the dotted path Border.VisibleBorders.Left. The other three flags
  // keep their default.
  s0->Border()->Visible()->Left = false;
  auto* t = static_cast<TTestTab*>(s0->Tabs()->Add());
  t->Position = 720;
  t->Align = 2;
  t->Leader = u"..";
  auto* s1 = static_cast<TTestStyle*>(root.Styles()->Add());
  s1->StyleName = u"Heading";
  s1->Standard = false;
  // This colour has no name in the identifier table, so it is streamed as the plain number
  // 12427914.
  s1->Font()->Color = 0xBDA28A;
  // The values sit at the edges of the integer sizes: 0 fits in 8 bits, -129 is one below the
  // 8-bit range and 32768 one above the 16-bit range.
  root.Rows = {0, -129, 32768};
}

std::string Squeeze(const std::string& text) {
  // Lines without their indentation and trailing blanks, so that layout differences do not matter.
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line)) {
    size_t b = line.find_first_not_of(" \r");
    size_t e = line.find_last_not_of(" \r");
    if (b == std::string::npos) continue;
    // Each kept line ends in exactly one newline, so an expected fragment that ends in one must
    // match up to the end of its line.
    out += line.substr(b, e - b + 1) + "\n";
  }
  return out;
}

} // namespace

TEST_F(ComponentStreamFpc, OurBytesReadAsTheExpectedText) {
  TTestRoot root;
  FillPortableRoot(root);
  std::string text = Squeeze(BinaryToText(WriteRoot(root)));
  const char* expectedLines[] = {
      "object Sheet: TTestRoot\n",
      "Title = 'Caf'#233' '#20013\n",
      "StyleName = 'Normal text'\n",
      "Size = 300\n",
      "Big = -1099511627776\n",
      "Options = [tsoReadOnly, tsoKeepWithNext]\n",
      "JumpCursor = crHandPoint\n",
      "Font.Charset = RUSSIAN_CHARSET\n",
      "Font.Color = clBtnFace\n",
      "Font.Height = -70000\n",
      "Font.Pitch = fpFixed\n",
      "Font.Style = [fsBold, fsItalic]\n",
      "Border.VisibleBorders.Left = False\n",
      "Align = tsaCenter\nPosition = 720\nLeader = '..'\n",
      "ModifiedProps = [tmp1, tmp39]\n",
      "Data = {\nDEAD00\n}\n",
      "Standard = False\n",
      "Font.Color = 12427914\n",
      "Rows = (\n0\n-129\n32768\n)\n",
  };
  // The search finds a fragment anywhere in the text, so order is checked only inside the
  // fragments of several lines, such as Align, Position, Leader.
  for (const char* line : expectedLines) EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
}

TEST_F(ComponentStreamFpc, TheirRewriteOfOurTextIsOurBytes) {
  TTestRoot root;
  FillPortableRoot(root);
  // 1.0 is also the declared default of Scale, so the property is left out of the stream.
  root.Styles()->Style(0)->Scale = 1.0; // floats go through decimal text: kept out of the byte comparison
  Bytes ours = WriteRoot(root);
  // Comparing bytes catches what the text cannot show, such as an integer written in a wider form
  // than it needs.
  EXPECT_EQ(TextToBinary(BinaryToText(ours)), ours);
}

TEST_F(ComponentStreamFpc, TheirBytesOfAHandWrittenSheetReadIntoTheExpectedValues) {
  auto fixture = qzrtest::ReadAll(std::string(QZR_SOURCE_DIR) + "/tests/platform/fpc/style_sheet.txt");
  Bytes bytes = TextToBinary(std::string(fixture.begin(), fixture.end()));
  TTestRoot root;
  TReader r(bytes);
  r.ReadRootComponent(root);
  EXPECT_EQ(root.Name(), u"Sheet");
  EXPECT_EQ(root.Title, u"Notes \u043a\u043d\u0438\u0433\u0430");
  // This check must stop the test, since the lines below dereference the items at 0 and 1.
  ASSERT_EQ(root.Styles()->Count(), 2);
  const TTestStyle* s = root.Styles()->Style(0);
  EXPECT_EQ(s->StyleName, u"Normal text");
  EXPECT_EQ(s->Size, 11);
  EXPECT_EQ(s->Big, 5000000000);
  EXPECT_EQ(s->Options, 0b101u);
  EXPECT_EQ(s->Scale, 2.5);
  EXPECT_EQ(s->Cursor, -21);
  EXPECT_EQ(s->Font()->Charset, 204);
  EXPECT_EQ(s->Font()->Color, 0x800000);
  EXPECT_EQ(s->Font()->Name, u"Courier New");
  EXPECT_EQ(s->Font()->Pitch, 2);
  EXPECT_EQ(s->Font()->Style, 0b1001u);
  EXPECT_EQ(s->Font()->Quality, 5);
  EXPECT_EQ(s->Border()->GetWidth(), 2);
  EXPECT_FALSE(s->Border()->Visible()->Right);
  ASSERT_EQ(s->Tabs()->Count(), 1);
  EXPECT_EQ(s->Tabs()->Tab(0)->Align, 2);
  EXPECT_EQ(s->Tabs()->Tab(0)->Position, 360);
  EXPECT_EQ(s->Tabs()->Tab(0)->Leader, u"-");
  EXPECT_EQ(s->Modified, (uint64_t{1} << 1) | (uint64_t{1} << 38)); // the unknown member is skipped
  EXPECT_EQ(s->Data, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
  const TTestStyle* h = root.Styles()->Style(1);
  EXPECT_FALSE(h->Standard);
  EXPECT_EQ(h->Font()->Color, 12427914);
  EXPECT_EQ(h->Font()->Height, -16);
  EXPECT_EQ(root.Rows, (std::vector<int32_t>{1, -300, 100000}));
}
