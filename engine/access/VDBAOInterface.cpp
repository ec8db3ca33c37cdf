// The operator interface's out-of-line destructor; see VDBAOInterface.h.
#include "engine/access/VDBAOInterface.h"

namespace qzr {

TVDBAOInterface::~TVDBAOInterface() = default;

} // namespace qzr
