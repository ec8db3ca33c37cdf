/*
 * Converts between caret positions (a document, an item and an offset in it), the pieces and lines
 * of the last layout, and points on the pages, and moves the caret through them. Positions are
 * stepped by functions that share a TItemTexts, PieceOf and LineEnds tie them to the layout, and
 * PlaceOf maps a document's coordinates to the pages. Hits go the other way, from a page band
 * through HitDoc to OnLine, and Move combines both directions. The geometry object keeps line
 * bands, note bands and text widths until Reset, and FHintPage, set by hits and moves, tells
 * PlaceOf which page to prefer for a row shown on several.
 */
#include "document/layout/ZVCaret.h"

#include "document/layout/ZVFormatter.h"

#include "document/io/ZVHost.h"
#include "document/table/ZVTable.h"
#include "platform/CodePages.h"

#include <unicode/ubrk.h>

#include <algorithm>
#include <cstdlib>

namespace qzr {

using zvtable_detail::SatCoord;
using zvtable_detail::TableLengths;
using zvtable_detail::TTableLengths;

namespace {

// Also passed as the starting depth to HitDoc where a hit must stay in the given document, since
// the descent into cells needs a smaller depth.
constexpr int kMaxDepth = 64; // nesting of tables in cells that positions follow

bool ValidItem(TCustomZVData& doc, int item) { return item >= 0 && item < doc.ItemCount(); }

// The table at item of d whose cells the caret can enter: one laid out in d itself (a table in a note's
// text belongs to the note's own document and is passed over whole).
TZVTableItemInfo* EnterableTable(TCustomZVFormattedData& d, int item) {
  if (!ValidItem(d, item)) return nullptr;
  auto* t = dynamic_cast<TZVTableItemInfo*>(d.ItemObjectAt(item));
  return t && t->Rows().MainZVData == &d ? t : nullptr;
}

// The grapheme cluster boundary after (before) index i of text; ASCII and Latin letters without marks take
// the short way, everything else ICU's character iterator.
UBreakIterator* ClusterIterator(const std::u16string_view text) {
  // One iterator per thread, opened at first use and then kept. It refers to the text it was last
  // given without owning it, so the text must stay alive while boundaries are asked for, and a
  // second call replaces the first one's text. A failed open is tried again at the next call.
  thread_local UBreakIterator* it = nullptr;
  UErrorCode err = U_ZERO_ERROR;
  if (!it) {
    it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &err);
    if (U_FAILURE(err)) it = nullptr;
  }
  if (!it) return nullptr;
  err = U_ZERO_ERROR;
  ubrk_setText(it, reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), &err);
  return U_FAILURE(err) ? nullptr : it;
}

// Combining marks begin at U+0300, so two neighbours below it never join, except a carriage return
// with the line feed after it, which form one cluster.
bool Simple(char16_t c) { return c < 0x300 && c != u'\r'; }

int NextCluster(std::u16string_view text, int i) {
  const int n = static_cast<int>(text.size());
  if (i >= n) return n;
  if (i < 0) return 0;
  // Both sides of the possible boundary must be simple. In "e" followed by U+0301 the first unit
  // is simple but the second is not, so ICU decides and the result is i + 2 instead of i + 1.
  if (Simple(text[static_cast<size_t>(i)]) && (i + 1 == n || Simple(text[static_cast<size_t>(i + 1)]))) return i + 1;
  if (UBreakIterator* it = ClusterIterator(text)) {
    const int32_t b = ubrk_following(it, i);
    if (b != UBRK_DONE && b > i) return std::min(b, n);
  }
  // Without ICU at least never split a surrogate pair.
  const bool pair = text[static_cast<size_t>(i)] >= 0xD800 && text[static_cast<size_t>(i)] < 0xDC00 && i + 1 < n;
  return i + (pair ? 2 : 1);
}

// Mirror of NextCluster: the units tested are those on the two sides of i, at i - 1 and i. An
// index past the end comes back as the end, without a step.
int PrevCluster(std::u16string_view text, int i) {
  const int n = static_cast<int>(text.size());
  if (i <= 0) return 0;
  if (i > n) return n;
  if (Simple(text[static_cast<size_t>(i - 1)]) && (i == n || Simple(text[static_cast<size_t>(i)]))) return i - 1;
  if (UBreakIterator* it = ClusterIterator(text)) {
    const int32_t b = ubrk_preceding(it, i);
    if (b != UBRK_DONE && b < i) return std::max(b, 0);
  }
  const bool pair = text[static_cast<size_t>(i - 1)] >= 0xDC00 && text[static_cast<size_t>(i - 1)] < 0xE000 && i >= 2;
  return i - (pair ? 2 : 1);
}

// The byte offsets (0-based) where the characters of an 8-bit double-byte item start, and its end.
std::vector<int> DbcsStarts(std::string_view raw, int codePage) {
  // The result has one element more than there are characters. A lead byte, its trail byte and an
  // "A" give {0, 2, 3}, and an empty text gives {0}. A lead byte with nothing after it counts as a
  // character of one byte.
  std::vector<int> starts;
  int i = 0;
  const int n = static_cast<int>(raw.size());
  while (i < n) {
    starts.push_back(i);
    i += IsDBCSLeadByteEx(codePage, static_cast<uint8_t>(raw[static_cast<size_t>(i)])) && i + 1 < n ? 2 : 1;
  }
  starts.push_back(n);
  return starts;
}

// The code page when the item is 8-bit text in a double-byte code page, else 0.
int DbcsCodePage(TCustomZVData& doc, int item) {
  TCustomZVItemInfo* it = doc.ItemObjectAt(item);
  if (!it->IsTextItem() || it->IsUnicodeText() || doc.ItemUsesSymbolFont(item)) return 0;
  const int cp = doc.CodePageOfItem(item);
  return IsDBCSCodePage(cp) ? cp : 0;
}

// What the steps read of an item's text, by index, without decoding the whole item at every step: UTF-16
// items are read in their stored units, 8-bit items of single-byte code pages a byte at a time; only
// double-byte items are decoded whole (once), since their indexes do not follow the bytes. Grapheme
// clusters of UTF-16 text go to ICU over a stretch round the index, the whole text only where a cluster
// reaches the stretch's edge. It lives for one call of the operations below, while the document stands
// still.
class TItemTexts {
public:
  // The number of UTF-16 units the item's text decodes to.
  int Length(TCustomZVData& doc, int item) {
    // For a double-byte item ItemTextLengthAt does not give the number of decoded units, so the
    // decoded text itself is measured.
    Select(doc, item);
    if (FUnicode || !FDbcs) return doc.ItemTextLengthAt(item);
    return static_cast<int>(Whole(doc, item).size());
  }
  // An index outside the text gives a zero unit, so callers may look one past the end. The stored
  // units have their low byte first and are put together by hand.
  char16_t Unit(TCustomZVData& doc, int item, int index) {
    Select(doc, item);
    const std::string_view raw = doc.RawItemTextAt(item);
    if (FUnicode) {
      const size_t at = static_cast<size_t>(index) * 2;
      return at + 1 < raw.size() ? static_cast<char16_t>(static_cast<uint8_t>(raw[at]) | (static_cast<uint8_t>(raw[at + 1]) << 8))
                                 : u'\0';
    }
    if (FDbcs) {
      const UnicodeString& s = Whole(doc, item);
      return static_cast<size_t>(index) < s.size() ? s[static_cast<size_t>(index)] : u'\0';
    }
    if (static_cast<size_t>(index) >= raw.size()) return u'\0';
    const UnicodeString one = doc.DecodeItemText(item, raw.substr(static_cast<size_t>(index), 1));
    return one.empty() ? u'\0' : one[0];
  }
  // The cluster boundary after (before) index i of a UTF-16 item.
  int NextClusterAt(TCustomZVData& doc, int item, int i) { return Cluster(doc, item, i, true); }
  int PrevClusterAt(TCustomZVData& doc, int item, int i) { return Cluster(doc, item, i, false); }
  const std::vector<int>& StartsOf(TCustomZVData& doc, int item, int codePage) {
    Select(doc, item);
    if (!FHasStarts) {
      FStarts = DbcsStarts(doc.RawItemTextAt(item), codePage);
      FHasStarts = true;
    }
    return FStarts;
  }

private:
  static constexpr int kStretch = 256; // units on each side of an index handed to ICU

