// A brute-force text search over a document tree for tests and fuzz targets to check the text search and
// the match frames against: every occurrence at every position of ASCII texts, with ASCII case folding
// and ASCII letters and digits as word characters, written straight from the rules without the search's
// own helpers.
#pragma once

#include "document/layout/ZVTextSearch.h"
#include "document/model/ZVFormattedData.h"
#include "document/table/ZVTable.h"

#include <string>
#include <vector>

namespace qzrtest {

struct TOracleMatch {
  const qzr::TCustomZVData* FirstDoc;
  int FirstItem, FirstIndex; // UTF-16 index in the item's text
  int LastItem, LastIndex;   // the end (exclusive) in the last item
  bool operator==(const TOracleMatch&) const = default;
};

inline char16_t OracleFold(char16_t c, bool matchCase) {
  return !matchCase && c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
}
inline bool OracleWordChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// Every match in document order (a table's cells after its place, row by row). Texts of neighbouring
// text items of one line join; with multiItem a match may cross them.
inline void OracleMatches(qzr::TCustomZVData& doc, const std::u16string& text, bool matchCase, bool wholeWord,
                          bool multiItem, std::vector<TOracleMatch>& out, int depth = 0) {
  if (text.empty()) return;
  const int count = doc.CountItems();
  for (int i = 0; i < count;) {
    qzr::TCustomZVItemInfo* item = doc.ItemObjectAt(i);
    if (!item->IsTextItem()) {
      if (auto* table = dynamic_cast<qzr::TZVTableItemInfo*>(item); table && depth < 64)
        table->ForEachCell([&](qzr::TZVTableCellData& cell, int, int) {
          OracleMatches(cell, text, matchCase, wholeWord, multiItem, out, depth + 1);
        });
      ++i;
      continue;
    }
    int j = i + 1;
    while (j < count && doc.ItemObjectAt(j)->IsTextItem() && doc.ItemObjectAt(j)->GetContinuesPara()) ++j;
    std::u16string run;
    std::vector<int> owner, index; // the item and index of each character of the run
    for (int k = i; k < j; ++k) {
      const std::u16string t = doc.ItemTextAt(k);
      for (size_t c = 0; c < t.size(); ++c) {
        run += t[c];
        owner.push_back(k);
        index.push_back(static_cast<int>(c));
      }
    }
    for (size_t p = 0; p + text.size() <= run.size(); ++p) {
      bool same = true;
      for (size_t c = 0; c < text.size() && same; ++c)
        same = OracleFold(run[p + c], matchCase) == OracleFold(text[c], matchCase);
      if (!same) continue;
      const size_t e = p + text.size();
      if (wholeWord && ((p > 0 && OracleWordChar(run[p - 1])) || (e < run.size() && OracleWordChar(run[e]))))
        continue;
      if (!multiItem && owner[p] != owner[e - 1]) continue;
      out.push_back({&doc, owner[p], index[p], owner[e - 1], index[e - 1] + 1});
    }
    i = j;
  }
}

// What the match frames of a text would count: overlapping occurrences inside each text item's text up to
// its first NUL, cells included.
inline long long OracleFrameCount(qzr::TCustomZVData& doc, const std::u16string& text, bool matchCase, bool wholeWord,
                                  int depth = 0) {
  long long n = 0;
  for (int i = 0; i < doc.CountItems(); ++i) {
    qzr::TCustomZVItemInfo* item = doc.ItemObjectAt(i);
    if (auto* table = dynamic_cast<qzr::TZVTableItemInfo*>(item); table && depth < 64)
      table->ForEachCell([&](qzr::TZVTableCellData& cell, int, int) { n += OracleFrameCount(cell, text, matchCase, wholeWord, depth + 1); });
    if (!item->IsTextItem() || text.empty()) continue;
    std::u16string t = doc.ItemTextAt(i);
    t = t.substr(0, t.find(u'\0'));
    for (size_t p = 0; p + text.size() <= t.size(); ++p) {
      bool same = true;
      for (size_t c = 0; c < text.size() && same; ++c) same = OracleFold(t[p + c], matchCase) == OracleFold(text[c], matchCase);
      const size_t e = p + text.size();
      if (same && !(wholeWord && ((p > 0 && OracleWordChar(t[p - 1])) || (e < t.size() && OracleWordChar(t[e])))))
        ++n;
    }
  }
  return n;
}

// Every match the text search finds walking down from the start (each search from one character after the
// last match's start) or up from the end (each from one before the last match's end), in document order.
inline std::vector<TOracleMatch> SearchWalk(qzr::TCustomZVFormattedData& root, const std::u16string& text, int options,
                                            bool down, size_t most) {
  std::vector<TOracleMatch> out;
  qzr::TZVCaretPos from, first, last;
  int how = down ? qzr::zvsDown | qzr::zvsFromStart : qzr::zvsFromStart;
  while (out.size() <= most && qzr::SearchDocumentText(root, text, options | how, from, first, last)) {
    const TOracleMatch m{first.Doc, first.Item, first.Offs - 1, last.Item, last.Offs - 1};
    if (down) {
      out.push_back(m);
      from = {first.Doc, first.Item, first.Offs + 1};
    } else {
      out.insert(out.begin(), m);
      from = {last.Doc, last.Item, last.Offs - 1};
    }
    how &= qzr::zvsDown;
  }
  return out;
}

} // namespace qzrtest
