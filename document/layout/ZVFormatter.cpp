// The line formatter: paragraphs into lines (FormatDocument), the least width of a document
// (DocumentMinWidth), the width it wants unwrapped (DocumentPrefWidth), and the painting of laid-out lines
// (PaintDocumentLines).
//
// A paragraph is first turned into atoms: each text item into segments that end at a break opportunity
// (a word with the blanks after it), each non-text item into one atom of its measured size. The breaker
// then fills lines greedily: an atom that does not fit sends the atoms after the last break opportunity to
// the next line; when the line has none, the word is wider than the line and is cut between characters
// (by the character advances, measured once per atom, so a long word costs linear time). Trailing blanks
// hang past the line's end. A line's height comes from the ascent and descent of its pieces and the
// paragraph's line spacing.
//
// Direction: a paragraph's text (items as object characters, tabs as tabs) goes through the Unicode
// bidirectional algorithm once, its base level from the paragraph's direction and explicit embeddings
// for text whose style sets the other direction. Lines are broken in logical order; a line that holds
// right-to-left text is then cut at level changes and its pieces put in visual order (rule L2). A
// right-to-left paragraph is broken in a mirrored frame, its start at the right: its left indent and
// first-line indent stand at the right and the blanks that hang past a line's end hang to the left, while
// its alignment keeps naming a side of the page (right alignment puts the lines at the right edge).
#include "document/layout/ZVFormatter.h"

#include "document/layout/ZVLooks.h"
#include "document/model/ZVItemBreakTab.h"
#include "document/model/ZVItemRect.h"
#include "document/model/ZVMarker.h"
#include "document/style/ZVStyle.h"
#include "document/table/ZVTable.h"
#include "platform/CodePages.h"

#include <unicode/ubidi.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace qzr {

namespace {

constexpr int64_t kMaxY = int64_t(1) << 30; // the farthest a document reaches downwards

int Len(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, kZVMaxLayoutLength)); }
int Pos(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, -kZVMaxLayoutLength, kZVMaxLayoutLength)); }

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\u3000'; }
bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c < 0xDC00; }

// Units of text decoded at a time where formatting reads on through an item.
constexpr size_t kChunkUnits = 16 * kZVMeasureWindow;

bool HasRightToLeft(std::u16string_view text) {
  for (char16_t c : text) {
    if (c < 0x0590) continue; // below Hebrew nothing reads right to left
    const UCharDirection d = u_charDirection(c);
    if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC || d == U_ARABIC_NUMBER || d == U_RIGHT_TO_LEFT_EMBEDDING ||
        d == U_RIGHT_TO_LEFT_OVERRIDE || d == U_RIGHT_TO_LEFT_ISOLATE)
      return true;
  }
  return false;
}

// What the layout reads of a paragraph style, in pixels.
struct TParaLook {
  int Left = 0, Right = 0, First = 0;
  int SpaceBefore = 0, SpaceAfter = 0;
  TZVAlignment Align = zvaLeft;
  TZVLineSpacingType SpacingType = zvlsPercent;
  int Spacing = 100;
  uint8_t Options = 0;
  int RoomTop = 0, RoomBottom = 0;
};

// head: the paragraph's first item. A paragraph that opens with a list marker takes its left indents from
// the marker's level, not from its style: the first line starts at the level's marker position, the
// following lines at its text indent (the marker's box then reaches the first line's text indent).
TParaLook LookOf(TZVStyle* style, int paraNo, const TCustomZVItemInfo* head = nullptr) {
  TParaLook l;
  if (!style) return l;
  const TParaInfo* p = style->ParaStyles()->GetItem(paraNo);
  auto px = [&](int v) { return int64_t(style->LengthToPixels(v)); };
  l.Left = Len(px(p->LeftIndent));
  l.Right = Len(px(p->RightIndent));
  l.First = Pos(px(p->FirstIndent));
  if (const auto* marker = dynamic_cast<const TZVMarkerItemInfo*>(head))
    if (const TZVListLevel* level = marker->GetLevelInfo(style)) {
      l.Left = Len(px(level->LeftIndent));
      l.First = Pos(px(level->MarkerIndent) - l.Left);
    }
  l.SpaceBefore = Len(px(p->SpaceBefore()));
  l.SpaceAfter = Len(px(p->SpaceAfter()));
  l.Align = p->Alignment <= zvaJustify ? p->Alignment : zvaLeft;
  l.SpacingType = p->LineSpacingType <= zvlsLineHeightExact ? p->LineSpacingType : zvlsPercent;
  l.Spacing = l.SpacingType == zvlsPercent ? static_cast<int>(std::clamp<int64_t>(p->LineSpacing, 1, 1000))
                                           : Len(px(p->LineSpacing));
  l.Options = p->Options;
  const TZVBorder* b = p->Border();
  if (b->Style != zvbNone) {
    const int64_t w = Len(px(b->DrawnWidth())) + 1;
    if (b->VisibleBorders()->Top) l.RoomTop = Len(px(b->BorderOffsets()->Top) + w);
    if (b->VisibleBorders()->Bottom) l.RoomBottom = Len(px(b->BorderOffsets()->Bottom) + w);
  }
  const TZVBackgroundRect* g = p->Background();
  if (g->Color != clNone) {
    l.RoomTop = std::max(l.RoomTop, Len(px(g->BorderOffsets()->Top)));
    l.RoomBottom = std::max(l.RoomBottom, Len(px(g->BorderOffsets()->Bottom)));
  }
  return l;
}

// A unit of the line breaker.
struct TAtom {
  int ItemNo = -1;
  int Offs = 0, Length = 0; // text: the part of the item's text still to place
  bool IsText = false;
  bool IsTab = false;
  bool Abs = false;          // an item aligned to the line's top, bottom or middle
  TZVVAlign VAlign = zvvaBaseline;
  int Style = -1;
  int64_t Width = 0;         // with the trailing blanks
  int Trail = 0;             // width of the trailing blanks
  int Ascent = 0, Descent = 0;
  int Rise = 0;              // how far the atom stands above the line's baseline (below when negative)
  bool BreakAfter = true;    // a line may end after this atom
  bool NewLine = false;      // the item starts a line of its own inside the paragraph
  TZVVAlign Float = zvvaBaseline; // zvvaLeft or zvvaRight: the item floats at that side, out of the line
  bool FloatPlaced = false;
  int64_t FloatX = 0, FloatY = 0;
  bool EndsInDelimiter = false; // text: its last character is a word delimiter of the document
  std::unique_ptr<TZVDrawItem> Record;
};

// The bidirectional analysis of the paragraph being formatted, over a text made of its atoms: a text
// atom's characters, U+0009 for a tab, U+FFFC for any other item.
struct TParaBidi {
  bool Rtl = false;    // the paragraph reads right to left (its frame is mirrored)
  bool Mixed = false;  // some character is not at the paragraph's level: lines need reordering
  std::u16string Text;
  std::vector<UBiDiLevel> Explicit;
  std::vector<int> AtomStart; // per atom: its first character in Text
  std::vector<int> AtomOffs;  // per atom: its Offs when Text was made (cutting a word moves Offs on)
  UBiDi* Para = nullptr;
  UBiDi* Line = nullptr;
  TParaBidi() = default;
  TParaBidi(const TParaBidi&) = delete;
  TParaBidi& operator=(const TParaBidi&) = delete;
  ~TParaBidi() {
    if (Line) ubidi_close(Line);
    if (Para) ubidi_close(Para);
  }
  UBiDiLevel BaseLevel() const { return Rtl ? 1 : 0; }
};

// An item floating at the left or right of the text below its top: lines beside it are narrower.
struct TFloatBox {
  bool Left = true;
  int64_t X = 0, Top = 0, Width = 0, Bottom = 0;
};

// An atom (or the head of a cut one) on the line being filled.
struct TPlaced {
  size_t Atom;
  int Offs, Length;
  int64_t X, Width;
  int Trail;
  UnicodeString Leader;
};

class TFormatter;

// Where formatting goes on inside a paragraph: the start of a line of the paragraph's last layout.
struct TResume {
  int Item = 0;
  int Offs = 0;
  bool FirstLine = false; // the paragraph's first line (Item is then its first item)
  int Para = 0;           // the paragraph's box in D.Paras
};
// Asked at each line start after the first line made whether formatting may stop there.
using TStopAt = std::function<bool(int item, int offs)>;

// The atoms of the paragraph being formatted, made as the breaker reaches them (from the paragraph's start,
// or from a line start when formatting resumes inside it): text is cut into atoms and measured a window at
// a time, and the atoms of lines already finished are dropped, so that a paragraph of any length costs
// memory for the lines being filled only. Atoms keep their numbers (k) from the first one made; with
// KeepAll (the bidirectional analysis and the least width need them all) none is dropped.
class TAtomSource {
public:
  TAtomSource(TFormatter& f, int first, int end, int paraNo, int avail, int fromItem, int fromOffs);
  // Makes atoms up to k; false when the paragraph has fewer.
  bool Has(size_t k) {
    while (k >= Base + Q.size())
      if (!MakeNext()) return false;
    return true;
  }
  TAtom& operator[](size_t k) { return Q[k - Base]; }
  void DropBefore(size_t k) {
    if (KeepAll) return;
    while (Base < k && !Q.empty()) {
      Q.pop_front();
      ++Base;
    }
  }
  bool KeepAll = false;

private:
  bool MakeNext();
  void Append(TAtom t);
  TFormatter& F;
  const int First, End, ParaNo, Avail;
  int Item;        // the item atoms are made of next
  int Offs;        // in a text item: where its next atom starts
  bool ItemStarted = false; // the text item's style, metrics and widths are set up
  int ItemStyle = -1, ItemAscent = 0, ItemDescent = 0, ItemRise = 0;
  size_t Base = 0;
  std::deque<TAtom> Q;
};

class TFormatter {
  friend class TAtomSource;

public:
  TFormatter(TCustomZVFormattedData& doc, TZVCanvas& canvas, const TZVRecordPreparer& prepare = {})
      : D(doc), C(canvas), Sheet(doc.GetStyleSheet()), Style(dynamic_cast<TZVStyle*>(Sheet)), Prepare(prepare) {
    ShowHidden = (doc.GetControlOptions() & zvoShowHiddenText) != 0;
    Wrap = Style ? Style->LineWrapMode : zvWrapNormal;
    Delimiters = doc.GetWordDelimiters();
  }

  void Format(int width);
  // A step of formatting in steps (FormatDocumentStep); Width must be set for a fresh progress.
  void Step(TZVFormatProgress& progress, int64_t untilY, int untilItem);
  void SetWidth(int width) { Width = std::clamp(width, 1, kZVMaxLayoutLength); }
  // Formats the paragraphs of items [first, end) from document y y0 on, appending their records; answers
  // the y after them.
  int64_t FormatRange(int first, int end, int64_t y0);
  int MinWidth();
  int PrefWidth();
  int ContentWidth(bool preferred);
  // The paragraphs: [first, end) item ranges; a full-line item is one of its own.
  template <class F>
  void ForEachParagraph(F f) {
    const int n = D.ItemCount();
    int i = 0;
    while (i < n) {
      int j = i + 1;
      if (!D.ItemObjectAt(i)->HasTrait(1))
        while (j < n && !D.ItemObjectAt(j)->HasTrait(1) && !D.ItemObjectAt(j)->IsParagraphStart()) ++j;
      f(i, j);
      i = j;
    }
  }

private:
  TCustomZVFormattedData& D;
  TZVCanvas& C;
  IZVStyleSheet* Sheet;
  TZVStyle* Style;
  const TZVRecordPreparer& Prepare;
  bool ShowHidden = false;
  TZVLineWrapMode Wrap = zvWrapNormal;
  // The document's word delimiters, asked once: every character of a paragraph is looked up.
  UnicodeString Delimiters;
  bool IsDelimiter(char16_t c) const { return c == u'\t' || Delimiters.find(c) != UnicodeString::npos; }
  int Width = 1;
  int64_t Y = 0;
  int Applied = -1; // the text style whose font the canvas holds; -1 when unknown
  std::vector<TFloatBox> Floats;  // the floating items that may still reach down beside lines
  std::vector<size_t> LineFloats; // atoms of floating items to put on the line being finished
  // A stretch of an item's decoded text: units [Base, Base + Text.size()) of Length.
  struct TChunk {
    UnicodeString Text;
    size_t Base = 0;
    size_t Length = 0;
    char16_t At(size_t i) const { return i >= Base && i - Base < Text.size() ? Text[i - Base] : u'\0'; }
    std::u16string_view Part(size_t from, size_t count) const {
      from = std::clamp(from, Base, Base + Text.size());
      return std::u16string_view(Text).substr(from - Base, count);
    }
  };
  // The stretches of the paragraph's items decoded so far, by item (dropped at each paragraph's start).
  std::map<int, TChunk> Texts;
  TZVTextWidths SourceWidths{C}; // the widths of the item the atom source is in
  TZVTextWidths CutWidths{C};    // the widths of the item whose word is being cut

