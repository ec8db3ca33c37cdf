// The copy of one dataset field's current value into another field of possibly different type: large
// integers, wide memos, BLOB bytes and wide strings each take their own road; every other pair is the
// framework's field assignment.
#pragma once

#include "engine/access/VDBDataSetBase.h"

namespace qzr {

// A graphic field's value that starts with the 8-byte picture header {u16 1, u16 0x0100, u32 n}, n + 8 being
// the size, loses the header when it goes into a field of another type; any other BLOB is copied whole.
void CopyFieldValue(TField& source, TField& dest);

// Whether bytes start with the 8-byte picture header that matches their size.
bool HasGraphicHeader(const std::vector<uint8_t>& bytes);

} // namespace qzr
