// The RTF importer. TZVRTFReaderProperties is at once the settings of RTF reading that a rich-text view
// owns as its RTFReadProperties and the object that runs one read: it creates an RTF reader, turns the
// reader's events into items of a document (text, tabs, pictures, sequences, notes, checkpoints from
// bookmarks, hyperlink text, headers and footers, document parameters) and frees the reader again. It also
// holds the six header and footer documents that the view's RTF and DocX saves write (not owned).
//
// The unit is split along its seams:
//   ZVRTFReaderProps.cpp   settings, entry points, the wiring of the events, items, text, pictures, notes,
//                          sequences, bookmarks, hyperlinks, headers and footers, document parameters;
//   ZVRTFReaderStyles.cpp  the choice of text and paragraph styles and the style sheet as templates;
//   ZVRTFReaderTables.cpp  tables;
//   ZVRTFReaderLists.cpp   lists and list markers.
//
// Notes on the design:
//  1. The RTF comes from files and clipboards: every length taken from it is summed and multiplied in 64
//     bits and saturated before it becomes a style length, and a table never grows past the table model's
//     cell limit (the read ends with rtf_rr_Exception first).
//  2. A failed read keeps the items read so far; the header and footer documents are checked before any of
//     them is cleared, so a read refused for them leaves them as they were.
//  3. The settings class of the paged view (TZVPagedRTFReaderProperties) is Qt-free, so that the developer
//     tool and the tests read RTF exactly as the view pastes it.
#pragma once

#include "document/io/ZVRTF.h"
#include "document/model/ZVItem.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qzr {

class TCustomZVData;
class TCustomZVItemInfo;
class TStream;

// Header and footer slots, in the order of the writers' arguments.
enum TZVHeaderFooterSlot : int {
  zvhfHeader,
  zvhfFooter,
  zvhfFirstPageHeader,
  zvhfFirstPageFooter,
  zvhfEvenPageHeader,
  zvhfEvenPageFooter
};
inline constexpr int HeaderFooterSlotCount = 6;
using TZVHeaderFooterDocs = std::array<TCustomZVData*, HeaderFooterSlotCount>;

enum TZVReaderUnicode : uint8_t { zvruNoUnicode, zvruMixed, zvruOnlyUnicode };
enum TZVReaderStyleMode : uint8_t { zvrsUseSpecified, zvrsUseClosest, zvrsAddIfNeeded };
enum TZVRTFHighlight : uint8_t { rtfhlIgnore, rtfhlFixedColors, rtfhlColorTable };

class TZVRTFReaderProperties {
public:
  TZVRTFReaderProperties();
  virtual ~TZVRTFReaderProperties();
  TZVRTFReaderProperties(const TZVRTFReaderProperties&) = delete;
  TZVRTFReaderProperties& operator=(const TZVRTFReaderProperties&) = delete;

  // Copies the reading settings that travel with a view's settings (not the file-related ones, not the
  // header and footer documents).
  virtual void Assign(const TZVRTFReaderProperties& source);
  // Every setting's change calls it; nothing here.
  virtual void Changed() {}
  // The class of reader a read creates.
  virtual std::unique_ptr<TZVRTFReader> CreateReader() const { return std::make_unique<TZVRTFReader>(); }
  // The reader's OnTranslateKeyword; a subclass may translate control words.
  virtual void TranslateKeyword(TZVRTFReader& reader, const TZVAnsiString& keyword, int32_t param, bool fParam,
                                TZVAnsiString& text, bool& doDefault) {}

