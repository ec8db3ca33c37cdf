// Footnotes on printed pages: numbering per page (and by the document's sequence without the page reset),
// references measured for the number their page shows, note references inside the note text, and the
// view's note finders. The recording canvas draws text style 0 (10 pt) 13 pixels high, 6 pixels a
// character.
#include "document/model/ZVNote.h"

#include "document/graphics/ZVRecordingCanvas.h"
#include "document/io/ZVHost.h"
#include "tests/document/support/ZVFTestSupport.h"

#include <gtest/gtest.h>

using namespace qzr;
using namespace qzrtest;

namespace {

class FootnotePages : public TZVFTest {
public:
  TZVFootnoteItemInfo* AddFootnote(TCustomZVData& doc) {
    auto note = std::make_unique<TZVFootnoteItemInfo>(&doc, 0, 1, false);
    note->Document->AppendUnicodeTextItem(u"note", 0, 0);
    TZVFootnoteItemInfo* raw = note.get();
    doc.AppendItemObject({}, std::move(note));
    doc.AddSeqItemToList(doc.CountItems() - 1);
    return raw;
  }
  // n footnotes, each with its layout record measured as the formatter would.
  void Build(int n) {
    Doc.AppendUnicodeTextItem(u"text", 0, 0);
    for (int i = 0; i < n; ++i) {
      TZVFootnoteItemInfo* f = AddFootnote(Doc);
      auto record = f->NewDrawItemRecord(&Doc, 0, nullptr);
      Records.emplace_back(dynamic_cast<TZVFootnoteDrawItem*>(record.release()));
      Layout(i);
    }
  }
  void Layout(int i, bool force = false) {
    int descent = 0, leftOffset = 0;
    Records[size_t(i)]->Footnote->AdjustToDocWidth(500, Records[size_t(i)].get(), descent, leftOffset, nullptr, &Doc,
                                                    &Canvas, force);
  }
  // One pagination pass over the pages given; the indexes of the references that need a new layout.
  std::vector<int> Paginate(const std::vector<int>& pages) {
    TZVFootnoteNumbering numbering(Doc);
    std::vector<int> again;
    for (size_t i = 0; i < pages.size(); ++i)
      if (numbering.Place(*Records[i], pages[i])) again.push_back(int(i));
    return again;
  }
  std::vector<UnicodeString> Shown() const {
    std::vector<UnicodeString> r;
    for (const auto& rec : Records) r.push_back(rec->NumberText);
    return r;
  }