  // The decoded text of an item round units [from, to): whole measuring windows and some more after
  // them, so that a long item is decoded as far as formatting reaches, not whole.
  const TChunk& ChunkOf(int itemNo, size_t from, size_t to) {
    auto it = Texts.find(itemNo);
    if (it != Texts.end() && from >= it->second.Base && to <= it->second.Base + it->second.Text.size()) return it->second;
    if (it != Texts.end() && it->second.Base == 0 && it->second.Text.size() == it->second.Length) return it->second;
    TChunk& c = Texts[itemNo];
    c.Text = ItemTextWindows(D, itemNo, from, std::max(to, from + kChunkUnits), c.Base, &c.Length);
    // Widths read the text they were given: they take the new stretch when next asked.
    if (SourceWidths.Item() == itemNo) SourceWidths.SetText({}, -1);
    if (CutWidths.Item() == itemNo) CutWidths.SetText({}, -1);
    return c;
  }
  // Widths of an item over the stretch that holds units [from, to).
  TZVTextWidths& WidthsFor(TZVTextWidths& w, int itemNo, size_t from, size_t to) {
    const TChunk& c = ChunkOf(itemNo, from, to);
    if (w.Item() != itemNo || w.Base() != c.Base || w.End() != c.Base + c.Text.size()) w.SetText(c.Text, itemNo, c.Base);
    return w;
  }
  std::map<int, TZVTextMetric> Metrics;
  std::map<int, int> Rises;

  void Apply(int style) {
    if (Applied == style) return;
    if (Sheet)
      Sheet->ApplyTextStyle(C, style);
    else
      C.SetFont(TZVFont{});
    Applied = style;
  }
  const TZVTextMetric& MetricOf(int style) {
    auto it = Metrics.find(style);
    if (it != Metrics.end()) return it->second;
    Apply(style);
    TZVTextMetric m = C.GetTextMetrics();
    m.Ascent = Len(m.Ascent);
    m.Descent = Len(m.Descent);
    return Metrics.emplace(style, m).first->second;
  }
  // How far text of a style stands off the baseline: a superscript by its full-size font's superscript
  // offset, a subscript by its subscript offset downwards (a third and a fifth of the font's height
  // without outline metrics), and the style's VShift in percent of its size, upwards.
  int RiseOf(int style) {
    if (!Style) return 0;
    auto it = Rises.find(style);
    if (it != Rises.end()) return it->second;
    const TFontInfo* f = Style->TextStyles()->GetItem(style);
    int64_t rise = 0;
    if (f->VShift != 0) rise = int64_t(f->Size) * 96 * f->VShift / (72 * 100); // points at 96 dpi
    if (f->SubSuperScriptType != zvsssNormal) {
      f->Apply(C, true, 0); // the full-size font
      Applied = -1;
      const bool sub = f->SubSuperScriptType == zvsssSubscript;
      TZVOutlineTextMetric m;
      if (C.GetOutlineTextMetrics(m))
        rise += sub ? -int64_t(m.SubscriptOffset.cy) : int64_t(m.SuperscriptOffset.cy);
      else
        rise += sub ? -int64_t(C.GetTextMetrics().Height) / 5 : int64_t(C.GetTextMetrics().Height) / 3;
    }
    return Rises.emplace(style, Pos(rise)).first->second;
  }
  bool Visible(int itemNo) { return ShowHidden || !D.ItemIsHidden(itemNo); }
  TAtom ItemAtom(int itemNo, bool newLine, int paraNo, int avail);
  void FormatFullLine(int itemNo);

public:
  // Resumes paragraph [first, end) at a line start whose top is y (no floats stand beside it); answers
  // whether stop ended it, y being the top of the first line not made, else the y after the paragraph.
  bool Resume(int first, int end, const TResume& resume, int64_t& y, const TStopAt& stop) {
    Floats.clear();
    LineFloats.clear();
    Width = D.DocumentWidth;
    Y = y;
    const bool stopped = FormatParagraph(first, end, &resume, stop);
    y = Y;
    return stopped;
  }
  // Formats paragraph [first, end): from its start, or with resume from one of its line starts (the
  // paragraph's box is D.Paras[resume->Para] then, and Y the line's top; the lines and pieces made are
  // appended to the records, whatever stands after the line in them). Answers true when stop ended it
  // before the paragraph's end (Y is then the top of the line that was not made).
  bool FormatParagraph(int first, int end, const TResume* resume = nullptr, const TStopAt& stop = {});

private:
  // The line breaker over a paragraph's atoms, from atom 0 on, its lines going into box paraIndex.
  bool BreakLines(TAtomSource& atoms, const TParaLook& look, int left, int right, int paraIndex, bool firstLine,
                  TParaBidi& bidi, const TStopAt& stop);
  // Whether the paragraph needs the bidirectional algorithm: right to left, an item of the other
  // direction, or a right-to-left character.
  bool NeedsBidi(int first, int end, bool rtl);
  int64_t TabWidth(TAtom& a, size_t k, TAtomSource& atoms, int paraNo, int64_t pos, int64_t lineLeft, int64_t right,
                   bool lineEmpty, UnicodeString& leader);
  int CutText(TAtom& a, int64_t room, int64_t& headWidth);
  void FinishLine(TAtomSource& atoms, std::vector<TPlaced>& placed, const TParaLook& look, int64_t lineLeft,
                  int64_t right, bool justify, int paraIndex, bool firstLine, TParaBidi& bidi);
  void AnalyseBidi(TAtomSource& atoms, TParaBidi& bidi);
  // The free span [left, right) at document y between the floats that reach there (within left..right).
  // Answers whether a float narrowed it.
  bool FreeSpan(int64_t y, int64_t& left, int64_t& right) const;
  // The nearest bottom below y of a float that reaches y, or y when none does.
  int64_t NextFloatBottom(int64_t y) const;
  // Moves Y below the floats of the given sides.
  void ClearFloats(bool left, bool right);
  void PlaceFloat(TAtom& a, int64_t paraLeft, int64_t paraRight);
  bool LineLevels(TAtomSource& atoms, const std::vector<TPlaced>& placed, TParaBidi& bidi,
                  std::vector<UBiDiLevel>& levels, int& lineStart);
};

void TFormatter::AnalyseBidi(TAtomSource& atoms, TParaBidi& bidi) {
  const UBiDiLevel base = bidi.BaseLevel();
  const TZVBiDiMode paraMode = bidi.Rtl ? zvbdRightToLeft : zvbdLeftToRight;
  bool explicitLevels = false;
  for (size_t k = 0; atoms.Has(k); ++k) {
    const TAtom& a = atoms[k];
    bidi.AtomStart.push_back(static_cast<int>(bidi.Text.size()));
    bidi.AtomOffs.push_back(a.Offs);
    UBiDiLevel level = base;
    if (a.IsText) {
      const TZVBiDiMode mode = D.ItemBiDiMode(a.ItemNo);
      if (mode != zvbdUnspecified && mode != paraMode) {
        level = static_cast<UBiDiLevel>(base + 1); // text whose style sets the other direction embeds it
        explicitLevels = true;
      }
      const size_t from = static_cast<size_t>(std::max(a.Offs, 0)), count = static_cast<size_t>(std::max(a.Length, 0));
      bidi.Text.append(ChunkOf(a.ItemNo, from, from + count).Part(from, count));
    } else {
      bidi.Text.push_back(a.IsTab ? u'\t' : u'\uFFFC');
    }
    bidi.Explicit.resize(bidi.Text.size(), level);
  }
  bool strongRtl = bidi.Rtl || explicitLevels;
  for (size_t i = 0; i < bidi.Text.size() && !strongRtl; ++i) {
    const UCharDirection d = u_charDirection(bidi.Text[i]);
    strongRtl = d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC || d == U_ARABIC_NUMBER ||
                d == U_RIGHT_TO_LEFT_EMBEDDING || d == U_RIGHT_TO_LEFT_OVERRIDE || d == U_RIGHT_TO_LEFT_ISOLATE;
  }
  if (!strongRtl || bidi.Text.size() > static_cast<size_t>(INT32_MAX)) return; // all at level 0
  UErrorCode err = U_ZERO_ERROR;
  bidi.Para = ubidi_open();
  bidi.Line = ubidi_open();
  ubidi_setPara(bidi.Para, bidi.Text.data(), static_cast<int32_t>(bidi.Text.size()), base,
                explicitLevels ? bidi.Explicit.data() : nullptr, &err);
  if (U_FAILURE(err)) return; // unanalysed text keeps the paragraph's direction
  bidi.Mixed = ubidi_getDirection(bidi.Para) != (bidi.Rtl ? UBIDI_RTL : UBIDI_LTR);
}

// The levels of the characters of a line (rule L1 applied: blanks at its end take the paragraph's level).
bool TFormatter::LineLevels(TAtomSource& atoms, const std::vector<TPlaced>& placed, TParaBidi& bidi,
                            std::vector<UBiDiLevel>& levels, int& lineStart) {
  if (bidi.AtomStart.empty()) return bidi.Rtl; // a plain paragraph: all at level 0, never analysed
  auto at = [&](const TPlaced& p) { return bidi.AtomStart[p.Atom] + (p.Offs - bidi.AtomOffs[p.Atom]); };
  const TPlaced& last = placed.back();
  lineStart = at(placed.front());
  const int lineEnd = at(last) + (atoms[last.Atom].IsText ? last.Length : 1);
  levels.assign(static_cast<size_t>(std::max(0, lineEnd - lineStart)), bidi.BaseLevel());
  if (!bidi.Mixed || lineEnd <= lineStart) return bidi.Rtl;
  UErrorCode err = U_ZERO_ERROR;
  ubidi_setLine(bidi.Para, lineStart, lineEnd, bidi.Line, &err);
  const UBiDiLevel* got = U_SUCCESS(err) ? ubidi_getLevels(bidi.Line, &err) : nullptr;
  if (got && U_SUCCESS(err)) std::copy(got, got + levels.size(), levels.begin());
  return true;
}

