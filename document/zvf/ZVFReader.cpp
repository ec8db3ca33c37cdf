/*
 * Reads a ZVF stream into a document. ZVFParseStream sets up the context and shared state, then a
 * TZVFReader cuts the buffer into lines, parses a header, feeds the data lines to the item or
 * block it announced, and inserts each finished item. Two small state machines run together:
 * FState says what the next line means, and LineMode in the context says how it is cut. Tables and
 * named sub-documents read their contents through nested calls, which share the outer read's style
 * maps and are limited in depth. Exceptions inside a parse are caught there and reported as a
 * failed read.
 */
#include "document/zvf/ZVFReader.h"

#include "document/style/ZVBack.h"
#include "document/zvf/ZVFBlocks.h"
#include "document/base/ZVFMisc.h"
#include "document/zvf/ZVFWriter.h"
#include "document/base/ZVFuncs.h"
#include "document/model/ZVMarker.h"
#include "document/style/ZVStyle.h"
#include "document/table/ZVTable.h"
#include "document/base/ZVUni.h"
#include "platform/ByteIO.h"
#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "platform/HeapRoom.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

namespace qzr {

// Room for tables nested to their bound (each cell a read) with a note in each of them: twice
// MaxTableNesting and a few reads more, on a stack that keeps its margin at that depth too.
extern const int MaxZVFReadNesting = 2 * 40 + 8;

namespace {

thread_local int GReadDepth = 0;                     // reads running on this thread, nested ones included
thread_local TZVFGlobalReadData* GCurrentShared = nullptr; // the shared state of the outermost running read
thread_local TZVFReadStop* GReadStop = nullptr;          // the innermost stop scope on this thread


// Raises the containing document's flags for the duration of a call and puts them back.
class TFlagGuard {
public:
  // Only the bits asked for are remembered and restored, so changes to other flags in the meantime
  // survive. With flags 0101 and bits 0011, the flags become 0111; if 1000 is set meanwhile, the
  // destructor leaves 1101.
  TFlagGuard(uint64_t& flags, uint64_t bits) : FFlags(flags), FOld(flags & bits), FBits(bits) { flags |= bits; }
  ~TFlagGuard() { FFlags = (FFlags & ~FBits) | FOld; }
  TFlagGuard(const TFlagGuard&) = delete;
  TFlagGuard& operator=(const TFlagGuard&) = delete;

private:
  uint64_t& FFlags;
  uint64_t FOld;
  uint64_t FBits;
};

void AddWarning(TCustomZVData& doc, uint16_t bits) { doc.SetLoadWarnings(static_cast<uint16_t>(doc.GetLoadWarnings() | bits)); }

// Either test is enough, and the name is compared in upper case. The answer decides whether
// InsertLoadedItem widens the text as symbols or through the style's code page.
bool IsSymbolFont(IZVStyleSheet* sheet, int style) {
  if (sheet->TextStyleCharset(style) == 2) return true;
  const UnicodeString name = UpperCase(sheet->TextStyleFontName(style));
  return name == u"SYMBOL" || name == u"WINGDINGS";
}

} // namespace

// Gives the reader its way into a stop scope. Scopes are searched from the innermost outwards and
// matched by the document's address, so a scope set for a note does not stop the reads of its
// cells.
class TZVFReadStopAccess {
public:
  // The scope that asks before a paragraph of doc, or null.
  static TZVFReadStop* For(const TCustomZVData& doc) {
    for (TZVFReadStop* s = GReadStop; s; s = s->FOuter)
      if (&s->FDoc == &doc) return s;
    return nullptr;
  }
  static bool Enough(TZVFReadStop& s, int items) { return s.FEnough(items); }
  static void SetStopped(TZVFReadStop& s, bool stopped) { s.FStopped = stopped; }
};

TZVFReadStop::TZVFReadStop(TCustomZVData& doc, std::function<bool(int items)> enough)
    : FDoc(doc), FEnough(std::move(enough)), FOuter(GReadStop) {
  GReadStop = this;
}

TZVFReadStop::~TZVFReadStop() {
  // Scopes end in the reverse order of their start, on the thread that started them.
  GReadStop = FOuter;
}

namespace {

// Holds the state of a single read. Run repeats the same steps for each line: CutLine finds it,
// the header parser or HandleDataLine uses it, and SkipLineEnd moves past its end.
class TZVFReader {
public:
  TZVFReader(TCustomZVData& doc, TZVFReadContext& ctx) : FDoc(doc), C(ctx) {}

  // Inputs and outputs of the read.
  bool Editor = false;
  // Replaces the paragraph given by the stream for the first inserted item only; an override value
  // of -1 asks to continue the paragraph before it.
  bool ParaOverride = false;
  int ParaOverrideValue = 0;
  int* Index = nullptr;
  int* InsertedCount = nullptr;
  bool* PutFlag = nullptr;

  int InsertAt = 0;
  // The checkpoint after which the next new one is linked; it moves forward with each checkpoint
  // placed, so the chain stays in item order.
  TZVCPInfo* CpBefore = nullptr;
  // A checkpoint waiting for the item that follows it. The reader must link or delete it, or pass
  // it to the document; when it is the document's own PendingCheckpoint, the document has already
  // counted it.
  TZVCPInfo* Pending = nullptr;
  bool First = true;

  // Runs the loop over the buffer; True when it ended in state 0. Raises for malformed input.
  bool Run(std::string_view buffer);
  bool InsertLoadedItem(std::string_view text);
  void DropPending();
  TZVFReadStop* Stop = nullptr; // asked before every paragraph of the document read, when set
  bool Stopped = false;         // the stop scope ended the read
  THeapRoomScope* Heap = nullptr; // a large read's heap room, looked at as the read goes

private:
  [[noreturn]] static void Fail() { throw EReadError(u"Invalid ZVF format"); }
  bool CutLine(std::string_view& line);
  void SkipLineEnd();
  bool ParseHeaderLine(std::string_view line);
  bool HandleDataLine(std::string_view line);
  void Progress();
  bool CheckTextStyle(int32_t& style, bool byName);

