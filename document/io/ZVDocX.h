// The DocX writer: the state of one DocX export (TZVDocXSavingData), the WordprocessingML of a document
// (main part, header and footer parts, table cells and note bodies), the auxiliary parts (styles,
// numbering, font table, settings, core properties) and the helpers the items share for their runs
// (drawings, bookmarks). The package itself is assembled by the view (TCustomZevoVeve::DocXSaveStream).
//
// Notes on the design:
//  1. Every part is written into a memory stream, then handed whole to the zip packer.
//  2. Every properties element (w:pPr, w:rPr, w:tblPr, w:tcPr, w:sectPr, w:docDefaults, w:lvl) is
//     written with its children in the sequence that ECMA-376 Part 1 prescribes: the style writers give
//     their fragments in their own order and DocxOrderedChildren puts them into schema order.
//  3. Text and attribute values drop the characters XML 1.0 forbids and escape the rest; attribute values
//     escape double quotes too.
//  4. Numbering ids: every list style has its first id; a list marker that restarts a counted level
//     (decimal, letters, roman) gets an id of its own. The ids are fixed by one walk over the documents
//     when the numbering part is written, and the document writer looks each marker up, so ids and
//     <w:num> elements always agree.
//  5. The writers raise on failure; the package assembly catches and answers False.
#pragma once

#include "document/io/ZVZip.h"
#include "document/base/ZVFMisc.h"
#include "document/model/CZVData.h"

#include <array>
#include <map>
#include <memory>
#include <vector>

namespace qzr {

class TCustomImageList;
class TGraphic;
class TZVStyle;
class TZVDocParameters;
class TZVMarkerItemInfo;
class TZevoVeveZVData;

enum TZVDocXPart : uint8_t {
  zvdocxpMain, zvdocxpNumbering, zvdocxpFootnotes, zvdocxpEndnotes, zvdocxpHeader, zvdocxpFooter, zvdocxpHeader1,
  zvdocxpFooter1, zvdocxpHeaderEven, zvdocxpFooterEven
};
inline constexpr int zvdocxpCount = 10;

// One entry per image of an image list: the parts (bit n: part n) that use it.
class TZVDocXPartsList {
public:
  explicit TZVDocXPartsList(int count) : FItems(static_cast<size_t>(count > 0 ? count : 0), 0) {}
  int Count() const { return static_cast<int>(FItems.size()); }
  uint16_t GetItems(int index) const { return FItems.at(static_cast<size_t>(index)); }
  void SetItems(int index, uint16_t value) { FItems.at(static_cast<size_t>(index)) = value; }
  void IncludePart(int index, TZVDocXPart part) { FItems.at(static_cast<size_t>(index)) |= uint16_t(1u << part); }

private:
  std::vector<uint16_t> FItems;
};

class TZVDocXImageListItem {
public:
  explicit TZVDocXImageListItem(const TCustomImageList* imageList);
  const TCustomImageList* ImageList; // not owned
  uint8_t ImageKind = 2;             // 1 icons, 2 PNG pictures
  TZVDocXPartsList UsedParts;
};

// The relationship targets one part gathered: the list index gives the relationship number.
class TZVDocXRelationCatalog {
public:
  std::vector<UnicodeString>& GetHyperlinkTargets() { return FHyperlinks; }
  std::vector<AnsiString>& GetImageTargets() { return FImages; }
  const std::vector<UnicodeString>& HyperlinkTargets() const { return FHyperlinks; }
  const std::vector<AnsiString>& ImageTargets() const { return FImages; }
  bool IsEmpty() const { return FHyperlinks.empty() && FImages.empty(); }

private:
  std::vector<UnicodeString> FHyperlinks;
  std::vector<AnsiString> FImages;
};

class TZVDocXSavingData {
public:
  explicit TZVDocXSavingData(TZVZipPacker* packer) : Packer(packer) {}
  TZVDocXSavingData(const TZVDocXSavingData&) = delete;
  TZVDocXSavingData& operator=(const TZVDocXSavingData&) = delete;

  TZVZipPacker* Packer; // not owned
  TZVDocXPart CurrentPart = zvdocxpMain;
  bool IconsUsed = false;
  bool PngUsed = false;
  int32_t ImageCounter = 0;   // pictures stored so far (file names)
  int32_t DrawingCounter = 0; // drawing elements written so far (docPr ids)
  int32_t RuleCounter = 0;    // horizontal rules written so far (rule ids)
  int32_t BookmarkCounter = 0;
  int32_t FootnoteCounter = 0;
  int32_t EndnoteCounter = 0;
  std::unique_ptr<TMemoryStream> Footnotes; // the bodies, made by the first note of each kind
  std::unique_ptr<TMemoryStream> Endnotes;
  bool NumberingHoldsImages = false;
  AnsiString HeaderFooterReferences; // the section's w:headerReference and w:footerReference elements
  bool ProgressShown = false;        // the main part started the long operation
  AnsiString RunProperties;          // the w:rPr of the item run being written, for the runs its field adds
  // Numbering: the first id of each list style, and the ids of the markers that restart a counted level.
  TZVIntegerList FirstNumIds;
  std::map<const TZVMarkerItemInfo*, int> MarkerNumIds;