  // The cached text and starts belong to one item at a time; asking for another item drops them.
  // The key is the document's address and the item's number, so an edit in between would go
  // unnoticed. Loops that alternate between two far items do better with two objects.
  void Select(TCustomZVData& doc, int item) {
    if (FDoc == &doc && FItem == item) return;
    FDoc = &doc;
    FItem = item;
    FHasWhole = FHasStarts = false;
    TCustomZVItemInfo* it = doc.ItemObjectAt(item);
    FUnicode = it->IsTextItem() && it->IsUnicodeText();
    FDbcs = !FUnicode && DbcsCodePage(doc, item) != 0;
  }
  const UnicodeString& Whole(TCustomZVData& doc, int item) {
    if (!FHasWhole) {
      FWhole = doc.ItemTextAt(item);
      FHasWhole = true;
    }
    return FWhole;
  }
  // Tries the cheap ways first: an item of at most 512 units, or one already decoded, is searched
  // whole; two simple neighbours need no search; otherwise a stretch round i is decoded and
  // searched. Each way gives an index in the whole item.
  int Cluster(TCustomZVData& doc, int item, int i, bool next) {
    Select(doc, item);
    const int n = Length(doc, item);
    if (FHasWhole || n <= 2 * kStretch) {
      const UnicodeString& s = Whole(doc, item);
      return next ? NextCluster(s, i) : PrevCluster(s, i);
    }
    if (next && i >= 0 && i < n && Simple(Unit(doc, item, i)) && (i + 1 == n || Simple(Unit(doc, item, i + 1))))
      return i + 1;
    if (!next && i > 0 && i <= n && Simple(Unit(doc, item, i - 1)) && (i == n || Simple(Unit(doc, item, i))))
      return i - 1;
    // The stretch ends where two simple characters meet, a boundary whatever stands round it, so that ICU
    // sees each cluster it meets whole (a long run of regional indicators pairs from its start).
    auto edge = [&](int p) { return p <= 0 || p >= n || (Simple(Unit(doc, item, p - 1)) && Simple(Unit(doc, item, p))); };
    // The stretch starts with 256 units on each side and grows by up to 256 more until it finds a
    // good edge. For i = 1000 in a text of 5000 units it begins as 744 to 1256 and may grow to 488
    // to 1512. If either side still has no edge, the whole text is searched.
    int lo = std::max(i - kStretch, 0), hi = std::min(i + kStretch, n);
    for (const int stop = std::max(lo - kStretch, 0); lo > stop && !edge(lo);) --lo;
    for (const int stop = std::min(hi + kStretch, n); hi < stop && !edge(hi);) ++hi;
    if (!edge(lo) || !edge(hi)) {
      const UnicodeString& s = Whole(doc, item);
      return next ? NextCluster(s, i) : PrevCluster(s, i);
    }
    const std::string_view raw = doc.RawItemTextAt(item);
    // Indexes count units and the raw text counts bytes, hence the factor two; the boundary found
    // in the part is moved back by lo.
    const UnicodeString part = doc.DecodeItemText(item, raw.substr(static_cast<size_t>(lo) * 2, static_cast<size_t>(hi - lo) * 2));
    return lo + (next ? NextCluster(part, i - lo) : PrevCluster(part, i - lo));
  }

  const TCustomZVData* FDoc = nullptr;
  int FItem = -1;
  bool FUnicode = false, FDbcs = false;
  bool FHasWhole = false, FHasStarts = false;
  UnicodeString FWhole;
  std::vector<int> FStarts;
};

// Turns a caret offset, counted from 1 in stored characters or bytes, into an index of decoded
// units counted from 0. The two differ beyond that shift only in double-byte items. Non-text items
// and invalid item numbers give 0.
int TextIndexIn(TCustomZVData& doc, int item, int offs, TItemTexts& t) {
  if (!ValidItem(doc, item) || !doc.ItemObjectAt(item)->IsTextItem()) return 0;
  const int length = doc.ItemTextLengthAt(item);
  const int o = std::clamp(offs, 1, length + 1) - 1;
  if (const int cp = DbcsCodePage(doc, item)) {
    const std::vector<int>& starts = t.StartsOf(doc, item, cp);
    // Finds the character whose bytes hold o. With starts {0, 2, 3}, offsets 1 and 2 both give
    // index 0 and offset 3 gives 1. The end, offset 4, is left out of the search and gets its 1
    // added, which makes 2.
    return static_cast<int>(std::upper_bound(starts.begin(), starts.end() - 1, o) - starts.begin()) - 1 +
           (o >= starts.back() ? 1 : 0);
  }
  return o;
}

// The inverse of TextIndexIn on character boundaries: with starts {0, 2, 3}, index 1 gives offset
// 3. Indexes beyond either end are clamped, and a non-text item has just the offsets 0 (before it)
// and 1 (after it).
int OffsetOfIndexIn(TCustomZVData& doc, int item, int index, TItemTexts& t) {
  if (!ValidItem(doc, item) || !doc.ItemObjectAt(item)->IsTextItem()) return std::clamp(index, 0, 1);
  if (const int cp = DbcsCodePage(doc, item)) {
    const std::vector<int>& starts = t.StartsOf(doc, item, cp);
    return starts[static_cast<size_t>(std::clamp(index, 0, static_cast<int>(starts.size()) - 1))] + 1;
  }
  return std::clamp(index, 0, doc.ItemTextLengthAt(item)) + 1;
}

// Expects offs to stand on a character boundary: in double-byte text the byte there is tested as a
// lead byte, and a trail byte can have the same value. ClampIn brings a position onto a boundary
// first. At the item's end the offset comes back unchanged.
int NextCharIn(TCustomZVData& doc, int item, int offs, TItemTexts& t) {
  if (!ValidItem(doc, item)) return offs;
  const int before = doc.CaretOffsetBefore(item), after = doc.CaretOffsetAfter(item);
  offs = std::clamp(offs, before, after);
  if (offs >= after) return after;
  TCustomZVItemInfo* it = doc.ItemObjectAt(item);
  if (!it->IsTextItem()) return after;
  if (it->IsUnicodeText()) return t.NextClusterAt(doc, item, offs - 1) + 1;
  if (const int cp = DbcsCodePage(doc, item)) {
    const std::string_view raw = doc.RawItemTextAt(item);
    const int i = offs - 1;
    // With a lead byte at offset 1, i is 0 and the result is 0 + 2 + 1 = 3. A lead byte that ends
    // the text has no partner and moves by one.
    return i + (IsDBCSLeadByteEx(cp, static_cast<uint8_t>(raw[static_cast<size_t>(i)])) && i + 2 <= static_cast<int>(raw.size()) ? 2 : 1) + 1;
  }
  return offs + 1;
}

int PrevCharIn(TCustomZVData& doc, int item, int offs, TItemTexts& t) {
  if (!ValidItem(doc, item)) return offs;
  const int before = doc.CaretOffsetBefore(item), after = doc.CaretOffsetAfter(item);
  offs = std::clamp(offs, before, after);
  if (offs <= before) return before;
  TCustomZVItemInfo* it = doc.ItemObjectAt(item);
  if (!it->IsTextItem()) return before;
  if (it->IsUnicodeText()) return t.PrevClusterAt(doc, item, offs - 1) + 1;
  if (const int cp = DbcsCodePage(doc, item)) {
    // Lead and trail bytes overlap in value: the boundaries are found from the item's start.
    const std::vector<int>& starts = t.StartsOf(doc, item, cp);
    // The last start below the offset is wanted. With starts {0, 2, 3}, offset 3 goes back to 1,
    // and so does offset 2, which lies inside the first character; ClampIn relies on that second
    // case.
    auto at = std::lower_bound(starts.begin(), starts.end(), offs - 1);
    return (at == starts.begin() ? 0 : *(at - 1)) + 1;
  }
  return offs - 1;
}

int After(TCustomZVData& doc, int item) { return doc.CaretOffsetAfter(item); }
int Before(TCustomZVData& doc, int item) { return doc.CaretOffsetBefore(item); }

// The position is the start of an item that looks like the end of the item before (note 2).
bool Duplicate(const TZVCaretPos& p) {
  TCustomZVFormattedData& d = *p.Doc;
  if (p.Item <= 0 || p.Offs != Before(d, p.Item)) return false;
  return !d.StartsNewLine(p.Item);
}

// Steps over stored positions, so the end of an item and the start of the next are two steps
// although they may look like one place. The callers repeat the step while Duplicate holds.
bool BasicRight(TZVCaretPos& p, TItemTexts& t) {
  TCustomZVFormattedData& d = *p.Doc;
  if (p.Offs < After(d, p.Item)) {
    p.Offs = NextCharIn(d, p.Item, p.Offs, t);
    return true;
  }
  if (p.Item + 1 >= d.ItemCount()) return false;
  ++p.Item;
  p.Offs = Before(d, p.Item);
  return true;
}

bool BasicLeft(TZVCaretPos& p, TItemTexts& t) {
  TCustomZVFormattedData& d = *p.Doc;
  if (p.Offs > Before(d, p.Item)) {
    p.Offs = PrevCharIn(d, p.Item, p.Offs, t);
    return true;
  }
  if (p.Item <= 0) return false;
  --p.Item;
  p.Offs = After(d, p.Item);
  return true;
}

// What follows (precedes) a position for word moves: 0 a line boundary, 1 a delimiter, 2 a word
// character, 3 a non-text item.
int ClassOfChar(TCustomZVData& d, int item, int index, TItemTexts& t) {
  if (index < 0 || index >= t.Length(d, item)) return 0;
  return d.IsDelimiterWide(t.Unit(d, item, index)) ? 1 : 2;
}

// At the end of an item the answer comes from the start of the next one when both share a line, so
// a word may run on over items of different style. Empty items are passed the same way; the
// recursion ends because the item number grows each time.
int ClassAfter(const TZVCaretPos& p, TItemTexts& t) {
  TCustomZVFormattedData& d = *p.Doc;
  if (d.ItemCount() == 0) return 0;
  if (p.Offs < After(d, p.Item)) {
    if (!d.ItemObjectAt(p.Item)->IsTextItem()) return 3;
    return ClassOfChar(d, p.Item, TextIndexIn(d, p.Item, p.Offs, t), t);
  }
  if (p.Item + 1 >= d.ItemCount() || d.StartsNewLine(p.Item + 1)) return 0;
  return ClassAfter({p.Doc, p.Item + 1, Before(d, p.Item + 1)}, t);
}

int ClassBefore(const TZVCaretPos& p, TItemTexts& t) {
  TCustomZVFormattedData& d = *p.Doc;
  if (d.ItemCount() == 0) return 0;
  if (p.Offs > Before(d, p.Item)) {
    if (!d.ItemObjectAt(p.Item)->IsTextItem()) return 3;
    // The class is read at the first unit of the cluster before the position, so a letter with
    // combining marks counts as its letter and not as its last mark.
    return ClassOfChar(d, p.Item, TextIndexIn(d, p.Item, PrevCharIn(d, p.Item, p.Offs, t), t), t);
  }
  if (p.Item <= 0 || d.StartsNewLine(p.Item)) return 0;
  return ClassBefore({p.Doc, p.Item - 1, After(d, p.Item - 1)}, t);
}

int LineOfPiece(const TCustomZVFormattedData& doc, int piece) {
  auto it = std::upper_bound(doc.Lines.begin(), doc.Lines.end(), piece,
                             [](int v, const TZVLineInfo& l) { return v < l.FirstPiece; });
  if (it == doc.Lines.begin()) return -1;
  return static_cast<int>(it - doc.Lines.begin()) - 1;
}