  TCustomZVData& FDoc;
  TZVFReadContext& C;
  std::string_view FBuf;
  size_t FPos = 0;
  // Set by CutLine to the end of the line's content; SkipLineEnd starts there and sets FPos.
  size_t FLineEnd = 0;
  // 0 expects a header, 1 feeds data lines to the current record, 2 passes over the lines of a
  // record that is not read further.
  int FState = 0;
  bool FProgress = false;
  int FLastPercent = -1;
};

bool TZVFReader::CutLine(std::string_view& line) {
  const size_t n = FBuf.size();
  switch (C.LineMode) {
  case 2: {
    if (n - FPos < 4) Fail();
    const int32_t length = GetI32(std::span(reinterpret_cast<const uint8_t*>(FBuf.data()), n), FPos);
    // The negative test has to come before the cast to size_t. With FPos at 10 and a length of 5,
    // the line is bytes 14 to 18 and FLineEnd is 19.
    if (length < 0 || size_t(length) > n - FPos - 4) Fail();
    line = FBuf.substr(FPos + 4, size_t(length));
    FLineEnd = FPos + 4 + size_t(length);
    return true;
  }
  // Raw UTF-16, low byte first, taken a unit at a time: a CR or LF inside the text does not end
  // the line, only U+2029 or a zero unit does.
  case 4: {
    size_t e = FPos;
    while (e + 1 < n) {
      const unsigned u = uint8_t(FBuf[e]) | unsigned(uint8_t(FBuf[e + 1])) << 8;
      if (u == 0x2029 || u == 0) break;
      e += 2;
    }
    // A line ending on half a code unit is not UTF-16.
    if (e + 1 == n) Fail();
    line = FBuf.substr(FPos, e - FPos);
    FLineEnd = e;
    return true;
  }
  default: {
    // Lines end at CR almost always: find that first, then an earlier LF or NUL within the line.
    const char* start = FBuf.data() + FPos;
    // Each search is limited to what the one before left, so the nearest stop wins: in "ab", LF,
    // "cd", CR the CR is found at 5, then the LF at 2, and the line is "ab".
    size_t e = n - FPos;
    for (const char stop : {'\r', '\n', '\0'})
      if (const void* at = std::memchr(start, stop, e)) e = size_t(static_cast<const char*>(at) - start);
    e += FPos;
    line = FBuf.substr(FPos, e - FPos);
    FLineEnd = e;
    return true;
  }
  }
}

// Passes over the line end and moves LineMode on. A sized block goes 1, 2, 0: the line before it,
// the block, back to normal. UTF-16 text goes 3, 4, 5, 0, staying in 4 for each line but the last.
void TZVFReader::SkipLineEnd() {
  const size_t n = FBuf.size();
  size_t p = FLineEnd;
  auto crlf = [&] {
    // Binary or UTF-16 data starts right behind, so exactly CR LF is demanded; a looser rule could
    // swallow the first data byte.
    if (!(p + 1 < n && FBuf[p] == '\r' && FBuf[p + 1] == '\n')) Fail();
    p += 2;
  };
  auto paraSep = [&](bool zeroToo) {
    if (p + 1 < n) {
      const unsigned u = uint8_t(FBuf[p]) | unsigned(uint8_t(FBuf[p + 1])) << 8;
      if (u == 0x2029 || (zeroToo && u == 0)) p += 2;
    }
  };
  switch (C.LineMode) {
  case 0:
    // A NUL ends a line like a line break does; passing over it keeps every line moving forward.
    if (p < n && FBuf[p] == 0) {
      ++p;
    } else {
      // CR, LF and CR LF each count as one line end.
      if (p < n && FBuf[p] == '\r') ++p;
      if (p < n && FBuf[p] == '\n') ++p;
    }
    break;
  case 1: crlf(); C.LineMode = 2; break;
  // Nothing stands between a sized block and the next header, so no byte is skipped.
  case 2: C.LineMode = 0; break;
  case 3: crlf(); C.LineMode = 4; break;
  case 4: paraSep(true); break;
  case 5: paraSep(false); C.LineMode = 0; break;
  default: Fail();
  }
  FPos = p;
}

void TZVFReader::Progress() {
  if (!FProgress) return;
  // Both values are capped so that their product with 100 still fits in 32 bits.
  const int percent = MulDiv(static_cast<int32_t>(std::min<size_t>(FPos, INT32_MAX / 100)), 100,
                             static_cast<int32_t>(std::min<size_t>(FBuf.size(), INT32_MAX / 100)));
  // Reports go out only when the percentage changes, not for every line.
  if (percent != FLastPercent) {
    FLastPercent = percent;
    FDoc.ReportProgress(zvloZVFRead, zvpstgRunning, percent);
  }
}

bool TZVFReader::Run(std::string_view buffer) {
  FBuf = buffer;
  // Only a read of more than 1,000,000 bytes reports progress, and an embedded document does not,
  // as its container is already being reported.
  FProgress = FDoc.HasProgressHandler() && buffer.size() > 1000000 && !(FDoc.StateFlags & zvstNestedRead);
  if (FProgress) FDoc.ReportProgress(zvloZVFRead, zvpstgStarting, 0);
  // Sends the closing report on every way out, also when malformed input raises.
  struct TEnd {
    TZVFReader& R;
    ~TEnd() {
      if (R.FProgress) R.FDoc.ReportProgress(zvloZVFRead, zvpstgEnding, 0);
    }
  } end{*this};
  std::string_view line;
  while (FPos < FBuf.size() && !Stopped) {
    CutLine(line);
    if (FState == 0) {
      if (!ParseHeaderLine(line)) return false;
    } else if (!HandleDataLine(line)) {
      return false;
    }
    // Has to follow the handler, which may just have changed LineMode; the new mode decides how
    // the end of this line is passed over.
    SkipLineEnd();
    Progress();
    if (Heap) Heap->Check();
  }
  // A buffer that ends in the middle of a record fails, unless the stop scope ended the read on
  // purpose.
  return Stopped || FState == 0;
}

// Turns a stream's style number into a valid one for the sheet. With a map of two entries where 1
// leads to 4, a 1 becomes 4, while a 2 is unknown: it adds a warning and then becomes 0 or fails
// the read, depending on the option.
bool TZVFReader::CheckTextStyle(int32_t& style, bool byName) {
  const uint16_t opts = static_cast<uint16_t>(FDoc.GetZVFOptionFlags() & zvfoConvUnknownStylesToZero);
  // A style found by name already has the sheet's own number and must not go through the map.
  if (C.Shared->TextStyleMap && !byName) {
    if (style >= 0 && style < C.Shared->TextStyleMap->Count()) {
      style = C.Shared->TextStyleMap->Get(style);
    } else {
      AddWarning(FDoc, zvlwConvertedUnknownStyles);
      if (!opts) return false;
      style = 0;
    }
  }
  IZVStyleSheet* sheet = FDoc.GetStyleSheet();
  // Checked after mapping, and also when there is no map, so that the number finally stored exists
  // in the sheet.
  if (sheet && style >= sheet->TextStyleCount()) {
    AddWarning(FDoc, zvlwConvertedUnknownStyles);
    if (!opts) return false;
    style = 0;
  }
  return true;
}

bool TZVFReader::ParseHeaderLine(std::string_view line) {
  TZVFHeader& H = C.H;
  IZVStyleSheet* sheet = FDoc.GetStyleSheet();
  std::string_view p = line;
  // Clears what belongs to one record. Version, Subversion, Utf8Strings and the templates are left
  // alone, because they hold for the records that follow.
  H.Item.reset();
  H.ByName = false;
  H.ItemText.clear();
  H.ItemName.clear();
  H.LineIndex = 0;
  bool styleByName = false;
  if (!ZVFTakeTextStyleRef(sheet, p, H.StyleNo, styleByName, H.Utf8Strings)) return false;
  // The version record creates no item and has no data lines. Its third number is optional, so a
  // header without it is still accepted.
  if (H.StyleNo == -8) {
    H.LineCount = 0;
    int32_t version, subversion, utf8;
    if (!ZVFTakeInteger(p, version) || !ZVFTakeInteger(p, subversion)) return false;
    H.Version = version;
    H.Subversion = subversion;
    if (ZVFTakeInteger(p, utf8) && utf8 > 0) H.Utf8Strings = true;
    return true;
  }
  bool paraByName = false;
  if (!ZVFTakeInteger(p, H.LineCount) || H.LineCount < 0) return false;
  if (!ZVFTakeParaRef(sheet, p, H.ParaNumber, paraByName, H.Utf8Strings)) return false;
  // These three record types are handled by the reader itself. For any other type without an item,
  // the record's lines are passed over in state 2.
  const bool special = H.StyleNo == -9 || H.StyleNo == -7 || H.StyleNo == -2;
  if (!special) {
    H.Item = NewItemForStyle(H.StyleNo, &FDoc);
    if (H.Item) H.Item->PrepareForLoading(zvlfZVF);
  }
  // The options field is present only from this version on; the fields are taken in sequence, so
  // reading it from an older header would shift all that follow.
  if (H.Version > 0 && H.Subversion > 1) {
    int32_t options;
    if (!ZVFTakeInteger(p, options)) return false;
    if (H.Item) H.Item->ItemOptions = static_cast<uint8_t>(options);
  }
  TZVTag tag;
  if (!ZVFTakeInteger(p, H.SaveMode) || !ZVFTakeTag(p, H.Version > 1 || H.Subversion > 2, H.Utf8Strings, tag))
    return false;
  if (H.StyleNo == -9) {
    if (!ZVFTakeInteger(p, H.BlockKind)) return false;
    // Called here rather than with the first data line, so that a block without lines takes effect
    // too.
    ZVFBeginBlock(C);
  }
  if (H.StyleNo == -2)
    H.CheckpointTag = tag;
  else if (H.Item)
    H.Item->Tag = tag;
  const bool convert = FDoc.GetZVFOptionFlags() & zvfoConvUnknownStylesToZero;
  // zvsDefStyle is not an index into the sheet and is therefore neither mapped nor checked.
  if (H.Item && H.StyleNo >= 0 && H.StyleNo != zvsDefStyle) {
    int32_t style = H.StyleNo;
    if (!CheckTextStyle(style, styleByName)) return false;
    H.StyleNo = style;
    H.Item->StyleNo = style;
  }
  // A negative number is no style index: -1 asks to continue the paragraph before, which
  // InsertLoadedItem decides.
  if (H.Item && H.ParaNumber >= 0) {
    if (C.Shared->ParaStyleMap && !paraByName) {
      // A number beyond the map fails the read whatever the options say; only one beyond the sheet
      // can be turned into 0 by the option.
      if (H.ParaNumber >= C.Shared->ParaStyleMap->Count()) {
        AddWarning(FDoc, zvlwConvertedUnknownStyles);
        return false;
      }
      H.ParaNumber = C.Shared->ParaStyleMap->Get(H.ParaNumber);
    }
    if (sheet && H.ParaNumber >= sheet->ParaStyleCount()) {
      AddWarning(FDoc, zvlwConvertedUnknownStyles);
      if (!convert) return false;
      H.ParaNumber = 0;
    }
  }
  if (H.Item) H.Item->ParaNo = H.ParaNumber;
  if (H.StyleNo == -7) {
    int32_t style, color;
    if (!ZVFTakeInteger(p, style) || !ZVFTakeInteger(p, color)) return false;
    if (C.Loading && (FDoc.GetZVFOptionFlags() & zvfoLoadBack)) {
      if (C.Color) *C.Color = static_cast<TColor>(color);
      if (C.Background) {
        // The number comes from the stream, so it is checked against the known styles before the
        // cast; anything else means no picture.
        C.Background->Style = style >= bsNoBitmap && style <= bsBottomRight ? static_cast<TBackgroundStyle>(style)
                                                                             : bsNoBitmap;
        C.Background->Image.reset();
        C.Background->ImageCopy.reset();
      }
    }
  } else if (H.StyleNo == -2) {
    H.CheckpointEventFlag = H.CheckpointPersistentFlag = 0;
    // Both flags are optional at the end of the line and stay 0 when missing.
    if (!p.empty() && !ZVFTakeInteger(p, H.CheckpointEventFlag)) return false;
    if (!p.empty() && !ZVFTakeInteger(p, H.CheckpointPersistentFlag)) return false;
  } else if (H.Item && !H.Item->ParseZVFHeaderTail(p, &FDoc, H.ByName, H.Utf8Strings)) {
    return false;
  }
  // A header needs no data line of its own: the record is complete here.
  if (H.LineCount == 0) return InsertLoadedItem({});
  // A record without an item still has lines that must be consumed, or they would be parsed as
  // headers.
  FState = H.Item || special ? 1 : 2;
  // Raw UTF-16 lines follow a text header (in the binary form, where they are not hexadecimal).
  if (H.Item && H.StyleNo >= 0 && (H.Item->ItemOptions & zvioUnicodeText) && H.SaveMode != 3) C.LineMode = 3;
  // A skipped record whose only line is a sized block must cut that line as one.
  if (FState == 2 && H.LineCount == 1 && H.SaveMode == 2) C.LineMode = 1;
  return true;
}

bool TZVFReader::HandleDataLine(std::string_view line) {
  TZVFHeader& H = C.H;
  if (FState == 1) {
    if (H.StyleNo == -9) {
      if (!ZVFReadBlockLine(C, line)) return false;
    } else if (H.StyleNo == -7) {
      if (!ZVFReadBackgroundLine(C, line)) return false;
    } else if (H.StyleNo == -2) {
      // Only the first checkpoint before an item is kept; a second one is read and dropped.
      if (!Pending) {
        Pending = new TZVCPInfo;
        Pending->Name = ZVFDecodeString(line, H.Utf8Strings);
        Pending->Tag = H.CheckpointTag;
        Pending->RaiseEvent = H.CheckpointEventFlag != 0;
        Pending->Persistent = H.CheckpointPersistentFlag != 0;
        H.CheckpointTag.clear();
      }
    } else if (H.StyleNo < 0) {
      // The item works on copies and may change them, for instance to have its remaining lines
      // passed over; they are stored back only after it has succeeded.
      int state = FState;
      int saveMode = H.SaveMode;
      if (!H.Item->ParseZVFLine(AnsiString(line), &FDoc, H.ByName, H.Utf8Strings, state, C.LineMode, H.ItemText,
                                H.LineCount, H.LineIndex, saveMode))
        return false;
      FState = state;
      H.SaveMode = saveMode;
      // Tested before LineIndex is advanced, so this is the record's last line and ItemText is
      // complete.
      if (H.LineIndex == H.LineCount - 1 && !InsertLoadedItem(H.ItemText)) return false;
    } else {
      // Every line of a text record becomes an item of its own, all sharing the header's
      // properties.
      if (!InsertLoadedItem(line)) return false;
      if (H.LineIndex == H.LineCount - 1) H.Item.reset();
    }
    ++H.LineIndex;
    if (H.LineIndex >= H.LineCount) {
      FState = 0;
      // The last UTF-16 line still has its separator to pass; mode 5 does that and then returns to
      // byte lines.
      if (C.LineMode == 4) C.LineMode = 5;
    } else if (FState == 2 && H.LineCount - H.LineIndex == 1 && H.SaveMode == 2 && C.LineMode == 0) {
      // The item has given up its remaining lines and only the sized block is left. With 3 lines
      // and LineIndex now at 2, the next one must be cut by its length, or bytes in it could look
      // like line ends.
      C.LineMode = 1;
    }
    return true;
  }
  // Skipping.
  ++H.LineIndex;
  if (H.LineIndex >= H.LineCount) {
    FState = 0;
    if (C.LineMode == 4) C.LineMode = 5;
    // An item that asked for the rest to be passed over is still inserted here; a record without
    // an item only drops the waiting checkpoint.
    return InsertLoadedItem(H.ItemText);
  }
  if (H.LineCount - H.LineIndex == 1 && H.SaveMode == 2 && C.LineMode == 0) C.LineMode = 1;
  return true;
}

void TZVFReader::DropPending() {
  if (!Pending) return;
  // The document's own pending checkpoint has to be unlinked and uncounted before it is deleted,
  // or the document would keep a dangling pointer.
  if (Pending == FDoc.PendingCheckpoint) {
    FDoc.PendingCheckpoint = nullptr;
    --FDoc.CheckpointCount;
  }
  delete Pending;
  Pending = nullptr;
}

// Takes a complete record from raw text to a placed item: maps its styles, settles its paragraph,
// converts the text to the form its style wants, and inserts it. True does not promise an
// insertion, since an item may be dropped on purpose; False fails the read.
bool TZVFReader::InsertLoadedItem(std::string_view text) {
  TZVFHeader& H = C.H;
  if (H.StyleNo == -7 || H.StyleNo == -8) return true;
  // Without an item the waiting checkpoint has nothing to stand on. The background and version
  // records returned above and leave it waiting.
  if (!H.Item) {
    DropPending();
    return true;
  }
  IZVStyleSheet* sheet = FDoc.GetStyleSheet();
  const bool convert = FDoc.GetZVFOptionFlags() & zvfoConvUnknownStylesToZero;
  std::unique_ptr<TCustomZVItemInfo> item;
  TZVRawByteString raw;
  int style = 0;
  if (H.StyleNo < 0) {
    item = std::move(H.Item);
    if (sheet && sheet->Units() != C.Shared->StreamUnits) {
      // The documents an item holds were read, and their items converted, by nested reads.
      item->ConvertToUnits(sheet->Units(), sheet, false);
      AddWarning(FDoc, zvlwConvertedUnits);
    }
    int32_t assoc = item->GetAssociatedTextStyleNo();
    if (assoc >= 0 && assoc != zvsDefStyle) {
      bool keep = true;
      if (C.Shared->TextStyleMap && !H.ByName) {
        if (assoc < C.Shared->TextStyleMap->Count()) {
          assoc = C.Shared->TextStyleMap->Get(assoc);
        } else {
          AddWarning(FDoc, zvlwConvertedUnknownStyles);
          keep = convert;
          // The replacement is the mapped style 0, not the sheet's own 0. With a map of 3 entries
          // and a style of 5, the item takes the map's entry 0 if the option is set.
          assoc = convert ? C.Shared->TextStyleMap->Count() > 0 ? C.Shared->TextStyleMap->Get(0) : 0 : assoc;
        }
      }
      if (keep && sheet && assoc >= sheet->TextStyleCount()) {
        AddWarning(FDoc, zvlwConvertedUnknownStyles);
        keep = convert;
        assoc = 0;
      }
      // An unknown style without the option costs only this item; the read goes on.
      if (!keep) return true;
      item->SetAssociatedTextStyleNo(assoc);
    }
    // Without its content (a picture the host did not give, an unknown class ignored) the item is dropped.
    if (!item->HasTrait(2)) return true;
  } else {
    TCustomZVData* outer = FDoc.GetOutermostData();
    {
      TFlagGuard noTemplates(outer->StateFlags, zvstNoStyleTemplates);
      style = FDoc.StyleOfItem(*H.Item);
    }
    const int tagMode = FDoc.GetControlOptions() & zvoTagsArePChars ? 1 : 0;
    if (H.LineIndex + 1 >= H.LineCount) {
      // The record's last line (or a record without lines) takes the header's item itself: a long note has
      // tens of thousands of text records, and a copy of each would be made and thrown away.
      item = std::move(H.Item);
      item->Tag = ZVTagToText(item->Tag, tagMode);
    } else {
      // A line before the last gets a new item with the header's properties, because the header's
      // item is still needed for the lines that follow.
      item = NewItemForStyle(H.Item->StyleNo, &FDoc);
      item->PrepareForLoading(zvlfZVF);
      item->AssignProperties(*H.Item);
      item->Tag = ZVTagToText(H.Item->Tag, tagMode);
    }
  }
  TCustomZVItemInfo* prev = InsertAt > 0 ? FDoc.ItemObjectAt(InsertAt - 1) : nullptr;
  // A paragraph can be continued only if there is an item before this one that allows it.
  // Otherwise -1 starts a new paragraph with style 0, as for the first item of an empty document.
  if (H.ParaNumber == -1 && prev && !prev->HasTrait(1)) {
    item->SetContinuesPara(true);
    item->ParaNo = prev->ParaNo;
  } else {
    // Every paragraph before this one is whole: the reader may have read enough.
    if (Stop && TZVFReadStopAccess::Enough(*Stop, InsertAt)) {
      // The item in hand is let go and the record counts as handled; Run sees the flag and ends.
      Stopped = true;
      return true;
    }
    item->SetContinuesPara(false);
    item->ParaNo = H.ParaNumber < 0 ? 0 : H.ParaNumber;
  }
  item->AdaptToPalette(FDoc.GetPaletteAction(), false, FDoc.GetPaletteEntries(), FDoc.GetPaletteHandle());
  // UTF-16 text in hexadecimal is decoded straight from the line; every other text is the line itself.
  const bool hexText = item->StyleNo >= 0 && (item->ItemOptions & zvioUnicodeText) && H.SaveMode == 3;
  if (hexText) {
    raw.reserve(text.size() / 2 + RawRoomToGrow(text.size() / 2));
    if (!ZVFHexToBytes(text, raw)) return false;
  } else {
    raw.reserve(text.size() + RawRoomToGrow(text.size()));
    raw.assign(text);
  }
  if (item->StyleNo >= 0 && sheet) {
    // The item's flag tells how the stream stored the text, the style how the document keeps it.
    // ANSI bytes 41 42 under a Unicode style become 41 00 42 00.
    const bool styleUnicode = sheet->TextStyleUnicode(style);
    if (item->ItemOptions & zvioUnicodeText) {
      // UTF-16 needs two bytes per unit, so an odd count is malformed.
      if (raw.size() % 2 != 0) return false;
      if (!styleUnicode) {
        raw = RawUnicodeToAnsi(FDoc.CodePageOfStyle(style), raw);
        // The flag has to change together with the bytes, or the text would later be read in the
        // wrong form.
        item->ItemOptions &= static_cast<uint8_t>(~zvioUnicodeText);
        AddWarning(FDoc, zvlwConvertedFromUnicode);
      }
    } else if (styleUnicode) {
      raw = IsSymbolFont(sheet, style) ? SymbolAnsiToRawUnicode(raw) : AnsiToRawUnicode(FDoc.CodePageOfStyle(style), raw);
      item->ItemOptions |= zvioUnicodeText;
      AddWarning(FDoc, zvlwConvertedToUnicode);
    }
  } else if (item->StyleNo >= 0 && (item->ItemOptions & zvioUnicodeText)) {
    if (raw.size() % 2 != 0) return false;
  }
  int rememberedList = -1;
  if (auto* marker = dynamic_cast<TZVMarkerItemInfo*>(item.get())) {
    TZVIntegerList* map = C.Shared->ListStyleMap.get();
    // Remembers the stream's own list number of a mapped marker, so that the map can be corrected
    // if placing the first item assigns another list.
    if (map && marker->ListIndex >= 0 && !H.ByName) {
      if (marker->ListIndex < map->Count()) {
        rememberedList = marker->ListIndex;
        marker->ListIndex = map->Get(marker->ListIndex);
      } else {
        AddWarning(FDoc, zvlwConvertedUnknownStyles);
        marker->ListIndex = 0;
      }
    }
    TZVStyle* listSheet = ListSheetOf(sheet);
    const int lists = listSheet ? listSheet->ListStyles()->Count() : 0;
    if (marker->ListIndex >= lists) {
      AddWarning(FDoc, zvlwConvertedUnknownStyles);
      // Falls back to the first list, or to -1 when the sheet has no lists.
      marker->ListIndex = lists > 0 ? 0 : -1;
    }
  }
  int at = InsertAt;
  TCustomZVItemInfo* placed = item.get();
  if (First) {
    if (ParaOverride) {
      // Overrides the paragraph settled above, under the same condition that the item before can
      // be continued.
      if (ParaOverrideValue == -1 && prev && !prev->HasTrait(1)) {
        item->SetContinuesPara(true);
        item->ParaNo = prev->ParaNo;
      } else {
        item->SetContinuesPara(false);
        item->ParaNo = ParaOverrideValue < 0 ? 0 : ParaOverrideValue;
      }
    }
    int newListNo = -1;
    // The first item goes through the function that may adjust the position or merge it, and at is
    // passed by reference for that.
    if (!PutLoadedItem(FDoc, at, raw, newListNo, *PutFlag, Editor, item)) return false;
    // An item still owned here was not placed, so the index and First stay unchanged and the next
    // item is treated as the first.
    if (item) return true; // the editor merged it into the caret's item
    *Index = at;
    First = false;
    // Later markers of the same stream list then follow the list number that the first one
    // received.
    if (rememberedList >= 0 && newListNo >= 0) C.Shared->ListStyleMap->Put(rememberedList, newListNo);
  } else {
    placed->Inserting(&FDoc, raw, true);
    // The item takes the text over: a long note's text is not copied once more.
    FDoc.Items().InsertWithText(at, {}, placed);
    placed->RawText = std::move(raw);
    // The item list holds the item from the insertion on, so the unique_ptr must give it up before
    // it is destroyed.
    item.release();
    placed->Inserted(&FDoc, at);
    FDoc.AddSeqItemToList(at);
    FDoc.AddMarkerToList(at, true);
    // The first item is not counted here; the caller learns its place from Index.
    ++*InsertedCount;
  }
  InsertAt = at + 1;
  if (Pending) {
    // The document's own pending checkpoint was counted already: one off here and one on below
    // leaves the total unchanged, while a new checkpoint adds one.
    if (Pending == FDoc.PendingCheckpoint) {
      FDoc.PendingCheckpoint = nullptr;
      --FDoc.CheckpointCount;
    }
    ++FDoc.CheckpointCount;
    FDoc.LinkCheckpoint(*placed, CpBefore, Pending);
    CpBefore = placed->Checkpoint;
  }
  FDoc.ReportControlItemAction(zvcaAfterZVFLoad, placed, at);
  // Held back for an embedded document, which is read with zvstNoAfterLoading set.
  if (!(FDoc.StateFlags & zvstNoAfterLoading)) placed->FinishLoading(zvlfZVF);
  return true;
}

} // namespace

// Puts the item at index exactly as given: no merging, no new list number, no put flag. Emptying
// the unique_ptr tells the caller that the document now owns the item.
bool PutLoadedItem(TCustomZVData& doc, int& index, TZVRawByteString& raw, int& newListNo, bool& putFlag, bool,
                   std::unique_ptr<TCustomZVItemInfo>& item) {
  putFlag = false;
  item->Inserting(&doc, raw, true);
  TCustomZVItemInfo* p = item.get();
  doc.Items().InsertWithText(index, raw, p);
  item.release();
  p->Inserted(&doc, index);
  doc.AddSeqItemToList(index);
  doc.AddMarkerToList(index, true);
  newListNo = -1;
  return true;
}

bool ZVFParseStream(TCustomZVData& doc, TStream& stream, int& index, TZVStyleTemplateCollection* templates,
                    bool keepSharedState, bool& failed, int& insertedCount, bool& putFlag, TZVLayoutInfo* layoutInfo,
                    TZVBackground* background, TColor& color, bool editorInsertion, bool paraOverride,
                    int paraOverrideValue, bool loading) {
  // Set first, so every early return and every exception reports a failure; it is cleared only
  // when the whole parse ran through.
  failed = true;
  insertedCount = 0;
  // A stream can nest tables in cells without limit, and each level takes stack. Refused before
  // anything in the document has changed.
  if (GReadDepth >= MaxZVFReadNesting) return false;
  // A read inside another read (a cell, a named sub-document) shares the outer read's state.
  const bool nested = GReadDepth > 0;
  keepSharedState = keepSharedState || nested;
  ++GReadDepth;
  struct TDepth {
    // Taken before this read sets its own state and put back on every exit, so the enclosing read
    // finds its shared state current again.
    TZVFGlobalReadData* SavedShared = GCurrentShared;
    ~TDepth() {
      --GReadDepth;
      GCurrentShared = SavedShared;
    }
  } depth;

  TZVFReadContext ctx;
  ctx.Doc = &doc;
  ctx.Loading = loading;
  ctx.Layout = layoutInfo;
  ctx.Background = background;
  ctx.Color = &color;
  TZVFReader reader(doc, ctx);
  reader.Editor = editorInsertion;
  reader.ParaOverride = paraOverride;
  reader.ParaOverrideValue = paraOverrideValue;
  reader.Index = &index;
  reader.InsertedCount = &insertedCount;
  reader.PutFlag = &putFlag;
  reader.Stop = TZVFReadStopAccess::For(doc);
  // Clears the result of an earlier read under the same scope.
  if (reader.Stop) TZVFReadStopAccess::SetStopped(*reader.Stop, false);

  bool ok = false;
  std::unique_ptr<TZVFGlobalReadData> ownShared;
  TCustomZVData* top = nullptr;
  bool fromTop = false;
  // The warnings are reset for this read below; a nested read adds the earlier ones back at the
  // end.
  const uint16_t outerWarnings = nested ? doc.GetLoadWarnings() : 0;
  try {
    if (index > doc.CountItems()) index = doc.CountItems();
    if (index < 0) index = 0;
    reader.InsertAt = index;
    // At the document's end, a checkpoint left waiting by earlier content is taken up and goes to
    // the first new item, except for an editor's insertion.
    if (index == doc.CountItems()) {
      reader.CpBefore = doc.CheckpointTail;
      reader.Pending = editorInsertion ? nullptr : doc.PendingCheckpoint;
    } else {
      reader.CpBefore = doc.FindCheckpointBefore(index);
    }
    doc.SetLoadWarnings(0);
    // Clearing the items does not empty the properties and sub-documents, so a load does it here
    // before the stream brings its own.
    if (loading) {
      if (TZVDocPropertyList* properties = doc.GetDocPropertyList()) properties->clear();
      if (TZVNamedSubDocList* subDocs = doc.GetNamedSubDocs())
        for (TZVNamedSubDoc& sub : *subDocs)
          if (sub.Data) sub.Data->ClearItems();
    }
    ctx.H.Templates = templates;
    top = doc.GetTopData();
    // Looks for the shared state in order: from the top document, from the read around this one,
    // or a new one. Sharing matters because the items of a cell carry style numbers that only the
    // outer read's maps can translate.
    ctx.Shared = top ? top->BeginZVFRead() : nullptr;
    fromTop = ctx.Shared != nullptr;
    if (!ctx.Shared) ctx.Shared = nested ? GCurrentShared : nullptr;
    if (!ctx.Shared) {
      ownShared = std::make_unique<TZVFGlobalReadData>();
      ctx.Shared = ownShared.get();
    }
    GCurrentShared = ctx.Shared;
    // A stream in memory is read where it lies (the stream is left at its end, as after reading it);
    // any other is read into one buffer with one read.
    std::unique_ptr<char[]> owned;
    std::string_view buffer;
    const int64_t position = stream.GetPosition(), size = stream.GetSize() - position;
    auto* memory = dynamic_cast<TMemoryStream*>(&stream);
    const bool inPlace = memory && size > 0 && position >= 0;
    // The items of a large note take up to about four times its bytes (texts, items, cells): with room for
    // that, and for the buffer when there is one to read into, the heap grows once.
    std::optional<THeapRoomScope> heap;
    // The factor is 4 when the stream is read in place and 5 when it needs a buffer: 1 MB asks for
    // 4 or 5 MB. Nested reads live within the room of the outer one.
    if (!nested && size > 0) reader.Heap = &heap.emplace(static_cast<size_t>(size) * (inPlace ? 4 : 5));
    if (inPlace) {
      buffer = {reinterpret_cast<const char*>(memory->Memory()) + position, static_cast<size_t>(size)};
      // Moved before parsing, so the stream ends at its end even if the parse fails.
      memory->SetPosition(position + size);
    } else if (size > 0) {
      // Every byte is read over at once: the buffer need not be cleared first.
      owned = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(size));
      stream.ReadBuffer(owned.get(), size);
      buffer = {owned.get(), static_cast<size_t>(size)};
    }
    const int start = reader.InsertAt;
    ok = reader.Run(buffer);
    if (reader.Stopped) TZVFReadStopAccess::SetStopped(*reader.Stop, true);
    // A list marker needs text after it in its paragraph.
    const int at = reader.InsertAt;
    // Also true when the inserted part ends with a marker and the document's next item begins a
    // paragraph.
    if (at > 0 && doc.ItemObjectAt(at - 1)->StyleNo == zvsListMarker &&
        (at == doc.CountItems() || doc.ItemObjectAt(at)->IsParagraphStart())) {
      ctx.H.StyleNo = 0;
      // Makes the empty text item continue the marker's paragraph instead of starting another.
      ctx.H.ParaNumber = -1;
      ctx.H.SaveMode = 0;
      ctx.H.ByName = false;
      ctx.H.Item = NewItemForStyle(0, &doc);
      ctx.H.Item->PrepareForLoading(zvlfZVF);
      IZVStyleSheet* sheet = doc.GetStyleSheet();
      // With the flag matching style 0, InsertLoadedItem has nothing to convert and adds no
      // warning.
      if (sheet && sheet->TextStyleCount() > 0 && sheet->TextStyleUnicode(0)) ctx.H.Item->ItemOptions = zvioUnicodeText;
      reader.InsertLoadedItem({});
      ctx.H.Item.reset();
    }
    if (!editorInsertion && start < doc.CountItems()) doc.NormalizeParaNumbers(start);
    // Clears the flag even when Run returned False, so failed tells a parse cut short by an
    // exception from one that merely ended unsuccessfully.
    failed = false;
  } catch (const std::exception&) {
    ok = false;
  }
  ok = ok && !failed;
  // The top frees the state unless an enclosing read still uses it.
  if (fromTop) top->EndZVFRead(keepSharedState && ctx.Shared == depth.SavedShared);
  try {
    // A checkpoint after the last item has no item to belong to, so after a successful read up to
    // the document's end it becomes the document's pending one. Otherwise it is deleted here,
    // unless the document already holds it.
    if (ok && reader.InsertAt == doc.CountItems() && !doc.PendingCheckpoint && reader.Pending) {
      doc.PendingCheckpoint = reader.Pending;
      ++doc.CheckpointCount;
      reader.Pending = nullptr;
    } else if (reader.Pending && reader.Pending != doc.PendingCheckpoint) {
      delete reader.Pending;
      reader.Pending = nullptr;
    }
    ctx.H.Item.reset();
    // Not done for an embedded document.
    if (doc.UsesStyleTemplates() && ctx.H.Templates &&
        doc.GetStyleTemplateInsertMode() != zvstimIgnoreSourceStyleTemplates && !(doc.StateFlags & zvstNestedRead))
      doc.NotifyStyleTemplatesChanged();
  } catch (const std::exception&) {
    ok = false;
  }
  if (nested) doc.SetLoadWarnings(static_cast<uint16_t>(outerWarnings | doc.GetLoadWarnings()));
  return ok;
}

