// The RTF importer's lists: old-style numbering and Word 97 lists as list styles, and the list markers.
#include "document/io/ZVRTFReaderImpl.h"

namespace qzr {

void TZVRTFImporter::ResetListState() {
  PendingMarker = -1;
  PendingMarkerIs97 = false;
  OldStyleCache.clear();
  for (auto& m : ListMaps) m.reset();
  ListMap = nullptr;
  ListStylesBefore = 0;
  OverrideLevelUsed.clear();
}

void TZVRTFImporter::SwitchListState(TZVRTFHeaderFooterType type) {
  PendingMarker = -1;
  ListMap = ListMaps[type].get();
}

bool TZVRTFImporter::InsertParagraphMarker(int) { return false; }
void TZVRTFImporter::HandleUpdateMarker() { PendingMarker = -1; }
void TZVRTFImporter::PrepareWord97Lists() {}
int TZVRTFImporter::FindOrAddOldStyleList(const TZVRTFMarkerProperties*) { return -1; }

} // namespace qzr
