// The style operations an editor applies to text and paragraphs, to a selection or to every cell of a block
// of cells alike: a text or paragraph style, the editor's text and paragraph style conversions, and a text
// or paragraph style template. Each answers what a style number becomes; applying it to a run of items is
// the caller's (the editor records each change for undo, a table copy changes its cells in place).
#pragma once

#include "document/model/CZVData.h"

namespace qzr {

enum TZVStyleOpKind : int {
  zvsokTextStyle = 0,      // value: the text style
  zvsokParaStyle = 1,      // value: the paragraph style
  zvsokTextConversion = 2, // value: the caller's data for the editor's text-style conversion
  zvsokParaConversion = 3, // value: the caller's data for the editor's paragraph-style conversion
  // value: the template's index in the sheet's style templates, -1 for none. The flag kinds (4, 6) drop
  // the properties set on the style itself, so that the template decides them all; 5 and 7 keep them.
  zvsokTextTemplateReset = 4,
  zvsokTextTemplate = 5,
  zvsokParaTemplateReset = 6,
  zvsokParaTemplate = 7,
};

inline bool ZVStyleOpIsPara(int kind) {
  return kind == zvsokParaStyle || kind == zvsokParaConversion || kind == zvsokParaTemplateReset || kind == zvsokParaTemplate;
}

// Whether kind is an operation at all and value names what it applies (a style or template the sheet
// has); conversions take any value.
bool ZVStyleOpAccepts(TCustomZVData& doc, int kind, int value);

// The text style a text item of styleNo in a paragraph of paraNo gets (styleNo when the operation leaves
// it). Text kinds only; templates may add the style they make to the sheet.
int ZVStyleOpTextStyle(TCustomZVData& doc, int kind, int value, int styleNo, int paraNo);

// The paragraph style a paragraph of paraNo gets (paraNo when the operation leaves it). Paragraph kinds
// only; templates may add the style they make to the sheet.
int ZVStyleOpParaStyle(TCustomZVData& doc, int kind, int value, int paraNo);

// The Unicode twin of text style styleNo (the same style with Unicode set), found in the sheet or added to
// it; -1 without a sheet.
int ZVUnicodeTextStyle(TCustomZVData& doc, int styleNo);

// What text item index of doc becomes when it takes text style styleNo: the style, its options and its raw
// text, the item's characters kept in the style's storage (UTF-16, or 8-bit in the style's code page).
// Characters that the code page of an 8-bit style cannot hold (Cyrillic text given a Western style) are
// not turned into question marks: the text takes the style's Unicode twin instead.
struct TZVRestyledText {
  int StyleNo = 0;
  uint8_t Options = 0;
  TZVRawByteString Raw;
};
TZVRestyledText ZVRestyleText(TCustomZVData& doc, int index, int styleNo);

// Applies kind to every item of doc in place: text items take their new text style (keeping their
// characters in its storage), tabs and labels convert theirs (kind 2), every paragraph its new paragraph
// style. Answers whether an item changed.
bool ZVApplyStyleOpToAll(TCustomZVData& doc, int kind, int value);

} // namespace qzr
