// The table's body against an independent reader of the component format: Free Pascal's
// ObjectBinaryToText (through tests/platform/fpc/cstream.pas) decodes the table's "T." properties and every
// "TD" we write. Skipped when fpc is not installed.
#include "document/model/ZVRootData.h"
#include "document/io/ZVStartup.h"
#include "document/table/ZVTable.h"
#include "platform/Classes.h"
#include "platform/UIServices.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

using namespace qzr;

namespace {

// The result is empty when FpcConvert gives nothing. The callers turn that into "" with value_or,
// so a failed conversion shows up in the checks for expected lines; the checks that a name is
// absent would pass on empty text.
std::optional<std::string> BinaryToText(const std::string& bin) {
  auto out = qzrtest::FpcConvert("b2t", std::vector<unsigned char>(bin.begin(), bin.end()));
  if (!out) return std::nullopt;
  return std::string(out->begin(), out->end());
}

class ZVTableFpc : public ::testing::Test {
protected:
  void SetUp() override {
    // A skip raised in SetUp keeps the test body from running, so the converter is not called
    // without fpc.
    if (std::system("command -v fpc >/dev/null 2>&1") != 0) GTEST_SKIP() << "fpc is not installed";
    InitializeDocumentModel();
  }
  void TearDown() override { FinalizeDocumentModel(); }
};

} // namespace

TEST_F(ZVTableFpc, DecodesTablePropertiesAndEveryCell) {
  THeadlessUIServices ui;
  TUIServicesScope scope(ui);
  TZevoVeveZVData doc;
  doc.ZVFOptions = zvfoSaveBinary;
  auto t = TZVTableItemInfo::CreateWithSize(1, 2, &doc);
  t->BorderWidth = 3;
  // Equal paddings are stored as the single T.CellPadding; the checks below expect that line and
  // no T.CellHPadding.
  t->CellHPadding = t->CellVPadding = 4;
  t->VisibleBorders().Left = false;
  t->SetHeadingRowCount(-2);
  TZVTableCellData& a = *t->GetCells(0, 0);
  a.Hint = u"tip";
  // 255 is pure red, since a TColor keeps red in its low byte; the decoder names it clRed.
  a.Color = 255;
  a.VisibleBorders().Left = false;
  a.VAlign = zvcBottom;
  TZVTableCellData& b = *t->GetCells(0, 1);
  b.BestWidth = -25;
  b.Tag = u"x";

  TMemoryStream ms;
  t->WriteZVF(ms, &doc, false, nullptr, {}, 0, 0);
  std::string rec(static_cast<size_t>(ms.GetSize()), '\0');
  // Writing left the position at the end, so it goes back to 0 before the read.
  ms.SetPosition(0);
  ms.ReadBuffer(rec.data(), ms.GetSize());
  // The record starts with its own header text; the component stream begins at the TPF0 signature.
  const size_t start = rec.find("TPF0");
  ASSERT_NE(start, std::string::npos);
  const std::string body = rec.substr(start);

  // The table's properties: the body up to "C", closed as a component.
  const size_t c = body.find(std::string("\x01" "C", 2));
  ASSERT_NE(c, std::string::npos);
  // After "C" come the row and column counts, which the converter could not read as one property
  // value. Cutting there loses the component's end, so two zero bytes are added: one ends the
  // property list, one the list of children.
  const std::string props = BinaryToText(body.substr(0, c) + std::string(2, '\0')).value_or("");
  for (const char* line : {"T.BorderWidth = 3", "T.HeadingRowCount = -2", "T.TextRowSeparator = #13#10",
                           "T.VisibleBorders.Left = False", "T.CellPadding = 4"})
    EXPECT_NE(props.find(line), std::string::npos) << line << "\n" << props;
  // Values at their defaults are not stored.
  for (const char* name : {"T.Options", "T.Color", "T.BorderLightColor", "T.CellBorderStyle", "T.HOutermostRule"})
    EXPECT_EQ(props.find(name), std::string::npos) << name << "\n" << props;
  EXPECT_EQ(props.find("T.CellHPadding"), std::string::npos);
  EXPECT_EQ(props.find("T.VisibleBorders.Top"), std::string::npos);

  // Each TD: the component as a stream of its own.
  const std::string tdMark("\x02TD\x00", 4);
  const size_t td1 = body.find(tdMark);
  ASSERT_NE(td1, std::string::npos);
  // The search starts one byte on, or it would find the first cell's mark again.
  const size_t td2 = body.find(tdMark, td1 + 1);
  ASSERT_NE(td2, std::string::npos);
  // A TD carries no signature of its own, so one is put before it. The rest of the body may
  // follow, because ObjectBinaryToText reads one component and stops at its end.
  const std::string first = BinaryToText("TPF0" + body.substr(td1)).value_or("");
  for (const char* line : {"C.Color = clRed", "C.VisibleBorders.Left = False", "C.VAlign = zvcBottom", "C.Hint = 'tip'"})
    EXPECT_NE(first.find(line), std::string::npos) << line << "\n" << first;
  EXPECT_EQ(first.find("C.VisibleBorders.Top"), std::string::npos) << first;
  const std::string second = BinaryToText("TPF0" + body.substr(td2)).value_or("");
  for (const char* line : {"C.BestWidth = -25", "C.Tag = 'x'"})
    EXPECT_NE(second.find(line), std::string::npos) << line << "\n" << second;
  // Only the first cell has a hint, so its absence shows that the text decoded here is the second
  // cell's.
  EXPECT_EQ(second.find("C.Hint"), std::string::npos) << second;
}
