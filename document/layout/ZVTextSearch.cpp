// The document's text search; its rules are in ZVTextSearch.h.
#include "document/layout/ZVTextSearch.h"

#include "document/table/ZVTable.h"
#include "platform/BufferSearch.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <unordered_map>

namespace qzr {

namespace {

constexpr int kMaxDepth = 64; // as deep as the caret follows tables in cells

// Every item of the tree in document order; a table's cells follow its own entry.
class TTreeOrder {
public:
  struct TEntry {
    TCustomZVFormattedData* Doc;
    int Item;
    int End; // one past the entries of the item's cells (past the entry itself for other items)
  };
  explicit TTreeOrder(TCustomZVFormattedData& root) { Add(root, 0); }

  std::vector<TEntry> Entries;
  // The entry of each item of each document. Node-based, so that a document's vector stays where it is
  // while cells add their own.
  std::unordered_map<const TCustomZVFormattedData*, std::vector<int>> EntryOf;

  bool IsText(int e) const { return Entries[size_t(e)].Doc->ItemObjectAt(Entries[size_t(e)].Item)->IsTextItem(); }
  // Whether entry e continues the line of text of entry e - 1 (note 3).
  bool ContinuesRun(int e) const {
    if (e <= 0 || !IsText(e) || !IsText(e - 1)) return false;
    const TEntry &a = Entries[size_t(e - 1)], &b = Entries[size_t(e)];
    return a.Doc == b.Doc && a.Item + 1 == b.Item && !b.Doc->StartsNewLine(b.Item);
  }

private:
  void Add(TCustomZVFormattedData& d, int depth) {
    std::vector<int>& index = EntryOf[&d];
    index.resize(size_t(d.ItemCount()));
    for (int i = 0; i < d.ItemCount(); ++i) {
      const int e = static_cast<int>(Entries.size());
      index[size_t(i)] = e;
      Entries.push_back({&d, i, e + 1});
      if (auto* table = dynamic_cast<TZVTableItemInfo*>(d.ItemObjectAt(i)); table && depth < kMaxDepth) {
        table->ForEachCell([&](TZVTableCellData& cell, int, int) { Add(static_cast<TCustomZVFormattedData&>(cell), depth + 1); });
        Entries[size_t(e)].End = static_cast<int>(Entries.size());
      }
    }
  }
};

// The texts of a run of text items of one line, read as one. One run is loaded after the other into the
// same buffers, so that a search over many lines does not allocate a text a line.
struct TRun {
  int FirstEntry = 0, LastEntry = 0;
  UnicodeString Text;        // as compared (cased)
  std::vector<int> Starts;   // where each item's text begins in Text, and Text's length at the end