// The piece of the last layout that shows the position, and its line; -1 when none.
int PieceOf(const TZVCaretPos& pos, int* lineOut) {
  if (lineOut) *lineOut = -1;
  if (!pos.Doc || !ValidItem(*pos.Doc, pos.Item)) return -1;
  TCustomZVFormattedData& d = *pos.Doc;
  const int pieces = static_cast<int>(d.Pieces.size());
  TCustomZVItemInfo* item = d.ItemObjectAt(pos.Item);
  const int first = item->FirstDrawItem;
  if (first < 0 || first >= pieces) return -1;
  if (!item->IsTextItem()) {
    if (lineOut) *lineOut = LineOfPiece(d, first);
    return first;
  }
  const int index = TextIndexOfOffset(d, pos.Item, pos.Offs);
  // Pieces of left-to-right text stand in document order: the last one starting at or before the index
  // is found by halving (a long item has many); where that piece does not hold the index, the pieces are
  // walked.
  {
    // With pieces of 10 and 5 units at 0 and 10, index 10 finds the second piece as inside, and
    // index 15 finds it as its end. In mixed-direction text the pieces may not be ordered by
    // offset; the result is therefore checked before use, and a miss falls through to the walk.
    const auto begin = d.Pieces.begin() + first;
    const auto it = std::partition_point(begin, d.Pieces.end(), [&](const TZVLinePiece& piece) {
      return piece.ItemNo < pos.Item || (piece.ItemNo == pos.Item && piece.Offs <= index);
    });
    if (it != begin) {
      const TZVLinePiece& piece = *(it - 1);
      const bool inside = piece.ItemNo == pos.Item && piece.Offs <= index && index < piece.Offs + piece.Length;
      const bool atItsEnd = piece.ItemNo == pos.Item && index == piece.Offs + piece.Length &&
                            (it == d.Pieces.end() || it->ItemNo != pos.Item);
      if (inside || atItsEnd) {
        const int p = static_cast<int>(it - 1 - d.Pieces.begin());
        if (lineOut) *lineOut = LineOfPiece(d, p);
        return p;
      }
    }
  }
  // The walk cannot stop at the first foreign piece, because pieces of other items may stand
  // between those of this one on the same line. It stops at a foreign piece on a line later than
  // the last one that showed the item.
  int atEnd = -1, lastLine = -1;
  for (int p = first; p < pieces; ++p) {
    const int line = LineOfPiece(d, p);
    const TZVLinePiece& piece = d.Pieces[static_cast<size_t>(p)];
    if (piece.ItemNo == pos.Item) {
      if (piece.Offs <= index && index < piece.Offs + piece.Length) {
        if (lineOut) *lineOut = line;
        return p;
      }
      if (index == piece.Offs + piece.Length) atEnd = p;
      lastLine = line;
    } else if (lastLine >= 0 && line > lastLine) {
      break;
    }
  }
  if (atEnd >= 0 && lineOut) *lineOut = LineOfPiece(d, atEnd);
  return atEnd;
}

// The logical first and last positions shown on a line.
void LineEnds(TCustomZVFormattedData& d, int line, TZVCaretPos& first, TZVCaretPos& last) {
  const TZVLineInfo& l = d.Lines[static_cast<size_t>(line)];
  bool any = false;
  for (int p = l.FirstPiece; p < l.FirstPiece + l.PieceCount; ++p) {
    const TZVLinePiece& piece = d.Pieces[static_cast<size_t>(p)];
    if (!ValidItem(d, piece.ItemNo)) continue;
    const bool text = d.ItemObjectAt(piece.ItemNo)->IsTextItem();
    const TZVCaretPos a{&d, piece.ItemNo, text ? OffsetOfTextIndex(d, piece.ItemNo, piece.Offs) : 0};
    const TZVCaretPos b{&d, piece.ItemNo, text ? OffsetOfTextIndex(d, piece.ItemNo, piece.Offs + piece.Length) : 1};
    if (!any || PosBefore(a, first)) first = a;
    if (!any || PosBefore(last, b)) last = b;
    any = true;
  }
  if (!any) first = last = ClampPos({&d, 0, 0});
}

} // namespace

// --- characters ---------------------------------------------------------------------------------------------

int TextIndexOfOffset(TCustomZVData& doc, int item, int offs) {
  // The public forms make a fresh TItemTexts for each call, so nothing cached outlives an edit.
  // Loops over characters should use the forms that take a TItemTexts, or a double-byte item is
  // scanned anew at each step.
  TItemTexts t;
  return TextIndexIn(doc, item, offs, t);
}

int OffsetOfTextIndex(TCustomZVData& doc, int item, int index) {
  TItemTexts t;
  return OffsetOfIndexIn(doc, item, index, t);
}

int NextCharPos(TCustomZVData& doc, int item, int offs) {
  TItemTexts t;
  return NextCharIn(doc, item, offs, t);
}

int PrevCharPos(TCustomZVData& doc, int item, int offs) {
  TItemTexts t;
  return PrevCharIn(doc, item, offs, t);
}

// --- positions ----------------------------------------------------------------------------------------------

namespace {

// Brings the item and offset into range, then the offset onto a character boundary. A position
// without a document comes back as it is, and in an empty document the result is item 0, offset 0,
// which names no real item.
TZVCaretPos ClampIn(TZVCaretPos pos, TItemTexts& t) {
  if (!pos.Doc) return pos;
  TCustomZVFormattedData& d = *pos.Doc;
  if (d.ItemCount() == 0) return {pos.Doc, 0, 0};
  pos.Item = std::clamp(pos.Item, 0, d.ItemCount() - 1);
  pos.Offs = std::clamp(pos.Offs, Before(d, pos.Item), After(d, pos.Item));
  // Onto a character boundary.
  if (d.ItemObjectAt(pos.Item)->IsTextItem() && pos.Offs > Before(d, pos.Item) && pos.Offs < After(d, pos.Item)) {
    // Going one character back and forward again must return to the same offset; otherwise it lies
    // inside a character and the start of that character is taken. Offset 2 in a two-byte
    // character: back gives 1, forward gives 3, so the result is 1.
    const int prev = PrevCharIn(d, pos.Item, pos.Offs, t);
    if (NextCharIn(d, pos.Item, prev, t) != pos.Offs) pos.Offs = prev;
  }
  return pos;
}

// Among the positions that look alike on one line, chooses the one at the end of the earliest
// item. Equality tests on positions depend on this form. The loop may pass several items when the
// ones between are empty.
TZVCaretPos CanonicalIn(TZVCaretPos pos, TItemTexts& t) {
  pos = ClampIn(pos, t);
  if (!pos.Doc || pos.Doc->ItemCount() == 0) return pos;
  while (Duplicate(pos)) {
    --pos.Item;
    pos.Offs = After(*pos.Doc, pos.Item);
  }
  return pos;
}

// Moves by one visible place. From the end of an item the plain step reaches the start of the
// next, which looks the same on one line, so the loop steps again past its first character.
bool StepRightIn(TZVCaretPos& pos, TItemTexts& t) {
  if (!pos.Doc || pos.Doc->ItemCount() == 0) return false;
  TZVCaretPos p = ClampIn(pos, t);
  const TZVCaretPos start = p;
  do {
    if (!BasicRight(p, t)) break;
  } while (Duplicate(p));
  p = CanonicalIn(p, t);
  // At the end of the document the steps may cross nothing but look-alike positions, and the
  // canonical form then falls back to the start or before it. That counts as no move, and pos
  // stays unchanged, which keeps the word loops from running forever.
  if (p == start || !PosBefore(start, p)) return false;
  pos = p;
  return true;
}

bool StepLeftIn(TZVCaretPos& pos, TItemTexts& t) {
  if (!pos.Doc || pos.Doc->ItemCount() == 0) return false;
  // Starts from the canonical form, so a caret given as the start of an item first becomes the end
  // of the one before, and the step then moves over a visible character.
  TZVCaretPos p = CanonicalIn(pos, t);
  const TZVCaretPos start = p;
  do {
    if (!BasicLeft(p, t)) break;
  } while (Duplicate(p));
  p = CanonicalIn(p, t);
  if (!PosBefore(p, start)) return false;
  pos = p;
  return true;
}

} // namespace

TZVCaretPos ClampPos(TZVCaretPos pos) {
  TItemTexts t;
  return ClampIn(pos, t);
}

TZVCaretPos Canonical(TZVCaretPos pos) {
  TItemTexts t;
  return CanonicalIn(pos, t);
}

// Compares item and offset without looking at Doc, so both positions must belong to the same
// document.
bool PosBefore(const TZVCaretPos& a, const TZVCaretPos& b) {
  return a.Item != b.Item ? a.Item < b.Item : a.Offs < b.Offs;
}

TZVCaretPos DocStart(TCustomZVFormattedData& doc) { return ClampPos({&doc, 0, 0}); }

TZVCaretPos DocEnd(TCustomZVFormattedData& doc) {
  if (doc.ItemCount() == 0) return {&doc, 0, 0};
  return {&doc, doc.ItemCount() - 1, After(doc, doc.ItemCount() - 1)};
}

bool StepRight(TZVCaretPos& pos) {
  TItemTexts t;
  return StepRightIn(pos, t);
}

bool StepLeft(TZVCaretPos& pos) {
  TItemTexts t;
  return StepLeftIn(pos, t);
}