// A non-text item's atom, measured.
TAtom TFormatter::ItemAtom(int i, bool newLine, int paraNo, int avail) {
  TCustomZVItemInfo* item = D.ItemObjectAt(i);
  TAtom t;
  t.ItemNo = i;
  t.NewLine = newLine;
  t.IsTab = dynamic_cast<TZVTabItemInfo*>(item) != nullptr;
  t.Record = item->NewDrawItemRecord(&D, paraNo, nullptr);
  if (!t.Record) t.Record = std::make_unique<TZVDrawItem>();
  if (Prepare) Prepare(i, *t.Record);
  auto* nonText = dynamic_cast<TZVNonTextItemInfo*>(item);
  int64_t w = 0, h = 0, descent = 0;
  if (item->HasStyleTrait(6, Sheet)) {
    int d = 0, leftOffset = 0;
    item->AdjustToDocWidth(avail, t.Record.get(), d, leftOffset, nullptr, &D, &C, false);
    w = t.Record->Width;
    h = t.Record->Height;
    descent = std::clamp<int64_t>(d, 0, h);
  } else if (nonText) {
    w = nonText->GetTotalWidth(Sheet);
    h = nonText->GetTotalHeight(Sheet);
  }
  Applied = -1; // measuring an item may leave another font on the canvas
  t.Width = Len(w);
  h = Len(h);
  if (item->HasTrait(14))
    if (auto* rect = dynamic_cast<TZVRectItemInfo*>(item)) t.Float = rect->VAlign;
  if (auto* rect = dynamic_cast<TZVRectItemInfo*>(item); rect && !item->HasStyleTrait(6, Sheet)) {
    t.VAlign = rect->VAlign;
    switch (rect->VAlign) {
    case zvvaMiddle: descent = h / 2; break;
    case zvvaAbsTop:
    case zvvaAbsBottom:
    case zvvaAbsMiddle: t.Abs = true; break;
    default: descent = 0; break;
    }
    if (rect->VAlign == zvvaBaseline && rect->VShift != 0) {
      // VShift: a length, or a percentage of the content height; positive up.
      const int64_t content = std::max(item->GetContentHeight(Sheet), 0);
      t.Rise = Pos(rect->VShiftAbs ? int64_t(Style ? Style->LengthToPixels(rect->VShift) : rect->VShift)
                                   : (content > 0 ? content : h) * rect->VShift / 100);
    }
  }
  t.Ascent = Len(h - descent);
  t.Descent = Len(descent);
  if (t.Abs) t.Ascent = Len(h), t.Descent = 0;
  return t;
}

TAtomSource::TAtomSource(TFormatter& f, int first, int end, int paraNo, int avail, int fromItem, int fromOffs)
    : F(f), First(first), End(end), ParaNo(paraNo), Avail(avail), Item(fromItem), Offs(fromOffs) {}

// A text atom that ends its item without a blank continues its word into a following text item; the items
// of such a word are one word to the breaker and to the least width. An empty item joins the words on both
// sides of it, and a line may still break before the non-text item after it.
void TAtomSource::Append(TAtom t) {
  if (!Q.empty() && Q.back().IsText) {
    TAtom& prev = Q.back();
    if (!t.IsText) {
      prev.BreakAfter = true;
    } else if (!t.NewLine && t.ItemNo != prev.ItemNo && prev.Trail == 0 && F.Wrap != zvWrapAnywhere) {
      prev.BreakAfter = prev.Length > 0 && F.Wrap == zvWrapNormal && prev.EndsInDelimiter;
    }
  }
  Q.push_back(std::move(t));
}

bool TAtomSource::MakeNext() {
  while (Item < End) {
    const int i = Item;
    if (!F.Visible(i)) {
      ++Item, Offs = 0, ItemStarted = false;
      continue;
    }
    TCustomZVItemInfo* item = F.D.ItemObjectAt(i);
    const bool newLine = i > First && Offs == 0 && item->GetLineBreakBefore();
    if (!item->IsTextItem()) {
      Append(F.ItemAtom(i, newLine, ParaNo, Avail));
      ++Item, Offs = 0, ItemStarted = false;
      return true;
    }
    const size_t from = static_cast<size_t>(std::max(Offs, 0));
    const TFormatter::TChunk* c = &F.ChunkOf(i, from, from + 1);
    const size_t n = c->Length;
    if (!ItemStarted) {
      ItemStarted = true;
      ItemStyle = F.D.EffectiveTextStyle(item->StyleNo, item->ParaNo);
      const TZVTextMetric& m = F.MetricOf(ItemStyle);
      ItemAscent = m.Ascent;
      ItemDescent = m.Descent;
      ItemRise = F.RiseOf(ItemStyle);
    }
    TAtom t;
    t.ItemNo = i;
    t.IsText = true;
    t.Style = ItemStyle;
    t.Ascent = ItemAscent;
    t.Descent = ItemDescent;
    t.Rise = ItemRise;
    t.NewLine = newLine;
    if (n == 0) {
      t.BreakAfter = false;
      Append(std::move(t));
      ++Item, Offs = 0, ItemStarted = false;
      return true;
    }
    const size_t a = std::min(from, n);
    // The unit at i, the stretch that holds it decoded as the scan reaches it (keeping a in it).
    auto unit = [&](size_t k) {
      if (k >= c->Base + c->Text.size()) c = &F.ChunkOf(i, a, k + 1);
      return c->At(k);
    };
    size_t b = a;
    if (F.Wrap == zvWrapAnywhere) {
      b = a + 1;
      if (IsHighSurrogate(unit(a)) && b < n) ++b;
    } else {
      while (b < n && !IsBlank(unit(b))) {
        const bool delimiter = F.Wrap == zvWrapNormal && F.IsDelimiter(unit(b));
        ++b;
        if (delimiter) break;
      }
    }
    const size_t e = b;
    while (b < n && IsBlank(unit(b))) ++b;
    t.EndsInDelimiter = F.IsDelimiter(unit(b - 1));
    TZVTextWidths& widths = F.WidthsFor(F.SourceWidths, i, a, b);
    F.Apply(ItemStyle);
    t.Offs = static_cast<int>(a);
    t.Length = static_cast<int>(b - a);
    t.Width = Len(widths.Span(a, b));
    t.Trail = Len(widths.Span(e, b));
    // At the item's end a line may break before whatever item follows, except that a word running on
    // into a following text item stays whole (settled in Append when the next atom comes).
    t.BreakAfter = true;
    Append(std::move(t));
    if (b >= n) {
      ++Item, Offs = 0, ItemStarted = false;
    } else {
      Offs = static_cast<int>(b);
    }
    return true;
  }
  return false;
}

bool TFormatter::NeedsBidi(int first, int end, bool rtl) {
  if (rtl) return true;
  for (int i = first; i < end; ++i) {
    if (!Visible(i) || !D.ItemObjectAt(i)->IsTextItem()) continue;
    const TZVBiDiMode mode = D.ItemBiDiMode(i);
    if (mode != zvbdUnspecified && mode != zvbdLeftToRight) return true;
    // Stretch by stretch, none kept: a long item is read through once.
    size_t base = 0, length = 1;
    for (size_t from = 0; from < length; from = base + kChunkUnits) {
      const UnicodeString part = ItemTextWindows(D, i, from, from + kChunkUnits, base, &length);
      if (HasRightToLeft(part)) return true;
      if (base == 0 && part.size() == length) break;
    }
  }
  return false;
}

bool TFormatter::FreeSpan(int64_t y, int64_t& left, int64_t& right) const {
  bool narrowed = false;
  for (const TFloatBox& f : Floats) {
    if (f.Top > y || f.Bottom <= y) continue;
    if (f.Left && f.X + f.Width > left) {
      left = f.X + f.Width;
      narrowed = true;
    } else if (!f.Left && f.X < right) {
      right = f.X;
      narrowed = true;
    }
  }
  return narrowed;
}

int64_t TFormatter::NextFloatBottom(int64_t y) const {
  int64_t next = kMaxY;
  bool any = false;
  for (const TFloatBox& f : Floats)
    if (f.Top <= y && f.Bottom > y) {
      next = std::min(next, f.Bottom);
      any = true;
    }
  return any ? next : y;
}

void TFormatter::ClearFloats(bool left, bool right) {
  for (const TFloatBox& f : Floats)
    if ((f.Left && left) || (!f.Left && right)) Y = std::max(Y, f.Bottom);
  std::erase_if(Floats, [&](const TFloatBox& f) { return f.Bottom <= Y; });
}

// A float stands at the top of the line where its item falls, at the side of the paragraph's text area
// left free by earlier floats; when it is wider than the room there, below the float that narrows it.
void TFormatter::PlaceFloat(TAtom& a, int64_t paraLeft, int64_t paraRight) {
  int64_t top = Y;
  int64_t l = paraLeft, r = paraRight;
  while (FreeSpan(top, l, r) && r - l < a.Width) {
    const int64_t next = NextFloatBottom(top);
    if (next <= top) break;
    top = next;
    l = paraLeft;
    r = paraRight;
  }
  const bool left = a.Float == zvvaLeft;
  a.FloatX = std::max<int64_t>(0, left ? l : std::max(l, r - a.Width));
  a.FloatY = top;
  a.FloatPlaced = true;
  Floats.push_back({left, a.FloatX, top, a.Width, std::min(top + int64_t(a.Ascent) + a.Descent, kMaxY)});
}

// The characters of the atom that fit in room, by the advances of its item's text as the atom was measured
// (so that the rest of a cut word measures what a line starting there would measure).
int TFormatter::CutText(TAtom& a, int64_t room, int64_t& headWidth) {
  const size_t from = static_cast<size_t>(std::max(a.Offs, 0));
  TZVTextWidths& widths = WidthsFor(CutWidths, a.ItemNo, from, from + static_cast<size_t>(std::max(a.Length, 0)));
  const TChunk& s = Texts[a.ItemNo];
  Apply(a.Style);
  int n = 0;
  int64_t sum = 0;
  while (n < a.Length) {
    int step = 1;
    const size_t at = static_cast<size_t>(a.Offs + n);
    if (IsHighSurrogate(s.At(at)) && n + 1 < a.Length) step = 2;
    const int64_t w = std::max<int64_t>(0, widths.Span(at, at + static_cast<size_t>(step)));
    if (sum + w > room) break;
    sum += w;
    n += step;
  }
  headWidth = sum;
  return n;
}

int64_t TFormatter::TabWidth(TAtom& a, size_t k, TAtomSource& atoms, int paraNo, int64_t pos, int64_t lineLeft,
                             int64_t right, bool lineEmpty, UnicodeString& leader) {
  int64_t stop = 0;
  TZVTabAlign align = zvtaLeft;
  leader.clear();
  if (Style) {
    const TZVStyle::TTabStopAnswer ans =
        Style->FindTabStop(paraNo, Pos(pos), nullptr, zvbdLeftToRight, Pos(lineLeft), Pos(right), 0);
    stop = ans.Pos;
    align = ans.Align;
    leader = ans.Leader;
  } else {
    stop = (pos / 48 + 1) * 48;
  }
  int64_t following = 0;
  if (align != zvtaLeft) {
    int trail = 0;
    // What follows up to the next tab or line break; once it is more than twice the way to the stop it
    // only ever pushes the tab to 0, so a long paragraph after a tab is not read to its end.
    const int64_t enough = 2 * std::max<int64_t>(0, stop - pos);
    for (size_t q = k + 1; atoms.Has(q) && !atoms[q].IsTab && !atoms[q].NewLine && following - trail <= enough; ++q) {
      following += atoms[q].Width;
      trail = atoms[q].Trail;
    }
    following -= trail;
  }
  int64_t w = stop - pos - (align == zvtaRight ? following : align == zvtaCenter ? following / 2 : 0);
  w = std::max<int64_t>(w, 0);
  if (lineEmpty && pos + w > right) w = std::max<int64_t>(0, right - pos);
  return Len(w);
}