  void Load(const TTreeOrder& order, int e, bool matchCase) {
    FirstEntry = LastEntry = e;
    while (order.ContinuesRun(FirstEntry)) --FirstEntry;
    while (LastEntry + 1 < static_cast<int>(order.Entries.size()) && order.ContinuesRun(LastEntry + 1)) ++LastEntry;
    Text.clear();
    Starts.clear();
    for (int k = FirstEntry; k <= LastEntry; ++k) {
      Starts.push_back(static_cast<int>(Text.size()));
      const TTreeOrder::TEntry& entry = order.Entries[size_t(k)];
      AppendItemText(*entry.Doc, entry.Item);
    }
    Starts.push_back(static_cast<int>(Text.size()));
    if (!matchCase) CharUpperBuffW(Text.data(), Text.size());
  }
  // UTF-16 text (what notes hold) is its raw bytes; any other goes through the document's decoding.
  void AppendItemText(TCustomZVFormattedData& doc, int item) {
    const TCustomZVItemInfo* info = doc.ItemObjectAt(item);
    const TZVRawByteString& raw = doc.RawItemTextAt(item);
    if (info->StyleNo >= 0 && info->IsUnicodeText() && raw.size() % 2 == 0) {
      const size_t at = Text.size(), units = raw.size() / 2;
      Text.resize(at + units);
      const auto* bytes = reinterpret_cast<const uint8_t*>(raw.data());
      for (size_t i = 0; i < units; ++i) Text[at + i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    } else {
      Text += doc.ItemTextAt(item);
    }
  }
  // The run's item that holds the character at index (the last of the empty items standing there).
  int ItemAt(size_t index) const {
    return static_cast<int>(std::upper_bound(Starts.begin(), Starts.end() - 1, static_cast<int>(index)) - Starts.begin()) - 1;
  }
  bool Fits(size_t pos, size_t length, bool wholeWord, bool multiItem) const {
    if (!IsWholeMatch(Text, pos, length, wholeWord, std::u16string_view::npos)) return false;
    return multiItem || ItemAt(pos) == ItemAt(pos + length - 1);
  }
  // The match [pos, pos + length) as caret positions.
  void Answer(const TTreeOrder& order, size_t pos, size_t length, TZVCaretPos& first, TZVCaretPos& last) const {
    const int a = ItemAt(pos), b = ItemAt(pos + length - 1);
    const TTreeOrder::TEntry &ea = order.Entries[size_t(FirstEntry + a)], &eb = order.Entries[size_t(FirstEntry + b)];
    first = {ea.Doc, ea.Item, OffsetOfTextIndex(*ea.Doc, ea.Item, static_cast<int>(pos) - Starts[size_t(a)])};
    last = {eb.Doc, eb.Item, OffsetOfTextIndex(*eb.Doc, eb.Item, static_cast<int>(pos + length) - Starts[size_t(b)])};
  }
};

} // namespace

bool SearchDocumentText(TCustomZVFormattedData& root, std::u16string_view text, int options, const TZVCaretPos& from,
                        TZVCaretPos& first, TZVCaretPos& last) {
  if (text.empty()) return false;
  const TTreeOrder order(root);
  const int entryCount = static_cast<int>(order.Entries.size());
  if (entryCount == 0) return false;
  const bool down = options & zvsDown, matchCase = options & zvsMatchCase, wholeWord = options & zvsWholeWord,
             multiItem = options & zvsMultiItem;
  const UnicodeString needle = SearchCased(text, matchCase);
  const size_t n = needle.size();

  // Where the search starts: an entry, and an index into its text (-1: the whole text).
  int entry = down ? 0 : entryCount - 1, index = -1;
  const auto known = from.Doc ? order.EntryOf.find(from.Doc) : order.EntryOf.end();
  if (!(options & zvsFromStart) && known != order.EntryOf.end() && !known->second.empty()) {
    const TZVCaretPos pos = ClampPos(from);
    const int e = known->second[size_t(pos.Item)];
    if (pos.Doc->ItemObjectAt(pos.Item)->IsTextItem()) {
      entry = e;
      index = TextIndexOfOffset(*pos.Doc, pos.Item, pos.Offs);
    } else {
      // Before an item its cells are still ahead; after it they are behind.
      const bool before = pos.Offs <= pos.Doc->CaretOffsetBefore(pos.Item);
      if (down) entry = before ? e + 1 : order.Entries[size_t(e)].End;
      else entry = before ? e - 1 : order.Entries[size_t(e)].End - 1;
    }
  }

  TRun run;
  if (down) {
    for (int k = entry; k < entryCount; ++k) {
      if (!order.IsText(k)) continue;
      run.Load(order, k, matchCase);
      const size_t begin = size_t(run.Starts[size_t(k - run.FirstEntry)]) + (k == entry && index > 0 ? size_t(index) : 0);
      for (size_t pos = run.Text.find(needle, begin); pos != UnicodeString::npos; pos = run.Text.find(needle, pos + 1))
        if (run.Fits(pos, n, wholeWord, multiItem)) {
          run.Answer(order, pos, n, first, last);
          return true;
        }
      k = run.LastEntry;
    }
    return false;
  }
  for (int k = entry; k >= 0; --k) {
    if (!order.IsText(k)) continue;
    run.Load(order, k, matchCase);
    const size_t at = size_t(k - run.FirstEntry);
    const size_t limit = k == entry && index >= 0 ? size_t(run.Starts[at]) + size_t(index) : size_t(run.Starts[at + 1]);
    if (limit >= n)
      for (size_t pos = run.Text.rfind(needle, limit - n); pos != UnicodeString::npos;
           pos = pos == 0 ? UnicodeString::npos : run.Text.rfind(needle, pos - 1))
        if (run.Fits(pos, n, wholeWord, multiItem)) {
          run.Answer(order, pos, n, first, last);
          return true;
        }
    k = run.FirstEntry;
  }
  return false;
}

} // namespace qzr
