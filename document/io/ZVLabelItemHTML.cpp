// The HTML of labels and numbered sequences: the label's text (the writer has opened its text style).
#include "document/io/ZVHTMLWriter.h"
#include "document/model/CZVData.h"
#include "document/model/ZVLabelItem.h"
#include "document/base/ZVFuncs.h"
#include "document/base/ZVUni.h"
#include "document/base/ZVFMisc.h"

namespace qzr {

void TZVLabelItemInfo::WriteHTML(TStream& stream, TCustomZVData* zvData, const TZVHTMLItemWriteArgs& args) {
  // False when the next item begins with a space, true otherwise; without a document there is no
  // next item to ask, so it is true.
  const bool trailing = !(zvData && NextItemStartsWithSpace(*zvData, args.ItemNo));
  const TZVRawByteString raw = UnicodeToRawString(LabelText);
  const AnsiString text = (args.SaveOptions & zvsoUTF8) ? AnsiString(RawUnicodeToHTMLUTF8(raw, false, trailing))
                                                        : RawUnicodeToHTMLEntities(raw, false, trailing);
  // A float needs both the CSS version and left or right alignment. The same flag decides the
  // closing tag, so the div stays paired around the text.
  const bool floating = args.CSSVersion && (VAlign == zvvaLeft || VAlign == zvvaRight);
  if (floating) WriteStringToStream(stream, VAlign == zvvaLeft ? "<div style=\"float: left;\">" : "<div style=\"float: right;\">");
  WriteStringToStream(stream, text);
  if (floating) WriteStringToStream(stream, "</div>");
}

} // namespace qzr
