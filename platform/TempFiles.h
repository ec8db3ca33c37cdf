// Temporary files for the engine's spill storage: made in the system's temporary folder ($TMPDIR, else
// /tmp) with the prefix "VDB", and gone from the folder as soon as they are open, so that nothing is left
// behind however the process ends (the delete-on-close files of the platform the engine was written for).
#pragma once

#include "platform/Files.h"
#include "platform/Strings.h"

namespace qzr {

// The temporary folder with a trailing '/': $TMPDIR when it names a folder, else "/tmp/".
UnicodeString GetTempPath();

// A new, empty, read-write file that no name reaches: created with mkstemp under the prefix and unlinked
// at once. Raises EOSError when it cannot be made. The caller closes it with CloseHandle.
THandle CreateTempFile(const UnicodeString& prefix = u"VDB");

// A new unique name in the temporary folder, "<folder><prefix>XXXXXX.tmp", whose file is created empty
// (as the platform's temporary-name routine does). Raises EOSError when it cannot be made.
UnicodeString MakeTempFileName(const UnicodeString& prefix = u"VDB");

// Opens name read-write, truncated (created when missing), and unlinks it at once: the delete-on-close
// open of a named temporary file. Answers INVALID_HANDLE_VALUE with the last error set on failure.
THandle OpenDeleteOnClose(const UnicodeString& name);

} // namespace qzr
