// The ZVF writer: saves a document, or a part of it, as ZVF: the version line, the document blocks the
// options ask for, then the items, consecutive text items of equal properties grouped under one header
// and every other item written by its own class.
//
// Scopes: 0 a whole document; 1 the selection; 2 a part saved by the paged printing; 4 a sub-document
// saved while the outermost document is in a scope-2 save.
#pragma once

#include "document/model/CZVData.h"

namespace qzr {

class TZVLayoutInfo;
class TZVBackground;

// False when an exception stopped the write (the stream then holds what was written before).
bool ZVFWriteStream(TCustomZVData& doc, TStream& stream, int scope, bool full, TZVLayoutInfo* layoutInfo,
                    const TZVBackground* background, TColor color);
bool ZVFSaveStream(TCustomZVData& doc, TStream& stream, bool selectionOnly, bool full, TZVLayoutInfo* layoutInfo,
                   const TZVBackground* background, TColor color);
bool ZVFSaveFile(TCustomZVData& doc, const UnicodeString& fileName, bool selectionOnly, bool full,
                 TZVLayoutInfo* layoutInfo, const TZVBackground* background, TColor color);
// A 4-byte length and the document's ZVF (whole, no style blocks, no layout, no background): the form of
// a document inside a component stream.
void ZVFWriteEmbedded(TCustomZVData& doc, TStream& stream);
// The same without the length.
void ZVFWriteEmbeddedBody(TCustomZVData& doc, TStream& stream);
// A sub-document saved whole inside a record (notes, named sub-documents): no layout, no background.
bool ZVFWriteSubDocument(TCustomZVData& doc, TStream& stream, bool full);

void ZVFWriteCheckpoint(TStream& stream, const TZVCPInfo& cp);

} // namespace qzr
