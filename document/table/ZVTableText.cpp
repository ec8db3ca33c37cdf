// The table item, the plain-text half: the table as the text writer writes it, whole or as a block of
// selected cells. Every cell writes its own document through the text writer, with the writer's settings.
#include "document/table/ZVTable.h"

#include "document/base/ZVUni.h"
#include "document/base/ZVFMisc.h"
#include "platform/Classes.h"

namespace qzr {

namespace {

// A separator in the output's encoding: raw UTF-16, or 8-bit in the output's code page (a separator
// in the sheet's page would be other characters in an export to another page).
TZVRawByteString SeparatorText(const UnicodeString& separator, int codePage, bool unicode) {
  const TZVRawByteString raw = UnicodeToRawString(separator);
  return unicode ? raw : RawUnicodeToAnsi(codePage, raw);
}

void WriteCellText(TZVTableCellData& cell, TStream& stream, int codePage, bool unicode, bool textOnly,
                   const UnicodeString& path, int lineWidth) {
  if (!cell.GetWorkingData()->TextWriteStream(path, stream, lineWidth, false, textOnly, unicode, false, codePage, false))
    throw EWriteError(SWriteError);
}

} // namespace

void TZVTableItemInfo::GetPlainText(int lineWidth, TCustomZVData* zvData, TZVRawByteString& text, int codePage,
                                    bool unicode, bool textOnly, const UnicodeString& path, const TZVRawByteString&) {
  text.clear();
  const TZVRawByteString colSeparator = SeparatorText(TextColSeparator, codePage, unicode);
  const TZVRawByteString rowSeparator = SeparatorText(TextRowSeparator, codePage, unicode);
  TMemoryStream ms;
  const int rows = GetRowCount();
  for (int r = 0; r < rows; ++r) {
    const int cols = FRows->Get(r)->Count();
    for (int c = 0; c < cols; ++c) {
      if (TZVTableCellData* cell = GetCells(r, c)) WriteCellText(*cell, ms, codePage, unicode, textOnly, path, lineWidth);
      if (c + 1 < cols) WriteStringToStream(ms, colSeparator);
    }
    if (r + 1 < rows) WriteStringToStream(ms, rowSeparator);
  }
  const std::vector<uint8_t> bytes = ms.ToBytes();
  text.assign(bytes.begin(), bytes.end());
}

void TZVTableItemInfo::WriteTextSelection(TStream& stream, TCustomZVData* zvData, int codePage, bool unicode,
                                          bool textOnly, const UnicodeString& path, int lineWidth) {
  const TZVRawByteString colSeparator = SeparatorText(TextColSeparator, codePage, unicode);
  const TZVRawByteString rowSeparator = SeparatorText(TextRowSeparator, codePage, unicode);
  for (int r = 0; r < GetRowCount(); ++r) {
    bool wrote = false;
    for (int c = 0; c < FRows->Get(r)->Count(); ++c) {
      TZVTableCellData* cell = GetCells(r, c);
      if (!cell || !IsCellInSelection(r, c)) continue;
      if (wrote) WriteStringToStream(stream, colSeparator);
      WriteCellText(*cell, stream, codePage, unicode, textOnly, path, lineWidth);
      wrote = true;
    }
    if (wrote) WriteStringToStream(stream, rowSeparator);
  }
}

} // namespace qzr
