// The notes' ZVF records: a note's document is a whole ZVF document nested in the note's record, read and
// written through the document reader and writer.
#include "document/model/ZVNote.h"

#include "document/base/ZVFMisc.h"
#include "document/zvf/ZVFReader.h"
#include "document/zvf/ZVFWriter.h"

namespace qzr {

bool TZVSubData::LoadFromZVFStream(TStream& stream) {
  TColor color = clNone;
  return ZVFLoadStream(*this, stream, color, nullptr, nullptr, nullptr);
}

bool TZVSubData::SaveToZVFStream(TStream& stream, bool includeStyles) {
  return ZVFWriteSubDocument(*this, stream, includeStyles);
}

bool TCustomZVNoteItemInfo::ParseZVFLine(const AnsiString& line, TCustomZVData* zvData, bool, bool utf8Strings, int&,
                                         int& readMode, AnsiString& name, int lineCount, int lineNo, int& saveMode) {
  bool ok = true;
  // The test for 7 keeps a short record's fixed lines from being taken for the document.
  if (lineNo == lineCount - 1 && lineNo >= 7) {
    TMemoryStream ms;
    if (saveMode == 2) {
      if (!line.empty()) ms.WriteBuffer(line.data(), static_cast<int64_t>(line.size()));
    } else if (!ZVFHexToStream(line, ms)) {
      return false;
    }
    ms.SetPosition(0);
    if (!Document) return false;
    TZVNoteData& doc = *Document;
    // Only the nested-read bit is saved and put back, so other state changes made while reading
    // survive. A note read inside another nested read leaves the bit set.
    const uint64_t old = doc.StateFlags & zvstNestedRead;
    doc.StateFlags |= zvstNestedRead;
    try {
      int index = 0;
      bool failed = false, putFlag = false;
      int inserted = 0;
      TColor color = clNone;
      ok = ZVFParseStream(doc, ms, index, nullptr, true, failed, inserted, putFlag, nullptr, nullptr, color, false,
                          false, 0, false);
    } catch (...) {
      ok = false;
    }
    doc.StateFlags = (doc.StateFlags & ~zvstNestedRead) | old;
    return ok;
  }
  std::string_view p = line;
  int32_t n = 0;
  switch (lineNo) {
    case 0:
    case 1:
    case 2:
    case 3:
      ok = ParseStyleLine(lineNo, line, zvData, utf8Strings);
      break;
    case 4:
      RestartNumbering = line != "0";
      break;
    case 5:
      // The whole line must be a number; anything left after it fails the record.
      if (!ZVFTakeInteger(p, n) || !p.empty()) return false;
      StartValue = n;
      break;
    case 6:
      name = line;
      SetParentZVData(zvData);
      break;
    default:
      ParseItemExtraLine(*this, line, utf8Strings);
  }
  // The note text that follows the last extra line comes as a sized binary block.
  if (saveMode == 2 && lineCount == lineNo + 2) readMode = 1;
  return ok;
}

void TCustomZVNoteItemInfo::WriteZVF(TStream& stream, TCustomZVData* zvData, bool forceContinuePara, const void*,
                                     const TZVRawByteString& name, int paraNo, int) {
  const bool binary = zvData && (zvData->GetZVFOptionFlags() & zvfoSaveBinary);
  WriteRecordHeader(stream, zvData, forceContinuePara, paraNo, 8 + GetZVFExtraCount(), binary ? 2 : 0);
  WriteStyleLines(stream, zvData);
  WriteLineToStream(stream, RestartNumbering ? "1" : "0");
  WriteLineToStream(stream, std::to_string(StartValue));
  WriteLineToStream(stream, name);
  WriteZVFExtras(stream);
  // The document goes to memory first, because it is stored either behind its size or as one
  // hexadecimal line. A failed save throws, so that the record does not end with a cut document.
  TMemoryStream ms;
  if (Document && !Document->SaveToZVFStream(ms, false)) throw EWriteError(SWriteError);
  if (binary)
    ZVFWriteSizedStream(ms, stream);
  else
    WriteLineToStream(stream, ZVFStreamToHex(ms));
}

} // namespace qzr
