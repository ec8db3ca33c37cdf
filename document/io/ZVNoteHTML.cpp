// The HTML of notes (a link to the note's text in the notes section) and of note references.
#include "document/io/ZVHTMLWriter.h"
#include "document/model/CZVData.h"
#include "document/model/ZVNote.h"
#include "document/base/ZVFMisc.h"

namespace qzr {

void TCustomZVNoteItemInfo::WriteHTML(TStream& stream, TCustomZVData* zvData, const TZVHTMLItemWriteArgs& args) {
  if (zvData) PositionInList(zvData->GetOutermostData()->GetSeqList(false));
  WriteStringToStream(stream, "<a href=\"#" +
                                  EncodeHtmlText(HtmlAttrEscapeW(GetHTMLAnchorName()), args.SaveOptions,
                                                 zvData ? zvData->GetStyleSheet() : nullptr) +
                                  "\">");
  TZVLabelItemInfo::WriteHTML(stream, zvData, args);
  WriteStringToStream(stream, "</a>");
}

void TZVNoteReferenceItemInfo::WriteHTML(TStream& stream, TCustomZVData* zvData, const TZVHTMLItemWriteArgs& args) {
  if (zvData && LabelText != zvData->GetNoteRefText()) SetLabelText(zvData->GetNoteRefText());
  TZVLabelItemInfo::WriteHTML(stream, zvData, args);
}

} // namespace qzr
