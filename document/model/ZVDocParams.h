// The page set-up and summary information of a document: paper size, margins, header and footer
// positions in the parameters' own units, orientation, zoom, three page-layout switches and the author,
// title and comments texts. They travel in ZVF as Key=Value lines that hold only what differs from the
// defaults; the RTF and DocX writers turn them into their own page set-up.
//
// Notes on the design:
//  1. The length defaults are inch values and stay the reference whatever Units holds, so a length counts
//     as stored when it differs from its inch default.
//  2. Lengths are written and read with "." whatever the user's locale: the files are the same everywhere.
//  3. Values from a file are checked: one-byte fields outside their enumeration are ignored, and lengths
//     that are not finite numbers are refused like malformed ones (EConvertError).
#pragma once

#include "document/base/ZVFuncs.h"
#include "platform/Classes.h"
#include "platform/Strings.h"

#include <cstdint>
#include <string_view>

namespace qzr {

// The page the document is laid out on (A4 at 96 dpi with 10 mm margins by default).
struct TZVPageSetup {
  int PageWidth = 794;
  int PageHeight = 1123;
  int MarginLeft = 38;
  int MarginTop = 38;
  int MarginRight = 38;
  int MarginBottom = 38;
};

enum TPrinterOrientation : uint8_t { poPortrait, poLandscape };
enum TZVZoomMode : uint8_t { zvzmFullPage, zvzmPageWidth, zvzmCustom };

class TZVDocParameters {
public:
  TZVDocParameters() { ResetDocParams(); }

  TZVLength PageWidth = 0;
  TZVLength PageHeight = 0;
  TZVLength LeftMargin = 0;
  TZVLength RightMargin = 0;
  TZVLength TopMargin = 0;
  TZVLength BottomMargin = 0;
  TZVLength HeaderY = 0;
  TZVLength FooterY = 0;
  TZVUnits Units = zvuInches;
  TPrinterOrientation Orientation = poPortrait;
  int32_t ZoomPercent = 100;
  TZVZoomMode ZoomMode = zvzmCustom;
  bool MirrorMargins = false;
  bool FacingPages = false;
  bool TitlePage = false;
  UnicodeString Author;
  UnicodeString Title;
  UnicodeString Comments;

  void ResetDocParams();
  void Assign(const TZVDocParameters& source);
  bool DocParamsAreDefault() const;
  bool HasDocProperties() const { return !Author.empty() || !Title.empty() || !Comments.empty(); }
  // Whether the paper is one a printer can take and a reader lay the text out on: at least an inch and at
  // most 22 inches each way (smaller ones are lengths left at one unit's defaults while another unit was
  // meant, larger ones no paper there is), with margins that leave text room both ways.
  bool HasUsablePaper() const;

  int CountDocParamLines() const;
  void SaveDocParamsZVF(TStream& stream) const;
  // Raises EConvertError for a malformed number of a known key; anything else is taken or ignored.
  void ReadDocParamLine(std::string_view line, bool utf8);

  // Twips of a length in Units (half to even, saturating at 32 bits) and back.
  int32_t ToTwips(TZVLength value) const;
  TZVLength FromTwips(int32_t twips) const;

  // The RTF page set-up (paper, margins, header and footer positions, zoom, page switches) and the
  // information group, then CR LF (ZVDocParamsRTF.cpp).
  void SaveRTF(TStream& stream, bool duplicateUnicode) const;
};

// The ZVF keys of the parameters, index 0 unused; the index of a key, 0 when it is unknown.
inline constexpr int DocParamKeyCount = 19;
extern const char* const DocParamKeys[DocParamKeyCount];
int FindDocParamKey(std::string_view key);

// The page the viewer shows a note on, A4 with the view's margins, as document parameters for the writers;
// the rest (zoom, switches, information) comes from keep when given.
TZVDocParameters ViewerPageParameters(const TZVDocParameters* keep = nullptr);
// The page settings the writers put out: the note's own when they are to be saved and make a usable page,
// else the viewer's page (nil when the note has none and the page is not to be saved).
const TZVDocParameters* ExportPageParameters(const TZVDocParameters* params, TZVDocParameters& viewerPage);

} // namespace qzr
