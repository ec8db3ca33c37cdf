// Control records against component streams written by an independent implementation of the format: Free
// Pascal's ObjectTextToBinary (through tests/platform/fpc/cstream.pas) turns control-like objects (a
// caption, a size, a nested font, a child control) into bytes; the placeholder control must take its size
// and caption from them and the record must carry them back byte for byte, in text and binary ZVF.
// Skipped when fpc is not installed.
#include "tests/document/support/ItemTestSupport.h"

#include "document/model/ZVItemControl.h"
#include "platform/CodePages.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace qzr;
using namespace qzrtest;

namespace {

class ZVItemControlFpc : public TItemTest {
protected:
  static void SetUpTestSuite() {
    if (std::system("command -v fpc >/dev/null 2>&1") != 0) return;
    FDir = std::make_unique<TempDir>();
    const std::string src = std::string(QZR_SOURCE_DIR) + "/tests/platform/fpc/cstream.pas";
    const std::string cmd = "fpc -O1 -FE'" + FDir->Path().string() + "' -FU'" + FDir->Path().string() + "' '" + src +
                            "' >'" + FDir->File("build.log") + "' 2>&1";
    if (std::system(cmd.c_str()) == 0) FTool = FDir->File("cstream");
  }
  static void TearDownTestSuite() { FDir.reset(); }
  void SetUp() override {
    if (FTool.empty()) GTEST_SKIP() << "fpc is not installed: the Free Pascal oracle cannot run";
  }

  static std::string TextToBinary(const std::string& text) {
    WriteAll(FDir->File("in.txt"), std::vector<unsigned char>(text.begin(), text.end()));
    const std::string cmd = "'" + FTool + "' t2b '" + FDir->File("in.txt") + "' '" + FDir->File("out.bin") + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    auto b = ReadAll(FDir->File("out.bin"));
    return std::string(b.begin(), b.end());
  }

  static std::unique_ptr<TempDir> FDir;
  static std::string FTool;
};

std::unique_ptr<TempDir> ZVItemControlFpc::FDir;
std::string ZVItemControlFpc::FTool;

TEST_F(ZVItemControlFpc, PlaceholdersKeepControlStreamsByteForByte) {
  struct Case {
    const char* text;
    const char16_t* className;
    int width, height;
    const char16_t* caption;
  };
  const Case cases[] = {
      {"object Button1: TButton\n  Left = 8\n  Top = 16\n  Width = 75\n  Height = 25\n  Caption = 'OK'\n"
       "  Font.Charset = DEFAULT_CHARSET\n  Font.Color = clWindowText\n  Font.Height = -11\n"
       "  Font.Name = 'Tahoma'\n  Font.Style = [fsBold]\n  TabOrder = 0\nend\n",
       u"TButton", 75, 25, u"OK"},
      {"object Edit1: TEdit\n  Width = 300\n  Height = 21\n  Text = 'caf'#233\n  Items.Strings = (\n    'a'\n"
       "    'b')\n  object Inner: TPanel\n    Caption = 'inside'\n  end\nend\n",
       u"TEdit", 300, 21, u"caf\u00e9"},
      {"object P: TPanel\n  Width = 70000\n  Height = 2\nend\n", u"TPanel", 70000, 2, u""},
  };
  for (const Case& c : cases) {
    const std::string stream = TextToBinary(c.text);
    ASSERT_GT(stream.size(), 4u) << c.text;
    for (TZVFOptions form : {zvfoSaveControlsBody, zvfoSaveControlsBody | zvfoSaveBinary}) {
      Doc.ZVFOptions = form;
      const bool binary = form & zvfoSaveBinary;
      const std::string record = std::string("-5 3 0 0 ") + (binary ? "2" : "0") + " 0 0\r\nc\r\n" +
                                 UnicodeToAnsi(c.className) + "\r\n" +
                                 (binary ? SizedBlock(stream) : ZVFBytesToHex(stream) + "\r\n");
      TRecordRead r = Read(record);
      ASSERT_TRUE(r.Ok) << c.text;
      auto& item = static_cast<TZVControlItemInfo&>(*r.Item);
      ASSERT_TRUE(item.Control);
      EXPECT_EQ(item.Control->ClassName(), c.className);
      EXPECT_EQ(item.Control->Width, c.width);
      EXPECT_EQ(item.Control->Height, c.height);
      EXPECT_EQ(item.Control->Caption, c.caption);
      EXPECT_EQ(Write(item), record) << c.text; // the body goes back unchanged
    }
  }
}

} // namespace
