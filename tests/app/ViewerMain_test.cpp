// The program's start-up path as the program runs it: the document model's registrations stand before the
// main window is made and while the message loop runs, the window is shown with the command line read, and
// the registrations are undone after the loop.
#include "app/ViewerMain.h"

#include "app/CommandLine.h"
#include "app/MainFrm.h"
#include "document/model/CZVData.h"
#include "document/graphics/Graphics.h"
#include "document/base/ZVFuncs.h"
#include "document/model/ZVItem.h"
#include "document/io/ZVStartup.h"
#include "document/base/ZVUni.h"
#include "engine/access/VDBSession.h"
#include "engine/access/sql/VDBSQLExpression.h"
#include "engine/storage/data/VDBBaseEngineDatabase.h"
#include "engine/storage/data/VDBExpression.h"

#include <gtest/gtest.h>

#include <typeinfo>

namespace qzr {
namespace {

TEST(ViewerMain, RegistrationsStandWhileTheWindowRunsAndGoAfterwards) {
  ASSERT_FALSE(DocumentModelInitialized());
  char program[] = "qzrviewer";
  char* argv[] = {program, nullptr};
  bool looped = false;
  const int code = RunViewer(1, argv, [&](TMainForm& Form) {
    looped = true;
    EXPECT_TRUE(Form.isVisible());
    EXPECT_EQ(ParamStrings(), TParamList{u"qzrviewer"});
    EXPECT_TRUE(DocumentModelInitialized());
    // The access layer stands: its default session and the built-in databases.
    EXPECT_TRUE(VDBAccessInitialized());
    EXPECT_NE(DefaultSession(), nullptr);
    if (DefaultSession()) {
      EXPECT_EQ(DefaultSession()->SessionName(), u"Default");
    }
    EXPECT_EQ(DatabaseDataList().Count(), 2);
    EXPECT_EQ(ClipboardFormatName(ClipboardFormatZVF), u"ZevoVeve Format");
    EXPECT_EQ(ClipboardFormatName(ClipboardFormatHTML), u"HTML Format");
    auto text = NewItemForStyle(0, nullptr);
    EXPECT_NE(text, nullptr);
    if (text) {
      const TCustomZVItemInfo& made = *text;
      EXPECT_TRUE(typeid(made) == typeid(TZVTextItemInfo));
    }
    for (const char16_t* name : {u"TBitmap", u"TIcon", u"TMetafile", u"TJPEGImage", u"TGIFImage", u"TPngImage"})
      EXPECT_TRUE(IsGraphicClassRegistered(name)) << Utf16ToUtf8(name);
    EXPECT_EQ(DefaultPngGraphicClass(), u"TPngImage");
    EXPECT_NE(CreateGraphicHook, nullptr);
    EXPECT_NE(AfterImportGraphicHook, nullptr);
    // Filters and defaults go through the SQL parser, not the engine's small stand-in.
    auto expression = CreateExpression();
    EXPECT_NE(dynamic_cast<TVDBSQLExpression*>(expression.get()), nullptr);
    // The main window's measuring settings stand: the model's start-up ran before the window, not after.
    EXPECT_EQ(TextMeasurementFactor, 1);
    EXPECT_EQ(TextMeasurementResolution, 96);
    return 7;
  });
  EXPECT_TRUE(looped);
  EXPECT_EQ(code, 7);
  EXPECT_FALSE(DocumentModelInitialized());
  EXPECT_FALSE(VDBAccessInitialized());
  EXPECT_EQ(Sessions(), nullptr);
  EXPECT_EQ(DatabaseDataList().Count(), 0);
  EXPECT_EQ(ClipboardFormatZVF, 0u);
  EXPECT_FALSE(IsGraphicClassRegistered(u"TBitmap"));
  EXPECT_FALSE(IsGraphicClassRegistered(u"TPngImage"));
  EXPECT_EQ(dynamic_cast<TVDBSQLExpression*>(CreateExpression().get()), nullptr);
}

} // namespace
} // namespace qzr
