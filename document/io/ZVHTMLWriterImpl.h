// The parts of the HTML writers that their two sources share and nothing else uses.
#pragma once

#include "document/io/ZVHTMLWriter.h"
#include "document/model/ZVFuncs.h"

namespace qzr {

class TZVStyle;

// Counts how deeply HTML writes are nested on this thread; too deep a nesting raises EWriteError.
struct THTMLDepthGuard {
  THTMLDepthGuard();
  ~THTMLDepthGuard();
  THTMLDepthGuard(const THTMLDepthGuard&) = delete;
  THTMLDepthGuard& operator=(const THTMLDepthGuard&) = delete;
};

AnsiString HtmlIntText(int64_t v);
// What the font-tag routines read of a text style.
TZVFontTagInfo FontTagInfoOf(IZVStyleSheet* sheet, int styleNo);

// The arguments both writers take.
struct THTMLWriteArgs {
  UnicodeString Path;
  UnicodeString Title;
  UnicodeString ImagesPrefix;
  TZVSaveOptions Options = 0;
  TColor Color = clNone;
  int* ImageCounter = nullptr;
  int LeftMargin = 0, TopMargin = 0, RightMargin = 0, BottomMargin = 0;
  const TZVBackground* Background = nullptr;
  TZVHTMLImagesList* Images = nullptr;
  // CSS writer only:
  UnicodeString ExtraStyles;
  UnicodeString ExternalCSS;
  UnicodeString CheckpointPrefix;
  TColor* CurrentColor = nullptr;
  TZVHTMLListCSSList* ListCSS = nullptr;
};

// The background picture's file name (HTMLWriteImage), encoded; empty without one.
AnsiString HTMLWriteBackgroundImage(TCustomZVData& doc, const THTMLWriteArgs& a);
// The host's extra code for an area, encoded; empty when it has none.
AnsiString HTMLExtraCode(TCustomZVData& doc, TZVHTMLSaveArea area, bool css, TZVSaveOptions options);
// The notes section of a main document: a silver rule, then every note of the class with its anchor.
void HTMLWriteEndnotes(TCustomZVData& doc, TStream& stream, bool footnotes, bool css, const THTMLWriteArgs& a);

} // namespace qzr
