// The program's start routine, kept out of main() so that the tests run the very path the program runs:
// every unit's initialisation first, in unit order (the SQL layer's expression class for the engine, then
// the access layer's MEMORY and TEMP databases, session list and default session, then the document
// model's registrations: clipboard formats, item classes, picture classes and hooks), then
// the application object, the UI services and the main window, then the message loop; after the loop the
// window goes and the finalisations run in reverse order.
//
// Invariant: no window exists before the units are initialised, and none survives their finalisation.
#pragma once

#include <functional>

namespace qzr {

class TMainForm;

// Runs the initialisation of every unit of the program once, in unit order, when created, and the
// finalisations in reverse order when destroyed.
class TProgramUnits {
public:
  TProgramUnits();
  ~TProgramUnits();
  TProgramUnits(const TProgramUnits&) = delete;
  TProgramUnits& operator=(const TProgramUnits&) = delete;
};

// The message loop given the shown main window; empty runs the application's own loop.
using TMessageLoop = std::function<int(TMainForm& MainForm)>;

// The whole run of the program; answers the process's exit code. An application object that already
// exists (a test's) is used instead of a new one.
int RunViewer(int argc, char** argv, const TMessageLoop& Loop = {});

} // namespace qzr