  TZVRecordingCanvas Canvas;
  std::vector<std::unique_ptr<TZVFootnoteDrawItem>> Records;
};

TEST_F(FootnotePages, NumberedPerPageUnderThePageResetElseByTheSequence) {
  struct Row {
    const char* Name;
    bool PageReset;
    int32_t Numbering;
    std::vector<int> Pages;
    std::vector<UnicodeString> Shown;
    std::vector<int> PageNumbers;
    std::vector<int> Again; // references measured for another text than their page shows
  } rows[] = {
      {"page reset", true, zvseqDecimal, {0, 0, 1, 1, 1, 3}, {u"1", u"2", u"1", u"2", u"3", u"1"},
       {1, 2, 1, 2, 3, 1}, {2, 3, 4, 5}},
      {"page reset, roman", true, zvseqLowerRoman, {0, 1, 1, 1}, {u"i", u"i", u"ii", u"iii"}, {1, 1, 2, 3}, {1, 2, 3}},
      {"no page reset", false, zvseqDecimal, {0, 0, 1, 1, 1, 3}, {u"1", u"2", u"3", u"4", u"5", u"6"},
       {-1, -1, -1, -1, -1, -1}, {}},
  };
  for (const Row& r : rows) {
    Doc.ClearItems();
    Records.clear();
    Sheet.FootnotePageReset = r.PageReset;
    Sheet.FootnoteNumbering = r.Numbering;
    Build(int(r.Pages.size()));
    EXPECT_EQ(Paginate(r.Pages), r.Again) << r.Name;
    EXPECT_EQ(Shown(), r.Shown) << r.Name;
    std::vector<int> pageNumbers, pageNos;
    for (const auto& rec : Records) {
      pageNumbers.push_back(rec->Footnote->PageNumber);
      pageNos.push_back(rec->PageNo);
    }
    EXPECT_EQ(pageNumbers, r.PageNumbers) << r.Name;
    EXPECT_EQ(pageNos, r.Pages) << r.Name;
    // Laid out again for what they show, the references are stable on the next pass.
    for (int i : r.Again) Layout(i);
    EXPECT_EQ(Paginate(r.Pages), std::vector<int>{}) << r.Name;
    // A fresh layout forgets the page's number: the sequence number is back.
    Records.back()->NumberText.clear();
    Layout(int(Records.size()) - 1);
    EXPECT_EQ(Records.back()->Footnote->PageNumber, -1) << r.Name;
    TZVFootnoteItemInfo& last = *Records.back()->Footnote;
    EXPECT_EQ(last.LabelText, last.NumberText(int(Records.size()))) << r.Name;
  }
}

TEST_F(FootnotePages, AReferenceMeasuresTheNumberItsPageShows) {
  struct Row {
    int32_t Numbering;
    bool Force; // measured for a device
    int Index;  // of the reference on a page of ten
    UnicodeString Shown;
    int Width;
  } rows[] = {
      {zvseqDecimal, false, 3, u"4", 6},     {zvseqDecimal, false, 9, u"10", 12},
      {zvseqDecimal, true, 9, u"10", 12},    {zvseqLowerRoman, false, 3, u"iv", 12},
      {zvseqLowerRoman, false, 7, u"viii", 24}, {zvseqLowerRoman, true, 7, u"viii", 24},
  };
  for (const Row& r : rows) {
    Doc.ClearItems();
    Records.clear();
    Sheet.FootnoteNumbering = r.Numbering;
    Build(12);
    // Two references on the page before: the page's numbers are not the sequence's.
    std::vector<int> pages(12, 1);
    pages[0] = pages[1] = 0;
    for (int i : Paginate(pages)) Layout(i, r.Force);
    TZVFootnoteDrawItem& rec = *Records[size_t(r.Index) + 2];
    EXPECT_EQ(rec.NumberText, r.Shown);
    EXPECT_EQ(rec.MeasuredText, r.Shown);
    EXPECT_EQ(rec.Width, r.Width) << AnsiString(r.Shown.begin(), r.Shown.end());
    EXPECT_EQ(rec.Height, 13);
    // What is painted is what was measured, in the record's box.
    Canvas.ClearCalls();
    rec.Footnote->PaintAt(40, 0, &Doc, &rec, 0, Canvas);
    const std::string textOut = "TextOut 40,0 " + AnsiString(r.Shown.begin(), r.Shown.end());
    EXPECT_NE(std::find(Canvas.Calls().begin(), Canvas.Calls().end(), textOut), Canvas.Calls().end()) << textOut;
    EXPECT_EQ(rec.Footnote->GetPrintText(), r.Shown);
  }
}

TEST_F(FootnotePages, NoteReferencesInTheNoteTextShowThePagesNumber) {
  Build(3);
  TZVFootnoteItemInfo* third = Records[2]->Footnote;
  auto ref = std::make_unique<TZVNoteReferenceItemInfo>(third->Document.get(), 0);
  TZVNoteReferenceItemInfo* r = ref.get();
  third->Document->AppendItemObject({}, std::move(ref));
  EXPECT_EQ(r->GetDisplayText(), u"3");

  Paginate({0, 0, 1});
  TZVFootnotePtblZVData area(*third, Records[2]->NumberText, Records[2]->PageNo);
  EXPECT_EQ(area.NoteDocument(), third->Document.get());
  EXPECT_EQ(area.NumberText, u"1");
  EXPECT_EQ(area.PageNo, 1);
  EXPECT_EQ(r->GetDisplayText(), u"1");
  TZVDrawItem di;
  int descent = 0, leftOffset = 0;
  r->AdjustToDocWidth(500, &di, descent, leftOffset, nullptr, third->Document.get(), &Canvas, false);
  EXPECT_EQ(r->LabelText, u"1");
  EXPECT_EQ(di.Width, 6);

  // Laid out afresh, the footnote has its sequence number again, and so has its reference.
  Records[2]->NumberText.clear();
  Layout(2);
  r->AdjustToDocWidth(500, &di, descent, leftOffset, nullptr, third->Document.get(), &Canvas, false);
  EXPECT_EQ(r->LabelText, u"3");
}

TEST_F(FootnotePages, ViewFindersGiveNotesInDocumentOrder) {
  TCustomZevoVeve view;
  view.SetStyle(&Sheet);
  TZevoVeveZVData& d = view.Data();
  d.AppendUnicodeTextItem(u"x", 0, 0);
  auto add = [&](std::unique_ptr<TCustomZVNoteItemInfo> note, bool hidden) {
    note->Hidden = hidden;
    TCustomZVNoteItemInfo* raw = note.get();
    d.AppendItemObject({}, std::move(note));
    d.AddSeqItemToList(d.CountItems() - 1);
    return raw;
  };
  auto* f1 = add(std::make_unique<TZVFootnoteItemInfo>(&d, 0, 1, false), false);
  auto* e1 = add(std::make_unique<TZVEndnoteItemInfo>(&d, 0, 1, false), false);
  auto* f2 = add(std::make_unique<TZVFootnoteItemInfo>(&d, 0, 1, false), true);
  auto* e2 = add(std::make_unique<TZVEndnoteItemInfo>(&d, 0, 1, false), false);
  auto* e3 = add(std::make_unique<TZVEndnoteItemInfo>(&d, 0, 1, false), true);
  struct Row {
    bool IncludeHidden;
    std::vector<TCustomZVItemInfo*> Endnotes, Footnotes;
  } rows[] = {{false, {e1, e2}, {f1}}, {true, {e1, e2, e3}, {f1, f2}}};
  for (const Row& r : rows) {
    std::vector<TCustomZVItemInfo*> endnotes, footnotes;
    for (auto* e = FindFirstEndnoteInView(view, r.IncludeHidden); e; e = FindNextEndnoteInView(view, e, r.IncludeHidden))
      endnotes.push_back(e);
    for (auto* f = FindFirstFootnoteInView(view, r.IncludeHidden); f;
         f = FindNextFootnoteInView(view, f, r.IncludeHidden))
      footnotes.push_back(f);
    EXPECT_EQ(endnotes, r.Endnotes) << r.IncludeHidden;
    EXPECT_EQ(footnotes, r.Footnotes) << r.IncludeHidden;
  }
  TCustomZevoVeve empty;
  EXPECT_EQ(FindFirstEndnoteInView(empty, true), nullptr);
}

} // namespace