void TFormatter::FormatFullLine(int itemNo) {
  const int64_t yBefore = Y;
  TCustomZVItemInfo* item = D.ItemObjectAt(itemNo);
  const bool rule = item->HasTrait(0);
  const TParaLook look = LookOf(Style, item->ParaNo);
  const TParaLook spacing = rule ? LookOf(Style, 0) : look;
  const int left = rule ? 0 : std::min(look.Left, Width - 1);
  const int right = rule ? 0 : std::min(look.Right, Width - 1 - left);
  const int avail = std::max(1, Width - left - right);
  std::unique_ptr<TZVDrawItem> rec = item->NewDrawItemRecord(&D, item->ParaNo, nullptr);
  if (!rec) rec = std::make_unique<TZVDrawItem>();
  int descent = 0, leftOffset = 0;
  item->AdjustToDocWidth(avail, rec.get(), descent, leftOffset, nullptr, &D, &C, false);
  Applied = -1;
  const int64_t w = Len(rec->Width), h = std::max(1, Len(rec->Height));
  int64_t x = left;
  if (rule)
    x = (int64_t(Width) - w) / 2;
  else if (look.Align == zvaCenter)
    x = left + (avail - w) / 2;
  else if (look.Align == zvaRight)
    x = left + avail - w;
  if (!rule && D.EffectiveParaBiDiMode(item->ParaNo) == zvbdRightToLeft) x = int64_t(Width) - x - w; // mirrored
  x = std::max<int64_t>(x, 0);
  Y = std::min(Y + spacing.SpaceBefore + look.RoomTop, kMaxY);
  TZVParaBox box;
  box.ParaNo = item->ParaNo;
  box.FirstItem = itemNo;
  box.YBefore = static_cast<int>(yBefore);
  box.FirstLine = static_cast<int>(D.Lines.size());
  box.LineCount = 1;
  box.Left = left;
  box.Right = left + avail;
  if (!rule && D.EffectiveParaBiDiMode(item->ParaNo) == zvbdRightToLeft) {
    box.Left = Width - left - avail;
    box.Right = Width - left;
  }
  box.RoomAbove = look.RoomTop;
  box.RoomBelow = look.RoomBottom;
  box.PageBreakBefore = item->GetPageBreakBefore();
  box.KeepLinesTogether = look.Options & zvpaoKeepLinesTogether;
  box.KeepWithNext = look.Options & zvpaoKeepWithNext;
  D.Paras.push_back(box);
  TZVLineInfo line;
  line.Left = static_cast<int>(x);
  line.Top = static_cast<int>(Y);
  line.Width = static_cast<int>(w);
  line.Height = static_cast<int>(h);
  line.Baseline = static_cast<int>(std::clamp<int64_t>(h - descent, 0, h));
  line.Para = static_cast<int>(D.Paras.size()) - 1;
  line.RoomAbove = look.RoomTop;
  D.AddLine(line);
  rec->Left = line.Left;
  rec->Top = line.Top;
  rec->Width = line.Width;
  rec->Height = line.Height;
  TZVLinePiece piece;
  piece.ItemNo = itemNo;
  piece.Left = line.Left;
  piece.Top = line.Top;
  piece.Width = line.Width;
  piece.Height = line.Height;
  piece.Record = std::move(rec);
  D.AddPiece(std::move(piece));
  Y = std::min(Y + h + look.RoomBottom + spacing.SpaceAfter, kMaxY);
}

void TFormatter::FinishLine(TAtomSource& atoms, std::vector<TPlaced>& placed, const TParaLook& look,
                            int64_t lineLeft, int64_t right, bool justify, int paraIndex, bool firstLine,
                            TParaBidi& bidi) {
  // The floats met on the line: pieces of it, standing where they were put.
  auto emitFloats = [&]() {
    for (size_t k : LineFloats) {
      TAtom& a = atoms[k];
      TZVLinePiece piece;
      piece.ItemNo = a.ItemNo;
      piece.Left = Pos(a.FloatX);
      piece.Top = static_cast<int>(std::clamp<int64_t>(a.FloatY, 0, kMaxY));
      piece.Width = Len(a.Width);
      piece.Height = Len(int64_t(a.Ascent) + a.Descent);
      if (!a.Record) a.Record = std::make_unique<TZVDrawItem>();
      a.Record->Left = piece.Left;
      a.Record->Top = piece.Top;
      a.Record->Width = piece.Width;
      a.Record->Height = piece.Height;
      piece.Record = std::move(a.Record);
      D.AddPiece(std::move(piece));
    }
    LineFloats.clear();
  };
  if (placed.empty()) { // only floats: a line of a pixel holds them
    TZVLineInfo line;
    line.Left = static_cast<int>(std::clamp<int64_t>(bidi.Rtl ? int64_t(Width) - lineLeft : lineLeft, 0, Width));
    line.Top = static_cast<int>(Y);
    line.Height = 1;
    line.Para = paraIndex;
    line.RoomAbove = firstLine ? look.RoomTop : 0;
    D.AddLine(line);
    emitFloats();
    Y = std::min(Y + 1, kMaxY);
    return;
  }
  int ascent = 0, descent = 0, absNeed = 0;
  for (const TPlaced& p : placed) {
    const TAtom& a = atoms[p.Atom];
    if (a.Abs) {
      absNeed = std::max(absNeed, a.Ascent);
      continue;
    }
    ascent = std::max(ascent, Len(int64_t(a.Ascent) + a.Rise));
    descent = std::max(descent, Len(int64_t(a.Descent) - a.Rise));
  }
  int64_t natural = int64_t(ascent) + descent;
  if (absNeed > natural) {
    descent = Len(descent + (absNeed - natural));
    natural = absNeed;
  }
  int64_t height = natural, baseline = ascent;
  switch (look.SpacingType) {
  case zvlsPercent: height = natural * look.Spacing / 100; break;
  case zvlsSpaceBetween: height = natural + look.Spacing; break;
  case zvlsLineHeightAtLeast: height = std::max<int64_t>(natural, look.Spacing); break;
  case zvlsLineHeightExact:
    height = look.Spacing;
    baseline = natural > 0 ? int64_t(ascent) * height / natural : 0;
    break;
  }
  height = std::max<int64_t>(Len(height), 1);
  baseline = std::min(baseline, height);
  const TPlaced& last = placed.back();
  const int64_t visible = last.X + last.Width - last.Trail - lineLeft;
  const int64_t avail = right - lineLeft;
  int64_t shift = 0, extra = 0;
  int gaps = 0;
  if (justify && visible < avail) {
    for (size_t q = 0; q + 1 < placed.size(); ++q)
      if (placed[q].Trail > 0) ++gaps;
    if (gaps > 0) extra = avail - visible;
  } else if (look.Align == zvaCenter && visible < avail) {
    shift = (avail - visible) / 2;
  } else if ((look.Align == (bidi.Rtl ? zvaLeft : zvaRight)) && visible < avail) {
    // The frame of a right-to-left paragraph is mirrored, but its alignment names a side of the page, as
    // the RTF, HTML and DocX the writers make of it say: left alignment is the frame's far end there.
    shift = avail - visible;
  }
  // The line's box in the document: a right-to-left paragraph's frame is mirrored.
  const int64_t start = lineLeft + shift;
  const int64_t boxLeft = bidi.Rtl ? int64_t(Width) - start - visible - extra : start;
  TZVLineInfo line;
  line.Left = static_cast<int>(std::clamp<int64_t>(boxLeft, 0, kZVMaxLayoutLength));
  line.Top = static_cast<int>(Y);
  line.Width = Len(visible + extra);
  line.Height = static_cast<int>(height);
  line.Baseline = static_cast<int>(baseline);
  line.Para = paraIndex;
  line.RoomAbove = firstLine ? look.RoomTop : 0;
  D.AddLine(line);

  // Puts a piece of placed atom q (Length characters from Offs) at x; text continuing the piece before
  // it joins it.
  auto emit = [&](size_t q, int offs, int length, int64_t x, int64_t width, UBiDiLevel level) {
    TAtom& a = atoms[placed[q].Atom];
    if (x < 0) { // blanks hanging past a right-to-left line's end stop at the frame
      width = std::max<int64_t>(0, x + width);
      x = 0;
    }
    if (a.IsText) {
      TZVLinePiece* prev = D.Pieces.empty() || D.Lines.back().PieceCount == 0 ? nullptr : &D.Pieces.back();
      if (!justify && prev && prev->ItemNo == a.ItemNo && prev->Level == level &&
          (level & 1 ? offs + length == prev->Offs : prev->Offs + prev->Length == offs) &&
          int64_t(prev->Left) + prev->Width == x) {
        if (level & 1) prev->Offs = offs;
        prev->Length += length;
        prev->Width = Len(int64_t(prev->Width) + width);
        return;
      }
      TZVLinePiece piece;
      piece.ItemNo = a.ItemNo;
      piece.Offs = offs;
      piece.Length = length;
      piece.Left = Pos(x);
      piece.Top = static_cast<int>(std::clamp<int64_t>(Y + baseline - a.Ascent - a.Rise, -kMaxY, kMaxY));
      piece.Width = Len(width);
      piece.Height = Len(int64_t(a.Ascent) + a.Descent);
      piece.Level = level;
      D.AddPiece(std::move(piece));
      return;
    }
    int64_t top = Y + baseline - a.Ascent - a.Rise;
    if (a.Abs) {
      const int64_t h = a.Ascent;
      top = a.VAlign == zvvaAbsTop ? Y : a.VAlign == zvvaAbsBottom ? Y + height - h : Y + (height - h) / 2;
    }
    if (a.IsTab)
      if (auto* tab = dynamic_cast<TZVTabItemInfo*>(D.ItemObjectAt(a.ItemNo))) tab->Leader = placed[q].Leader;
    TZVLinePiece piece;
    piece.ItemNo = a.ItemNo;
    piece.Left = Pos(x);
    piece.Top = static_cast<int>(std::clamp<int64_t>(top, 0, kMaxY));
    piece.Width = Len(width);
    piece.Height = Len(int64_t(a.Ascent) + a.Descent);
    piece.Level = level;
    if (!a.Record) a.Record = std::make_unique<TZVDrawItem>();
    a.Record->Left = piece.Left;
    a.Record->Top = piece.Top;
    a.Record->Width = piece.Width;
    if (!a.IsTab) a.Record->Height = piece.Height;
    piece.Record = std::move(a.Record);
    D.AddPiece(std::move(piece));
  };

  // Each placed atom's width with its share of the justification.
  std::vector<int64_t> widths(placed.size());
  int gapNo = 0;
  for (size_t q = 0; q < placed.size(); ++q) {
    widths[q] = placed[q].Width;
    if (extra > 0 && q + 1 < placed.size() && placed[q].Trail > 0) {
      widths[q] += extra / gaps + (gapNo < extra % gaps ? 1 : 0);
      ++gapNo;
    }
  }
  std::vector<UBiDiLevel> levels;
  int lineStart = 0;
  if (!LineLevels(atoms, placed, bidi, levels, lineStart)) {
    int64_t x = start;
    for (size_t q = 0; q < placed.size(); ++q) {
      emit(q, placed[q].Offs, placed[q].Length, x, widths[q], 0);
      x += widths[q];
    }
    emitFloats();
    Y = std::min(Y + height, kMaxY);
    return;
  }
  // Runs of one level within the atoms, in logical order, then in visual order (L2).
  struct TRun {
    size_t Q;
    int Offs, Length;
    int64_t Width;
    UBiDiLevel Level;
  };
  std::vector<TRun> runs;
  for (size_t q = 0; q < placed.size(); ++q) {
    const TPlaced& p = placed[q];
    const TAtom& a = atoms[p.Atom];
    const int from = bidi.AtomStart[p.Atom] + (p.Offs - bidi.AtomOffs[p.Atom]) - lineStart;
    auto levelAt = [&](int i) {
      const size_t k = static_cast<size_t>(from + i);
      return k < levels.size() ? levels[k] : bidi.BaseLevel();
    };
    if (!a.IsText || p.Length == 0) {
      runs.push_back({q, p.Offs, p.Length, widths[q], levelAt(0)});
      continue;
    }
    int64_t used = 0;
    int i = 0;
    while (i < p.Length) {
      int j = i + 1;
      while (j < p.Length && levelAt(j) == levelAt(i)) ++j;
      int64_t w = widths[q] - used; // the last run takes what is left, so the atom keeps its width
      if (j < p.Length) {
        const size_t from = static_cast<size_t>(std::max(p.Offs + i, 0)), count = static_cast<size_t>(j - i);
        const std::u16string_view run = ChunkOf(a.ItemNo, from, from + count).Part(from, count);
        Apply(a.Style);
        w = std::min<int64_t>(w, Len(C.TextExtent(run).cx));
      }
      runs.push_back({q, p.Offs + i, j - i, std::max<int64_t>(w, 0), levelAt(i)});
      used += runs.back().Width;
      i = j;
    }
  }
  std::vector<UBiDiLevel> runLevels(runs.size());
  for (size_t r = 0; r < runs.size(); ++r) runLevels[r] = runs[r].Level;
  std::vector<int32_t> order(runs.size());
  ubidi_reorderVisual(runLevels.data(), static_cast<int32_t>(runs.size()), order.data());
  // A right-to-left line's hanging blanks stand left of its box.
  int64_t x = bidi.Rtl ? boxLeft - (atoms[last.Atom].IsText ? last.Trail : 0) : start;
  for (int32_t v : order) {
    const TRun& r = runs[static_cast<size_t>(v)];
    emit(r.Q, r.Offs, r.Length, x, r.Width, r.Level);
    x += r.Width;
  }
  emitFloats();
  Y = std::min(Y + height, kMaxY);
}

