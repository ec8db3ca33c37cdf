// The about box: its fixed texts, the caption of its button in the language in force when it is created,
// and the home-page link handed to the desktop.
#include "app/AboutFrm.h"
#include "app/MainFrm.h"
#include "platform/UIServices.h"
#include "widgets/QtStrings.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <gtest/gtest.h>

namespace qzr {
namespace {

// Exercises the about box as a live widget, reading its state after construction, after it is
// shown, or after events sent to it by hand. Where headless services are installed, they and their
// scope are declared before the forms and so are destroyed after them. A homepage opened through
// those services is recorded in a list, which the link test reads.
TEST(AboutForm, TextsAndLayout) {
  THeadlessUIServices ui;
  TUIServicesScope scope(ui);
  TMainForm main({u"qzrviewer"});
  TAboutForm about(&main);
  EXPECT_EQ(about.LabelAppName->text().toStdString(), "QZR Viewer");
  EXPECT_EQ(about.LabelAppName->font().pixelSize(), 21);
  EXPECT_EQ(about.LabelHomepage1->text().toStdString(), "Homepage:");
  EXPECT_EQ(about.LabelVersion1->text().toStdString(), "Version:");
  EXPECT_EQ(about.LabelVersion2->text().toStdString(), "2.1.0.0");
  EXPECT_EQ(about.Label1->text(), ToQString(AboutHomepageText));
  about.show();
  // Show and layout events have to run first; until then the widths and sizes read below may not
  // be final.
  QApplication::processEvents();
  EXPECT_LE(about.Label1->sizeHint().width(), about.Label1->width()) << "the link is shown whole";
  EXPECT_FALSE(about.Label2->isEnabled());
  EXPECT_FALSE(about.Label2->text().isEmpty());
  EXPECT_EQ(about.BtnOk->size(), QSize(100, 25));
  EXPECT_EQ(about.BottomPanel->height(), 55);
  EXPECT_EQ(about.size(), QSize(258, 216));
  EXPECT_FALSE(about.windowFlags() & Qt::WindowCloseButtonHint);
}

TEST(AboutForm, ButtonTakesTheLanguageInForceAtCreation) {
  THeadlessUIServices ui;
  TUIServicesScope scope(ui);
  TMainForm main({u"qzrviewer"});
  main.SetLanguage(0x0415); // Polish
  TAboutForm polish(&main);
  // Switching while the first box exists tells the two behaviours apart: a caption that followed
  // the main form would now be Russian.
  main.SetLanguage(0x0419); // Russian
  EXPECT_EQ(polish.BtnOk->text(), QStringLiteral("Zamknij")) << "an open box keeps its words";
  TAboutForm russian(&main);
  EXPECT_EQ(russian.BtnOk->text(), ToQString(LanguageTable(ltRussian)[langClose]));
  // Without a main form as parent the caption is the English one, even though the main form above
  // is set to Russian.
  TAboutForm orphan(nullptr);
  EXPECT_EQ(orphan.BtnOk->text().toStdString(), "Close");
}

TEST(AboutForm, LinkUnderlinesOnHoverAndOpensTheHomepage) {
  THeadlessUIServices ui;
  TUIServicesScope scope(ui);
  TAboutForm about(nullptr);
  EXPECT_EQ(about.Label1->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(about.Label1->palette().color(QPalette::WindowText), QColor(Qt::blue));

  // The events go straight to the label, so the result does not depend on where the real pointer
  // is. sendEvent returns after the handling, so the font can be read at once.
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QApplication::sendEvent(about.Label1, &enter);
  EXPECT_TRUE(about.Label1->font().underline());
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(about.Label1, &leave);
  EXPECT_FALSE(about.Label1->font().underline());

  QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  // The last button argument is the state after the event: the left button caused the release, but
  // none is held any more.
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(about.Label1, &press);
  QApplication::sendEvent(about.Label1, &release);
  // A handler that acted on both press and release would record two targets. Stopping here also
  // keeps the index below in range.
  ASSERT_EQ(ui.ShellTargets.size(), 1u);
  EXPECT_EQ(ui.ShellTargets[0], AboutHomepage);
}

TEST(AboutForm, ButtonClosesWithOk) {
  TAboutForm about(nullptr);
  about.show();
  // click() runs directly connected slots before it returns, so no event loop is needed before the
  // checks.
  about.BtnOk->click();
  EXPECT_EQ(about.result(), QDialog::Accepted);
  EXPECT_FALSE(about.isVisible());
}

} // namespace
} // namespace qzr
