/*
 * Raises the one error shared by the checked integer templates.
 */
#include "platform/CheckedInt.h"

namespace qzr {

void RaiseIntOverflow() { throw EIntOverflow(SIntOverflow); }

} // namespace qzr
