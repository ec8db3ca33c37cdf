// The records of a ZVF stream about the document as a whole: the background (-7) and the document blocks
// (-9: text, paragraph and list styles, layout, document properties, list-numbering state, document
// parameters, named sub-documents, units, style templates), both directions, and TZVLayoutInfo, the
// layout block's object that the view fills and applies.
//
// Notes on the design:
//  1. A block body is checked against the bytes it came in before anything is read from it: a layout body
//     size that is negative or reaches past the block, a collection that does not start with its value
//     code, malformed hexadecimal, all fail the read through the reader.
//  2. A style block read while inserting is merged through a map that later records of the stream are
//     remapped with; the first block of a kind wins, a second one is read and dropped.
#pragma once

#include "document/model/CZVData.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace qzr {

struct TZVFReadContext;
class TZVBackground;

class TZVLayoutInfo {
public:
  bool WasRead = false;
  int32_t LeftMargin = 0;
  int32_t RightMargin = 0;
  int32_t TopMargin = 0;
  int32_t BottomMargin = 0;
  int32_t MinTextWidth = 0;
  int32_t MaxTextWidth = 0;
  uint8_t BiDiMode = 0;
  int32_t EndsInsideParagraph = 0;
  int32_t StartsInsideParagraph = 0;
  int32_t StartListNo = -1;
  int32_t StartListLevel = 0;

  // Raises EZevoVeveError "Invalid ZVF format" for a body that does not fit its block.
  void ReadFromStream(TStream& stream, bool withTotal);
  bool ReadFromHex(std::string_view text); // False for malformed hexadecimal
  void ReadFromBinary(std::span<const uint8_t> bytes);
  void WriteToStream(TStream& stream, bool withTotal, bool subDocument) const;
  void WriteAsHexLine(TStream& stream, bool subDocument) const;
};

// --- reader side: the line handlers of the -9 and -7 records (False fails the read) ---
bool ZVFReadBlockLine(TZVFReadContext& ctx, std::string_view line);
bool ZVFReadBackgroundLine(TZVFReadContext& ctx, std::string_view line);
// Called at a -9 header: a parameter block of a load that takes the properties resets the parameters.
void ZVFBeginBlock(TZVFReadContext& ctx);

// --- writer side ---
void ZVFWriteUnitsBlock(TCustomZVData& doc, TStream& stream);
void ZVFWriteBackground(TCustomZVData& doc, TStream& stream, const TZVBackground* background, TColor color);
void ZVFWriteStylesBlock(TCustomZVData& doc, TStream& stream, int kind);
void ZVFWriteDocPropertiesBlock(TCustomZVData& doc, TStream& stream);
void ZVFWriteDocParamsBlock(TCustomZVData& doc, TStream& stream);
void ZVFWriteMarkerStateBlock(TCustomZVData& doc, TStream& stream, int firstItem);
void ZVFWriteNamedSubDocs(TCustomZVData& doc, TStream& stream);
void ZVFWriteLayoutBlock(TCustomZVData& doc, TStream& stream, const TZVLayoutInfo& layout);
// The header line of a -9 block.
void ZVFWriteBlockHeader(TStream& stream, int lineCount, int saveMode, int kind);

} // namespace qzr