// Word moves step character by character through one item's text decoded once.
bool WordRight(TZVCaretPos& pos) {
  // Goes to the start of the next word: over the rest of the word, then over the delimiters after
  // it. In "ab  cd" from offset 2 the word ends at 3 and the blanks at 5. At a line boundary or a
  // non-text item one plain step replaces the word part. Delimiters stop at the line's end, where
  // the class becomes 0.
  TItemTexts t;
  TZVCaretPos p = CanonicalIn(pos, t);
  const int c0 = ClassAfter(p, t);
  bool moved = false;
  if (c0 == 0 || c0 == 3) {
    moved = StepRightIn(p, t);
  } else if (c0 == 2) {
    while (ClassAfter(p, t) == 2 && StepRightIn(p, t)) moved = true;
  }
  while (ClassAfter(p, t) == 1 && StepRightIn(p, t)) moved = true;
  if (moved) pos = p;
  return moved;
}

bool WordLeft(TZVCaretPos& pos) {
  // Skips the delimiters first and then the word before them, so it lands on a word's start: in
  // "ab  cd" from offset 5 it goes to 3 and then to 1.
  TItemTexts t;
  TZVCaretPos p = CanonicalIn(pos, t);
  bool moved = false;
  while (ClassBefore(p, t) == 1 && StepLeftIn(p, t)) moved = true;
  // Read again after the delimiters are skipped: if they reached back to the start of the line the
  // class is now 0, and the move goes on over the boundary.
  const int c = ClassBefore(p, t);
  if (c == 0 || c == 3) {
    if (StepLeftIn(p, t)) moved = true;
    // A line boundary crossed lands at the start of the word that ends the line before.
    if (c == 0)
      while (ClassBefore(p, t) == 2 && StepLeftIn(p, t)) {}
  } else {
    while (ClassBefore(p, t) == 2 && StepLeftIn(p, t)) moved = true;
  }
  if (moved) pos = p;
  return moved;
}

void WordAt(const TZVCaretPos& pos, TZVCaretPos& first, TZVCaretPos& last) {
  TItemTexts t;
  first = last = CanonicalIn(pos, t);
  if (!pos.Doc || pos.Doc->ItemCount() == 0) return;
  // The character after the position decides, so between a word and a blank the run of blanks is
  // taken. At the end of a line, where nothing follows, the character before decides. If both
  // sides are line boundaries, the two ends stay equal.
  int c = ClassAfter(first, t);
  if (c == 0) c = ClassBefore(first, t);
  if (c == 0) return;
  if (c == 3) {
    // A non-text item is a word of its own.
    if (ClassAfter(first, t) == 3) StepRightIn(last, t);
    else StepLeftIn(first, t);
    return;
  }
  // The two ends walk apart: each keeps its own item's text.
  TItemTexts u;
  while (ClassBefore(first, t) == c && StepLeftIn(first, t)) {}
  while (ClassAfter(last, u) == c && StepRightIn(last, u)) {}
}

void ParagraphAt(const TZVCaretPos& pos, TZVCaretPos& first, TZVCaretPos& last) {
  first = last = ClampPos(pos);
  if (!pos.Doc || pos.Doc->ItemCount() == 0) return;
  TCustomZVFormattedData& d = *pos.Doc;
  // Items are scanned both ways for paragraph starts, so the range covers whole items and needs no
  // layout.
  int a = first.Item, b = first.Item;
  while (a > 0 && !d.StartsParagraph(a)) --a;
  while (b + 1 < d.ItemCount() && !d.StartsParagraph(b + 1)) ++b;
  first = {&d, a, Before(d, a)};
  last = {&d, b, After(d, b)};
}

// Uses the laid-out line when the item has one, so lines made by wrapping count. Without a layout
// it goes back to the item that starts a new line, which knows the fixed breaks alone. An empty
// document gives 0.
int FirstItemOfLine(TCustomZVFormattedData& doc, int item) {
  if (doc.ItemCount() == 0) return 0;
  item = std::clamp(item, 0, doc.ItemCount() - 1);
  int line = -1;
  if (PieceOf({&doc, item, Before(doc, item)}, &line) >= 0 && line >= 0) {
    TZVCaretPos a, b;
    LineEnds(doc, line, a, b);
    return a.Item;
  }
  while (item > 0 && !doc.StartsNewLine(item)) --item;
  return item;
}

int LastItemOfLine(TCustomZVFormattedData& doc, int item) {
  if (doc.ItemCount() == 0) return 0;
  item = std::clamp(item, 0, doc.ItemCount() - 1);
  int line = -1;
  // Asks for the line that shows the item's end, not its start: an item wrapped over several lines
  // is judged by its last one.
  if (PieceOf({&doc, item, After(doc, item)}, &line) >= 0 && line >= 0) {
    TZVCaretPos a, b;
    LineEnds(doc, line, a, b);
    return b.Item;
  }
  while (item + 1 < doc.ItemCount() && !doc.StartsNewLine(item + 1)) ++item;
  return item;
}

// Widens the range in place and puts its ends in order first. Both must lie in the same document,
// otherwise nothing changes. Each end is handled alone, so one may use the layout while the other
// falls back to item flags.
void ExpandToLines(TZVCaretPos& first, TZVCaretPos& last) {
  if (!first.Doc || first.Doc != last.Doc || first.Doc->ItemCount() == 0) return;
  TCustomZVFormattedData& d = *first.Doc;
  if (PosBefore(last, first)) std::swap(first, last);
  int l1 = -1, l2 = -1;
  PieceOf(ClampPos(first), &l1);
  PieceOf(ClampPos(last), &l2);
  TZVCaretPos a, b;
  if (l1 >= 0) {
    LineEnds(d, l1, a, b);
    first = a;
  } else {
    first = {&d, FirstItemOfLine(d, first.Item), Before(d, FirstItemOfLine(d, first.Item))};
  }
  if (l2 >= 0) {
    LineEnds(d, l2, a, b);
    last = b;
  } else {
    last = {&d, LastItemOfLine(d, last.Item), After(d, LastItemOfLine(d, last.Item))};
  }
}

// --- the document tree --------------------------------------------------------------------------------------

bool CellOwner(TCustomZVFormattedData& doc, TZVTableItemInfo*& table, int& row, int& col,
               TCustomZVFormattedData*& container, int& tableItem) {
  // The results are to be used only when this returns true, as some may be set before a later test
  // fails. The document must be a cell found in its table, and the table must really stand at its
  // recorded index in the container, so a stale index is refused.
  auto* cell = dynamic_cast<TZVTableCellData*>(&doc);
  if (!cell) return false;
  table = cell->GetTable();
  if (!table || !table->FindCellPosition(cell, row, col)) return false;
  container = dynamic_cast<TCustomZVFormattedData*>(table->Rows().MainZVData);
  if (!container) return false;
  tableItem = table->GetOwnItemIndex();
  return ValidItem(*container, tableItem) && container->ItemObjectAt(tableItem) == table;
}

// A place covered by a merged cell gives the covering cell's document. Rows and columns outside
// the table give null, so callers can pass the size minus one even for an empty table.
TCustomZVFormattedData* CellDoc(TZVTableItemInfo& table, int row, int col) {
  if (row < 0 || col < 0 || row >= table.GetRowCount() || col >= table.GetColumnCount()) return nullptr;
  int r, c;
  TZVTableCellData* cell = table.Rows().GetCoveringCell(row, col, r, c);
  return cell ? dynamic_cast<TCustomZVFormattedData*>(cell->GetWorkingData()) : nullptr;
}

// --- geometry -----------------------------------------------------------------------------------------------

TZVCaretGeometry::TZVCaretGeometry(TZVDocumentLayout& layout, TCustomZevoVeve& host, TZVCanvas& measuring)
    : FLayout(layout), FHost(host), FCanvas(measuring) {}

// Must follow a change of the layout or the text: BuildLineBands does nothing while FBuilt is set,
// and the caches hold line numbers, document addresses and measured text that would no longer fit.
// FHintPage is kept.
void TZVCaretGeometry::Reset() {
  FBuilt = false;
  FLineBand.clear();
  FNoteBands.clear();
  FCachedDoc = nullptr;
  FCachedItem = -1;
  FWidths.reset();
  FCachedText.clear();
}

int TZVCaretGeometry::PageHeight() const { return std::max(1, FLayout.PageSetup().PageHeight); }

void TZVCaretGeometry::BuildLineBands() {
  if (FBuilt) return;
  FBuilt = true;
  TZevoVeveZVData& root = FHost.Data();
  FLineBand.assign(root.Lines.size(), {});
  const auto& pages = FLayout.Pages();
  for (size_t p = 0; p < pages.size(); ++p)
    for (size_t b = 0; b < pages[p].Bands.size(); ++b) {
      const TZVPageBand& band = pages[p].Bands[b];
      // EndLine is exclusive. A line cut over pages occurs in several bands, and the first one is
      // kept because a filled entry is not overwritten; PlaceOf starts its search for the other
      // bands at that page.
      for (int l = std::max(band.FirstLine, 0); l < std::min<int>(band.EndLine, static_cast<int>(FLineBand.size())); ++l)
        if (FLineBand[static_cast<size_t>(l)].Page < 0) FLineBand[static_cast<size_t>(l)] = {static_cast<int>(p), static_cast<int>(b)};
    }
  // Filled in page order, so the first entry for a note is where its text begins. An entry exists
  // only once a band was pushed, so its list is never empty.
  FNoteBands.clear();
  for (int p = 0; p < static_cast<int>(pages.size()); ++p)
    for (const TZVNoteBand& band : FLayout.NoteBands(p))
      if (band.Text) FNoteBands[band.Text].push_back({p, band});
}