  // --- settings (a setter calls Changed only when the value changes) ---
  TZVReaderUnicode UnicodeMode() const { return FUnicodeMode; }
  void SetUnicodeMode(TZVReaderUnicode v) { Set(FUnicodeMode, v); }
  TZVReaderStyleMode TextStyleMode() const { return FTextStyleMode; }
  void SetTextStyleMode(TZVReaderStyleMode v) { Set(FTextStyleMode, v); }
  TZVReaderStyleMode ParaStyleMode() const { return FParaStyleMode; }
  void SetParaStyleMode(TZVReaderStyleMode v) { Set(FParaStyleMode, v); }
  int32_t TextStyleNo() const { return FTextStyleNo; }
  void SetTextStyleNo(int32_t v); // Exception "Value must not be negative" for v < 0
  int32_t ParaStyleNo() const { return FParaStyleNo; }
  void SetParaStyleNo(int32_t v);
  bool IgnorePictures() const { return FIgnorePictures; }
  void SetIgnorePictures(bool v) { Set(FIgnorePictures, v); }
  bool IgnoreTables() const { return FIgnoreTables; }
  void SetIgnoreTables(bool v) { Set(FIgnoreTables, v); }
  bool IgnoreBookmarks() const { return FIgnoreBookmarks; }
  void SetIgnoreBookmarks(bool v) { Set(FIgnoreBookmarks, v); }
  bool IgnoreNotes() const { return FIgnoreNotes; }
  void SetIgnoreNotes(bool v) { Set(FIgnoreNotes, v); }
  bool IgnoreSequences() const { return FIgnoreSequences; }
  void SetIgnoreSequences(bool v) { Set(FIgnoreSequences, v); }
  bool UseHypertextStyles() const { return FUseHypertextStyles; }
  void SetUseHypertextStyles(bool v) { Set(FUseHypertextStyles, v); }
  bool SkipHiddenText() const { return FSkipHiddenText; }
  void SetSkipHiddenText(bool v) { Set(FSkipHiddenText, v); }
  bool AutoHideTableGridLines() const { return FAutoHideTableGridLines; }
  void SetAutoHideTableGridLines(bool v) { Set(FAutoHideTableGridLines, v); }
  bool LineBreaksAsParagraphs() const { return FLineBreaksAsParagraphs; }
  void SetLineBreaksAsParagraphs(bool v) { Set(FLineBreaksAsParagraphs, v); }
  bool ReadDocParameters() const { return FReadDocParameters; }
  void SetReadDocParameters(bool v) { Set(FReadDocParameters, v); }
  bool UseSingleCellPadding() const { return FUseSingleCellPadding; }
  void SetUseSingleCellPadding(bool v) { Set(FUseSingleCellPadding, v); }
  bool ExtractMetafileBitmaps() const { return FExtractMetafileBitmaps; }
  void SetExtractMetafileBitmaps(bool v) { Set(FExtractMetafileBitmaps, v); }
  TZVRTFHighlight ConvertHighlight() const { return FConvertHighlight; }
  void SetConvertHighlight(TZVRTFHighlight v) { Set(FConvertHighlight, v); }
  bool StoreImagesFileNames() const { return FStoreImagesFileNames; }
  void SetStoreImagesFileNames(bool v) { Set(FStoreImagesFileNames, v); }
  bool BasePathLinks() const { return FBasePathLinks; }
  void SetBasePathLinks(bool v) { Set(FBasePathLinks, v); }
  bool UseCharsetForUnicode() const { return FUseCharsetForUnicode; }
  void SetUseCharsetForUnicode(bool v) { Set(FUseCharsetForUnicode, v); }
  uint8_t CharsetForUnicode() const { return FCharsetForUnicode; }
  void SetCharsetForUnicode(uint8_t v) { Set(FCharsetForUnicode, v); }

  // --- header and footer documents (not owned) ---
  // By slot; nil when unassigned, and for a slot outside 0..5.
  TCustomZVData* HeaderFooter(int slot) const {
    return slot >= 0 && slot < HeaderFooterSlotCount ? FHeaderFooters[static_cast<size_t>(slot)] : nullptr;
  }
  void SetHeaderFooter(int slot, TCustomZVData* doc) {
    if (slot >= 0 && slot < HeaderFooterSlotCount) FHeaderFooters[static_cast<size_t>(slot)] = doc;
  }
  const TZVHeaderFooterDocs& HeaderFooters() const { return FHeaderFooters; }
  bool HasHeaderFooter() const {
    for (TCustomZVData* d : FHeaderFooters)
      if (d) return true;
    return false;
  }
  // Kind 0 the normal, 1 the first-page, 2 the even-page header or footer; other kinds change nothing.
  void SetHeaderDocument(TCustomZVData* doc, int kind);
  void SetFooterDocument(TCustomZVData* doc, int kind);
  // The document a header or footer of the RTF goes to; nil for the main text.
  TCustomZVData* HeaderFooterDocument(TZVRTFHeaderFooterType type) const;

