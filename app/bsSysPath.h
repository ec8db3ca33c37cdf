// Path helpers of the viewer. The long form of a path is, on this system, its canonical absolute form:
// symbolic links, "." and ".." resolved, which is what the viewer needs to name the file it opens.
#pragma once

#include "platform/Strings.h"

namespace qzr {

// The canonical absolute form of Path, or an empty string when the system cannot give it (the path does
// not exist, a component is not reachable, or Path is empty or holds a null character). Never raises.
UnicodeString LongPathName(const UnicodeString& Path) noexcept;

} // namespace qzr