bool TFormatter::FormatParagraph(int first, int end, const TResume* resume, const TStopAt& stop) {
  const int64_t yBefore = Y;
  TCustomZVItemInfo* head = D.ItemObjectAt(first);
  const int paraNo = head->ParaNo;
  const TParaLook look = LookOf(Style, paraNo, head);
  const int left = std::min(look.Left, Width - 1);
  const int right = static_cast<int>(std::max<int64_t>(left + 1, int64_t(Width) - look.Right));
  Texts.clear();
  TAtomSource atoms(*this, first, end, paraNo, right - left, resume ? resume->Item : first, resume ? resume->Offs : 0);
  if (!atoms.Has(0)) return false; // hidden content takes no room
  TParaBidi bidi;
  bidi.Rtl = D.EffectiveParaBiDiMode(paraNo) == zvbdRightToLeft;
  // A paragraph resumes only where it was plain (the caller knows from its box).
  const bool plain = resume || !NeedsBidi(first, end, bidi.Rtl);
  if (!plain) {
    atoms.KeepAll = true;
    AnalyseBidi(atoms, bidi);
  }
  if (resume) return BreakLines(atoms, look, left, right, resume->Para, resume->FirstLine, bidi, stop);
  if (head->GetClearFlowLeft() || head->GetClearFlowRight() || head->GetPageBreakBefore())
    ClearFloats(head->GetClearFlowLeft() || head->GetPageBreakBefore(),
                head->GetClearFlowRight() || head->GetPageBreakBefore());
  Y = std::min(Y + look.SpaceBefore + look.RoomTop, kMaxY);
  TZVParaBox box;
  box.ParaNo = paraNo;
  box.FirstItem = first;
  box.YBefore = static_cast<int>(yBefore);
  box.FirstLine = static_cast<int>(D.Lines.size());
  box.Left = bidi.Rtl ? Width - right : left;
  box.Right = bidi.Rtl ? Width - left : right;
  box.RoomAbove = look.RoomTop;
  box.RoomBelow = look.RoomBottom;
  box.PageBreakBefore = head->GetPageBreakBefore();
  box.KeepLinesTogether = look.Options & zvpaoKeepLinesTogether;
  box.KeepWithNext = look.Options & zvpaoKeepWithNext;
  box.Plain = plain;
  D.Paras.push_back(box);
  return BreakLines(atoms, look, left, right, static_cast<int>(D.Paras.size()) - 1, true, bidi, stop);
}

bool TFormatter::BreakLines(TAtomSource& atoms, const TParaLook& look, int left, int right, int paraIndex,
                            bool firstLine, TParaBidi& bidi, const TStopAt& stop) {
  const int paraNo = D.Paras[static_cast<size_t>(paraIndex)].ParaNo;
  const bool noWrap = look.Options & zvpaoNoWrap;
  size_t idx = 0;
  int made = 0; // lines made here
  std::vector<TPlaced> placed;
  const int64_t paraLeft = D.Paras[static_cast<size_t>(paraIndex)].Left;
  const int64_t paraRight = D.Paras[static_cast<size_t>(paraIndex)].Right; // in the document
  // Moves the line down below the nearest float; floats already met stay on a line of their own at their top.
  auto goBelowFloat = [&](int64_t lineLeft) {
    const int64_t from = Y;
    if (!LineFloats.empty()) {
      placed.clear();
      FinishLine(atoms, placed, look, lineLeft, right, false, paraIndex, firstLine, bidi);
      firstLine = false;
    }
    Y = std::max(NextFloatBottom(from), Y + 1);
  };
  while (atoms.Has(idx)) {
    if (stop && made > 0 && stop(atoms[idx].ItemNo, atoms[idx].Offs)) {
      TZVParaBox& box = D.Paras[static_cast<size_t>(paraIndex)];
      box.LineCount = static_cast<int>(D.Lines.size()) - box.FirstLine;
      return true;
    }
    int64_t lineLeft = firstLine ? std::clamp<int64_t>(int64_t(left) + look.First, 0, right - 1) : left;
    if (firstLine && !atoms[idx].IsText)
      if (auto* nt = dynamic_cast<TZVNonTextItemInfo*>(D.ItemObjectAt(atoms[idx].ItemNo)))
        // A marker's outdent is where its box starts against the marker position: -6 puts a centred
        // marker's box 6 pixels left of it.
        lineLeft = std::max<int64_t>(
            0, lineLeft + std::clamp<int64_t>(nt->GetLeftOutdent(), -kZVMaxLayoutLength, kZVMaxLayoutLength));
    // Floats beside the line narrow it (in the mirrored frame of a right-to-left paragraph, a float at
    // the left narrows the line's end).
    int64_t lineRight = right;
    int64_t freeLeft = 0, freeRight = Width;
    const bool narrowed = FreeSpan(Y, freeLeft, freeRight);
    if (narrowed) {
      lineLeft = std::max(lineLeft, bidi.Rtl ? int64_t(Width) - freeRight : freeLeft);
      lineRight = std::min(lineRight, bidi.Rtl ? int64_t(Width) - freeLeft : freeRight);
      if (lineRight <= lineLeft) { // no room at all beside them: below the nearest one
        goBelowFloat(lineLeft);
        continue;
      }
    }
    int64_t pos = lineLeft;
    placed.clear();
    size_t k = idx;
    bool cutWord = false, restart = false;
    for (; atoms.Has(k); ++k) {
      TAtom& a = atoms[k];
      if (a.Float != zvvaBaseline) {
        if (!a.FloatPlaced) { // the line is filled again with the float beside it
          PlaceFloat(a, paraLeft, paraRight);
          LineFloats.push_back(k);
          restart = true;
          break;
        }
        continue;
      }
      if (a.NewLine && !placed.empty()) break;
      UnicodeString leader;
      const int64_t w =
          a.IsTab ? TabWidth(a, k, atoms, paraNo, pos, lineLeft, lineRight, placed.empty(), leader) : a.Width;
      if (noWrap || pos + w - a.Trail <= lineRight) {
        placed.push_back({k, a.Offs, a.Length, pos, w, a.Trail, leader});
        pos += w;
        continue;
      }
      int lastBreak = -1;
      for (int q = static_cast<int>(placed.size()) - 1; q >= 0 && lastBreak < 0; --q)
        if (atoms[placed[static_cast<size_t>(q)].Atom].BreakAfter) lastBreak = q;
      if (lastBreak >= 0) {
        placed.resize(static_cast<size_t>(lastBreak) + 1);
        k = placed.back().Atom + 1;
        break;
      }
      if (narrowed) { // a word too wide beside the floats goes below the nearest one rather than be cut
        goBelowFloat(lineLeft);
        restart = true;
        break;
      }
      if (!a.IsText || a.Length == 0) {
        if (placed.empty()) {
          placed.push_back({k, a.Offs, a.Length, pos, w, a.Trail, leader}); // wider than the line: cut when painted
          ++k;
        }
        break;
      }
      // The word alone is wider than the line: cut it between characters.
      int64_t headWidth = 0;
      int n = CutText(a, lineRight - pos, headWidth);
      if (n == 0 && !placed.empty()) break;
      if (n == 0) {
        const size_t at = static_cast<size_t>(std::max(a.Offs, 0));
        n = a.Length > 1 && IsHighSurrogate(ChunkOf(a.ItemNo, at, at + 1).At(at)) ? 2 : 1;
        headWidth = std::max<int64_t>(0, CutWidths.Span(static_cast<size_t>(a.Offs), static_cast<size_t>(a.Offs + n)));
      }
      if (n >= a.Length) {
        placed.push_back({k, a.Offs, a.Length, pos, w, a.Trail, leader});
        ++k;
        break;
      }
      placed.push_back({k, a.Offs, n, pos, headWidth, 0, {}});
      a.Offs += n;
      a.Length -= n;
      a.Width = std::max<int64_t>(a.Width - headWidth, a.Trail);
      cutWord = true;
      break;
    }
    if (restart) continue;
    const bool lastOfPara = !atoms.Has(k);
    const bool beforeBreak = !lastOfPara && atoms[k].NewLine;
    const bool justify = look.Align == zvaJustify && !lastOfPara && !beforeBreak && !noWrap && !cutWord;
    FinishLine(atoms, placed, look, lineLeft, lineRight, justify, paraIndex, firstLine, bidi);
    ++made;
    idx = k;
    atoms.DropBefore(idx);
    firstLine = false;
  }
  TZVParaBox& box = D.Paras[static_cast<size_t>(paraIndex)];
  box.LineCount = static_cast<int>(D.Lines.size()) - box.FirstLine;
  Y = std::min(Y + look.RoomBottom + look.SpaceAfter, kMaxY);
  return false;
}

void TFormatter::Format(int width) {
  D.ClearLayout();
  Floats.clear();
  LineFloats.clear();
  Width = std::clamp(width, 1, kZVMaxLayoutLength);
  D.DocumentWidth = Width;
  Y = 0;
  ForEachParagraph([&](int i, int j) {
    if (D.ItemObjectAt(i)->HasTrait(1)) {
      if (Visible(i)) {
        ClearFloats(true, true); // nothing flows beside a full-line item
        FormatFullLine(i);
      }
    } else {
      FormatParagraph(i, j);
    }
  });
  ClearFloats(true, true);
  D.DocumentHeight = static_cast<int>(Y);
}

void TFormatter::Step(TZVFormatProgress& p, int64_t untilY, int untilItem) {
  LineFloats.clear();
  if (!p.Started) {
    D.ClearLayout();
    Floats.clear();
    D.DocumentWidth = Width;
    p = TZVFormatProgress{};
    p.Started = true;
  } else {
    Width = D.DocumentWidth;
    Floats.clear(); // a step stops only where no float reaches down
  }
  Y = p.Y;
  // A step stops at a line start of a plain paragraph below untilY with no float beside it.
  const TStopAt stop = [&](int item, int offs) {
    if (Y < untilY || !Floats.empty() || D.Paras.empty() || !D.Paras.back().Plain) return false;
    p.ResumeItem = item;
    p.ResumeOffs = offs;
    return true;
  };
  auto stopped = [&](int first, int end) {
    p.InParagraph = true;
    p.NextItem = p.ParaFirst = first;
    p.ParaEnd = end;
    p.Y = Y;
    D.DocumentHeight = static_cast<int>(Y);
  };
  if (p.InParagraph) {
    p.InParagraph = false;
    const TResume resume{p.ResumeItem, p.ResumeOffs, false, static_cast<int>(D.Paras.size()) - 1};
    if (FormatParagraph(p.ParaFirst, p.ParaEnd, &resume, stop)) return stopped(p.ParaFirst, p.ParaEnd);
    p.NextItem = p.ParaEnd;
  }
  const int n = D.ItemCount();
  int i = p.NextItem;
  while (i < n && !((Y >= untilY || i > untilItem) && Floats.empty())) {
    int j = i + 1;
    if (!D.ItemObjectAt(i)->HasTrait(1))
      while (j < n && !D.ItemObjectAt(j)->HasTrait(1) && !D.ItemObjectAt(j)->IsParagraphStart()) ++j;
    if (D.ItemObjectAt(i)->HasTrait(1)) {
      if (Visible(i)) {
        ClearFloats(true, true); // nothing flows beside a full-line item
        FormatFullLine(i);
      }
    } else if (FormatParagraph(i, j, nullptr, stop)) {
      return stopped(i, j);
    }
    i = j;
  }
  p.NextItem = i;
  if (i >= n) {
    ClearFloats(true, true);
    p.Done = true;
  }
  p.Y = Y;
  D.DocumentHeight = static_cast<int>(Y);
}

