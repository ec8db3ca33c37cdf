// The viewer's command line: the program's parameters, kept as UTF-16 before the GUI toolkit takes its
// own options out of argv, and their reading into what to open at start.
//
// Switches are "-file" path, "-id" node to select, "-first" node shown as the top of the tree and "-name"
// caption of that top node. They are recognised only with "-" and in exactly that case; the parameter
// after the first occurrence of a switch is its value, and a switch given as the last parameter has
// none. Without a usable "-file" value the first parameter, whatever it is, is the path.
#pragma once

#include "platform/Strings.h"

#include <optional>
#include <vector>

namespace qzr {

// Parameters as the program received them; element 0 is the program's own path.
using TParamList = std::vector<UnicodeString>;

// UTF-8 argv to parameters (bytes that are no valid UTF-8 become U+FFFD).
TParamList ParamsFromArgv(int argc, const char* const* argv);

// The process's parameters, set once by the start routine; empty until then.
const TParamList& ParamStrings();
void SetParamStrings(TParamList Params);

// The value of switch Name ("id" for "-id"): the parameter after its first occurrence among parameters
// 1 to count - 1; nothing when the switch is absent or only last.
std::optional<UnicodeString> FindSwitchValue(const TParamList& Params, const UnicodeString& Name);

// What the command line asks the viewer to do at start.
struct TStartRequest {
  UnicodeString Path;        // file to open; empty: open nothing
  UnicodeString RootID;      // node shown as the top of the tree, decimal text ("0" by default)
  UnicodeString RootCaption; // caption of the top node; empty: the file's name without folder and extension
  UnicodeString SelectID;    // node selected after opening ("0" by default)
};

TStartRequest ReadCommandLine(const TParamList& Params);

// Text to a 32-bit integer as the run-time library reads one (leading blanks, a sign, decimal or "$"/"0x"
// hexadecimal digits, nothing after them), or Default when it is none.
int32_t StrToIntDefault(const UnicodeString& Text, int32_t Default) noexcept;

} // namespace qzr
