// The export command of a rich-text view: asks for a file and a format through the UI services (the save
// dialog, and for 8-bit text of a Unicode document the encoding question) and writes the view's document
// with that format's writer, or hands it to an installed text converter. It knows no window: the viewer
// sets its names before each run and gives it the document host to export.
//
// Notes on the design:
//  1. The file is written beside its target under a hidden name of its own (same folder, same extension)
//     and takes the target's name only once the writer reported success, so a failed export leaves a file
//     of that name as it was and no partial file behind.
//  2. The HTML formats put their pictures in the folder the HTML export's picture-folder routine chooses
//     for the target's name; a folder this run made goes again when the export fails or leaves it empty.
//  3. The format chosen last is remembered for the life of the object and preselected in the next run.
//  4. Every failure of a writer ends in one error box; a cancelled question ends the run silently.
#pragma once

#include "document/model/CZVData.h"
#include "platform/Strings.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qzr {

class TCustomZevoVeve;
class TZVOfficeConverter;

enum TzvFileExportFilter : uint8_t {
  ffeZVF,
  ffeRTF,
  ffeTextANSI,
  ffeTextUnicode,
  ffeHTMLCSS,
  ffeHTML,
  ffeDocX,
  ffeOfficeConverters,
  ffeCustom,
};
using TzvFileExportFilters = uint32_t; // bit (1 << TzvFileExportFilter) per format
inline constexpr TzvFileExportFilters FileExportFilterBit(TzvFileExportFilter f) { return 1u << f; }
// Every format but ffeCustom: what the viewer offers.
inline constexpr TzvFileExportFilters ffeAllButCustom = (1u << ffeCustom) - 1;

// The line width of the text exports: the rule before the endnotes, and what items' text forms are given.
inline constexpr int ExportTextLineWidth = 80;

// One entry of the save dialog's format list.
struct TzvExportEntry {
  TzvFileExportFilter Format = ffeZVF;
  int ConverterIndex = -1;   // ffeOfficeConverters: the converter's 0-based index, else -1
  UnicodeString Description; // the list's text
  UnicodeString Patterns;    // "*.ext;*.ext2"
};

class TzvActionExport {
public:
  TzvActionExport();
  ~TzvActionExport();
  TzvActionExport(const TzvActionExport&) = delete;
  TzvActionExport& operator=(const TzvActionExport&) = delete;

  // The file name whose name part, extension removed, the dialog proposes; during an export the writers'
  // link event reads it too.
  UnicodeString FileName;
  UnicodeString FileTitle;   // the HTML page's title
  UnicodeString DialogTitle; // the save dialog's
  TzvFileExportFilters Filter = ffeAllButCustom;
  UnicodeString ImagePrefix = u"img";      // file-name prefix of the HTML pictures, inside their folder
  TZVSaveOptions SaveOptions = zvsoOverrideImages | zvsoNoHypertextImageBorders | zvsoImageSizes |
                               zvsoUseCheckpointsNames | zvsoXHTML | zvsoUTF8;
  bool CreateDirectoryForHTMLImages = true; // the HTML pictures go to a folder of their own

  // The bridge to the installed text converters; replaceable (tests give one with converters of theirs).
  TZVOfficeConverter& OfficeConverter() { return *FOfficeConverter; }
  void SetOfficeConverter(std::unique_ptr<TZVOfficeConverter> converter);

  // The save dialog's entries, in Filter's order, the converters' (HTML and DocX converters left out)
  // in place of ffeOfficeConverters.
  std::vector<TzvExportEntry> Entries();
  // The proposed name: FileName's name part without its extension, "/" and control characters as "_".
  UnicodeString ProposedFileName() const;

  // The run on target's document: dialog, then the chosen format's writer under the wait cursor. True
  // when a file was written; false after a cancel (nothing shown) or a failure (after the error box).
  bool ExecuteTarget(TCustomZevoVeve& target);

  // Writes target's document to fileName in the format of entry (an element of Entries()), beside the
  // file and renamed when complete; no question, no box. codePage for ffeTextANSI: 0 the system's ANSI
  // page, 1200 UTF-16 text, else that page (65001 UTF-8). False when nothing was written.
  bool Export(TCustomZevoVeve& target, const TzvExportEntry& entry, const UnicodeString& fileName, int codePage = 0);

private:
  // The writer of entry's format to writeTo (the name beside the target); imagesPrefix for HTML pictures.
  bool WriteEntry(TCustomZevoVeve& target, const TzvExportEntry& entry, const UnicodeString& writeTo,
                  const UnicodeString& imagesPrefix, int codePage);
  std::unique_ptr<TZVOfficeConverter> FOfficeConverter;
  TzvFileExportFilter FLastFormat = ffeZVF; // this run's last choice, preselected next time
  int FLastConverter = -1;
  bool FHasLast = false;
};

// Whether every text style that the document's items use (cells, notes and markers included) keeps its
// text as UTF-16; false for a document without a style sheet.
bool AllUsedTextStylesUnicode(TCustomZVData& doc);

} // namespace qzr
