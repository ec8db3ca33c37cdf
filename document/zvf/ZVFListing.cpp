/*
 * Renders a document as plain text so that two documents can be compared line by line. ListInto
 * walks the items, calls itself for the documents inside each item with a deeper indent, and ends
 * with the pending checkpoint. ListZVFDocument then adds properties, parameters and named
 * sub-documents. Strings go through one escaping step, which keeps each entry on a single line.
 */
#include "document/zvf/ZVFListing.h"

#include "document/model/ZVDocParams.h"
#include "document/base/ZVFMisc.h"
#include "document/model/ZVLabelItem.h"
#include "document/base/ZVStyleSheet.h"
#include "document/table/ZVTable.h"

#include <cstdio>

namespace qzr {

namespace {

// Quote and backslash are escaped too, so a value cannot be mistaken for the end of its field.
// Works byte by byte: an "é" in UTF-8 comes out as \xC3\xA9.
std::string Escape(std::string_view bytes) {
  std::string s;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
      s.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      s += buf;
    }
  }
  return s;
}

std::string Utf8(const UnicodeString& text) { return Escape(ZVFEncodeString(text)); }

void ListInto(TCustomZVData& doc, std::string& out, const std::string& indent, int depth) {
  for (int i = 0; i < doc.CountItems(); ++i) {
    TCustomZVItemInfo* item = doc.ItemObjectAt(i);
    // All text items show kind 0 and their style number in the next field; other items show their
    // negative StyleNo as the kind and their associated text style as the style.
    std::string line = indent + std::to_string(i) + ": kind " + std::to_string(item->StyleNo < 0 ? item->StyleNo : 0);
    line += " style " + std::to_string(item->StyleNo >= 0 ? item->StyleNo : item->GetAssociatedTextStyleNo());
    line += " para " + std::to_string(item->ParaNo);
    // Only the low six option bits are listed: options of 0x41 show as 1.
    line += " opt " + std::to_string(item->ItemOptions & 0x3F);
    line += " tag \"" + Utf8(item->Tag) + "\"";
    line += " hint \"" + Utf8(item->Hint) + "\"";
    if (TZVCPInfo* cp = item->Checkpoint)
      line += " cp \"" + Utf8(cp->Name) + "\"/\"" + Utf8(cp->Tag) + "\"/" + std::to_string(cp->RaiseEvent) + "/" +
              std::to_string(cp->Persistent);
    if (item->StyleNo >= 0) {
      line += " text \"" + Utf8(doc.ItemTextAt(i)) + "\"";
    } else {
      TMemoryStream ms;
      const TZVFOptions opts = doc.GetZVFOptionFlags();
      // The record in its text form, whatever form the document saves in, so that both forms list alike.
      // A table's record leaves out its cells' documents: each is listed beneath it.
      doc.SetZVFOptionFlags(opts & ~zvfoSaveBinary);
      // The option change is made on the document itself, so it has to be undone on both ways out,
      // also when writing the record raises.
      try {
        TZVTableRecordsWithoutCells withoutCells;
        item->WriteZVF(ms, &doc, false, nullptr, doc.RawItemTextAt(i), item->ParaNo, i);
      } catch (...) {
        doc.SetZVFOptionFlags(opts);
        throw;
      }
      doc.SetZVFOptionFlags(opts);
      const auto bytes = ms.ToBytes();
      line += " record \"" + Escape(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())) + "\"";
    }
    out += line + "\n";
    if (depth < 2 * MaxTableNesting + 8) { // as deep as a read nests documents
      std::unique_ptr<TZVStoreSubZVData> position;
      int n = 0;
      // The position object carries the walk from one call to the next; the count stops a walk
      // that does not end by itself.
      for (TCustomZVData* sub = item->GetSubDocument(position, 0); sub && n < 100000;
           sub = item->GetSubDocument(position, 4), ++n) {
        out += indent + "  [sub " + std::to_string(n) + "]\n";
        ListInto(*sub, out, indent + "    ", depth + 1);
      }
    }
  }
  if (doc.PendingCheckpoint)
    out += indent + "end cp \"" + Utf8(doc.PendingCheckpoint->Name) + "\"/\"" + Utf8(doc.PendingCheckpoint->Tag) +
           "\"\n";
}

} // namespace

std::string ListZVFDocument(TCustomZVData& doc) {
  std::string out;
  ListInto(doc, out, "", 0);
  if (TZVDocPropertyList* props = doc.GetDocPropertyList())
    for (const UnicodeString& p : *props) out += "property \"" + Utf8(p) + "\"\n";
  if (TZVDocParameters* params = doc.GetDocParameters(false)) {
    TMemoryStream ms;
    params->SaveDocParamsZVF(ms);
    const auto bytes = ms.ToBytes();
    std::string text(bytes.begin(), bytes.end());
    size_t start = 0;
    // Only text ended by CR LF becomes an entry; the search resumes 2 bytes past each hit.
    for (size_t e; (e = text.find("\r\n", start)) != std::string::npos; start = e + 2)
      out += "parameter " + Escape(std::string_view(text).substr(start, e - start)) + "\n";
  }
  if (TZVNamedSubDocList* subs = doc.GetNamedSubDocs())
    for (const TZVNamedSubDoc& sub : *subs) {
      out += "named \"" + Utf8(sub.Name) + "\"\n";
      if (sub.Data) ListInto(*sub.Data, out, "  ", 1);
    }
  return out;
}

} // namespace qzr
