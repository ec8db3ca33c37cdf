// The document host: the part of a rich-text view that needs no window. It owns the root document and
// the view's page settings (margins, text widths, reading direction, colour and background picture) and
// carries them between the view and ZVF streams. The paged view of the platform drives it.
#pragma once

#include "document/style/ZVBack.h"
#include "document/zvf/ZVFBlocks.h"
#include "document/model/ZVRootData.h"
#include "document/model/ZVNote.h"
#include "document/io/ZVRTFReaderProps.h"

#include <memory>

namespace qzr {

class TCustomZevoVeve {
public:
  TCustomZevoVeve();
  virtual ~TCustomZevoVeve() = default;
  TCustomZevoVeve(const TCustomZevoVeve&) = delete;
  TCustomZevoVeve& operator=(const TCustomZevoVeve&) = delete;

  TZevoVeveZVData& Data() { return FData; }
  TZVBackground& Background() { return FBackground; }
  void SetStyle(IZVStyleSheet* sheet) { FData.StyleSheet = sheet; }
  IZVStyleSheet* Style() const { return FData.StyleSheet; }
  TZVOptions& Options() { return FData.ControlOptions; }
  TZVFOptions& ZVFOptions() { return FData.ZVFOptions; }

  int32_t LeftMargin = 5;
  int32_t RightMargin = 5;
  int32_t TopMargin = 5;
  int32_t BottomMargin = 5;
  int32_t MinTextWidth = 0;
  int32_t MaxTextWidth = 0;
  uint8_t BiDiMode = 0;
  TColor Color = clNone;

  // Before another document of its own is loaded: the style sheet's styles and the page settings go back
  // to a new view's, since a ZVF load replaces only the kinds of styles and the blocks it carries.
  void ResetDocumentSettings();
  std::unique_ptr<TZVLayoutInfo> MakeLayoutInfo() const;
  virtual void ApplyLayoutInfo(const TZVLayoutInfo& info);
  // The root document answers its items' reading direction with it.
  virtual void SetBiDiMode(uint8_t value) {
    BiDiMode = value;
    FData.BiDiMode = static_cast<TZVBiDiMode>(value);
  }

  bool ZVFInsertStream(TStream& stream, int index);
  bool ZVFLoadStream(TStream& stream);
  bool ZVFLoadFile(const UnicodeString& fileName);
  bool ZVFSaveStream(TStream& stream, bool selectionOnly);
  bool ZVFSaveFile(const UnicodeString& fileName, bool selectionOnly);
  // The note's text exports: 8-bit text in codePage (0: the style sheet's default code page), and UTF-16LE
  // text with a byte-order mark. The line width sets the rule before the endnotes (width div 3 dashes).
  bool SaveTextFile(const UnicodeString& fileName, int codePage, int lineWidth = 80);
  bool SaveTextFileW(const UnicodeString& fileName, int lineWidth = 80);

  // --- RTF (document/io/ZVRTFWriter.cpp) ---
  // The RTF reading settings with the header and footer documents; made on first use.
  TZVRTFReaderProperties* RTFReadProperties();
  TZVRTFReaderProperties* ExistingRTFReadProperties() const { return FRTFReadProperties.get(); }
  // Gives the view a settings object of a class of its own (the paged view's, for a view without a window).
  void SetRTFReadProperties(std::unique_ptr<TZVRTFReaderProperties> props) { FRTFReadProperties = std::move(props); }
  TZVRTFOptions& RTFOptions() { return FData.RTFOptions; }
  // The whole document with the six header and footer documents (nil for none), each re-based on this
  // view's style sheet for the save; to stream when given, else to a new file. False on any failure
  // (foreign style templates write nothing); the view's style sheet keeps its style counts.
  bool RTFSaveWithHeadersFooters(const TZVHeaderFooterDocs& docs, const UnicodeString& fileName, TStream* stream);
  // With zvrtfSaveHeaderFooter, existing RTFReadProperties and a whole-document save, the stream gets any
  // of the six header and footer documents and the file only the header and footer.
  bool RTFSaveStream(TStream& stream, bool selectionOnly);
  bool RTFSaveFile(const UnicodeString& fileName, bool selectionOnly);
  // Appends an RTF file to the document with RTFReadProperties (made when missing); True only for
  // result 0. The items read before an error stay (document/io/ZVRTFReaderProps.cpp).
  bool RTFLoadFile(const UnicodeString& fileName);

  // The DocX package of the document, or of its selection (then without headers and footers); False when
  // a part, a picture, a hook or the target failed. DocXSaveFile deletes a file it could not write whole.
  bool DocXSaveStream(TStream& stream, bool selectionOnly);
  bool DocXSaveFile(const UnicodeString& fileName, bool selectionOnly);
  // --- HTML (document/io/ZVHTMLWriter.cpp) ---
  // The note as HTML with CSS or with font tags, in the view's effective colour, margins and background;
  // the picture counter starts at 0 in every save. The prefix, options, colour and counter stay here for
  // the image-saving callback while the writer runs.
  bool HTMLCssSaveFile(const UnicodeString& fileName, const UnicodeString& title, const UnicodeString& extraStyles,
                       const UnicodeString& externalCSS, const UnicodeString& checkpointPrefix,
                       TZVSaveOptions options, const UnicodeString& imagesPrefix);
  bool HTMLSaveFile(const UnicodeString& fileName, const UnicodeString& title, TZVSaveOptions options,
                    const UnicodeString& imagesPrefix);
  // The view's Color, else its style sheet's, else clWindow.
  TColor EffectiveColor() const;
  UnicodeString HTMLImagesPrefix;
  TZVSaveOptions HTMLSaveOptions = 0;
  TColor HTMLCurrentColor = clNone;
  int HTMLPictureCounter = 0;

private:
  TZevoVeveZVData FData;
  TZVBackground FBackground{true};
  std::unique_ptr<TZVRTFReaderProperties> FRTFReadProperties; // nil until first asked for
};

// Repairs the paragraph structure of a document from index from on (and of its sub-documents with deep):
// breaks around full-line items and list markers, paragraph numbers, empty and joinable text items.
void NormalizeDocument(TCustomZVData& doc, int from, bool deep);
// A new empty text item of style 0 at index, continuing the paragraph before it.
void InsertEmptyItemAfterMarker(TCustomZVData& doc, int index);

// The same on the document of a rich-text view, for its page layout and printing. Notes come in document
// order: the endnotes to list after the text are FindFirstEndnoteInView and then FindNextEndnoteInView
// until nil.
TZVEndnoteItemInfo* FindFirstEndnoteInView(TCustomZevoVeve& view, bool includeHidden);
TZVEndnoteItemInfo* FindNextEndnoteInView(TCustomZevoVeve& view, TCustomZVItemInfo* after, bool includeHidden);
TZVFootnoteItemInfo* FindFirstFootnoteInView(TCustomZevoVeve& view, bool includeHidden);
TZVFootnoteItemInfo* FindNextFootnoteInView(TCustomZevoVeve& view, TCustomZVItemInfo* after, bool includeHidden);

} // namespace qzr