int64_t TFormatter::FormatRange(int first, int end, int64_t y0) {
  Floats.clear();
  LineFloats.clear();
  Width = D.DocumentWidth;
  Y = y0;
  int i = first;
  while (i < end) {
    int j = i + 1;
    if (!D.ItemObjectAt(i)->HasTrait(1))
      while (j < end && !D.ItemObjectAt(j)->HasTrait(1) && !D.ItemObjectAt(j)->IsParagraphStart()) ++j;
    if (D.ItemObjectAt(i)->HasTrait(1)) {
      if (Visible(i)) FormatFullLine(i);
    } else {
      FormatParagraph(i, j);
    }
    i = j;
  }
  return Y;
}

int TFormatter::MinWidth() { return ContentWidth(false); }
int TFormatter::PrefWidth() { return ContentWidth(true); }

// The least width (preferred false): the widest word, a word being the run of atoms up to the next break
// opportunity however many items make it. The preferred width: the widest line the paragraphs' own line
// breaks leave, trailing blanks hanging, the first line starting at the first-line indent.
int TFormatter::ContentWidth(bool preferred) {
  Width = kZVMaxLayoutLength;
  int64_t widest = 0;
  ForEachParagraph([&](int i, int j) {
    TCustomZVItemInfo* head = D.ItemObjectAt(i);
    if (!Visible(i) && head->HasTrait(1)) return;
    const TParaLook look = LookOf(Style, head->ParaNo, head);
    if (head->HasTrait(1)) {
      // A table measures its cells on the canvas that lays them out: left to itself it would take the
      // style sheet's, which may be another (or none, and every column then counts as nearly empty).
      int width = 0;
      if (auto* table = dynamic_cast<TZVTableItemInfo*>(head))
        width = preferred ? table->GetPrefWidth(&C) : table->GetMinWidth(&C);
      else
        width = head->GetMinLineWidth(nullptr, &D);
      widest = std::max<int64_t>(widest, int64_t(look.Left) + look.Right + Len(width));
      return;
    }
    Texts.clear();
    TAtomSource atoms(*this, i, j, head->ParaNo, 1, i, 0);
    int64_t run = preferred ? look.First : 0, longest = 0;
    for (size_t k = 0; atoms.Has(k); ++k) {
      atoms.Has(k + 1); // the next atom settles whether a line may end after this one
      const TAtom& a = atoms[k];
      run = (a.NewLine ? 0 : run) + a.Width;
      longest = std::max<int64_t>(longest, run - a.Trail);
      if (!preferred && a.BreakAfter) run = 0;
      atoms.DropBefore(k);
    }
    const int64_t indent = preferred ? 0 : std::max(look.First, 0);
    widest = std::max<int64_t>(widest, int64_t(look.Left) + look.Right + indent + longest);
  });
  return Len(widest);
}

bool Meets(const TZVRect* clip, int64_t top, int64_t bottom) {
  return !clip || (bottom > clip->Top && top < clip->Bottom);
}

// The looks of the lines being painted, for the documents painted inside them (cells through the table's
// painting hook, which knows nothing of looks).
thread_local const TZVInteractiveLooks* GPaintingLooks = nullptr;

struct TLooksScope {
  const TZVInteractiveLooks* Saved;
  explicit TLooksScope(const TZVInteractiveLooks* looks) : Saved(GPaintingLooks) { GPaintingLooks = looks; }
  ~TLooksScope() { GPaintingLooks = Saved; }
  TLooksScope(const TLooksScope&) = delete;
  TLooksScope& operator=(const TLooksScope&) = delete;
};

} // namespace

namespace {
// The preparer of the outermost document being formatted: documents formatted inside it (cells, cells of
// nested tables) are given their records' numbers by the same preparer.
thread_local const TZVRecordPreparer* GOuterPrepare = nullptr;

// The preparer of the outermost document being formatted for the time of a (re)format.
struct TPrepareScope {
  const TZVRecordPreparer* Saved = GOuterPrepare;
  const TZVRecordPreparer* Use;
  explicit TPrepareScope(const TZVRecordPreparer& prepare) {
    static const TZVRecordPreparer none;
    Use = prepare ? &prepare : GOuterPrepare ? GOuterPrepare : &none;
    GOuterPrepare = *Use ? Use : nullptr;
  }
  ~TPrepareScope() { GOuterPrepare = Saved; }
  TPrepareScope(const TPrepareScope&) = delete;
  TPrepareScope& operator=(const TPrepareScope&) = delete;
};
} // namespace

void TZVTextWidths::SetText(std::u16string_view text, int item, size_t base) {
  FText = text;
  FItem = item;
  FBase = base;
  FWindows.clear();
}

UnicodeString ItemTextWindows(TCustomZVData& doc, int item, size_t from, size_t to, size_t& base, size_t* length) {
  base = 0;
  TCustomZVItemInfo* it = doc.ItemObjectAt(item);
  const std::string_view raw = doc.RawItemTextAt(item);
  const bool unicode = it->IsTextItem() && it->IsUnicodeText();
  const int cp = unicode ? 0 : doc.CodePageOfItem(item);
  auto whole = [&] {
    UnicodeString s = doc.ItemTextAt(item);
    if (length) *length = s.size();
    return s;
  };
  if (!it->IsTextItem() || (!unicode && (IsDBCSCodePage(cp) || cp == 65001))) return whole();
  const size_t width = unicode ? 2 : 1;
  const size_t n = raw.size() / width;
  const size_t a = std::min(from, n) / kZVMeasureWindow * kZVMeasureWindow;
  const size_t b = std::min(n, (std::max(to, a) + kZVMeasureWindow - 1) / kZVMeasureWindow * kZVMeasureWindow);
  if (a == 0 && b == n) return whole();
  base = a;
  if (length) *length = n;
  return doc.DecodeItemText(item, raw.substr(a * width, (b - a) * width));
}

const std::vector<int64_t>& TZVTextWidths::Window(size_t w) {
  for (size_t i = 0; i < FWindows.size(); ++i)
    if (FWindows[i].first == w) {
      if (i > 0) std::swap(FWindows[i], FWindows[0]);
      return FWindows[0].second;
    }
  constexpr size_t kKept = 4;
  if (FWindows.size() >= kKept) FWindows.pop_back();
  const size_t from = std::min(w * kZVMeasureWindow, End()) - FBase;
  const size_t to = std::min(from + kZVMeasureWindow, FText.size());
  const std::vector<int> advances = FCanvas.GetCharacterAdvances(FText.substr(from, to - from));
  const int64_t extra = FCanvas.GetCharacterExtra();
  std::vector<int64_t> at(to - from + 1, 0);
  for (size_t i = 0; i < to - from; ++i) at[i + 1] = at[i] + (i < advances.size() ? advances[i] : 0) + extra;
  FWindows.insert(FWindows.begin(), {w, std::move(at)});
  return FWindows[0].second;
}

int64_t TZVTextWidths::Span(size_t a, size_t b) {
  a = std::max(a, FBase);
  b = std::min(b, End());
  int64_t sum = 0;
  while (a < b) {
    const size_t w = a / kZVMeasureWindow, base = w * kZVMeasureWindow;
    const size_t end = std::min(b, base + kZVMeasureWindow);
    const std::vector<int64_t>& at = Window(w);
    sum += at[end - base] - at[a - base];
    a = end;
  }
  return sum;
}

void FormatDocument(TCustomZVFormattedData& doc, int width, TZVCanvas& canvas, const TZVRecordPreparer& prepare) {
  const TPrepareScope scope(prepare);
  TFormatter(doc, canvas, *scope.Use).Format(width);
}

void FormatDocumentStep(TCustomZVFormattedData& doc, int width, TZVCanvas& canvas, TZVFormatProgress& progress,
                        int64_t untilY, int untilItem, const TZVRecordPreparer& prepare) {
  const TPrepareScope scope(prepare);
  TFormatter f(doc, canvas, *scope.Use);
  f.SetWidth(width);
  f.Step(progress, untilY, untilItem);
}

namespace {

// Where the paragraph that holds item starts, as ForEachParagraph cuts them.
int ParagraphStartOf(TCustomZVFormattedData& doc, int item) {
  while (item > 0 && !doc.ItemObjectAt(item)->HasTrait(1) && !doc.ItemObjectAt(item)->IsParagraphStart() &&
         !doc.ItemObjectAt(item - 1)->HasTrait(1))
    --item;
  return item;
}

int ParagraphEndOf(TCustomZVFormattedData& doc, int item) {
  const int n = doc.ItemCount();
  if (item >= n) return n;
  int j = item + 1;
  if (!doc.ItemObjectAt(item)->HasTrait(1))
    while (j < n && !doc.ItemObjectAt(j)->HasTrait(1) && !doc.ItemObjectAt(j)->IsParagraphStart()) ++j;
  return j;
}

// What a change of some paragraphs may change elsewhere: floats reach beside other paragraphs. (Numbers of
// markers, sequences and notes change only when such items come or go, which the caller knows.)
bool OnlyLocalEffects(TCustomZVFormattedData& doc) {
  for (int i = 0; i < doc.ItemCount(); ++i) {
    TCustomZVItemInfo* item = doc.ItemObjectAt(i);
    if (item->IsTextItem()) continue;
    if (item->HasTrait(14))
      if (auto* rect = dynamic_cast<TZVRectItemInfo*>(item); rect && (rect->VAlign == zvvaLeft || rect->VAlign == zvvaRight))
        return false;
  }
  return true;
}

} // namespace

