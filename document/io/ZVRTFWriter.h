// The RTF writer: a document as RTF text, whole with its header (fonts, colours, style sheet, list
// tables, headers and footers, page set-up), a selection of it, or the bare body of a sub-document (a
// header or footer, a table cell, a note) that an item writes inside its own RTF. The document's entry
// points are TCustomZVData::RTFWriteStream and RTFSaveFile; cells and notes write their documents through
// the same entry point, with the caller's tables.
//
// Notes on the design:
//  1. All output is 7-bit text: characters outside ASCII go out as "\'hh" in the code page or as "\uN".
//  2. Formatting is written only when it changes (paragraph style or list level, text style); the
//     template look-ups are cached for the last template id.
//  3. Every failure (a hook, item or stream that raises) ends the write with False; the tables it made
//     are freed and what was written stays written. Writes nest (tables in cells, notes): one nested
//     deeper than MaxRTFWriteNesting fails.
#pragma once

#include "document/io/ZVRTFReaderProps.h"
#include "document/io/ZVRTFTables.h"
#include "document/model/CZVData.h"

namespace qzr {

class TStream;
class TZVBackground;
class TZVStyle;

inline constexpr int MaxRTFWriteNesting = 100;

// The tables of one RTF write, shared by the nested writes of sub-documents. A top-level complete write
// makes its own; a nested write receives its caller's.
struct TZVRTFWriteTables {
  TCustomZVRTFTables* Tables = nullptr;
  TZVIntegerList* FontMap = nullptr;                  // text style -> font number
  TZVIntegerList* ListOverrideNumbers = nullptr;      // running \ls number per list style
  TZVIntegerList* FirstListOverrideNumbers = nullptr; // first \ls number per list style
};

// The remaining arguments of RTFWriteStream.
struct TZVRTFWriteParams {
  UnicodeString Path;        // the output's folder, handed to items and hooks
  bool SelectionOnly = false;
  int Level = 0;             // 0 outside tables, n inside n nested tables
  TColor Color = clNone;     // background colour: in the colour table unless clWindow
  const TZVBackground* Background = nullptr; // handed on, not written
  TZVRTFWriteTables Tables;  // ignored (made anew) for a complete write at level 0
  bool Complete = true;      // header and closing brace
  bool Hidden = false;       // the content goes out as hidden text
  TZVHeaderFooterDocs HeaderFooters{}; // header, footer, first-page and even-page ones; nil for none
};

bool RTFWriteDocument(TCustomZVData& doc, TStream& stream, const TZVRTFWriteParams& params);
// The document between bounds (as the caret has them); nothing and True for an empty range or one that
// an item holds inside itself.
bool RTFWriteBounds(TCustomZVData& doc, TStream& stream, const TZVSaveBounds& bounds, const TZVRTFWriteParams& params);

// The RTF of a selection as the view's copy gives it as text/rtf: complete, with the document's RTF
// options, links through the write-hyperlink event. Empty when nothing is selected or the write failed.
std::string SelectionAsRTF(TCustomZVData& doc, const TZVSaveBounds& bounds);

// "\f%d" (when the font is listed), the font's bold, italic, underline and strike-out, "\fs%d", "\lang%d"
// and "\cf%d": the font of a list level's marker, in the list table and before a marker's text.
void RtfWriteMarkerFont(TStream& stream, const TZVMarkerFont& font, TCustomZVRTFTables& tables, const TZVStyle* sheet);

// A bookmark name of letters, digits and "_" only ("ZevoVeveCheckpoint" and the counter for an empty
// name); every other character becomes "_".
UnicodeString MakeBookmarkName(const UnicodeString& name, int counter);

// The view's RTF options of its export and copy.
inline constexpr TZVRTFOptions ViewRTFOptions = zvrtfSaveStyleSheet | zvrtfSaveJpegAsJpeg | zvrtfSavePicturesBinary |
                                                zvrtfPNGInsteadOfBitmap | zvrtfSaveDocParameters | zvrtfSaveHeaderFooter;

} // namespace qzr
