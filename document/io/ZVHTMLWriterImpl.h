// The parts of the HTML writers that their two sources share and nothing else uses.
#pragma once

#include "document/io/ZVHTMLWriter.h"
#include "document/base/ZVFuncs.h"

#include <memory>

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

// What both writers do around a body: the host hears of the save first; a body written without a
// caller's image list (a top-level save, not a cell or note) keeps its own list and reports progress,
// which ends however the body ends.
class THTMLBodyRun {
public:
  THTMLBodyRun(TCustomZVData& doc, TZVHTMLImagesList* given);
  ~THTMLBodyRun();
  THTMLBodyRun(const THTMLBodyRun&) = delete;
  THTMLBodyRun& operator=(const THTMLBodyRun&) = delete;
  TZVHTMLImagesList* Images() const { return FImages; }
  // Reports items done of count while the body runs its own progress.
  void Step(int done, int count) {
    if (FProgress && done < count) FDoc.StepLongOperation(FLastPercent, done, zvloHTMLWrite, count);
  }

private:
  TCustomZVData& FDoc;
  std::unique_ptr<TZVHTMLImagesList> FOwn;
  TZVHTMLImagesList* FImages;
  int FLastPercent = 0;
  bool FProgress = false;
};

// The background picture's file name (HTMLWriteImage), encoded; empty without one.
AnsiString HTMLWriteBackgroundImage(TCustomZVData& doc, const THTMLWriteArgs& a);
// The host's extra code for an area, encoded; empty when it has none.
AnsiString HTMLExtraCode(TCustomZVData& doc, TZVHTMLSaveArea area, bool css, TZVSaveOptions options);
// The notes section of a main document: a silver rule, then every note of the class with its anchor.
void HTMLWriteEndnotes(TCustomZVData& doc, TStream& stream, bool footnotes, bool css, const THTMLWriteArgs& a);

} // namespace qzr