  TZVDocXRelationCatalog& GetCatalogs(TZVDocXPart part);
  const TZVDocXRelationCatalog* ExistingCatalog(TZVDocXPart part) const { return FCatalogs.at(part).get(); }
  TZVDocXRelationCatalog& CurrentCatalog() { return GetCatalogs(CurrentPart); }
  // Stores the graphic's bytes as "word/media/" + fileName; EZevoVeveError "Error while saving image to
  // DocX" when the packer refuses.
  void AddMediaFile(const TGraphic& graphic, const AnsiString& fileName);
  void AddMediaBytes(const std::vector<uint8_t>& bytes, const AnsiString& fileName);
  // Stores image imageIndex of the list once per list and kind; relationId "prId<L>_<k>" and the file
  // name, both empty when the image does not exist or the list cannot give it as a picture.
  void AddImageListImage(const TCustomImageList* imageList, int imageIndex, AnsiString& relationId,
                         AnsiString& fileName);
  bool PartUsesImageLists(int part) const;
  const std::vector<std::unique_ptr<TZVDocXImageListItem>>& ImageLists() const { return FImageLists; }

private:
  std::array<std::unique_ptr<TZVDocXRelationCatalog>, zvdocxpCount> FCatalogs;
  std::vector<std::unique_ptr<TZVDocXImageListItem>> FImageLists;
};

// --- XML text ---
// Text content: forbidden characters dropped, markup escaped, UTF-8.
AnsiString DocxXmlText(std::u16string_view text);
// An attribute value in double quotes: forbidden characters dropped, markup and quotes escaped, UTF-8.
AnsiString DocxXmlAttr(std::u16string_view text);

// --- schema order ---
enum TZVDocxPropsKind : uint8_t { zvdpkPPr, zvdpkRPr, zvdpkTblPr, zvdpkTcPr, zvdpkSectPr, zvdpkLvl };
// The top-level elements of fragment (a sequence of w: elements) in the order of the element's schema
// sequence; elements the table does not name keep their place after the named ones, in their own order.
AnsiString DocxOrderedChildren(std::string_view fragment, TZVDocxPropsKind kind);
// "<w:pPr>" + ordered + "</w:pPr>" and the like; empty for an empty fragment.
AnsiString DocxPropsElement(std::string_view name, std::string_view fragment, TZVDocxPropsKind kind);

// --- pieces the items share ---
// A w:drawing element; lengths in EMU (negative lengths are written as 0).
void DocXWriteDrawing(TStream& stream, const AnsiString& name, const AnsiString& relationId, int drawingId,
                      int64_t distLR, int64_t distTB, int vAlign, int64_t height, int64_t width,
                      const UnicodeString& alt);
// The bookmark of a checkpoint name: letters and digits kept, every other character "_".
AnsiString DocXBookmarkText(const UnicodeString& name, TZVDocXSavingData& data);
// "Error while saving image to DocX".
[[noreturn]] void RaiseDocXImageError();

// --- the document writer ---
struct TZVDocXWriteArgs {
  UnicodeString Path;
  bool SelectionOnly = false;
  bool CompletePart = false;  // declaration and root element; the main part's body and section
  bool EndWithPara = false;   // a table cell must end with a paragraph
  bool Hidden = false;        // everything is written as hidden text
  TColor BackColor = clNone;
};
void DocXWriteDocument(TCustomZVData& doc, TStream& stream, const TZVDocXWriteArgs& args, TZVDocXSavingData& data);

// --- the package ---
// The package of a root document without headers and footers (the view's save adds those).
bool DocXWritePackage(TZevoVeveZVData& doc, TStream& stream, bool selectionOnly, TColor color);

// --- the auxiliary parts ---
void DocXWriteStyles(TCustomZVData& doc, TStream& stream);
// headerFooter: the six documents of the header and footer slots, nil where there is none.
void DocXWriteNumbering(TCustomZVData& doc, TStream& stream, TZVDocXSavingData& data,
                        const std::array<TCustomZVData*, 6>& headerFooter);
void DocXWriteFontTable(TCustomZVData& doc, TStream& stream);
bool DocXWriteSettings(TCustomZVData& doc, TStream& stream);
bool DocXWriteCoreProperties(TCustomZVData& doc, TStream& stream);
// The document parameters' fragments.
AnsiString DocParamsDocXPageSetup(const TZVDocParameters& p);
AnsiString DocParamsDocXSettings(const TZVDocParameters& p);
AnsiString DocParamsDocXCoreProps(const TZVDocParameters& p);
// Line breaks as CR LF, "_x" escaped as "_x005f_x", then each CR LF as "_x000d_".
UnicodeString EscapeDocXText(const UnicodeString& text);
// Whether the sheet has list styles (the package then has a numbering part).
bool DocXHasListStyles(TCustomZVData& doc);

inline constexpr char kDocXDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";

} // namespace qzr
