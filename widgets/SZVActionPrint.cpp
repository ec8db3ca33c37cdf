/*
 * Turns the answer of the print dialog into a flat list of page numbers and has the view print
 * that list as one job. ExecuteTarget passes the same QPrinter to the dialog and then to the view,
 * with PrintedPages working out the list in between. False stands for no pages, a cancel, an empty
 * choice, an abort or a failure, and only the failure brings up a message box.
 */
#include "widgets/SZVActionPrint.h"

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/UIServices.h"
#include "widgets/QtStrings.h"
#include "widgets/SZevoVeveEdit.h"

#include <QPrinter>

#include <algorithm>

namespace qzr {

// A copy count beyond this is no one's intent; it would only keep the printer busy.
constexpr int MaxPrintCopies = 999;

// For 5 pages, a range of 2 to 9, even pages, reversed, in 2 collated copies, last becomes 5,
// order goes from 2, 4 to 4, 2, and the result is 4, 2, 4, 2.
std::vector<int> PrintedPages(const TPrintChoice& choice, int pageCount) {
  int first = 1, last = pageCount;
  if (choice.PageRange) {
    first = std::max(first, choice.FromPage);
    last = std::min(last, choice.ToPage);
  }
  const int copies = std::clamp(choice.Copies, 1, MaxPrintCopies);
  std::vector<int> pages;
  // A range of 4 to 2, or one beyond the last page, gives an empty list, which ExecuteTarget
  // treats like a cancel.
  if (first > last)
    return pages;
  std::vector<int> order;
  for (int p = first; p <= last; ++p)
    if (choice.PageSet == ppsAllPages || (p % 2 == 1) == (choice.PageSet == ppsOddPages))
      order.push_back(p);
  if (choice.Reverse)
    std::reverse(order.begin(), order.end());
  if (choice.Collate) {
    for (int c = 0; c < copies; ++c)
      pages.insert(pages.end(), order.begin(), order.end());
  } else {
    for (int p : order)
      pages.insert(pages.end(), static_cast<size_t>(copies), p);
  }
  return pages;
}

bool TszvActionPrint::ExecuteTarget(TSZevoVeveEdit& view) {
  const int pageCount = view.PageCount();
  if (pageCount <= 0)
    return false;
  QPrinter printer(QPrinter::HighResolution);
  TPrintDialogParams params;
  params.Title = Title;
  params.MinPage = 1;
  params.MaxPage = pageCount;
  params.Choice.FromPage = 1;
  params.Choice.ToPage = pageCount;
  params.Printer = &printer;
  if (!UIServices().PrintDialog(params))
    return false;
  const std::vector<int> pages = PrintedPages(params.Choice, pageCount);
  if (pages.empty())
    return false;
  const TWaitCursor busy;
  printer.setDocName(ToQString(Title));
  const UnicodeString& file = params.Choice.OutputFileName;
  if (!file.empty()) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(ToQString(file));
  }
  printer.setColorMode(params.Choice.GrayScale ? QPrinter::GrayScale : QPrinter::Color);
  printer.setCopyCount(1);
  printer.setCollateCopies(false);
  printer.setPageOrder(QPrinter::FirstPageFirst);
  printer.setPrintRange(QPrinter::AllPages);
  // Cleared so that an error left by an earlier call is not reported as the reason for this
  // failure.
  SetLastError(0);
  if (view.PrintPages(printer, pages))
    return true;
  if (view.PrintAborted())
    return false; // the user's own Abort
  // A file that was not written says why (a full disk, a folder that takes no new file).
  const int error = GetLastError();
  const UnicodeString text =
      file.empty() || error == 0
          ? UnicodeString(u"The pages could not be printed.")
          : u"The pages could not be printed to \"" + file + u"\": " + SysErrorMessage(error) + u".";
  UIServices().MessageDlg(text, Title, mtError, mbOKOnly);
  return false;
}

} // namespace qzr