  // --- reading ---
  // Appends the file's content to the end of document. Every failure is the result code
  // (rtf_rr_Exception for an exception); the items read before it stay.
  TZVRTFReadResult LoadRTFFile(const UnicodeString& fileName, TCustomZVData& document, bool append);
  // Inserts the stream's content from its position at item index; on return index is the index of the
  // last item inserted (-1 for none). Exceptions are passed on.
  TZVRTFReadResult InsertRTFStream(TStream& stream, TCustomZVData& document, int& index);

  // The folder of the file being read (relative links and pictures); set by the document's file load.
  UnicodeString BasePath;
  TZVRTFReadResult ReadResult = rtf_rr_Ok;
  // The header and footer distances of the last read, in millimetres; -1 for none.
  int HeaderDistance = -1;
  int FooterDistance = -1;

  // The link target for a relative target read from a file in folder base (made absolute unless it is
  // an anchor, a UNC or network path, a URL or a path with a drive letter).
  static UnicodeString MakeLinkTarget(const UnicodeString& target, const UnicodeString& base);

  struct TReadState; // one read's state (ZVRTFReaderProps.cpp)

private:
  template <class T>
  void Set(T& field, T value) {
    if (field == value) return;
    field = value;
    Changed();
  }
  TZVRTFReadResult Run(TCustomZVData& document, bool stream, bool append, int index, TStream* source,
                       const UnicodeString* fileName, int& lastInserted);

  TZVReaderUnicode FUnicodeMode = zvruOnlyUnicode;
  TZVReaderStyleMode FTextStyleMode = zvrsUseClosest;
  TZVReaderStyleMode FParaStyleMode = zvrsUseClosest;
  int32_t FTextStyleNo = 0;
  int32_t FParaStyleNo = 0;
  bool FIgnorePictures = false;
  bool FIgnoreTables = false;
  bool FIgnoreBookmarks = false;
  bool FIgnoreNotes = false;
  bool FIgnoreSequences = false;
  bool FUseHypertextStyles = false;
  bool FSkipHiddenText = true;
  bool FAutoHideTableGridLines = false;
  bool FLineBreaksAsParagraphs = false;
  bool FReadDocParameters = false;
  bool FUseSingleCellPadding = false;
  bool FExtractMetafileBitmaps = true;
  TZVRTFHighlight FConvertHighlight = rtfhlColorTable;
  bool FStoreImagesFileNames = false;
  bool FBasePathLinks = true;
  bool FUseCharsetForUnicode = false;
  uint8_t FCharsetForUnicode = 1;
  TZVHeaderFooterDocs FHeaderFooters{}; // not owned
};

// The settings of the paged view: Unicode text, styles added as needed (so lists are read) and the
// document parameters taken from the RTF.
class TZVPagedRTFReaderProperties : public TZVRTFReaderProperties {
public:
  TZVPagedRTFReaderProperties();
};

// The viewer's settings object for a document that has none of its own (the developer tool, the tests).
std::unique_ptr<TZVRTFReaderProperties> NewViewerRTFReaderProperties();

// The viewer's reading of a link (a document's OnReadHyperlink): the target becomes the item's tag, which the
// writers give back as the link's target when no write-hyperlink handler answers.
void ReadHyperlinkTargetAsTag(TCustomZVData* sender, const UnicodeString& target, const UnicodeString& extras,
                              TZVLoadFormat docFormat, int& styleNo, TZVTag& tag, TZVRawByteString& itemText);

// RTF for an editor's paste: the RTF is read with the view's settings into a document on the view's style
// sheet (which gains the styles the RTF needs) and written to zvf as ZVF without style blocks, so that its
// style numbers are the sheet's. False, with nothing written, when not one item could be read; a read that
// ended early keeps what it read. Links are read by the view's own OnReadHyperlink, or else as tags.
bool RTFToZVFForPaste(const std::string& rtf, TCustomZVData& view, TStream& zvf);

} // namespace qzr