namespace {

// Puts the records made at the end of v (from madeFrom on) in place of the count old ones at at; those
// between move only when the two counts differ.
template <class T> void ReplaceWithMade(std::vector<T>& v, size_t at, size_t count, size_t madeFrom) {
  const size_t made = v.size() - madeFrom, same = std::min(made, count);
  for (size_t i = 0; i < same; ++i) v[at + i] = std::move(v[madeFrom + i]);
  std::vector<T> rest(std::make_move_iterator(v.begin() + static_cast<std::ptrdiff_t>(madeFrom + same)),
                      std::make_move_iterator(v.end()));
  v.resize(madeFrom);
  const auto from = v.begin() + static_cast<std::ptrdiff_t>(at + same);
  if (made < count)
    v.erase(from, from + static_cast<std::ptrdiff_t>(count - made));
  else
    v.insert(from, std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
}

bool ResumeParagraph(TCustomZVFormattedData& doc, TZVCanvas& canvas, const TZVRecordPreparer& prepare, int first,
                     int end, const TResume& resume, int64_t y0, const TStopAt& stop, int64_t& y) {
  const TPrepareScope scope(prepare);
  y = y0;
  return TFormatter(doc, canvas, *scope.Use).Resume(first, end, resume, y, stop);
}

// After text changed inside one item of a plain paragraph: line breaking restarts a line before the line
// that holds the start of the changed word (a shorter word may go up a line) and stops at the first line
// that starts, after the change, where an old line started: a line's breaks depend on where it starts and
// on the text after that alone, so from there on the old lines hold, moved by the change. False, changing
// nothing, when the paragraph is not plain or the layout does not show the item as expected.
bool ReformatSpan(TCustomZVFormattedData& doc, TZVCanvas& canvas, const TZVTextSpanChange& span,
                  const TZVRecordPreparer& prepare, TZVReformatted& done) {
  const int n = doc.ItemCount();
  const int item = span.Item;
  if (item < 0 || item >= n || span.At < 0 || span.Removed < 0 || span.Added < 0) return false;
  TCustomZVItemInfo* obj = doc.ItemObjectAt(item);
  if (!obj->IsTextItem() || obj->FirstDrawItem < 0) return false;
  auto& paras = doc.Paras;
  auto& lines = doc.Lines;
  auto& pieces = doc.Pieces;
  auto pit = std::upper_bound(paras.begin(), paras.end(), item, [](int v, const TZVParaBox& b) { return v < b.FirstItem; });
  if (pit == paras.begin()) return false;
  const size_t pa = static_cast<size_t>(pit - paras.begin()) - 1;
  const TZVParaBox para = paras[pa];
  const int pEnd = pa + 1 < paras.size() ? paras[pa + 1].FirstItem : n;
  if (!para.Plain || para.LineCount <= 0 || ParagraphStartOf(doc, item) != para.FirstItem ||
      ParagraphEndOf(doc, para.FirstItem) != pEnd)
    return false;
  // The text round the change: a window before it (where the changed word starts) and what came in.
  const size_t at = static_cast<size_t>(span.At), added = static_cast<size_t>(span.Added);
  size_t base = 0, length = 0;
  const UnicodeString text =
      ItemTextWindows(doc, item, at > kZVMeasureWindow ? at - kZVMeasureWindow : 0, at + added, base, &length);
  if (at + added > length || at < base || at + added > base + text.size()) return false;
  if (HasRightToLeft(std::u16string_view(text).substr(at - base, added))) return false;
  // The start of the changed word: after the nearest break opportunity before the change.
  IZVStyleSheet* sheet = doc.GetStyleSheet();
  auto* style = dynamic_cast<TZVStyle*>(sheet);
  const TZVLineWrapMode wrap = style ? style->LineWrapMode : zvWrapNormal;
  int w = span.At;
  if (wrap != zvWrapAnywhere) {
    const UnicodeString delimiters = doc.GetWordDelimiters();
    auto breaksAfter = [&](char16_t c) {
      return IsBlank(c) || (wrap == zvWrapNormal && (c == u'\t' || delimiters.find(c) != UnicodeString::npos));
    };
    // A long word (typing goes on at its end) is followed back through as much text as it takes.
    std::u16string_view view(text);
    size_t from = base;
    UnicodeString before;
    while (true) {
      while (static_cast<size_t>(w) > from && !breaksAfter(view[static_cast<size_t>(w) - 1 - from])) --w;
      if (static_cast<size_t>(w) > from || from == 0) break;
      size_t b = 0;
      before = ItemTextWindows(doc, item, from > kChunkUnits ? from - kChunkUnits : 0, from, b);
      if (b >= from || b + before.size() < from) {
        w = 0;
        break;
      }
      view = before;
      from = b;
    }
  }
  // The lines of a plain paragraph start in document order: the last one starting at or before the word.
  const int firstLine = para.FirstLine, endLine = para.FirstLine + para.LineCount;
  if (endLine > static_cast<int>(lines.size())) return false;
  auto startOf = [&](const TZVLineInfo& l) -> std::pair<int, int> {
    if (l.PieceCount <= 0 || l.FirstPiece < 0 || l.FirstPiece >= static_cast<int>(pieces.size())) return {-1, 0};
    const TZVLinePiece& p = pieces[static_cast<size_t>(l.FirstPiece)];
    return {p.ItemNo, p.Offs};
  };
  int lw = firstLine;
  if (w > 0) {
    auto lo = lines.begin() + firstLine, hi = lines.begin() + endLine;
    auto it = std::upper_bound(lo, hi, std::make_pair(item, w),
                               [&](const std::pair<int, int>& v, const TZVLineInfo& l) { return v < startOf(l); });
    lw = it == lo ? firstLine : static_cast<int>(it - lines.begin()) - 1;
  }
  // Text typed into a word that runs over more than two lines leaves the lines cut from the word before the
  // change as they were: only a word that may grow shorter than a line can move up.
  if (span.Removed == 0 && w > 0) {
    auto lo = lines.begin() + lw, hi = lines.begin() + endLine;
    auto it = std::upper_bound(lo, hi, std::make_pair(item, span.At),
                               [&](const std::pair<int, int>& v, const TZVLineInfo& l) { return v < startOf(l); });
    const int lc = it == lo ? lw : static_cast<int>(it - lines.begin()) - 1;
    if (lc - lw >= 2) lw = lc;
  }
  const int lr = std::max(firstLine, lw - 1);
  const bool fromStart = lr == firstLine;
  const std::pair<int, int> resumeAt = fromStart ? std::make_pair(para.FirstItem, 0) : startOf(lines[static_cast<size_t>(lr)]);
  if (resumeAt.first < 0) return false;
  const int64_t yResume = lines[static_cast<size_t>(lr)].Top;
  const int fr = lines[static_cast<size_t>(lr)].FirstPiece;

  // The old records stay where they are while the new lines and pieces are made after them: the stop
  // compares with the old lines, and only the lines made again take the place of old ones.
  const int L0 = static_cast<int>(lines.size()), P0 = static_cast<int>(pieces.size());
  const int oldHeight = doc.DocumentHeight;
  // The items from the restart line's first on find their first pieces again (or, past the stop, where the
  // old ones moved).
  const int firstReset = std::min(resumeAt.first, item);
  std::vector<int> oldFirst(static_cast<size_t>(pEnd - firstReset));
  for (int i = firstReset; i < pEnd; ++i) {
    TCustomZVItemInfo* x = doc.ItemObjectAt(i);
    oldFirst[static_cast<size_t>(i - firstReset)] = x->FirstDrawItem;
    if (x->FirstDrawItem >= fr) x->FirstDrawItem = -1;
  }

  const int shiftOffs = span.Added - span.Removed;
  const int changeEnd = span.At + span.Added; // in the new text
  int next = lr;                                // the old line compared next
  int stopLine = -1;
  auto oldStartOf = [&](const TZVLineInfo& l) -> std::pair<int, int> {
    if (l.PieceCount <= 0 || l.FirstPiece < fr || l.FirstPiece >= P0) return {-1, 0};
    return {pieces[static_cast<size_t>(l.FirstPiece)].ItemNo, pieces[static_cast<size_t>(l.FirstPiece)].Offs};
  };
  const TStopAt stop = [&](int it, int offs) {
    if (it < item || (it == item && offs < changeEnd)) return false;
    const std::pair<int, int> old{it, it == item ? offs - shiftOffs : offs};
    while (next < endLine && oldStartOf(lines[static_cast<size_t>(next)]) < old) ++next;
    if (next < endLine && next > lr && oldStartOf(lines[static_cast<size_t>(next)]) == old) {
      stopLine = next;
      return true;
    }
    return false;
  };
  int64_t y = 0;
  const bool stopped = ResumeParagraph(doc, canvas, prepare, para.FirstItem, pEnd,
                                       {resumeAt.first, resumeAt.second, fromStart, static_cast<int>(pa)}, yResume, stop, y);
  auto shift = [](int v, int64_t d) { return static_cast<int>(std::clamp<int64_t>(v + d, INT32_MIN, INT32_MAX)); };
  // The old records that stay: from the stop line, or from the next paragraph's first line.
  int keptLine = endLine;
  int64_t dy = 0;
  if (stopped && stopLine >= 0) {
    keptLine = stopLine;
    dy = y - lines[static_cast<size_t>(keptLine)].Top;
  } else {
    dy = y - (pa + 1 < paras.size() ? int64_t(paras[pa + 1].YBefore) : int64_t(oldHeight));
  }
  const int keptPiece = keptLine < L0 ? lines[static_cast<size_t>(keptLine)].FirstPiece : P0;
  const int madeLines = static_cast<int>(lines.size()) - L0, madePieces = static_cast<int>(pieces.size()) - P0;
  const int dl = madeLines - (keptLine - lr);
  const int dp = madePieces - (keptPiece - fr);
  for (size_t l = static_cast<size_t>(L0); l < lines.size(); ++l) lines[l].FirstPiece -= P0 - fr;
  for (int i = firstReset; i < pEnd; ++i) {
    TCustomZVItemInfo* x = doc.ItemObjectAt(i);
    if (x->FirstDrawItem >= P0) x->FirstDrawItem -= P0 - fr;
  }
  ReplaceWithMade(lines, static_cast<size_t>(lr), static_cast<size_t>(keptLine - lr), static_cast<size_t>(L0));
  ReplaceWithMade(pieces, static_cast<size_t>(fr), static_cast<size_t>(keptPiece - fr), static_cast<size_t>(P0));
  done = {lr, lr + madeLines, dl, dy};
  // Usually a key typed moves nothing down and no line comes or goes: the records after the stop stand as
  // they were, only the offsets in the changed item move.
  if (dy != 0 || dp != 0)
    for (size_t l = static_cast<size_t>(lr + madeLines); l < lines.size(); ++l) {
      lines[l].Top = shift(lines[l].Top, dy);
      lines[l].FirstPiece += dp;
    }
  for (size_t q = static_cast<size_t>(fr + madePieces); q < pieces.size(); ++q) {
    TZVLinePiece& p = pieces[q];
    if (dy == 0 && p.ItemNo > item) break; // the pieces of later items stay as they are
    if (p.ItemNo == item) p.Offs += shiftOffs;
    p.Top = shift(p.Top, dy);
    if (p.Record) p.Record->Top = shift(p.Record->Top, dy);
  }
  paras[pa].LineCount = para.LineCount + dl;
  if (dl != 0 || dy != 0)
    for (size_t b = pa + 1; b < paras.size(); ++b) {
      paras[b].FirstLine += dl;
      paras[b].YBefore = shift(paras[b].YBefore, dy);
    }
  for (int i = firstReset; i < pEnd; ++i) {
    TCustomZVItemInfo* x = doc.ItemObjectAt(i);
    const int old = oldFirst[static_cast<size_t>(i - firstReset)];
    if (x->FirstDrawItem < 0 && old >= keptPiece) x->FirstDrawItem = old + dp;
  }
  if (dp != 0)
    for (int i = pEnd; i < n; ++i) {
      TCustomZVItemInfo* x = doc.ItemObjectAt(i);
      if (x->FirstDrawItem >= 0) x->FirstDrawItem += dp;
    }
  doc.DocumentHeight = shift(oldHeight, dy);
  return true;
}

} // namespace

bool ReformatDocumentRange(TCustomZVFormattedData& doc, int width, TZVCanvas& canvas, int first, int end, int delta,
                           const TZVRecordPreparer& prepare, const TZVTextSpanChange& span,
                           TZVReformatted* done) {
  TZVReformatted unused;
  TZVReformatted& out = done ? *done : unused;
  const int n = doc.ItemCount();
  width = std::clamp(width, 1, kZVMaxLayoutLength);
  if (doc.DocumentWidth != width || n == 0 || doc.Paras.empty() || first < 0 || end > n || first > end) return false;
  if (!OnlyLocalEffects(doc)) return false;
  if (span.Item >= 0 && span.Item == first && end == first + 1 && delta == 0 && ReformatSpan(doc, canvas, span, prepare, out))
    return true;
  // One paragraph more on each side: a split or a join changes where its neighbours end and start.
  int s = ParagraphStartOf(doc, std::clamp(first, 0, n - 1));
  if (s > 0) s = ParagraphStartOf(doc, s - 1);
  int e = ParagraphEndOf(doc, ParagraphStartOf(doc, std::clamp(std::max(end, first + 1) - 1, 0, n - 1)));
  e = ParagraphEndOf(doc, e);
  const int oldEnd = e - delta;
  const int oldCount = n - delta;
  if (oldEnd < s || oldEnd > oldCount) return false;
  auto& paras = doc.Paras;
  auto& lines = doc.Lines;
  auto& pieces = doc.Pieces;
  const int P = static_cast<int>(paras.size());
  int pa = 0;
  while (pa < P && paras[static_cast<size_t>(pa)].FirstItem < s) ++pa;
  int pb = pa;
  while (pb < P && paras[static_cast<size_t>(pb)].FirstItem < oldEnd) ++pb;
  const int L = static_cast<int>(lines.size()), F = static_cast<int>(pieces.size());
  const int la = pa < P ? paras[static_cast<size_t>(pa)].FirstLine : L;
  const int lb = pb < P ? paras[static_cast<size_t>(pb)].FirstLine : L;
  const int fa = la < L ? lines[static_cast<size_t>(la)].FirstPiece : F;
  const int fb = lb < L ? lines[static_cast<size_t>(lb)].FirstPiece : F;
  const int64_t y0 = pa < P ? paras[static_cast<size_t>(pa)].YBefore : doc.DocumentHeight;
  const int64_t y1 = pb < P ? paras[static_cast<size_t>(pb)].YBefore : doc.DocumentHeight;
  // The records after the range move out while the range is formatted again.
  std::vector<TZVParaBox> tailParas(paras.begin() + pb, paras.end());
  std::vector<TZVLineInfo> tailLines(lines.begin() + lb, lines.end());
  std::vector<TZVLinePiece> tailPieces(std::make_move_iterator(pieces.begin() + fb), std::make_move_iterator(pieces.end()));
  paras.resize(static_cast<size_t>(pa));
  lines.resize(static_cast<size_t>(la));
  pieces.resize(static_cast<size_t>(fa));
  for (int i = s; i < e; ++i) doc.ItemObjectAt(i)->FirstDrawItem = -1;
  const TPrepareScope scope(prepare);
  const int64_t y = TFormatter(doc, canvas, *scope.Use).FormatRange(s, e, y0);
  const int64_t dy = y - y1;
  const int dl = static_cast<int>(lines.size()) - lb, dp = static_cast<int>(pieces.size()) - fb,
            dpara = static_cast<int>(paras.size()) - pb;
  out = {la, static_cast<int>(lines.size()), dl, dy};
  auto shift = [](int v, int64_t d) { return static_cast<int>(std::clamp<int64_t>(v + d, INT32_MIN, INT32_MAX)); };
  for (TZVParaBox& b : tailParas) {
    b.FirstItem += delta;
    b.FirstLine += dl;
    b.YBefore = shift(b.YBefore, dy);
    paras.push_back(b);
  }
  for (TZVLineInfo& l : tailLines) {
    l.Top = shift(l.Top, dy);
    l.FirstPiece += dp;
    l.Para += dpara;
    lines.push_back(l);
  }
  for (TZVLinePiece& p : tailPieces) {
    p.ItemNo += delta;
    p.Top = shift(p.Top, dy);
    if (p.Record) p.Record->Top = shift(p.Record->Top, dy);
    pieces.push_back(std::move(p));
  }
  for (int i = e; i < n; ++i) {
    TCustomZVItemInfo* item = doc.ItemObjectAt(i);
    if (item->FirstDrawItem >= 0) item->FirstDrawItem += dp;
  }
  doc.DocumentHeight = shift(doc.DocumentHeight, dy);
  return true;
}

int DocumentMinWidth(TCustomZVFormattedData& doc, TZVCanvas& canvas) { return TFormatter(doc, canvas).MinWidth(); }

int DocumentPrefWidth(TCustomZVFormattedData& doc, TZVCanvas& canvas) { return TFormatter(doc, canvas).PrefWidth(); }

void PaintDocumentLines(TCustomZVFormattedData& doc, TZVCanvas& canvas, int firstLine, int lastLine,
                        const TZVLinePaintArgs& args) {
  const int lineCount = static_cast<int>(doc.Lines.size());
  firstLine = std::clamp(firstLine, 0, lineCount);
  lastLine = std::clamp(lastLine, firstLine, lineCount);
  if (firstLine == lastLine) return;
  IZVStyleSheet* sheet = doc.GetStyleSheet();
  auto* style = dynamic_cast<TZVStyle*>(sheet);
  const int itemCount = doc.ItemCount();
  const int64_t dx = args.DX, dy = args.DY;
  const TZVInteractiveLooks* looks = args.Printing ? nullptr : args.Looks ? args.Looks : GPaintingLooks;
  const TLooksScope looksScope(looks);
  TZVWordPainterBoxes painterBoxes;
  // Without a clip of the caller's (a cell's lines), the canvas's own tells which lines a page shows.
  TZVRect canvasClip;
  const TZVRect* clip = args.Clip ? args.Clip : canvas.ClipBox(canvasClip) ? &canvasClip : nullptr;

  // Paragraph backgrounds and borders, for the part of each paragraph among the lines.
  if (style && !args.TextOnly) {
    int q = firstLine;
    while (q < lastLine) {
      const int paraIndex = doc.Lines[static_cast<size_t>(q)].Para;
      int e = q;
      while (e < lastLine && doc.Lines[static_cast<size_t>(e)].Para == paraIndex) ++e;
      if (paraIndex >= 0 && paraIndex < static_cast<int>(doc.Paras.size())) {
        const TZVParaBox& box = doc.Paras[static_cast<size_t>(paraIndex)];
        const TZVLineInfo& a = doc.Lines[static_cast<size_t>(q)];
        const TZVLineInfo& b = doc.Lines[static_cast<size_t>(e - 1)];
        const TZVRect rect{Pos(box.Left + dx), Pos(a.Top + dy), Pos(box.Right + dx),
                           Pos(int64_t(b.Top) + b.Height + dy)};
        if (Meets(clip, int64_t(rect.Top) - box.RoomAbove, int64_t(rect.Bottom) + box.RoomBelow)) {
          const TParaInfo* p = style->ParaStyles()->GetItem(box.ParaNo);
          if (p->Background()->Color != clNone) {
            TZVRect r = rect;
            p->Background()->PrepareRect(r, *style);
            style->DrawParaBack(canvas, box.ParaNo, r, args.Printing ? zvcmPrinterColor : zvcmColor);
          }
          if (p->Border()->Style != zvbNone) p->Border()->Draw(rect, canvas, *style);
        }
      }
      q = e;
    }
  }

  int textItem = -1; // the item whose text was decoded last, units [itemBase, itemBase + size)
  UnicodeString itemText;
  size_t itemBase = 0;
  for (int l = firstLine; l < lastLine; ++l) {
    const TZVLineInfo& line = doc.Lines[static_cast<size_t>(l)];
    int64_t bottom = int64_t(line.Top) + line.Height; // floats on the line reach further down
    for (int pi = line.FirstPiece; pi < line.FirstPiece + line.PieceCount; ++pi)
      bottom = std::max(bottom, int64_t(doc.Pieces[static_cast<size_t>(pi)].Top) + doc.Pieces[static_cast<size_t>(pi)].Height);
    if (args.Part < 0 && !Meets(clip, line.Top + dy, bottom + dy)) continue;
    for (int pi = line.FirstPiece; pi < line.FirstPiece + line.PieceCount; ++pi) {
      TZVLinePiece& piece = doc.Pieces[static_cast<size_t>(pi)];
      if (piece.ItemNo < 0 || piece.ItemNo >= itemCount) continue;
      TCustomZVItemInfo* item = doc.ItemObjectAt(piece.ItemNo);
      const int x = Pos(piece.Left + dx), y = Pos(piece.Top + dy);
      if (item->IsTextItem()) {
        const int st = doc.EffectiveTextStyle(item->StyleNo, item->ParaNo);
        if (piece.Offs < 0 || piece.Length < 0) continue;
        const size_t offs = static_cast<size_t>(piece.Offs), end = offs + static_cast<size_t>(piece.Length);
        if (textItem != piece.ItemNo || offs < itemBase || end > itemBase + itemText.size()) {
          // The windows of the lines about to be painted, not the whole of a long item.
          itemText = ItemTextWindows(doc, piece.ItemNo, offs, end + 8 * kZVMeasureWindow, itemBase);
          textItem = piece.ItemNo;
        }
        if (offs < itemBase || offs > itemBase + itemText.size()) continue;
        const std::u16string_view text = std::u16string_view(itemText).substr(offs - itemBase, end - offs);
        const uint16_t drawState =
            args.TextDrawState | (looks ? LooksTextDrawState(*looks, doc, piece.ItemNo, *item, sheet) : 0);
        if (style) {
          style->ApplyStyle(canvas, st);
          style->ApplyStyleColor(canvas, st, drawState, args.Printing, args.Printing ? zvcmPrinterColor : zvcmColor);
          TZVDrawStyleTextArgs a;
          a.Left = x;
          a.Top = y;
          a.Width = piece.Width;
          a.Height = piece.Height;
          a.Printing = args.Printing;
          a.ColorMode = args.Printing ? zvcmPrinterColor : zvcmColor;
          a.DrawState = drawState;
          // The piece's level decides its reading, whatever the style's own mode set.
          const bool turn = (piece.Level & 1) || style->TextStyleHasBiDiMode(st);
          if (turn) canvas.SetRightToLeftReading(piece.Level & 1);
          style->DrawStyleText(text, canvas, st, a);
          if (turn) canvas.SetRightToLeftReading(false);
        } else {
          if (sheet) {
            sheet->ApplyTextStyle(canvas, st);
            sheet->ApplyTextStyleColors(canvas, st, drawState, args.Printing, 0);
          }
          if (piece.Level & 1) canvas.SetRightToLeftReading(true);
          canvas.TextOut(x, y, text);
          if (piece.Level & 1) canvas.SetRightToLeftReading(false);
        }
        if (looks && looks->WordPainters && item->WordPainters)
          painterBoxes.AddPiece(canvas, style, st, *item, piece, text, x, y);
      } else if (!args.TextOnly) {
        TZVDrawItem* rec = piece.Record.get();
        auto* multi = dynamic_cast<TZVMultiDrawItemInfo*>(rec);
        if (multi) multi->CurrentPart = args.Part;
        if (item->HasTrait(1)) {
          if (args.Printing)
            item->PrintOnCanvas(canvas, x, y, &doc, rec, nullptr);
          else
            item->PaintAcrossLine(canvas, x, Pos(int64_t(x) + piece.Width), y, &doc, rec);
        } else if (args.Printing) {
          TZVRect box{x, y, Pos(int64_t(x) + piece.Width), Pos(int64_t(y) + piece.Height)};
          // A picture prints its fill and border as the screen shows them; a part of one cut over pages
          // prints its bitmap only.
          if (auto* picture = dynamic_cast<TZVGraphicItemInfo*>(item); picture && (!multi || args.Part < 0))
            box = picture->PrintFrame(canvas, box, &doc);
          if (item->HasStyleTrait(1, sheet) && args.PrintThroughBitmap)
            args.PrintThroughBitmap(*item, rec, &doc, canvas, box);
          else
            item->PrintOnCanvas(canvas, x, y, &doc, rec, nullptr);
        } else {
          item->PaintAt(x, y, &doc, rec, looks ? LooksItemDrawState(*looks, doc, piece.ItemNo, *item, sheet) : 0, canvas);
        }
        if (multi) multi->CurrentPart = -1;
      }
      if (looks && !args.TextOnly && LooksFocusRect(*looks, doc, piece.ItemNo, *item, sheet))
        DrawFocusRect(canvas, TZVRect{x, y, Pos(int64_t(x) + piece.Width), Pos(int64_t(y) + piece.Height)});
      if (!args.Printing && !args.TextOnly && args.ShowCheckpoints && style && item->Checkpoint && item->FirstDrawItem == pi)
        style->DrawCheckpoint(canvas, x, Pos(line.Top + dy), piece.ItemNo, Pos(-dx), item->Checkpoint->RaiseEvent,
                              doc.DocumentWidth);
    }
    // Word painters paint over the line's text.
    if (!painterBoxes.Empty()) painterBoxes.Paint(canvas);
  }
}

} // namespace qzr
