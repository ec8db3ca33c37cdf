// What the paged view's tests share: the sample notes of the source tree loaded into a view as the viewer
// loads a note, from a stream of its ZVF bytes.
#pragma once

#include "tests/support/TestSupport.h"
#include "document/graphics/Graphics.h"
#include "document/io/ZVHost.h"
#include "document/layout/ZVDocumentLayout.h"
#include "document/table/ZVTable.h"
#include "platform/Strings.h"
#include "widgets/SZevoVeveEdit.h"

#include <QPoint>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qzrtest {

inline std::string SampleNotesDir() { return std::string(QZR_SOURCE_DIR) + "/tests/data/notes/"; }

inline bool LoadSampleNote(qzr::TSZevoVeveEdit& view, const std::string& file) {
  const auto bytes = ReadAll(SampleNotesDir() + file);
  qzr::TMemoryStream ms;
  if (!bytes.empty()) ms.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  ms.SetPosition(0);
  return view.LoadZVFFromStream(ms);
}

// Paragraph "before", an empty 2 x 2 table and paragraph "after": the smallest document with a table between
// text; answers the table.
inline qzr::TZVTableItemInfo* AppendTableBetweenParagraphs(qzr::TCustomZVData& doc) {
  doc.AppendUnicodeTextItem(u"before", 0, 0);
  auto t = qzr::TZVTableItemInfo::CreateWithSize(2, 2, &doc);
  qzr::TZVTableItemInfo* table = t.get();
  doc.AppendItemObject({}, std::move(t));
  doc.AppendUnicodeTextItem(u"after", 0, 0);
  return table;
}

// A PNG picture of width x height whose pixels paint gives, each as its blue, green, red and alpha bytes.
inline std::unique_ptr<qzr::TPngImage> PaintedPng(int width, int height,
                                                  const std::function<void(int x, int y, uint8_t* bgra)>& paint) {
  qzr::TBitmap bitmap;
  bitmap.SetSize(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) paint(x, y, bitmap.ScanLine(y) + 4 * x);
  auto png = std::make_unique<qzr::TPngImage>();
  png->Assign(bitmap);
  return png;
}

// The view's note in its ZVF form, with the view's ZVF options.
inline std::vector<uint8_t> ViewZvf(qzr::TSZevoVeveEdit& view) {
  qzr::TMemoryStream ms;
  if (!view.Host().ZVFSaveStream(ms, false)) ADD_FAILURE() << "the view's note was not written";
  return ms.ToBytes();
}

// The view shows paragraph before (none when empty), a rows x cols table whose cells each hold their own
// name ("r1c2") and paragraph after (none when empty), normalised as a loaded note and formatted; answers
// the table.
inline qzr::TZVTableItemInfo* ShowNamedCellsTable(qzr::TSZevoVeveEdit& view, int rows, int cols,
                                                  const char16_t* before = u"Before", const char16_t* after = u"After") {
  qzr::TZevoVeveZVData& doc = view.Host().Data();
  view.Clear();
  if (*before) doc.AppendUnicodeTextItem(before, 0, 0);
  auto made = qzr::TZVTableItemInfo::CreateWithSize(rows, cols, &doc);
  qzr::TZVTableItemInfo* table = made.get();
  table->ForEachCell([](qzr::TZVTableCellData& cell, int r, int c) {
    cell.ClearItems();
    cell.AppendUnicodeTextItem(u"r" + qzr::Utf8ToUtf16(std::to_string(r)) + u"c" + qzr::Utf8ToUtf16(std::to_string(c)), 0, 0);
  });
  doc.AppendItemObject({}, std::move(made));
  if (*after) doc.AppendUnicodeTextItem(after, 0, 0);
  qzr::NormalizeDocument(doc, 0, true);
  view.Format();
  return table;
}

// A paged view shown and focused in a window of 900 x 700, between the document layout's start and end, with
// the picture classes of the notes registered, the host options given added to the view's and, when given,
// the ZVF options in place of the view's.
class PagedViewTest : public testing::Test {
protected:
  explicit PagedViewTest(qzr::TZVOptions options = 0, std::optional<qzr::TZVFOptions> zvfOptions = std::nullopt)
      : FOptions(options), FZVFOptions(zvfOptions) {}
  void SetUp() override {
    qzr::InitializeDocumentLayout();
    qzr::RegisterGraphicClass(u"TPngImage");
    qzr::RegisterGraphicClass(u"TGIFImage");
    view = std::make_unique<qzr::TSZevoVeveEdit>();
    view->Host().Options() |= FOptions;
    if (FZVFOptions) view->Host().ZVFOptions() = *FZVFOptions;
    view->resize(900, 700);
    view->show();
    view->setFocus();
  }
  void TearDown() override {
    view.reset();
    qzr::FinalizeDocumentLayout();
  }
  QWidget* Port() { return view->viewport(); }
  // The viewport point of a point of the view (pages at 100 %).
  QPoint At(double x, double y) { return view->ViewportPoint({x, y}).toPoint(); }
  std::vector<uint8_t> Zvf() { return ViewZvf(*view); }
  std::unique_ptr<qzr::TSZevoVeveEdit> view;

private:
  qzr::TZVOptions FOptions;
  std::optional<qzr::TZVFOptions> FZVFOptions;
};

} // namespace qzrtest
