// The note shown first, through the program's start routine on a knowledge-base file given on the command
// line: what that note holds works as it does in every later note.
#include "app/EditFrm.h"
#include "app/FileFrm.h"
#include "app/MainFrm.h"
#include "app/ViewerMain.h"
#include "document/graphics/Graphics.h"
#include "document/io/ZVHost.h"
#include "document/model/ZVItemControl.h"
#include "document/model/ZVItemRect.h"
#include "document/style/ZVStyle.h"
#include "tools/KnowledgeBase.h"
#include "widgets/SZevoVeveEdit.h"

#include "tests/support/BlinkingGif.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMessageBox>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace qzr {
namespace {

// A note as the viewer stores it: ZVF of the items that make adds to an empty document.
std::vector<uint8_t> NoteOf(const std::function<void(TCustomZVData&)>& make) {
  TZVStyle sheet;
  TCustomZevoVeve host;
  host.SetStyle(&sheet);
  host.ZVFOptions() |= zvfoSavePicturesBody | zvfoSaveControlsBody;
  make(host.Data());
  TMemoryStream ms;
  EXPECT_TRUE(host.ZVFSaveStream(ms, false));
  return ms.ToBytes();
}

class FirstNoteTest : public testing::Test {
protected:
  // Writes a file whose first note (ID 1) is made by make, and a second note (ID 2) of text.
  void WriteFile(const std::function<void(TCustomZVData&)>& make) {
    const TProgramUnits units; // the writer needs the access layer; the start routine makes its own
    qzrtest::WriteAll(Dir.File("first.zvf"), NoteOf(make));
    WriteKnowledgeBase(ParseKnowledgeBase("note 1 First < first.zvf\nnote 2 Second = text\n", Dir.Path().string()), Path, {});
  }

  // Runs the program on the file as "qzrviewer -file PATH -id 1"; Check gets the window once note 1 is in
  // the view and the window is on screen.
  void Run(const std::function<void(TMainForm&)>& Check) {
    char program[] = "qzrviewer", file[] = "-file", id[] = "-id", one[] = "1";
    std::string path = Path;
    char* argv[] = {program, file, path.data(), id, one, nullptr};
    bool checked = false;
    RunViewer(5, argv, [&](TMainForm& Form) {
      QElapsedTimer clock;
      clock.start();
      auto ready = [&] {
        return Form.EditForm && Form.EditForm->NodeID == u"1" && Form.windowHandle() &&
               Form.windowHandle()->isExposed();
      };
      while (clock.elapsed() < 20000 && !ready())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
      EXPECT_TRUE(ready()) << "note 1 is shown";
      if (ready()) {
        checked = true;
        Check(Form);
      }
      return 0;
    });
    EXPECT_TRUE(checked);
  }

  qzrtest::TempDir Dir;
  std::string Path = Dir.File("first.qzr");
};

int BlackPixels(const QImage& image) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += qGray(image.pixel(x, y)) < 20;
  return n;
}

// A GIF of two frames, black and white, shown 100 x 100 at the top of the first note: the screen shows
// both frames, as it does for a GIF in a note opened later.
TEST_F(FirstNoteTest, AnAnimatedGifInTheFirstNoteShownAnimates) {
  WriteFile([](TCustomZVData& doc) {
    auto gif = std::make_unique<TGIFImage>();
    gif->LoadFromBytes(qzrtest::kBlinkingGif);
    auto item = std::make_unique<TZVGraphicItemInfo>(&doc, TZVVAlign(0), std::move(gif));
    item->ImageWidth = item->ImageHeight = 100;
    doc.AppendItemObject({}, std::move(item), false);
  });
  Run([](TMainForm& Form) {
    TSZevoVeveEdit& view = *Form.EditForm->SZViewEdit;
    TCustomZVData& doc = view.Host().Data();
    ASSERT_EQ(doc.CountItems(), 1);
    auto* picture = dynamic_cast<TZVGraphicItemInfo*>(doc.ItemObjectAt(0));
    ASSERT_NE(picture, nullptr);
    EXPECT_NE(dynamic_cast<const TGIFImage*>(picture->Image), nullptr);
    EXPECT_TRUE(picture->Animator) << "the picture plays";
    std::set<bool> seen; // whether the viewport showed the black frame
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 3000 && seen.size() < 2) {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      seen.insert(BlackPixels(view.viewport()->grab().toImage()) > 5000);
    }
    EXPECT_EQ(seen.size(), 2u) << "both frames were shown";
  });
}

// A button in the first note: no control class is known here, so the note shows it as its labelled
// placeholder and keeps it, its document carries the warning that a control's class was not known, and
// no box interrupts the start.
TEST_F(FirstNoteTest, AControlOfAnUnknownClassShowsAsAPlaceholderWithTheWarning) {
  WriteFile([](TCustomZVData& doc) {
    doc.AppendUnicodeTextItem(u"Before the button", 0, 0);
    auto button = std::make_unique<TZVPlaceholderControl>(u"TButton");
    button->Name = u"Button1";
    button->Width = 75;
    button->Height = 25;
    button->Caption = u"Press me";
    auto item = std::make_unique<TZVControlItemInfo>(&doc);
    item->Control = std::move(button);
    doc.AppendItemObject({}, std::move(item), false);
    doc.ItemObjectAt(1)->SetContinuesPara(true);
  });
  Run([](TMainForm& Form) {
    for (QWidget* w : QApplication::topLevelWidgets())
      EXPECT_FALSE(qobject_cast<QMessageBox*>(w) && w->isVisible()) << "no box";
    TSZevoVeveEdit& view = *Form.EditForm->SZViewEdit;
    TCustomZVData& doc = view.Host().Data();
    EXPECT_EQ(doc.GetLoadWarnings() & zvlwUnknownCtrls, zvlwUnknownCtrls);
    ASSERT_EQ(doc.CountItems(), 2);
    auto* item = dynamic_cast<TZVControlItemInfo*>(doc.ItemObjectAt(1));
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->Control);
    EXPECT_EQ(item->Control->ClassName(), u"TButton");
    EXPECT_EQ(item->Control->Caption, u"Press me");
    EXPECT_EQ(item->Control->Width, 75);
  });
}

} // namespace
} // namespace qzr
