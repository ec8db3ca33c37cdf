// The DocX of notes: a reference in the run, the note's body into the package's notes part.
#include "document/io/ZVDocX.h"
#include "document/model/ZVNote.h"

namespace qzr {

namespace {

// Writes the reference into the running text and the body into the stream of its kind, joined by
// one id. Footnotes and endnotes count separately, each raised before use, so from a counter of 0
// the first id is 1.
void WriteNote(TStream& stream, TCustomZVNoteItemInfo& note, TZVDocXSavingData& data, bool footnote) {
  std::unique_ptr<TMemoryStream>& bodies = footnote ? data.Footnotes : data.Endnotes;
  // The stream is created by the first note of its kind, so a document without such notes leaves
  // it null.
  if (!bodies) bodies = std::make_unique<TMemoryStream>();
  const int id = ++(footnote ? data.FootnoteCounter : data.EndnoteCounter);
  const AnsiString kind = footnote ? "footnote" : "endnote";
  WriteStringToStream(stream, "<w:" + kind + "Reference w:id=\"" + std::to_string(id) + "\"/>");
  WriteStringToStream(*bodies, "<w:" + kind + " w:id=\"" + std::to_string(id) + "\">");
  const TZVDocXPart saved = data.CurrentPart;
  // Restores the part in a destructor, so that the main text goes on in its own part even when
  // writing the note's document throws.
  struct TRestore {
    TZVDocXSavingData& X;
    TZVDocXPart P;
    ~TRestore() { X.CurrentPart = P; }
  } restore{data, saved};
  // Must be set before the note's document is written, since that writer gets the same saving
  // data.
  data.CurrentPart = footnote ? zvdocxpFootnotes : zvdocxpEndnotes;
  if (note.Document) {
    TZVDocXWriteArgs args;
    // A note must hold a paragraph, even an empty one.
    args.EndWithPara = true;
    DocXWriteDocument(*note.Document, *bodies, args, data);
  } else {
    WriteStringToStream(*bodies, "<w:p/>");
  }
  WriteStringToStream(*bodies, "</w:" + kind + ">");
}

} // namespace

void TCustomZVNoteItemInfo::WriteDocXFieldStart(TStream&, TCustomZVData*, TZVDocXSavingData&, int) {}
void TCustomZVNoteItemInfo::WriteDocXFieldEnd(TStream&, TCustomZVData*, TZVDocXSavingData&, int) {}

void TZVFootnoteItemInfo::WriteDocX(TStream& stream, TCustomZVData*, bool, TZVDocXSavingData& savingData, int) {
  WriteNote(stream, *this, savingData, true);
}

void TZVEndnoteItemInfo::WriteDocX(TStream& stream, TCustomZVData*, bool, TZVDocXSavingData& savingData, int) {
  WriteNote(stream, *this, savingData, false);
}

void TZVNoteReferenceItemInfo::WriteDocX(TStream& stream, TCustomZVData* zvData, bool, TZVDocXSavingData&, int) {
  // The mark makes sense inside a note's own document, where the owner item tells which kind to
  // write. Elsewhere, or with another owner, nothing is written.
  const auto* sub = dynamic_cast<TZVSubData*>(zvData);
  if (!sub || !sub->OwnerItem) return;
  if (sub->OwnerItem->StyleNo == zvsEndnote) WriteStringToStream(stream, "<w:endnoteRef/>");
  else if (sub->OwnerItem->StyleNo == zvsFootnote) WriteStringToStream(stream, "<w:footnoteRef/>");
}

} // namespace qzr