bool ZVFInsertStream(TCustomZVData& doc, TStream& stream, int& index, TZVStyleTemplateCollection* templates,
                     bool loading, TZVLayoutInfo* layoutInfo, TZVBackground* background, TColor& color) {
  bool failed = false, putFlag = false;
  int inserted = 0;
  return ZVFParseStream(doc, stream, index, templates, false, failed, inserted, putFlag, layoutInfo, background, color,
                        false, false, 0, loading);
}

bool ZVFLoadStream(TCustomZVData& doc, TStream& stream, TColor& color, TZVStyleTemplateCollection* templates,
                   TZVLayoutInfo* layoutInfo, TZVBackground* background) {
  try {
    // Clearing may raise, and this function reports failure only by its result.
    doc.ClearItems();
  } catch (const std::exception&) {
    return false;
  }
  int index = 0;
  return ZVFInsertStream(doc, stream, index, templates, true, layoutInfo, background, color);
}

bool ZVFLoadFile(TCustomZVData& doc, const UnicodeString& fileName, TColor& color, TZVLayoutInfo* layoutInfo,
                 TZVBackground* background) {
  // A file that cannot be opened gives the same False as one that cannot be parsed.
  try {
    TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    return ZVFLoadStream(doc, file, color, nullptr, layoutInfo, background);
  } catch (const std::exception&) {
    return false;
  }
}

