// What the paged view's tests share: the sample notes of the source tree loaded into a view as the viewer
// loads a note, from a stream of its ZVF bytes.
#pragma once

#include "tests/support/TestSupport.h"
#include "document/table/ZVTable.h"
#include "widgets/SZevoVeveEdit.h"

#include <string>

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

} // namespace qzrtest