bool TZVCaretGeometry::NoteAt(int y, TZVNoteBand& band, int& pageOut, int& inBand) {
  const int count = FLayout.PageCount();
  if (count <= 0) return false;
  // Points above the first page count as on it, and points below the last page as on the last.
  const int page = static_cast<int>(std::clamp<int64_t>(y < 0 ? 0 : int64_t(y) / PageHeight(), 0, count - 1));
  const std::vector<TZVNoteBand> bands = FLayout.NoteBands(page);
  if (bands.empty()) return false;
  const TZVPageSetup& s = FLayout.PageSetup();
  // Band tops are measured from the top margin. With a page height of 1000 and a margin of 50, y =
  // 2300 lies on page 2 at 2300 - 2000 - 50 = 250.
  const int64_t py = int64_t(y) - int64_t(page) * PageHeight() - s.MarginTop;
  int64_t bodyBottom = INT64_MIN;
  for (const TZVPageBand& b : FLayout.Pages()[static_cast<size_t>(page)].Bands)
    bodyBottom = std::max(bodyBottom, int64_t(b.PageTop) + b.Height);
  // On a band, else below the page's body text the nearest band.
  const TZVNoteBand* best = nullptr;
  int64_t bestDistance = INT64_MAX;
  for (const TZVNoteBand& b : bands) {
    const int64_t top = b.PageTop, bottom = int64_t(b.PageTop) + std::max(b.Height, 1);
    // The bottom is exclusive. For a band from 800 to 850, a point at 790 is 10 away, one at 849
    // is on it, and one at 850 is 1 away.
    const int64_t distance = py < top ? top - py : py >= bottom ? py - bottom + 1 : 0;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = &b;
    }
  }
  // Off the bands, a point is taken as a note hit only below the lowest body band; higher up it
  // belongs to the body. On a page without body bands bodyBottom stays at its minimum, so the
  // nearest note takes the point wherever it is.
  if (!best || (bestDistance > 0 && py < bodyBottom)) return false;
  band = *best;
  pageOut = page;
  inBand = static_cast<int>(std::clamp<int64_t>(py - best->PageTop, 0, std::max(0, best->Height - 1)));
  return true;
}

bool TZVCaretGeometry::HitNote(int x, int y, TZVCaretPos& pos) {
  TZVNoteBand band;
  int page, inBand;
  if (!NoteAt(y, band, page, inBand)) return false;
  FHintPage = page;
  // The limits are the lines this band shows, so a note continued on another page is hit only in
  // the part under the point. Starting at the greatest depth keeps the hit out of tables inside
  // the note.
  pos = HitDoc(*band.Text, SatCoord(int64_t(x) - FLayout.PageSetup().MarginLeft), SatCoord(int64_t(band.DocTop) + inBand),
               band.FirstLine, band.EndLine, kMaxDepth, -1);
  return true;
}

// Keeps the widths of a single stretch of one item. They are reused while the wanted range lies
// inside that stretch, and replaced otherwise, so the returned reference, FCachedText and
// FCachedBase hold only until the next request for other text.
TZVTextWidths& TZVCaretGeometry::WidthsOf(TCustomZVFormattedData& doc, int item, size_t from, size_t to) {
  if (!(FCachedDoc == &doc && FCachedItem == item && FWidths && from >= FWidths->Base() && to <= FWidths->End())) {
    FCachedDoc = &doc;
    FCachedItem = item;
    FCachedText = ItemTextWindows(doc, item, from, to, FCachedBase);
    TCustomZVItemInfo* it = doc.ItemObjectAt(item);
    FCachedStyle = doc.EffectiveTextStyle(it->StyleNo, it->ParaNo);
    FWidths = std::make_unique<TZVTextWidths>(FCanvas);
    FWidths->SetText(FCachedText, item, FCachedBase);
  }
  // Windows are measured as they are first asked for, in the item's font.
  if (IZVStyleSheet* sheet = doc.GetStyleSheet()) sheet->ApplyTextStyle(FCanvas, FCachedStyle);
  return *FWidths;
}

namespace {

// Maps two opposite corners and sorts them again, since in a turned place the upper left corner
// may become another one.
TZVRect MappedRect(const TZVPlace& place, int64_t l, int64_t t, int64_t r, int64_t b) {
  int64_t x1, y1, x2, y2;
  place.Map(l, t, x1, y1);
  place.Map(r, b, x2, y2);
  return {SatCoord(std::min(x1, x2)), SatCoord(std::min(y1, y2)), SatCoord(std::max(x1, x2)), SatCoord(std::max(y1, y2))};
}

} // namespace

// Finds how coordinates of doc map to the pages, which are stacked at a fixed page height. The
// line selects the band for the root and for notes; for a cell it plays no part, because the row
// decides. False means that the last layout does not show the content. With shown given, the table
// part used for a cell is reported too.
bool TZVCaretGeometry::PlaceOf(TCustomZVFormattedData& doc, int line, TZVPlace& place, TShown* shown) {
  TZevoVeveZVData& root = FHost.Data();
  const TZVPageSetup& s = FLayout.PageSetup();
  BuildLineBands();
  if (&doc == &root) {
    if (line < 0 || line >= static_cast<int>(FLineBand.size()) || FLineBand[static_cast<size_t>(line)].Page < 0) return false;
    const TBandRef ref = FLineBand[static_cast<size_t>(line)];
    const TZVPageBand& band = FLayout.Pages()[static_cast<size_t>(ref.Page)].Bands[static_cast<size_t>(ref.Band)];
    // Moves the band's DocTop onto its place on the page. For page 2 of height 1000, margin 50,
    // PageTop 0 and DocTop 1800 the shift is 250, so document y 1850 lands at 2100.
    place = {s.MarginLeft, int64_t(ref.Page) * PageHeight() + s.MarginTop + band.PageTop - band.DocTop, 1, 0, 0, 1};
    return true;
  }
  if (auto it = FNoteBands.find(&doc); it != FNoteBands.end()) {
    // The band holding the line is used; when none does, the note's first band serves, so a known
    // note gets a place for any line.
    const TNoteRef* ref = &it->second.front();
    for (const TNoteRef& r : it->second)
      if (r.Band.FirstLine <= line && line < r.Band.EndLine) {
        ref = &r;
        break;
      }
    place = {s.MarginLeft, int64_t(ref->Page) * PageHeight() + s.MarginTop + ref->Band.PageTop - ref->Band.DocTop, 1, 0, 0, 1};
    return true;
  }
  // The content in the root document's coordinates first, through each cell's place in its table.
  TZVPlace inner;
  TCustomZVFormattedData* d = &doc;
  int rootLine = -1, outerRow = -1;
  TZVTableItemInfo* outer = nullptr;
  const TZVLinePiece* outerPiece = nullptr;
  // Climbs from the cell to the root and puts each table's placement outside what was gathered so
  // far, so inner maps the innermost content straight to root coordinates. A chain that ends in
  // another document, such as a note, or nests too deeply gives no place.
  for (int depth = 0; depth < kMaxDepth && d != &root; ++depth) {
    TZVTableItemInfo* table;
    int row, col, tableItem;
    TCustomZVFormattedData* container;
    if (!CellOwner(*d, table, row, col, container, tableItem)) return false;
    const int p = table->FirstDrawItem;
    if (p < 0 || p >= static_cast<int>(container->Pieces.size())) return false;
    const TZVLinePiece& piece = container->Pieces[static_cast<size_t>(p)];
    auto* cell = static_cast<TZVTableCellData*>(table->GetCells(row, col));
    TZVPlace cellPlace = CellContentPlace(*table, *cell, container->GetStyleSheet());
    cellPlace.X += piece.Left;
    cellPlace.Y += piece.Top;
    inner = cellPlace.After(inner);
    // The table that stands in the root itself decides the page: its line, row and piece are kept
    // for the search of the bands below.
    if (container == &root) {
      rootLine = LineOfPiece(root, p);
      outer = table;
      outerRow = row;
      outerPiece = &piece;
    }
    d = container;
  }
  if (d != &root || !outer || rootLine < 0 || rootLine >= static_cast<int>(FLineBand.size()) ||
      FLineBand[static_cast<size_t>(rootLine)].Page < 0)
    return false;
  // The band that shows the row: on the page the caret was put on when that page shows it, else the
  // first that shows it among its own rows.
  int64_t originX, originY;
  inner.Map(0, 0, originX, originY);
  const auto& pages = FLayout.Pages();
  const TZVPageBand* chosen = nullptr;
  int chosenPage = -1, chosenHow = 0;
  bool onHint = false;
  // Starts at the page where the table's line first appears and ends at the first page without a
  // band for it, so the line's bands must lie on consecutive pages.
  for (size_t p = static_cast<size_t>(FLineBand[static_cast<size_t>(rootLine)].Page); p < pages.size(); ++p) {
    bool any = false;
    for (const TZVPageBand& band : pages[p].Bands) {
      if (band.FirstLine > rootLine || rootLine >= band.EndLine) continue;
      any = true;
      int how = band.Part >= 0 ? PartShowsRow(*outer, outerPiece->Record.get(), band.Part, outerRow) : 1;
      // A line cut over pages without parts: the band that holds the content's top.
      if (band.Part < 0 && (originY < band.DocTop || originY >= int64_t(band.DocTop) + band.Height)) how = chosen ? 0 : 3;
      if (how == 0 || onHint) continue;
      const bool hint = static_cast<int>(p) == FHintPage && how != 3;
      // Of the candidates, the first stands until a better one comes. One that shows the row among
      // its own rows (how 1) replaces a repeated heading (2) or a stopgap (3), and one on the
      // hinted page replaces whatever was chosen and ends the choice. A stopgap is accepted only
      // while nothing else is chosen.
      if (!chosen || hint || (how == 1 && chosenHow != 1)) {
        chosen = &band;
        chosenPage = static_cast<int>(p);
        chosenHow = how;
        onHint = hint;
      }
    }
    if (!any) break;
  }
  if (!chosen) return false;
  // Asks where table y 0 falls when the part draws this row, and uses that as one shift for all
  // the content of the row. Without it a row on a later part would be placed as if the table were
  // uncut.
  const int shift = TableToPartY(*outer, outerPiece->Record.get(), chosen->Part, outerRow, 0);
  const TZVPlace rootPlace{s.MarginLeft,
                           int64_t(chosenPage) * PageHeight() + s.MarginTop + chosen->PageTop - chosen->DocTop + shift,
                           1, 0, 0, 1};
  place = rootPlace.After(inner);
  if (shown) {
    *shown = {outer, outerRow, chosen->Part, chosenHow == 2 ? 2 : 1, 0, 0};
    const auto* record = dynamic_cast<const TZVTableDrawItem*>(outerPiece->Record.get());
    if (const TZVTablePrintPart* part = record && chosen->Part >= 0 ? record->Part(chosen->Part) : nullptr)
      if (part->RowIndices.Count() >= 2) {
        // Heads can never exceed FirstRow. A part that starts at row 7 with 2 heading rows reports
        // 7 and 2, while the first part starts at row 0 and reports no repeated headings, which
        // Move tests for.
        shown->FirstRow = std::clamp(part->RowIndices[0], 0, std::max(0, outer->GetRowCount() - 1));
        shown->Heads = std::clamp(part->HeadingRows, 0, shown->FirstRow);
      }
  }
  return true;
}

