// The ZVF reader: turns a ZVF stream into items of a document, loading or merging the style sheet on the
// way. The whole remaining stream is read into one buffer and cut into lines by a line mode (8-bit text
// lines, sized binary blocks, UTF-16 lines); a three-state machine runs over the records (a header line
// and a counted number of data lines): items, checkpoints, the background and the document blocks.
//
// Notes on the design:
//  1. A read answers False for every malformed stream and lets no exception out; it shows nothing and
//     keeps the items it inserted before the failure. Recoverable problems only set load warnings.
//  2. Every line cut moves forward through the buffer or fails the read, so no stream makes the loop
//     stand still; a NUL ends a text line and is passed over.
//  3. Reads nest (table cells, named sub-documents): they share one read state (style maps, the stream's
//     units) kept by the top document, and a read deeper than MaxZVFReadNesting fails. Tables are cut
//     well before it (MaxTableNesting): a note nested that deep in tables loads with a warning.
#pragma once

#include "document/model/CZVData.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace qzr {

// The options of a read that keeps whatever can be read of a note (unknown pictures, controls, styles and
// image indexes are passed over or mapped) and takes its blocks, as the developer tools and the layout's
// checks read notes.
inline constexpr TZVFOptions ZVFReadEverythingOptions =
    zvfoLoadBack | zvfoLoadLayout | zvfoLoadDocProperties | zvfoIgnoreUnknownPicFmt | zvfoIgnoreUnknownCtrls |
    zvfoIgnoreUnknownCtrlProperties | zvfoConvUnknownStylesToZero | zvfoConvLargeImageIdxToZero |
    zvfoCanChangeUnits;

class TZVLayoutInfo;
class TZVBackground;
class TZVStyleTemplateCollection;

extern const int MaxZVFReadNesting;

// The state of one read for the current record.
struct TZVFHeader {
  int32_t StyleNo = 0;
  int32_t ParaNumber = 0;
  int32_t SaveMode = 0;
  int32_t BlockKind = 0;
  int32_t LineCount = 0;
  int32_t LineIndex = 0;
  std::unique_ptr<TCustomZVItemInfo> Item; // the item being read; for text records the template of every line
  AnsiString ItemName;                     // kept by a block's line 0 (a named sub-document's name)
  AnsiString ItemText;                     // collected by a non-text item's line reader
  int32_t Version = 1;
  int32_t Subversion = 0;
  bool Utf8Strings = false;
  int32_t CheckpointEventFlag = 0;
  int32_t CheckpointPersistentFlag = 0;
  TZVTag CheckpointTag;
  bool ByName = false;                               // the style came by name: no mapping applies
  TZVStyleTemplateCollection* Templates = nullptr;   // read from the stream or handed in; not owned
  std::unique_ptr<TZVStyleTemplateCollection> OwnTemplates; // made by this read
};

// Everything a record handler of one read needs.
struct TZVFReadContext {
  TCustomZVData* Doc = nullptr;
  bool Loading = false;
  TZVFHeader H;
  TZVFGlobalReadData* Shared = nullptr;
  TZVLayoutInfo* Layout = nullptr;
  TZVBackground* Background = nullptr;
  TColor* Color = nullptr;
  int LineMode = 0;
};

bool ZVFParseStream(TCustomZVData& doc, TStream& stream, int& index, TZVStyleTemplateCollection* templates,
                    bool keepSharedState, bool& failed, int& insertedCount, bool& putFlag, TZVLayoutInfo* layoutInfo,
                    TZVBackground* background, TColor& color, bool editorInsertion, bool paraOverride,
                    int paraOverrideValue, bool loading);
bool ZVFInsertStream(TCustomZVData& doc, TStream& stream, int& index, TZVStyleTemplateCollection* templates,
                     bool loading, TZVLayoutInfo* layoutInfo, TZVBackground* background, TColor& color);
bool ZVFLoadStream(TCustomZVData& doc, TStream& stream, TColor& color, TZVStyleTemplateCollection* templates,
                   TZVLayoutInfo* layoutInfo, TZVBackground* background);
bool ZVFLoadFile(TCustomZVData& doc, const UnicodeString& fileName, TColor& color, TZVLayoutInfo* layoutInfo,
                 TZVBackground* background);
// A sub-document inside a component stream: a 4-byte length and that many bytes of ZVF. Raises EReadError
// "Error in reading ZVF subdocument" when the bytes are missing or the read fails.
void ZVFReadEmbedded(TCustomZVData& doc, TStream& stream);
// The same from the ZVF bytes alone (the length already taken); False when the read fails.
bool ZVFReadEmbeddedBytes(TCustomZVData& doc, std::span<const uint8_t> bytes);

// While it lives, the reads of doc itself (not those of the documents its items hold) ask enough, before
// the first item of every paragraph, whether the paragraphs before it will do: it gets the number of items
// before that paragraph, and a True ends the read there, with those items, as a read that succeeded. No
// later record changes what a whole paragraph holds, so a reader that looks for something in a note's text
// need not read past the paragraph where it found it. Scopes nest; the innermost one of a document counts.
class TZVFReadStop {
public:
  TZVFReadStop(TCustomZVData& doc, std::function<bool(int items)> enough);
  ~TZVFReadStop();
  TZVFReadStop(const TZVFReadStop&) = delete;
  TZVFReadStop& operator=(const TZVFReadStop&) = delete;
  // Whether the last read of doc ended at enough's word.
  bool Stopped() const { return FStopped; }

private:
  friend class TZVFReadStopAccess;
  TCustomZVData& FDoc;
  std::function<bool(int)> FEnough;
  TZVFReadStop* FOuter;
  bool FStopped = false;
};

// Adds the first item of a read at index: Inserting, insertion, Inserted, numbering lists.
bool PutLoadedItem(TCustomZVData& doc, int& index, TZVRawByteString& raw, int& newListNo, bool& putFlag,
                   bool editorInsertion, std::unique_ptr<TCustomZVItemInfo>& item);

// Registers the ZVF reader and writer as the table cells' document form.
void RegisterZVFTableIO();

} // namespace qzr
