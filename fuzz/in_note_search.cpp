// Random documents (text items of a small alphabet with NUL, lines of several items, tables of such cells)
// and search texts through the document's text search, walked down and up, and through the match frames,
// each checked against a brute-force search.
#include "app/RectMarks.h"
#include "document/io/ZVHost.h"
#include "document/table/ZVTable.h"
#include "tests/support/SearchOracle.h"

#include <cstdio>
#include <cstdlib>

using namespace qzr;

namespace {

// One input string drives the whole run: its first byte gives the search options, the next few the
// search text, and the rest the document that Fill builds. The oracle's match list is then
// compared with both search walks, and its frame count with what MarkAll returns. Any difference
// goes through Check, which aborts so that the fuzzer keeps the input.
constexpr char16_t Alphabet[] = {u'a', u'b', u'A', u'B', u'1', u' ', u'.', u'\0'};

// Reads past the end yield 0, so Text stays in bounds on short input: the length becomes 0, or the
// remaining characters become 'a'.
struct TFuzzBytes {
  const uint8_t* Data;
  size_t Size, At = 0;
  bool More() const { return At < Size; }
  uint8_t Byte() { return At < Size ? Data[At++] : 0; }
  std::u16string Text(int most) {
    std::u16string s(Byte() % (most + 1), u' ');
    for (char16_t& c : s) c = Alphabet[Byte() % std::size(Alphabet)];
    return s;
  }
};

// Stops at 24 items or when the bytes run out. A kind divisible by 8 makes a table: 40 gives
// CreateWithSize(2, 3).
void Fill(TCustomZVData& doc, TFuzzBytes& in, int depth) {
  for (int items = 0; in.More() && items < 24; ++items) {
    const uint8_t kind = in.Byte();
    if (kind % 8 == 0 && depth < 2) {
      auto table = TZVTableItemInfo::CreateWithSize(1 + kind / 8 % 2, 1 + kind / 16 % 3, &doc);
      table->ForEachCell([&](TZVTableCellData& cell, int, int) {
        cell.ClearItems();
        cell.AppendUnicodeTextItem(in.Text(6), 0, 0);
        if (in.Byte() % 3 == 0) cell.AppendUnicodeTextItem(in.Text(4), 0, 0);
      });
      doc.AppendItemObject({}, std::move(table));
    } else {
      doc.AppendUnicodeTextItem(in.Text(10), kind % 2, 0);
      // The first item has nothing to continue, so it always starts a paragraph.
      if (doc.ItemCount() > 1 && kind % 3 != 0) doc.ItemObjectAt(doc.ItemCount() - 1)->SetContinuesPara(true);
    }
  }
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "mismatch: %s\n", what);
    std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzBytes in{data, size};
  const int options = in.Byte() & (zvsMatchCase | zvsWholeWord | zvsMultiItem);
  std::u16string text = in.Text(4);
  TCustomZevoVeve host;
  Fill(host.Data(), in, 0);
  TCustomZVFormattedData& root = host.Data();

  std::vector<qzrtest::TOracleMatch> expected;
  qzrtest::OracleMatches(root, text, options & zvsMatchCase, options & zvsWholeWord, options & zvsMultiItem, expected);
  Check(qzrtest::SearchWalk(root, text, options, true, expected.size()) == expected, "walk down");
  Check(qzrtest::SearchWalk(root, text, options, false, expected.size()) == expected, "walk up");

  const long long frames = qzrtest::OracleFrameCount(root, text, options & zvsMatchCase, options & zvsWholeWord);
  // MarkAll takes whole word before match case, the reverse of the oracle's order.
  Check(MarkAll(&root, text, 0x0000FF, options & zvsWholeWord, options & zvsMatchCase) == frames, "frame count");
  // Must precede the walk below, which requires every visited item's WordPainters to be null.
  ClearMarks(&root);
  host.Data().ForEachItemDeep(
      [](void*, TCustomZVData* doc, int itemNo, bool&, const UnicodeString&, int) {
        Check(!doc->ItemObjectAt(itemNo)->WordPainters, "painters left");
      },
      {}, 0, nullptr);
  return 0;
}