bool TZVCaretGeometry::DocOrigin(TCustomZVFormattedData& doc, int& x, int& y) {
  if (&doc == &FHost.Data()) {
    // The root's lines stand on different pages: only x is one for all of them.
    x = FLayout.PageSetup().MarginLeft;
    y = 0;
    return true;
  }
  TZVPlace place;
  if (!PlaceOf(doc, 0, place)) return false;
  x = SatCoord(place.X);
  y = SatCoord(place.Y);
  return true;
}

bool TZVCaretGeometry::DocRect(TCustomZVFormattedData& doc, int line, const TZVRect& r, TZVRect& rect) {
  TZVPlace place;
  if (!PlaceOf(doc, line, place)) return false;
  rect = MappedRect(place, r.Left, r.Top, r.Right, r.Bottom);
  return true;
}

bool TZVCaretGeometry::CellRect(TZVTableCellData& cell, TZVRect& rect) {
  auto* content = dynamic_cast<TCustomZVFormattedData*>(&cell);
  TZVTableItemInfo* table = cell.GetTable();
  if (!content || !table) return false;
  TZVPlace place;
  if (!PlaceOf(*content, 0, place)) return false;
  // Back from the content to the table, then the cell's box.
  TCustomZVData* container = table->Rows().MainZVData;
  // PlaceOf works from the content's coordinates, but the cell's box is known in the table's, so
  // its corners are first taken back into the content's. They may be negative there: content set 5
  // units inside the box puts the box's left edge at -5.
  const TZVPlace inTable = CellContentPlace(*table, cell, container ? container->GetStyleSheet() : nullptr);
  int64_t u1, v1, u2, v2;
  inTable.Unmap(cell.Left, cell.Top, u1, v1);
  inTable.Unmap(int64_t(cell.Left) + cell.Width, int64_t(cell.Top) + cell.Height, u2, v2);
  rect = MappedRect(place, u1, v1, u2, v2);
  return true;
}

bool TZVCaretGeometry::Turned(TCustomZVFormattedData& doc) {
  TZVPlace place;
  return &doc != &FHost.Data() && PlaceOf(doc, 0, place) && place.Turned();
}

bool TZVCaretGeometry::LineRect(TCustomZVFormattedData& doc, int line, TZVRect& rect) {
  if (line < 0 || line >= static_cast<int>(doc.Lines.size())) return false;
  const TZVLineInfo& l = doc.Lines[static_cast<size_t>(line)];
  TZVPlace place;
  if (!PlaceOf(doc, line, place)) return false;
  rect = MappedRect(place, l.Left, l.Top, int64_t(l.Left) + l.Width, int64_t(l.Top) + l.Height);
  return true;
}

int TZVCaretGeometry::LineOf(const TZVCaretPos& pos) {
  int line = -1;
  PieceOf(ClampPos(pos), &line);
  return line;
}

int TZVCaretGeometry::PieceOfPos(const TZVCaretPos& pos, int* lineOut) { return PieceOf(pos, lineOut); }

// The x is in the coordinates of the position's own document, not of the page; CaretRect maps it.
// The result is -1 when the layout does not show the position.
int TZVCaretGeometry::XOf(const TZVCaretPos& pos0) {
  const TZVCaretPos pos = ClampPos(pos0);
  const int p = PieceOf(pos, nullptr);
  if (p < 0) return -1;
  TCustomZVFormattedData& d = *pos.Doc;
  const TZVLinePiece& piece = d.Pieces[static_cast<size_t>(p)];
  if (!d.ItemObjectAt(pos.Item)->IsTextItem()) return pos.Offs > 0 ? piece.Left + piece.Width : piece.Left;
  return XInPiece(d, p, TextIndexOfOffset(d, pos.Item, pos.Offs));
}

int TZVCaretGeometry::XInPiece(TCustomZVFormattedData& d, int p, int textIndex) {
  if (p < 0 || p >= static_cast<int>(d.Pieces.size())) return 0;
  const TZVLinePiece& piece = d.Pieces[static_cast<size_t>(p)];
  if (!ValidItem(d, piece.ItemNo) || !d.ItemObjectAt(piece.ItemNo)->IsTextItem()) return piece.Left;
  const size_t from = static_cast<size_t>(std::max(piece.Offs, 0));
  const size_t to = from + static_cast<size_t>(std::max(piece.Length, 0));
  const size_t index = std::clamp<size_t>(static_cast<size_t>(std::max(textIndex, 0)), from, to);
  // The measured width is held within the piece, so the caret never leaves it, even where the
  // piece's laid-out width differs from the measured one.
  const int64_t w = std::clamp<int64_t>(WidthsOf(d, piece.ItemNo, from, to).Span(from, index), 0, piece.Width);
  // An odd level is right-to-left, where the text starts at the right edge. In a piece at 100 with
  // width 60, a span of 20 gives x 120 from left to right and 140 from right to left.
  return SatCoord((piece.Level & 1) ? int64_t(piece.Left) + piece.Width - w : int64_t(piece.Left) + w);
}

// The rectangle is one unit wide and as high as the line, in page coordinates, before any turning
// is applied. False means the position has no piece or no place on a page.
bool TZVCaretGeometry::CaretRect(const TZVCaretPos& pos0, TZVRect& rect) {
  const TZVCaretPos pos = ClampPos(pos0);
  int line = -1;
  if (PieceOf(pos, &line) < 0 || line < 0) return false;
  TZVPlace place;
  if (!PlaceOf(*pos.Doc, line, place)) return false;
  const TZVLineInfo& l = pos.Doc->Lines[static_cast<size_t>(line)];
  const int64_t x = XOf(pos);
  rect = MappedRect(place, x, l.Top, x + 1, int64_t(l.Top) + l.Height);
  // Beside a table the caret is as tall as the line it stands by, as beside text: before the table the
  // first line of its first cell, after it the last line of its last cell. The table's own line is the
  // whole table, and a caret that tall would run over every row, and over pages when the table is cut.
  if (auto* table = dynamic_cast<TZVTableItemInfo*>(pos.Doc->ItemObjectAt(pos.Item)); table && !place.Turned()) {
    const bool after = pos.Offs > 0;
    TCustomZVFormattedData* cell =
        after ? CellDoc(*table, table->GetRowCount() - 1, table->GetColumnCount() - 1) : CellDoc(*table, 0, 0);
    TZVRect beside;
    // A cell without lines, or with turned text, gives no usable line height, and the caret then
    // keeps the height of the table's line.
    if (cell && !cell->Lines.empty() && !Turned(*cell) &&
        LineRect(*cell, after ? static_cast<int>(cell->Lines.size()) - 1 : 0, beside)) {
      rect.Top = beside.Top;
      rect.Bottom = beside.Bottom;
    }
  }
  return true;
}

bool TZVCaretGeometry::RootPoint(int x, int y, int& docX, int& docY, int& firstLine, int& endLine, int& pageOut,
                                 int& part) {
  const auto& pages = FLayout.Pages();
  const int ph = PageHeight();
  const int count = static_cast<int>(pages.size());
  if (count == 0) return false;
  const TZVPageSetup& s = FLayout.PageSetup();
  int page = static_cast<int>(std::clamp<int64_t>(y < 0 ? 0 : int64_t(y) / ph, 0, count - 1));
  int64_t py = int64_t(y) - int64_t(page) * ph - s.MarginTop;
  // A page without bands (a break's blank page, the foot of an endnote page) sends the point to the
  // nearest band before it, else after it.
  int p = page;
  while (p >= 0 && pages[static_cast<size_t>(p)].Bands.empty()) --p;
  if (p < 0) {
    p = page;
    while (p < count && pages[static_cast<size_t>(p)].Bands.empty()) ++p;
    if (p >= count) return false;
    // These extremes make the choice below come out right without a special case: the lowest y
    // leaves the first band chosen and clamps to its top, the highest goes to the last band and
    // clamps to its last row.
    py = INT32_MIN;
  } else if (p != page) {
    py = INT32_MAX;
  }
  const std::vector<TZVPageBand>& bands = pages[static_cast<size_t>(p)].Bands;
  const TZVPageBand* best = &bands.front();
  for (const TZVPageBand& b : bands) {
    if (py >= b.PageTop) best = &b;
  }
  // A point in the gap between two bands belongs to the upper one and is held at its last row, so
  // docY stays among the lines that firstLine and endLine name.
  const int64_t inBand = std::clamp<int64_t>(py - best->PageTop, 0, std::max(0, best->Height - 1));
  docY = SatCoord(best->DocTop + inBand);
  docX = SatCoord(int64_t(x) - s.MarginLeft);
  firstLine = best->FirstLine;
  endLine = best->EndLine;
  pageOut = p;
  part = best->Part;
  return true;
}

