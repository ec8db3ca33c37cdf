// Start-up registrations of the document model: the process-wide state that readers, writers and the
// view rely on, set up once, in the fixed order of the model's units, before the first document exists:
// the clipboard formats, the item-class registry with the classes registered under their style numbers,
// the text item class, the picture classes and hooks, the platform flags and the text-measurement
// settings. FinalizeDocumentModel undoes them in reverse order. A later item class registers itself by
// adding its step to the table in ZVStartup.cpp at its unit's place in the order.
#pragma once

#include "platform/Strings.h"

#include <cstdint>

namespace qzr {

// Runs the start-up steps; a second call does nothing (run counter).
void InitializeDocumentModel();
void FinalizeDocumentModel();
bool DocumentModelInitialized();

// The clipboard formats registered under "ZevoVeve Format", "Rich Text Format", "UniformResourceLocator"
// and "HTML Format"; 0 before start-up.
extern uint32_t ClipboardFormatZVF;
extern uint32_t ClipboardFormatRTF;
extern uint32_t ClipboardFormatURL;
extern uint32_t ClipboardFormatHTML;

// The process's clipboard-format table: a name gets a number of 0xC000 or more, the same number every
// time it is registered; an empty name gets 0. ClipboardFormatName answers the name of a number.
uint32_t RegisterClipboardFormat(const UnicodeString& name);
UnicodeString ClipboardFormatName(uint32_t format);

} // namespace qzr