// Reads a document held inside another, such as a table cell. The layout is used only for the
// state of a broken paragraph; margins and colour are read and ignored.
bool ZVFReadEmbeddedBytes(TCustomZVData& doc, std::span<const uint8_t> bytes) {
  TFlagGuard embedded(doc.StateFlags, zvstNoAfterLoading | zvstNestedRead);
  TMemoryStream ms;
  if (!bytes.empty()) ms.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  ms.SetPosition(0);
  TZVLayoutInfo layout;
  TColor color = clNone;
  const bool ok = ZVFLoadStream(doc, ms, color, nullptr, &layout, nullptr);
  // The container is what the caller looks at, so the warnings are added to its own.
  if (TCustomZVData* container = doc.GetContainerData(); container && container != &doc)
    container->SetLoadWarnings(static_cast<uint16_t>(container->GetLoadWarnings() | doc.GetLoadWarnings()));
  if (ok && layout.WasRead) {
    // These two flags are not among those the guard restores, so they outlast it. Both are cleared
    // first, since the document may still have them from earlier content.
    doc.StateFlags &= ~(zvstStartsInsidePara | zvstEndsInsidePara);
    if (layout.StartsInsideParagraph) doc.StateFlags |= zvstStartsInsidePara;
    if (layout.EndsInsideParagraph) doc.StateFlags |= zvstEndsInsidePara;
    // -1 stands for no list, also when the text starts with a whole paragraph.
    doc.AbortedParaListNo = layout.StartsInsideParagraph ? layout.StartListNo : -1;
    doc.AbortedParaListLevel = layout.StartsInsideParagraph ? layout.StartListLevel : -1;
  }
  return ok;
}

void ZVFReadEmbedded(TCustomZVData& doc, TStream& stream) {
  std::vector<uint8_t> bytes;
  // The length comes from the stream: one past its end is an error, not a read beyond it.
  if (!ZVFReadSizedBlock(stream, bytes)) throw EReadError(SErrorInSubdocument);
  if (!ZVFReadEmbeddedBytes(doc, bytes)) throw EReadError(SErrorInSubdocument);
}

// Installs the two functions through which a table writes and reads its cells, so it has to run
// before any table with cells is saved or loaded. The reading one returns its result, whereas
// ZVFReadEmbedded raises.
void RegisterZVFTableIO() {
  SetTableEmbeddedIO({[](TStream& stream, TCustomZVData& cell) { ZVFWriteEmbeddedBody(cell, stream); },
                      [](std::span<const uint8_t> bytes, TCustomZVData& cell) {
                        return ZVFReadEmbeddedBytes(cell, bytes);
                      }});
}

} // namespace qzr