TZVCaretPos TZVCaretGeometry::OnLine(TCustomZVFormattedData& d, int line, int x) {
  if (line < 0 || line >= static_cast<int>(d.Lines.size())) return DocStart(d);
  const TZVLineInfo& l = d.Lines[static_cast<size_t>(line)];
  // The piece under x, else the nearest.
  int best = -1;
  int64_t bestDistance = INT64_MAX;
  for (int p = l.FirstPiece; p < l.FirstPiece + l.PieceCount; ++p) {
    const TZVLinePiece& piece = d.Pieces[static_cast<size_t>(p)];
    if (!ValidItem(d, piece.ItemNo)) continue;
    const int64_t left = piece.Left, right = int64_t(piece.Left) + piece.Width;
    // The right edge is exclusive, so of two pieces that touch, the one starting at x wins: with
    // 10 to 30 and 30 to 50, x = 30 is 1 away from the first and 0 from the second. A piece
    // without width can still be at distance 0.
    const int64_t distance = x < left ? left - x : x >= right ? x - right + (right > left ? 1 : 0) : 0;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = p;
    }
  }
  if (best < 0) return ClampPos({&d, 0, 0});
  const TZVLinePiece& piece = d.Pieces[static_cast<size_t>(best)];
  TCustomZVItemInfo* item = d.ItemObjectAt(piece.ItemNo);
  if (!item->IsTextItem()) {
    // Both sides are doubled to compare with the middle without rounding. For an object at 10 with
    // width 5, x = 12 gives 24 against 25 and lands before it, x = 13 gives 26 and lands after it.
    const bool after = int64_t(x) * 2 >= int64_t(piece.Left) * 2 + piece.Width;
    return Canonical({&d, piece.ItemNo, after ? 1 : 0});
  }
  const int length = d.ItemTextLengthAt(piece.ItemNo);
  const int from = std::clamp(piece.Offs, 0, std::max(length, 0));
  TZVTextWidths& widths = WidthsOf(d, piece.ItemNo, static_cast<size_t>(from),
                                   static_cast<size_t>(std::max(from, piece.Offs + piece.Length)));
  // Read after the call to WidthsOf, which may have replaced the cached window; indexes into
  // FCachedText are the item's indexes less this base.
  const int base = static_cast<int>(FCachedBase);
  const int to = std::clamp(piece.Offs + piece.Length, from, base + static_cast<int>(FCachedText.size()));
  // Distance from the edge where reading starts, so the same search serves both directions.
  const int64_t rel = (piece.Level & 1) ? int64_t(piece.Left) + piece.Width - x : int64_t(x) - piece.Left;
  const std::u16string_view s(FCachedText); // the windows round the piece, from base on
  const bool clusters = item->IsUnicodeText();
  int bestIndex = from;
  int64_t bestGap = INT64_MAX;
  // Tries each place in the piece where the caret can stand and keeps the nearest; on a tie the
  // earlier one stays. The step is cut to the piece's end, so the end is tried even if a cluster
  // reaches past it.
  for (int i = from; i <= to;) {
    const int64_t gap = std::llabs(widths.Span(static_cast<size_t>(from), static_cast<size_t>(i)) - rel);
    if (gap < bestGap) {
      bestGap = gap;
      bestIndex = i;
    }
    if (i == to) break;
    i = std::min(to, clusters ? base + NextCluster(s, i - base) : i + 1);
  }
  return Canonical({&d, piece.ItemNo, OffsetOfTextIndex(d, piece.ItemNo, bestIndex)});
}

// Finds the line for y among those from firstLine up to endLine, goes on into a table's cell while
// depth allows, and otherwise lets OnLine find the place along the line. x and y are in d's
// coordinates. An empty range gives the document's start.
TZVCaretPos TZVCaretGeometry::HitDoc(TCustomZVFormattedData& d, int x, int y, int firstLine, int endLine, int depth,
                                     int part) {
  firstLine = std::clamp(firstLine, 0, static_cast<int>(d.Lines.size()));
  endLine = std::clamp(endLine, firstLine, static_cast<int>(d.Lines.size()));
  if (firstLine == endLine) return DocStart(d);
  auto begin = d.Lines.begin() + firstLine, end = d.Lines.begin() + endLine;
  auto it = std::upper_bound(begin, end, y, [](int v, const TZVLineInfo& l) { return v < l.Top; });
  int line = static_cast<int>((it == begin ? begin : it - 1) - d.Lines.begin());
  const TZVLineInfo& l = d.Lines[static_cast<size_t>(line)];
  // Between two lines the nearer one is taken, and the upper one on a tie. With a line ending at
  // 40 and the next starting at 50, y = 46 is 4 from the next and 6 from this one and goes down; y
  // = 45 stays.
  if (int64_t(y) >= int64_t(l.Top) + l.Height && line + 1 < endLine &&
      int64_t(d.Lines[static_cast<size_t>(line + 1)].Top) - y < int64_t(y) - (int64_t(l.Top) + l.Height))
    ++line;
  const TZVLineInfo& hit = d.Lines[static_cast<size_t>(line)];
  // A table: into the cell under the point.
  if (depth < kMaxDepth && hit.PieceCount == 1) {
    const TZVLinePiece& piece = d.Pieces[static_cast<size_t>(hit.FirstPiece)];
    if (ValidItem(d, piece.ItemNo))
      if (auto* table = dynamic_cast<TZVTableItemInfo*>(d.ItemObjectAt(piece.ItemNo))) {
        const int tx = SatCoord(int64_t(x) - piece.Left);
        // On a part of a table cut over pages, a repeated heading row stands for the heading's own cells.
        const int ty = PartToTableY(*table, piece.Record.get(), part, SatCoord(int64_t(y) - piece.Top));
        auto* cell = dynamic_cast<TZVTableCellData*>(table->GetSubDocumentAt(tx, ty, &d));
        if (!cell) {
          // Between cells (spacing, borders): the nearest cell.
          int64_t best = INT64_MAX;
          table->ForEachCell([&](TZVTableCellData& c, int, int) {
            // The distance is 0 inside the cell's width and counts up from 1 at its exclusive
            // right edge. The sum of both directions is compared, and the first of equally near
            // cells is kept.
            const int64_t dx = tx < c.Left ? int64_t(c.Left) - tx : std::max<int64_t>(0, int64_t(tx) - c.Left - c.Width + 1);
            const int64_t dy = ty < c.Top ? int64_t(c.Top) - ty : std::max<int64_t>(0, int64_t(ty) - c.Top - c.Height + 1);
            if (dx + dy < best) {
              best = dx + dy;
              cell = &c;
            }
          });
        }
        if (cell) {
          int64_t u, v;
          // The point is taken back through the cell's placement, so turned content is hit along
          // its own lines. The nested call gets part -1, as the part belongs to the table just
          // left.
          CellContentPlace(*table, *cell, d.GetStyleSheet()).Unmap(tx, ty, u, v);
          return HitDoc(*cell, SatCoord(u), SatCoord(v), 0, static_cast<int>(cell->Lines.size()), depth + 1, -1);
        }
      }
  }
  return OnLine(d, line, x);
}

// With inDoc null the hit may end in a note, a cell or the body. With inDoc given it stays in that
// document: notes are not tried, tables inside it are not entered, and a point outside lands on
// its nearest text.
TZVCaretPos TZVCaretGeometry::HitTest(int x, int y, TCustomZVFormattedData* inDoc) {
  TZevoVeveZVData& root = FHost.Data();
  if (inDoc && inDoc != &root) {
    TZVPlace place;
    if (PlaceOf(*inDoc, 0, place)) {
      int64_t u, v;
      place.Unmap(x, y, u, v);
      return HitDoc(*inDoc, SatCoord(u), SatCoord(v), 0, static_cast<int>(inDoc->Lines.size()), kMaxDepth, -1);
    }
    return DocStart(*inDoc);
  }
  TZVCaretPos note;
  if (!inDoc && HitNote(x, y, note)) return note;
  int dx, dy, first, end, page, part;
  if (!RootPoint(x, y, dx, dy, first, end, page, part)) return DocStart(root);
  // Remembered so that a later PlaceOf for a row repeated on several pages answers with the page
  // that was hit.
  FHintPage = page;
  return HitDoc(root, dx, dy, first, end, inDoc ? kMaxDepth : 0, part);
}

bool TZVCaretGeometry::TableAt(int x, int y, TZVTableItemInfo*& table, int& tableX, int& tableY) {
  TZevoVeveZVData& root = FHost.Data();
  TZVNoteBand note;
  int dx, dy, first, end, page, part;
  // NoteAt uses page and part merely as places for its results; RootPoint sets both again before
  // they are read. A point that counts as a note finds no table.
  if (NoteAt(y, note, page, part) || !RootPoint(x, y, dx, dy, first, end, page, part)) return false;
  // Searches the tables that stand directly in the root, on lines of their own. The point must lie
  // inside the table's piece; unlike HitTest, nothing near it is accepted.
  for (int l = first; l < end && l < static_cast<int>(root.Lines.size()); ++l) {
    const TZVLineInfo& line = root.Lines[static_cast<size_t>(l)];
    if (line.PieceCount != 1) continue;
    const TZVLinePiece& piece = root.Pieces[static_cast<size_t>(line.FirstPiece)];
    if (!ValidItem(root, piece.ItemNo)) continue;
    auto* t = dynamic_cast<TZVTableItemInfo*>(root.ItemObjectAt(piece.ItemNo));
    if (!t || dx < piece.Left || int64_t(dx) >= int64_t(piece.Left) + piece.Width || dy < piece.Top ||
        int64_t(dy) >= int64_t(piece.Top) + piece.Height)
      continue;
    table = t;
    tableX = dx - piece.Left;
    // Rows of a later part are drawn elsewhere than in the whole table, so y is converted back;
    // the results are in the uncut table's coordinates.
    tableY = PartToTableY(*t, piece.Record.get(), part, dy - piece.Top);
    return true;
  }
  return false;
}

