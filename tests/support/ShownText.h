// The text a document shows, for tests that compare what a view holds with what a note's description
// says: every text item's text and every label's shown text, a line feed after each paragraph. Unlike
// the text export it gives no list markers, cells or note bodies, and symbol fonts' glyphs stay as stored.
#pragma once

#include "document/model/CZVData.h"
#include "document/model/ZVLabelItem.h"
#include "platform/Strings.h"

#include <string>

namespace qzrtest {

inline std::string ShownText(qzr::TCustomZVData& doc) {
  std::string out;
  for (int i = 0; i < doc.CountItems(); ++i) {
    qzr::TCustomZVItemInfo* item = doc.ItemObjectAt(i);
    if (i > 0 && item->IsParagraphStart()) out += "\n";
    if (item->StyleNo >= 0)
      out += qzr::Utf16ToUtf8(doc.ItemTextAt(i));
    else if (auto* label = dynamic_cast<qzr::TZVLabelItemInfo*>(item))
      out += qzr::Utf16ToUtf8(label->GetDisplayText());
  }
  if (doc.CountItems() > 0) out += "\n";
  return out;
}

} // namespace qzrtest
