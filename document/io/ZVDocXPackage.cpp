// The view's DocX package: which parts exist, their zip entries, the relationships of every part and of
// the package, and the content types.
#include "document/io/ZVDocX.h"

#include "document/io/ZVRTFHeaderFooter.h"
#include "document/base/ZVFuncs.h"
#include "document/style/ZVStyle.h"
#include "document/io/ZVHost.h"
#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "platform/Files.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <set>

namespace qzr {

namespace {

// Writes the whole DocX zip, remembering which optional parts exist so that the relationships and
// content types written near the end name them. TDocXPackage::Write fixes the order: properties
// and settings, then numbering with any headers and footers, the main document, fonts and styles,
// and after these the relationships, notes and content types. X is the state shared by these
// steps: the document writers put images, links, notes and marker ids into it, and the later steps
// read them back. Each part passes through the one buffer Part, so it has to be stored with Entry
// before the next part begins.
constexpr char kRelTypeBase[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr char kCoreRelType[] =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
constexpr char kCoreContentType[] = "application/vnd.openxmlformats-package.core-properties+xml";
constexpr char kWordContentType[] = "application/vnd.openxmlformats-officedocument.wordprocessingml.";
// The order matches TZVDocXPart from zvdocxpHeader on, so slot j is part zvdocxpHeader + j; even
// slots are headers and odd ones footers. These names serve as the file names in the zip, the
// relationships and the content types alike.
const char* const kSlotNames[6] = {"header", "footer", "headerFirstPage", "footerFirstPage", "headerEvenPages",
                                   "footerEvenPages"};

// An empty target means the part lies beside the main document under the name of its type:
// "styles" gives Target="styles.xml". The caller escapes the target, since it goes into the
// attribute as it is.
AnsiString Relationship(const AnsiString& id, const AnsiString& typeWord, const AnsiString& target, bool external) {
  return "<Relationship Id=\"" + id + "\" Type=\"" + kRelTypeBase + typeWord + "\" Target=\"" +
         (target.empty() ? typeWord + ".xml" : target) + "\"" + (external ? " TargetMode=\"External\"" : "") + "/>";
}

AnsiString OverrideElement(const AnsiString& part, const AnsiString& kind) {
  return "<Override PartName=\"/" + part + ".xml\" ContentType=\"" + kWordContentType + kind + "+xml\"/>";
}

// Metafiles and icons need an "x-" subtype; any other extension becomes the subtype itself, so
// "png" gives image/png. The comparison is exact, so ext has to arrive in lower case, as
// ContentTypes passes it.
AnsiString ImageContentType(const AnsiString& ext) {
  if (ext == "emf") return "x-emf";
  if (ext == "wmf") return "x-wmf";
  if (ext == "ico") return "x-icon";
  return ext;
}

class TDocXPackage {
public:
  TDocXPackage(TZevoVeveZVData& doc, TCustomZevoVeve* view, TColor color, TStream& target, bool selectionOnly)
      : V(view), D(doc), Color(color), SelectionOnly(selectionOnly), X(&Zip) {
    Zip.SetStream(&target);
  }
  // Runs on an exception too, so a long operation that the main part started is closed even when
  // the export fails halfway.
  ~TDocXPackage() {
    if (X.ProgressShown) D.FinishLongOperation(zvloDocXWrite);
  }
  bool Write();

private:
  // Stores what Part holds now and leaves the buffer as it is, so NewPart has to come before the
  // next part. A refusal by the packer ends the export through the exception.
  void Entry(const AnsiString& name) {
    if (!Zip.AddEntry(name, Part.Memory(), static_cast<size_t>(Part.GetSize()))) throw EWriteError(SWriteError);
  }
  void NewPart() { Part.Clear(); }
  void PartRels(const AnsiString& entry, TZVDocXPart part);
  void PackageRels();
  void ContentTypes();
  void NotesPart(bool footnotes);
  void NumberingPart(const TZVHeaderFooterDocs& docs);
  void HeaderFooterParts();

  TCustomZevoVeve* V; // nil: no headers and footers
  TZevoVeveZVData& D;
  TColor Color;
  bool SelectionOnly;
  // Declared before X, which keeps a pointer to it: Zip is thus constructed first and destroyed
  // after X.
  TZVZipPacker Zip;
  TZVDocXSavingData X;
  TMemoryStream Part;
  bool CoreWritten = false, SettingsWritten = false, HasLists = false;
  std::array<bool, 6> HeaderFooter{}; // the header and footer parts written, by slot
};

void TDocXPackage::NotesPart(bool footnotes) {
  // The bodies were collected while the header, footer and main documents were written, so this
  // has to run after all of them. No stream means there was no note of this kind, and the part is
  // left out.
  const std::unique_ptr<TMemoryStream>& bodies = footnotes ? X.Footnotes : X.Endnotes;
  if (!bodies) return;
  const AnsiString kind = footnotes ? "footnote" : "endnote";
  NewPart();
  AnsiString s = kDocXDeclaration;
  s += "<w:" + kind + "s " + DocxNamespaceAttributes({"ve", "o", "r", "m", "v", "wp", "w10", "w", "wne"}) + ">";
  const AnsiString para = "<w:p><w:pPr><w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/></w:pPr><w:r>";
  // The two separators take the ids -1 and 0, which leaves the ids from 1 upward for the notes
  // themselves.
  s += "<w:" + kind + " w:type=\"separator\" w:id=\"-1\">" + para + "<w:separator/></w:r></w:p></w:" + kind + ">";
  s += "<w:" + kind + " w:type=\"continuationSeparator\" w:id=\"0\">" + para +
       "<w:continuationSeparator/></w:r></w:p></w:" + kind + ">";
  WriteStringToStream(Part, s);
  Part.Write(bodies->Memory(), bodies->GetSize());
  WriteStringToStream(Part, "</w:" + kind + "s>");
  Entry("word/" + kind + "s.xml");
  PartRels("word/_rels/" + kind + "s.xml.rels", footnotes ? zvdocxpFootnotes : zvdocxpEndnotes);
}

void TDocXPackage::PartRels(const AnsiString& entry, TZVDocXPart part) {
  const TZVDocXRelationCatalog* cat = X.ExistingCatalog(part);
  const bool usesLists = X.PartUsesImageLists(part);
  // Parts without links or images get no relationships entry. The main part gets one in any case,
  // because fonts and styles are always related to it.
  if (part != zvdocxpMain && (!cat || cat->IsEmpty()) && !usesLists) return;
  AnsiString s = kDocXDeclaration;
  s += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  if (part == zvdocxpMain) {
    s += Relationship("rIdFT", "fontTable", {}, false) + Relationship("rIdSt", "styles", {}, false);
    // The ids "rIdHF0" to "rIdHF5" must equal the r:id values that HeaderFooterParts puts into the
    // section's references.
    for (int j = 0; j < 6; ++j)
      if (HeaderFooter[j])
        s += Relationship("rIdHF" + std::to_string(j), j % 2 ? "footer" : "header",
                          AnsiString(kSlotNames[j]) + ".xml", false);
    if (X.Footnotes) s += Relationship("rIdFn", "footnotes", {}, false);
    if (X.Endnotes) s += Relationship("rIdEn", "endnotes", {}, false);
    if (HasLists) s += Relationship("rIdNm", "numbering", {}, false);
    if (SettingsWritten) s += Relationship("rIdSet", "settings", {}, false);
  }
  if (cat) {
    // Relationship numbers are list positions counted from 1, so the first link is "hrId1". The
    // lists may only grow while a part is written, or ids already in its XML would point
    // elsewhere.
    for (size_t n = 0; n < cat->HyperlinkTargets().size(); ++n)
      s += Relationship("hrId" + std::to_string(n + 1), "hyperlink", DocxXmlAttr(cat->HyperlinkTargets()[n]), true);
    for (size_t n = 0; n < cat->ImageTargets().size(); ++n)
      s += Relationship("prId" + std::to_string(n + 1), "image", "media/" + DocxXmlAttr(Utf8ToUtf16(cat->ImageTargets()[n])),
                        false);
  }
  const auto& lists = X.ImageLists();
  // Image list pictures are shared by the parts, so a bit per part tells whether this one needs
  // the relationship. Image 3 of list 0 becomes "prId0_3" with the file "bullet0_3.png" or ".ico";
  // the underscore keeps these ids apart from the plain "prId" numbers above.
  for (size_t l = 0; l < lists.size(); ++l)
    for (int k = 0; k < lists[l]->UsedParts.Count(); ++k)
      if (lists[l]->UsedParts.GetItems(k) & (1u << part)) {
        const AnsiString stem = std::to_string(l) + "_" + std::to_string(k);
        s += Relationship("prId" + stem, "image", "media/bullet" + stem + (lists[l]->ImageKind == 2 ? ".png" : ".ico"),
                          false);
      }
  s += "</Relationships>";
  NewPart();
  WriteStringToStream(Part, s);
  Entry(entry);
}

void TDocXPackage::PackageRels() {
  AnsiString s = kDocXDeclaration;
  s += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  s += Relationship("rId1", "officeDocument", "word/document.xml", false);
  // Written out by hand because the type of the core properties has another base address than the
  // one Relationship puts in front.
  if (CoreWritten) s += "<Relationship Id=\"rId2\" Type=\"" + AnsiString(kCoreRelType) + "\" Target=\"docProps/core.xml\"/>";
  s += "</Relationships>";
  NewPart();
  WriteStringToStream(Part, s);
  Entry("_rels/.rels");
}

void TDocXPackage::ContentTypes() {
  AnsiString s = kDocXDeclaration;
  s += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
  // One Default per extension, compared without case.
  std::set<AnsiString> extensions;
  // Goes through the catalogs of all the parts, so this must run after the last of them is
  // written. Lower case makes "PNG" and "png" one entry, as an extension may have only one
  // Default.
  for (int p = 0; p < zvdocxpCount; ++p)
    if (const TZVDocXRelationCatalog* cat = X.ExistingCatalog(static_cast<TZVDocXPart>(p)))
      for (const AnsiString& name : cat->ImageTargets()) {
        const size_t dot = name.rfind('.');
        if (dot != AnsiString::npos) extensions.insert(Utf16ToUtf8(WideLowerCase(Utf8ToUtf16(name.substr(dot + 1)))));
      }
  if (X.IconsUsed) extensions.insert("ico");
  if (X.PngUsed) extensions.insert("png");
  for (const AnsiString& ext : extensions)
    s += "<Default Extension=\"" + DocxXmlAttr(Utf8ToUtf16(ext)) + "\" ContentType=\"image/" +
         DocxXmlAttr(Utf8ToUtf16(ImageContentType(ext))) + "\"/>";
  s += OverrideElement("word/document", "document.main");
  if (X.Footnotes) s += OverrideElement("word/footnotes", "footnotes");
  if (X.Endnotes) s += OverrideElement("word/endnotes", "endnotes");
  s += OverrideElement("word/styles", "styles") + OverrideElement("word/fontTable", "fontTable");
  if (HasLists) s += OverrideElement("word/numbering", "numbering");
  for (int j = 0; j < 6; ++j)
    if (HeaderFooter[j]) s += OverrideElement(AnsiString("word/") + kSlotNames[j], j % 2 ? "footer" : "header");
  if (SettingsWritten) s += OverrideElement("word/settings", "settings");
  if (CoreWritten) s += "<Override PartName=\"/docProps/core.xml\" ContentType=\"" + AnsiString(kCoreContentType) + "\"/>";
  s += "</Types>";
  NewPart();
  WriteStringToStream(Part, s);
  Entry("[Content_Types].xml");
}

void TDocXPackage::NumberingPart(const TZVHeaderFooterDocs& docs) {
  // The numbering part is related exactly when it is written (header lists included).
  HasLists = DocXHasListStyles(D);
  if (!HasLists) return;
  NewPart();
  DocXWriteNumbering(D, Part, X, docs);
  Entry("word/numbering.xml");
}

void TDocXPackage::HeaderFooterParts() {
  TZVRTFReaderProperties* props = V ? V->ExistingRTFReadProperties() : nullptr;
  if (!(D.RTFOptions & zvrtfSaveHeaderFooter) || !props || SelectionOnly || !props->HasHeaderFooter()) {
    // Without headers and footers the numbering part is still due, because the main document may
    // use lists.
    NumberingPart({});
    return;
  }
  TZVStyle* sheet = dynamic_cast<TZVStyle*>(V->Style());
  TZVHFSavingData hf;
  // Taken before Prepare, so that the destructor below can bring the sheet back to these counts.
  if (sheet) hf.RememberStyleCounts(*sheet);
  // The copies' styles leave the view's sheet before the main part, also when a part fails.
  struct TRestore {
    TZVHFSavingData& H;
    TZVStyle* S;
    ~TRestore() {
      if (S) H.RestoreStyleCounts(*S);
    }
  } restore{hf, sheet};
  // All slots are prepared before the numbering is written, since the numbering has to cover the
  // list styles and restarting markers of the header and footer copies as well.
  for (int j = 0; j < HeaderFooterSlotCount; ++j) hf.Prepare(j, props->HeaderFooter(j), *V);
  const TZVHeaderFooterDocs docs = hf.Documents();
  // Has to precede every DocXWriteDocument call, which looks up the marker ids that are fixed
  // here.
  NumberingPart(docs);
  for (int j = 0; j < HeaderFooterSlotCount; ++j) {
    if (!docs[size_t(j)]) continue;
    // Links and images met while writing go to the catalog of the current part, and PartRels below
    // reads that same catalog.
    X.CurrentPart = static_cast<TZVDocXPart>(zvdocxpHeader + j);
    NewPart();
    TZVDocXWriteArgs args;
    args.CompletePart = true;
    DocXWriteDocument(*docs[size_t(j)], Part, args, X);
    const AnsiString name = kSlotNames[j];
    Entry("word/" + name + ".xml");
    PartRels("word/_rels/" + name + ".xml.rels", X.CurrentPart);
    HeaderFooter[size_t(j)] = true;
    static const char* const types[] = {"default", "default", "first", "first", "even", "even"};
    // Collected for the section properties at the end of the main document, which is why the
    // headers and footers are written before it.
    X.HeaderFooterReferences += AnsiString(j % 2 ? "<w:footerReference" : "<w:headerReference") + " w:type=\"" +
                                types[j] + "\" r:id=\"rIdHF" + std::to_string(j) + "\"/>";
  }
  X.CurrentPart = zvdocxpMain;
}

bool TDocXPackage::Write() {
  if (!SelectionOnly) D.NotifyHostBeforeSave();
  NewPart();
  // The writer answers False without writing when it has nothing to store; the flag then also
  // keeps the relationship and the content type out.
  if ((CoreWritten = DocXWriteCoreProperties(D, Part))) Entry("docProps/core.xml");
  NewPart();
  if ((SettingsWritten = DocXWriteSettings(D, Part))) Entry("word/settings.xml");
  HeaderFooterParts();
  NewPart();
  X.CurrentPart = zvdocxpMain;
  TZVDocXWriteArgs args;
  args.SelectionOnly = SelectionOnly;
  args.CompletePart = true;
  args.BackColor = Color;
  DocXWriteDocument(D, Part, args, X);
  Entry("word/document.xml");
  NewPart();
  DocXWriteFontTable(D, Part);
  Entry("word/fontTable.xml");
  NewPart();
  DocXWriteStyles(D, Part);
  Entry("word/styles.xml");
  // Follows the main document, whose links, images and notes it lists. The footnote and endnote
  // streams already exist by now, although their parts are stored only below.
  PartRels("word/_rels/document.xml.rels", zvdocxpMain);
  if (X.NumberingHoldsImages) PartRels("word/_rels/numbering.xml.rels", zvdocxpNumbering);
  NotesPart(true);
  NotesPart(false);
  PackageRels();
  // Comes last because it depends on every flag, catalog and image kind gathered above.
  ContentTypes();
  return Zip.FinishArchive();
}

} // namespace

// With no view there is no source of headers and footers, so HeaderFooterParts writes just the
// numbering.
bool DocXWritePackage(TZevoVeveZVData& doc, TStream& stream, bool selectionOnly, TColor color) {
  try {
    TDocXPackage package(doc, nullptr, color, stream, selectionOnly);
    return package.Write();
  } catch (const std::exception&) {
    return false;
  }
}

bool TCustomZevoVeve::DocXSaveStream(TStream& stream, bool selectionOnly) {
  try {
    TDocXPackage package(Data(), this, Color, stream, selectionOnly);
    return package.Write();
  } catch (const std::exception&) {
    return false;
  }
}

// DocXSaveStream reports its own failures as False, so the handler here is for exceptions raised
// by the file handling around it.
bool TCustomZevoVeve::DocXSaveFile(const UnicodeString& fileName, bool selectionOnly) {
  bool result = false;
  try {
    result = WriteFileInOnePiece(fileName, [&](TStream& file) { return DocXSaveStream(file, selectionOnly); });
  } catch (const std::exception&) {
    DeleteFileW(fileName);
    return false;
  }
  return result;
}

} // namespace qzr
