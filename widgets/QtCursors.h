// The screen's cursor table of the document model as Qt cursors: the viewer shows the cursor a style or an
// item names (JumpCursor, LineSelectCursor, a label's HoverCursor) through this.
#pragma once

#include <QCursor>

#include <cstdint>

namespace qzr {

// The registered cursor of that number: the system's pointing hand for the jump cursor, drawn shapes for
// the flipped arrow (106) and the laying I-beam (107); an unregistered number gives the arrow.
QCursor ZVCursorToQt(int32_t number);

} // namespace qzr
