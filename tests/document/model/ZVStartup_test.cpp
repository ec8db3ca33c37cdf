// Facts about the start-up registrations: the clipboard formats, the registry after start-up, run
// counting, and the platform flags.
#include "document/model/ZVStartup.h"

#include "document/model/ZVErrors.h"
#include "document/model/ZVItem.h"
#include "document/model/ZVUni.h"

#include <gtest/gtest.h>

using namespace qzr;

namespace {
// Checks what a counted start-up leaves behind: two initializing calls need two finalizing ones,
// and in between the clipboard formats, the item types and the measuring values must be in place.
// IsExactly compares the dynamic type, so an item of a derived class does not pass, as it would
// with dynamic_cast.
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
  // Numbers are given out one after another, so RTF at +1 and HTML at +3 pin down the order of
  // registration.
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

  FinalizeDocumentModel();
  EXPECT_TRUE(DocumentModelInitialized()); // one run still counted
  // This call takes the count from 1 to 0, which resets the format number and empties the item
  // registry.
  FinalizeDocumentModel();
  EXPECT_FALSE(DocumentModelInitialized());
  EXPECT_EQ(ClipboardFormatZVF, 0u);
  EXPECT_TRUE(RegisteredItemTypes().empty());
}
