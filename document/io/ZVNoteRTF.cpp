// Footnotes, endnotes and note references, the RTF half: the note's number and its document in a
// footnote group.
#include "document/model/ZVNote.h"

#include "document/io/ZVRTFWriter.h"
#include "document/base/ZVFMisc.h"
#include "platform/Classes.h"

namespace qzr {

void TCustomZVNoteItemInfo::WriteRTF(TStream& stream, TCustomZVData*, const TZVRTFItemWriteArgs& args) {
  const bool hidden = args.Hidden || Hidden;
  if (hidden) WriteStringToStream(stream, "{\\v");
  // \chftn stands for the automatic note number in the text; the footnote group right after it
  // holds the note's body.
  WriteStringToStream(stream, AnsiString("\\chftn{\\footnote") + GetRTFNoteKind());
  if (Document) {
    // The note's document shares the tables of the main one, so its fonts, colours and list
    // overrides refer to the same header.
    const TZVRTFWriteTables tables{args.Tables, args.FontMap, args.ListOverrideNumbers, args.FirstListOverrideNumbers};
    if (!Document->RTFWriteStream(stream, args.Path, false, 0, clNone, nullptr, &tables, false, false, nullptr))
      throw EWriteError(SWriteError);
  }
  // A hidden note has two groups to close, the footnote and the \v around it.
  WriteStringToStream(stream, hidden ? "}}" : "}");
}

// Takes in the nested document's entries before the header is written, as WriteRTF later relies on
// them.
void TCustomZVNoteItemInfo::CollectRTFTableEntries(TCustomZVRTFTables* tables, TZVIntegerList* overrideCounts,
                                                   TCustomZVData*) {
  if (Document) Document->RTFAddItemColors(tables, overrideCounts);
}

void TZVNoteReferenceItemInfo::WriteRTF(TStream& stream, TCustomZVData*, const TZVRTFItemWriteArgs& args) {
  // The space ends the control word, so that letters following it are not read as part of its
  // name; in the hidden form the brace does this.
  WriteStringToStream(stream, args.Hidden || Hidden ? "{\\v\\chftn}" : "\\chftn ");
}

} // namespace qzr
