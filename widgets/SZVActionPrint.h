// The print command of the paged view: asks for the pages, the copies and their order through the UI
// services' print dialog, then prints them in one job titled Title, once per copy.
//
// Notes on the design:
//  1. The view prints itself (TSZevoVeveEdit::PrintPages); this command only decides which pages go in
//     which order, so a range of 2 to 3 in two collated copies is the page list 2, 3, 2, 3 and uncollated
//     2, 2, 3, 3; in reverse 3, 2, 3, 2 and 3, 3, 2, 2.
//  2. The copies and the order are made here, so the printer is told to make one copy of the job in its
//     own order: a system that makes copies or reverses of its own would otherwise do it again.
#pragma once

#include "platform/Strings.h"

#include <vector>

namespace qzr {

class TSZevoVeveEdit;
struct TPrintChoice;

class TszvActionPrint {
public:
  UnicodeString Title; // the print job's

  // Runs on view: nothing without pages or after a cancel (false); else the pages chosen, true when the
  // printer took them, false after an error box when it did not.
  bool ExecuteTarget(TSZevoVeveEdit& view);
};

// The pages a choice prints of a document of pageCount pages, in printing order.
std::vector<int> PrintedPages(const TPrintChoice& choice, int pageCount);

} // namespace qzr