// Returns the new position, or the canonical form of the old one when there is nowhere to go.
// desiredX belongs to the caller and must be passed on between moves: it holds the page x that a
// run of vertical moves aims at, and a negative value means none is set.
TZVCaretPos TZVCaretGeometry::Move(const TZVCaretPos& pos0, TZVCaretMove move, int& desiredX, int pageStep) {
  TZVCaretPos pos = Canonical(pos0);
  if (!pos.Doc) return pos;
  TCustomZVFormattedData& d = *pos.Doc;
  TZVRect caret;
  const bool placed = CaretRect(pos, caret);
  // The caret's page becomes the preferred one, so the places asked for below are on the page
  // where the caret is shown now.
  if (placed) FHintPage = static_cast<int>(std::max<int64_t>(0, caret.Top) / PageHeight());
  const bool vertical = move == zvcmUp || move == zvcmDown || move == zvcmPageUp || move == zvcmPageDown;
  // A horizontal move forgets the column. A run of vertical moves keeps the one it started with,
  // so passing a short line does not pull the caret to the left for good.
  if (!vertical) desiredX = -1;
  else if (desiredX < 0 && placed) desiredX = caret.Left;
  TZVTableItemInfo* table = nullptr;
  int row = -1, col = -1, tableItem = -1;
  TCustomZVFormattedData* container = nullptr;
  const bool inCell = CellOwner(d, table, row, col, container, tableItem);
  // The column under the caret in a document's coordinates: across a line turned sideways, the caret's
  // place along it.
  auto columnIn = [&](TCustomZVFormattedData& doc, int line) {
    TZVPlace place;
    if (!PlaceOf(doc, line, place)) return desiredX;
    int64_t u, v;
    place.Unmap(desiredX, place.Turned() && placed ? (int64_t(caret.Top) + caret.Bottom) / 2 : place.Y, u, v);
    return SatCoord(u);
  };
  // Finds the place under the column on a line, going down through nested tables until a line is
  // no enterable table. If no cell with lines is found, the result is beside the table: before it
  // when coming from above, after it from below.
  auto lineStartOf = [&](TCustomZVFormattedData& doc, int line, bool fromBelow, int depth) -> TZVCaretPos {
    // A line that is a table leads into its first (last) row's cell under the column.
    TCustomZVFormattedData* cur = &doc;
    int l = line;
    for (int k = 0; k < depth; ++k) {
      const TZVLineInfo& li = cur->Lines[static_cast<size_t>(l)];
      if (li.PieceCount != 1) break;
      const TZVLinePiece& piece = cur->Pieces[static_cast<size_t>(li.FirstPiece)];
      TZVTableItemInfo* t = EnterableTable(*cur, piece.ItemNo);
      if (!t) break;
      // From above into the first row, from below into the last, at the column under the caret.
      const int tx = SatCoord(int64_t(columnIn(*cur, l)) - piece.Left);
      TCustomZVFormattedData* cell =
          t->MoveCaretInto(cur, fromBelow ? 3 : 2, tx) ? CellDoc(*t, t->ChosenRow, t->ChosenCol) : nullptr;
      if (!cell || cell->Lines.empty()) return {cur, piece.ItemNo, fromBelow ? 1 : 0};
      cur = cell;
      l = fromBelow ? static_cast<int>(cell->Lines.size()) - 1 : 0;
    }
    return OnLine(*cur, l, columnIn(*cur, l));
  };
  switch (move) {
  case zvcmRight: {
    if (d.ItemCount() == 0) return pos;
    // Tried before the plain step, because from offset 0 the step would jump over the whole table
    // to its far side.
    if (auto* t = EnterableTable(d, pos.Item); t && pos.Offs == 0 && t->MoveCaretInto(&d, 0, 0))
      if (TCustomZVFormattedData* cell = CellDoc(*t, t->ChosenRow, t->ChosenCol)) return DocStart(*cell);
    TZVCaretPos p = pos;
    if (StepRight(p)) return p;
    if (inCell) {
      int r2, c2;
      // MoveToCell takes the column before the row for its results, while CellDoc takes the row
      // first. The last argument 6 asks for the next cell and 7 for the previous one. After the
      // last cell the caret leaves to the place behind the table.
      if (table->MoveToCell(row, col, false, true, c2, r2, 6))
        if (TCustomZVFormattedData* cell = CellDoc(*table, r2, c2)) return DocStart(*cell);
      return Canonical({container, tableItem, 1});
    }
    return pos;
  }
  case zvcmLeft: {
    if (d.ItemCount() == 0) return pos;
    if (auto* t = EnterableTable(d, pos.Item); t && pos.Offs == 1 && t->MoveCaretInto(&d, 1, 0))
      if (TCustomZVFormattedData* cell = CellDoc(*t, t->ChosenRow, t->ChosenCol)) return DocEnd(*cell);
    TZVCaretPos p = pos;
    if (StepLeft(p)) return p;
    if (inCell) {
      int r2, c2;
      if (table->MoveToCell(row, col, false, true, c2, r2, 7))
        if (TCustomZVFormattedData* cell = CellDoc(*table, r2, c2)) return DocEnd(*cell);
      return {container, tableItem, 0};
    }
    return pos;
  }
  case zvcmWordRight: {
    TZVCaretPos p = pos;
    // A word move stays within one document. Where it cannot move, at the end of a cell for
    // instance, the plain character move takes over and crosses into the next cell or out of the
    // table.
    return WordRight(p) ? p : Move(pos, zvcmRight, desiredX, pageStep);
  }
  case zvcmWordLeft: {
    TZVCaretPos p = pos;
    return WordLeft(p) ? p : Move(pos, zvcmLeft, desiredX, pageStep);
  }
  case zvcmLineStart:
  case zvcmLineEnd: {
    int line = -1;
    if (PieceOf(pos, &line) < 0 || line < 0) return pos;
    TZVCaretPos a, b;
    LineEnds(d, line, a, b);
    if (move == zvcmLineStart) return a;
    // The end of a line cut inside an item is also the next line's start: stop before its last blank.
    int other = -1;
    // PieceOf shows the end of a wrapped line on the next line, so finding another line here is
    // the sign that the position is shared and a step back is needed to stay on this one.
    if (PieceOf(b, &other) >= 0 && other != line) {
      TZVCaretPos p = b;
      if (StepLeft(p)) return p;
    }
    return Canonical(b);
  }
  case zvcmDocStart: return DocStart(FHost.Data());
  case zvcmDocEnd: return DocEnd(FHost.Data());
  case zvcmUp:
  case zvcmDown: {
    const bool down = move == zvcmDown;
    int line = -1;
    if (PieceOf(pos, &line) < 0 || line < 0) return pos;
    TCustomZVFormattedData* cur = &d;
    // Each round tries the neighbouring line in the current document, then the cell above or
    // below, and then leaves the table and goes on from the table's line in the document around
    // it. When there is nothing around it, the caret goes to the document's start or end.
    for (int depth = 0; depth < kMaxDepth; ++depth) {
      const int target = line + (down ? 1 : -1);
      if (target >= 0 && target < static_cast<int>(cur->Lines.size())) return lineStartOf(*cur, target, !down, kMaxDepth);
      TZVTableItemInfo* t;
      int r, c, ti;
      TCustomZVFormattedData* outer;
      if (!CellOwner(*cur, t, r, c, outer, ti)) return down ? DocEnd(*cur) : DocStart(*cur);
      int r2, c2;
      bool moved = t->MoveToCell(r, c, false, true, c2, r2, down ? 3 : 1);
      // On a later part of a table cut over pages the rows go as the page shows them: from a repeated
      // heading row down into the part's own first row, or up into the rows before the part; from the
      // part's first row up into the heading repeated above it.
      TZVPlace unused;
      TShown shown;
      if (PlaceOf(*cur, 0, unused, &shown) && shown.Table == t && shown.Part >= 0 && shown.Heads > 0) {
        int to = -1;
        // For a part starting at row 7 with 2 repeated heading rows: down from heading row 1 would
        // reach row 2, which this part does not show, so it goes to row 7. Up from heading row 0
        // goes to row 6 before the part, and up from row 7 goes to heading row 1.
        if (shown.How == 2 && down && (!moved || r2 >= shown.Heads)) to = shown.FirstRow;
        else if (shown.How == 2 && !down && !moved) to = shown.FirstRow - 1;
        else if (shown.How == 1 && !down && r == shown.FirstRow) to = shown.Heads - 1;
        if (to >= 0 && to < t->GetRowCount()) {
          moved = true;
          r2 = to;
          c2 = c;
        }
      }
      if (moved)
        if (TCustomZVFormattedData* cell = CellDoc(*t, r2, c2); cell && !cell->Lines.empty())
          return lineStartOf(*cell, down ? 0 : static_cast<int>(cell->Lines.size()) - 1, !down, kMaxDepth);
      // Out of the table, to the line beyond it.
      const int p = t->FirstDrawItem;
      if (p < 0 || p >= static_cast<int>(outer->Pieces.size())) return pos;
      // Sets the table's own line as the starting point in the outer document, so the next round
      // looks at the line beyond the table.
      line = LineOfPiece(*outer, p);
      cur = outer;
    }
    return pos;
  }
  case zvcmPageUp:
  case zvcmPageDown: {
    if (!placed) return pos;
    // The step is measured from the caret's top in page coordinates and the result is found by a
    // hit, so the caret may arrive in another cell, a note or the body. It cannot go above the
    // first page.
    const int64_t y = move == zvcmPageDown ? int64_t(caret.Top) + pageStep : int64_t(caret.Top) - pageStep;
    return HitTest(desiredX, SatCoord(std::max<int64_t>(y, 0)));
  }
  case zvcmNextCell:
  case zvcmPrevCell: {
    if (!inCell) return pos;
    int r2, c2;
    // Both directions put the caret at the start of the new cell, unlike a move to the left, which
    // enters a cell at its end. With no further cell the caret stays.
    if (table->MoveToCell(row, col, false, true, c2, r2, move == zvcmNextCell ? 6 : 7))
      if (TCustomZVFormattedData* cell = CellDoc(*table, r2, c2)) return DocStart(*cell);
    return pos;
  }
  }
  return pos;
}

} // namespace qzr
