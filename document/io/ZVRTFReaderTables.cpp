// The RTF importer's tables.
#include "document/io/ZVRTFReaderImpl.h"

namespace qzr {

struct TTableSubDataInfo : TSubDataInfo {};

TTableSubDataInfo* TZVRTFImporter::TopTable() const { return nullptr; }
void TZVRTFImporter::MarkCellFilled() {}
void TZVRTFImporter::HandleTable(TZVRTFTableEventKind, bool& processed) { processed = false; }
void TZVRTFImporter::FinishTableRow() {}
void TZVRTFImporter::ResetTableCell(TZVTableItemInfo&, int, int) {}

} // namespace qzr
