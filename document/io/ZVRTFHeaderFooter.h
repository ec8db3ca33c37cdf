// Headers and footers of a view's save. A header or footer document may use another style sheet than
// the view; for the save it is copied onto the view's sheet (a hidden view reads its ZVF, which merges the
// styles it uses into that sheet), and the styles the copies added are removed when the save ends,
// whether it succeeded or not. The RTF and DocX saves use it alike.
#pragma once

#include "document/io/ZVRTFReaderProps.h"

#include <array>
#include <memory>

namespace qzr {

class TCustomZVData;
class TCustomZevoVeve;
class TZVStyle;

class TZVHFSavingData {
public:
  TZVHFSavingData();
  ~TZVHFSavingData();
  TZVHFSavingData(const TZVHFSavingData&) = delete;
  TZVHFSavingData& operator=(const TZVHFSavingData&) = delete;

  // Each answers False and does nothing for a slot outside 0..5.
  bool SetDocument(int slot, TCustomZVData* doc);
  bool GetDocument(int slot, TCustomZVData*& doc) const;
  bool GetTempView(int slot, TCustomZevoVeve*& view) const;
  // The view becomes the slot's (freed with this object, or when replaced).
  bool SetTempView(int slot, std::unique_ptr<TCustomZevoVeve> view);

  void RememberStyleCounts(const TZVStyle& sheet);
  // Frees the last text styles, then paragraph styles, then list styles, beyond the remembered counts.
  void RestoreStyleCounts(TZVStyle& sheet) const;
  // Raises EZevoVeveError when doc's style templates or their use do not match the view's.
  static void CheckStyleTemplates(TCustomZVData* doc, TCustomZevoVeve& view);
  // Checks doc, re-bases it on the view's sheet when needed and makes it the slot's document.
  void Prepare(int slot, TCustomZVData* doc, TCustomZevoVeve& view);

  TZVHeaderFooterDocs Documents() const { return FDocs; }

private:
  TZVHeaderFooterDocs FDocs{};
  std::array<std::unique_ptr<TCustomZevoVeve>, HeaderFooterSlotCount> FTempViews;
  int FTextStyleCount = 0;
  int FParaStyleCount = 0;
  int FListStyleCount = 0;
};

// A hidden view on the view's style sheet holding a copy of doc, with the document events of doc's own
// view (or of the view); nil for a nil doc and for a doc already on the view's sheet.
std::unique_ptr<TCustomZevoVeve> CloneHeaderFooterForMainStyle(TCustomZVData* doc, TCustomZevoVeve& view);

} // namespace qzr
