// Facts about the start-up registrations: the clipboard formats, the registry after start-up, run
// counting, and the platform flags.
#include "document/io/ZVStartup.h"
#include "document/model/ZVNote.h"

#include "document/model/CZVData.h"
#include "document/graphics/Graphics.h"
#include "document/base/ZVErrors.h"
#include "document/base/ZVFuncs.h"
#include "document/model/ZVItem.h"
#include "document/base/ZVUni.h"

#include "document/model/ZVSeqItem.h"
#include "document/table/ZVTable.h"

#include <gtest/gtest.h>

using namespace qzr;

namespace {
template <class T>
bool IsExactly(const TCustomZVItemInfo* item) {
  return item && typeid(*item) == typeid(T);
}
} // namespace

TEST(Startup, RegistersInOrderOnceAndUndoesOnFinalize) {
  EXPECT_FALSE(DocumentModelInitialized());
  InitializeDocumentModel();
  InitializeDocumentModel(); // counted; nothing runs twice
  EXPECT_TRUE(DocumentModelInitialized());
  EXPECT_EQ(ClipboardFormatName(ClipboardFormatZVF), u"ZevoVeve Format");
  EXPECT_EQ(ClipboardFormatName(ClipboardFormatRTF), u"Rich Text Format");
  EXPECT_EQ(ClipboardFormatName(ClipboardFormatURL), u"UniformResourceLocator");
  EXPECT_EQ(ClipboardFormatName(ClipboardFormatHTML), u"HTML Format");
  EXPECT_EQ(ClipboardFormatRTF, ClipboardFormatZVF + 1);
  EXPECT_EQ(ClipboardFormatHTML, ClipboardFormatZVF + 3);
  EXPECT_EQ(RegisterClipboardFormat(u"Rich Text Format"), ClipboardFormatRTF); // same name, same number
  EXPECT_EQ(RegisterClipboardFormat(u""), 0u);

  auto text = NewItemForStyle(5, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(IsExactly<TZVTextItemInfo>(text.get()));
  EXPECT_TRUE(PlatformIsNT);
  EXPECT_EQ(TextMeasurementFactor, 100);
  EXPECT_EQ(TextMeasurementResolution, 9600);

  // Pictures: the four classes a streamed document may name, PNG as the default class, the two hooks.
  for (const char16_t* name : {u"TBitmap", u"TIcon", u"TMetafile", u"TJPEGImage"})
    EXPECT_TRUE(IsGraphicClassRegistered(name)) << Utf16ToUtf8(name);
  EXPECT_FALSE(IsGraphicClassRegistered(u"TPngImage"));
  EXPECT_EQ(DefaultPngGraphicClass(), u"TPngImage");
  TBitmap bitmap;
  EXPECT_FALSE(IsHtmlGraphicClassRegistered(&bitmap));
  ASSERT_NE(CreateGraphicHook, nullptr);
  auto png = CreateGraphicHook(DefaultPngGraphicClass());
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(png->ClassName(), u"TPngImage");
  EXPECT_EQ(CreateGraphicHook(u"TNoSuchPicture"), nullptr);
  ASSERT_NE(AfterImportGraphicHook, nullptr);
  AfterImportGraphicHook(png.get());
  EXPECT_THROW(RegisterGraphicClass(u"TNoSuchPicture"), EInvalidGraphic);
  RegisterHtmlGraphicClass(u"TBitmap");
  RegisterHtmlGraphicClass(u"TBitmap");
  EXPECT_TRUE(IsHtmlGraphicClassRegistered(&bitmap));
  // Class names match without regard to case, as notes spell them in more than one way.
  EXPECT_TRUE(IsGraphicClassRegistered(u"tBITMAP"));
  for (const char16_t* name : {u"TPngImage", u"TPNGImage", u"tpngimage"}) {
    auto made = CreateGraphicHook(name);
    ASSERT_NE(made, nullptr) << Utf16ToUtf8(name);
    EXPECT_EQ(made->ClassName(), u"TPngImage");
  }
  EXPECT_FALSE(IsHtmlGraphicClassRegistered(png.get()));
  RegisterHtmlGraphicClass(u"TPNGImage");
  EXPECT_TRUE(IsHtmlGraphicClassRegistered(png.get()));
  const auto types = RegisteredItemTypes();
  // The table unit's, the note unit's (endnote, footnote, reference), the label unit's, the sequence unit's.
  ASSERT_EQ(types.size(), 6u);
  EXPECT_EQ(types[0].first, zvsTable);
  EXPECT_TRUE(types[0].second == ItemClassOf<TZVTableItemInfo>());
  EXPECT_EQ(types[1].first, zvsEndnote);
  EXPECT_TRUE(types[1].second == ItemClassOf<TZVEndnoteItemInfo>());
  EXPECT_EQ(types[2].first, zvsFootnote);
  EXPECT_TRUE(types[2].second == ItemClassOf<TZVFootnoteItemInfo>());
  EXPECT_EQ(types[3].first, zvsNoteReference);
  EXPECT_TRUE(types[3].second == ItemClassOf<TZVNoteReferenceItemInfo>());
  EXPECT_EQ(types[4].first, zvsLabel);
  EXPECT_TRUE(types[4].second == ItemClassOf<TZVLabelItemInfo>());
  EXPECT_EQ(types[5].first, zvsSequence);
  EXPECT_TRUE(types[5].second == ItemClassOf<TZVSeqItemInfo>());

  FinalizeDocumentModel();
  EXPECT_TRUE(DocumentModelInitialized()); // one run still counted
  FinalizeDocumentModel();
  EXPECT_FALSE(DocumentModelInitialized());
  EXPECT_EQ(ClipboardFormatZVF, 0u);
  EXPECT_TRUE(RegisteredItemTypes().empty());
  EXPECT_FALSE(IsGraphicClassRegistered(u"TBitmap"));
  EXPECT_FALSE(IsHtmlGraphicClassRegistered(&bitmap));
  EXPECT_EQ(CreateGraphicHook, nullptr);
}
