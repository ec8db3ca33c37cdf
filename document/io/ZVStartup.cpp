// Start-up registrations of the document model, in the order of the model's units:
//   1. 8-bit string unit: the four clipboard formats.
//   2. document parameters and RTF reader units: nothing but their run counters.
//   3. table unit: RegisterItemType(-60).
//   4. note unit: RegisterItemType(-204), (-203), (-205).
//   5. item unit: the registry, the text item class and the built-in classes of break (-1), picture (-3),
//      hotspot (-4), control (-5), bullet (-6), hot picture (-10), list marker (-11) and tab (-12).
//   6. text unit: platform flags and text-measurement settings.
//   7. ZVF primitives unit: nothing.
//   8. format routines unit: the picture hooks CreateGraphicHook and AfterImportGraphicHook.
//   9. label unit: RegisterItemType(-200).
//  10. sequence unit: RegisterItemType(-202).
//  11. container unit: TBitmap, TIcon, TMetafile, TJPEGImage into the picture-class registry, no HTML
//      keep-as-is classes, TPngImage as the default PNG class.
//  12. style sheet unit: nothing.
// Steps whose classes are not part of the model yet are empty; their units add them here.
#include "document/io/ZVStartup.h"

#include "document/model/CZVData.h"
#include "document/graphics/Graphics.h"
#include "document/zvf/ZVFReader.h"
#include "document/base/ZVFuncs.h"
#include "document/model/ZVItem.h"
#include "document/model/ZVItemBreakTab.h"
#include "document/model/ZVItemBullet.h"
#include "document/model/ZVItemControl.h"
#include "document/model/ZVItemRect.h"
#include "document/model/ZVLabelItem.h"
#include "document/model/ZVMarker.h"
#include "document/model/ZVNote.h"
#include "document/model/ZVSeqItem.h"
#include "document/table/ZVTable.h"
#include "document/base/ZVUni.h"

#include <vector>

namespace qzr {

uint32_t ClipboardFormatZVF = 0;
uint32_t ClipboardFormatRTF = 0;
uint32_t ClipboardFormatURL = 0;
uint32_t ClipboardFormatHTML = 0;

namespace {

int GRunCount = 0;
std::vector<UnicodeString> GClipboardFormats; // index i has number 0xC000 + i

void InitStringUnit() {
  ClipboardFormatZVF = RegisterClipboardFormat(u"ZevoVeve Format");
  ClipboardFormatRTF = RegisterClipboardFormat(u"Rich Text Format");
  ClipboardFormatURL = RegisterClipboardFormat(u"UniformResourceLocator");
  ClipboardFormatHTML = RegisterClipboardFormat(u"HTML Format");
}

const std::pair<int32_t, TZVItemClass> kBuiltinItemClasses[] = {
    {zvsBreak, ItemClassOf<TZVBreakItemInfo>()},         {zvsPicture, ItemClassOf<TZVGraphicItemInfo>()},
    {zvsHotspot, ItemClassOf<TZVHotspotItemInfo>()},     {zvsComponent, ItemClassOf<TZVControlItemInfo>()},
    {zvsBullet, ItemClassOf<TZVBulletItemInfo>()},       {zvsHotPicture, ItemClassOf<TZVHotGraphicItemInfo>()},
    {zvsListMarker, ItemClassOf<TZVMarkerItemInfo>()}, {zvsTab, ItemClassOf<TZVTabItemInfo>()},
};

void InitItemUnit() {
  CreateItemClassRegistry();
  SetTextItemClass(ItemClassOf<TZVTextItemInfo>());
  for (const auto& [styleNo, itemClass] : kBuiltinItemClasses) SetBuiltinItemClass(styleNo, itemClass);
}

void FinalizeItemUnit() {
  for (const auto& entry : kBuiltinItemClasses) SetBuiltinItemClass(entry.first, TZVItemClass{});
  FreeItemClassRegistry();
}

void InitTextUnit() {
  // This platform stands in for the NT family, version 6 and later, so the measuring defaults hold.
  PlatformIsNT = true;
  PlatformIsNT6 = true;
  TextMeasurementFactor = 100;
  TextMeasurementResolution = 9600;
}

void InitFormatRoutinesUnit() {
  CreateGraphicHook = CreateGraphicDefault;
  AfterImportGraphicHook = AfterImportGraphicDefault;
}

void InitContainerUnit() {
  for (const char16_t* graphicClass : {u"TBitmap", u"TIcon", u"TMetafile", u"TJPEGImage"})
    RegisterGraphicClass(graphicClass);
  ClearHtmlGraphicClasses();
  SetDefaultPngGraphicClass(u"TPngImage");
}

void FinalizeContainerUnit() {
  ClearHtmlGraphicClasses();
  SetDefaultPngGraphicClass(u"");
  UnregisterGraphicClasses();
}

} // namespace

uint32_t RegisterClipboardFormat(const UnicodeString& name) {
  if (name.empty()) return 0;
  for (size_t i = 0; i < GClipboardFormats.size(); ++i)
    if (GClipboardFormats[i] == name) return static_cast<uint32_t>(0xC000 + i);
  if (GClipboardFormats.size() >= 0x4000) return 0;
  GClipboardFormats.push_back(name);
  return static_cast<uint32_t>(0xC000 + GClipboardFormats.size() - 1);
}

UnicodeString ClipboardFormatName(uint32_t format) {
  if (format < 0xC000 || format - 0xC000 >= GClipboardFormats.size()) return {};
  return GClipboardFormats[format - 0xC000];
}

void InitializeDocumentModel() {
  if (GRunCount++ > 0) return;
  InitStringUnit();         // 1
                            // 2: document parameters, RTF reader
  RegisterTableItemType();  // 3: table (-60), its cells' documents read and written as ZVF
  RegisterZVFTableIO();
  RegisterNoteItemTypes();  // 4
  InitItemUnit();           // 5
  InitTextUnit();           // 6
                            // 7: ZVF primitives
  InitFormatRoutinesUnit(); // 8
  RegisterItemType(zvsLabel, ItemClassOf<TZVLabelItemInfo>());    // 9
  RegisterItemType(zvsSequence, ItemClassOf<TZVSeqItemInfo>()); // 10
  InitContainerUnit();      // 11
                            // 12: style sheet
}

void FinalizeDocumentModel() {
  if (GRunCount == 0 || --GRunCount > 0) return;
  FinalizeContainerUnit();
  CreateGraphicHook = nullptr;
  AfterImportGraphicHook = nullptr;
  FinalizeItemUnit();
  SetTableEmbeddedIO({});
  ClipboardFormatZVF = ClipboardFormatRTF = ClipboardFormatURL = ClipboardFormatHTML = 0;
}

bool DocumentModelInitialized() { return GRunCount > 0; }

} // namespace qzr
