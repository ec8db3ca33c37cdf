// A plain listing of a document for tests and the developer tool: one line per item (kind, style,
// paragraph, options, tag, hint, checkpoint, text; a non-text item also shows its own ZVF record) with the
// documents inside items indented under it, then the document's blocks (pending checkpoint, properties,
// parameters, named sub-documents). Two documents that list alike hold the same content.
#pragma once

#include "document/model/CZVData.h"

#include <string>

namespace qzr {

// UTF-8 text, one line per entry, each ended by "\n"; bytes outside printable ASCII as \xHH.
std::string ListZVFDocument(TCustomZVData& doc);

} // namespace qzr
