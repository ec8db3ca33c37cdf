// The settings of RTF reading that a rich-text view owns as its RTFReadProperties. Besides the reading
// settings it holds the six header and footer documents that the view's RTF and DocX saves write (the
// paged editor assigns them); the documents are not owned.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qzr {

class TCustomZVData;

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

class TZVRTFReaderProperties {
public:
  TZVRTFReaderProperties() = default;
  virtual ~TZVRTFReaderProperties() = default;
  TZVRTFReaderProperties(const TZVRTFReaderProperties&) = delete;
  TZVRTFReaderProperties& operator=(const TZVRTFReaderProperties&) = delete;

  // Every setting's change calls it; nothing here.
  virtual void Changed() {}

  TZVReaderUnicode UnicodeMode = zvruOnlyUnicode;
  TZVReaderStyleMode TextStyleMode = zvrsUseClosest;
  TZVReaderStyleMode ParaStyleMode = zvrsUseClosest;
  int32_t TextStyleNo = 0;
  int32_t ParaStyleNo = 0;
  bool IgnorePictures = false;
  bool IgnoreTables = false;
  bool IgnoreBookmarks = false;
  bool IgnoreNotes = false;
  bool IgnoreSequences = false;
  bool UseHypertextStyles = false;
  bool SkipHiddenText = true;
  bool AutoHideTableGridLines = false;
  bool LineBreaksAsParagraphs = false;
  bool ReadDocParameters = false;
  bool UseSingleCellPadding = false;
  bool ExtractMetafileBitmaps = true;
  bool StoreImagesFileNames = false;
  bool BasePathLinks = true;
  bool UseCharsetForUnicode = false;
  uint8_t CharsetForUnicode = 1;

  // The header and footer documents by slot; nil when unassigned, and for a slot outside 0..5.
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

private:
  TZVHeaderFooterDocs FHeaderFooters{}; // not owned
};

} // namespace qzr
