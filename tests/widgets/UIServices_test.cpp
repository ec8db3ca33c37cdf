// The UI services: the scripted headless answers the tests rely on, the choice of services in force, and
// the Qt dialogs answering with the button the user pressed.
#include "platform/UIServices.h"
#include "widgets/QtStrings.h"
#include "widgets/QtUIServices.h"
#include "widgets/SZVActionPrint.h"
#include "document/model/ZVItemRect.h"
#include "tests/widgets/PagedViewSupport.h"

#include <QApplication>
#include <QDialog>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QLineEdit>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTabWidget>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

namespace qzr {
namespace {

TEST(HeadlessUIServices, AnswersFromTheScriptThenCancels) {
  THeadlessUIServices ui;
  ui.MessageAnswers = {mrYes};
  EXPECT_EQ(ui.MessageDlg(u"Sure?", u"Q", mtConfirmation, mbYesNo), mrYes);
  EXPECT_EQ(ui.MessageDlg(u"Sure?", u"Q", mtConfirmation, mbYesNo), mrCancel) << "no script, no OK button";
  EXPECT_EQ(ui.MessageDlg(u"Broken", u"Q", mtError, mbOKOnly), mrOk) << "an error box is acknowledged";
  ASSERT_EQ(ui.Messages.size(), 3u);
  EXPECT_EQ(ui.Messages[2].Text, u"Broken");
  EXPECT_EQ(ui.Messages[2].DlgType, mtError);

  TFileDialogParams params;
  params.FileName = u"proposed";
  ui.FileAnswers = {u"/tmp/a.qzr", std::nullopt};
  EXPECT_TRUE(ui.OpenFileDialog(params));
  EXPECT_EQ(params.FileName, u"/tmp/a.qzr");
  EXPECT_FALSE(ui.SaveFileDialog(params));
  EXPECT_FALSE(ui.OpenFileDialog(params));
  EXPECT_EQ(params.FileName, u"/tmp/a.qzr") << "a cancelled dialog leaves the name alone";
  ASSERT_EQ(ui.FileDialogs.size(), 3u);
  EXPECT_EQ(ui.FileDialogs[0].FileName, u"proposed") << "recorded as asked";

  UnicodeString password = u"unchanged";
  ui.PasswordAnswers = {u"secret", std::nullopt};
  EXPECT_TRUE(ui.PasswordDialog({u"Notes", u"Password:", u"Ok", u"Cancel", u""}, password));
  EXPECT_EQ(password, u"secret");
  EXPECT_FALSE(ui.PasswordDialog({}, password));
  EXPECT_FALSE(ui.PasswordDialog({}, password));
  EXPECT_EQ(password, u"secret");
  EXPECT_EQ(ui.PasswordPrompts.size(), 3u);
  EXPECT_EQ(ui.PasswordPrompts[0].Caption, u"Notes");

  ui.ShellOpen(u"https://example.org");
  EXPECT_EQ(ui.ShellTargets, std::vector<UnicodeString>{u"https://example.org"});
  ui.BeginWait();
  ui.BeginWait();
  ui.EndWait();
  EXPECT_EQ(ui.WaitDepth, 1);
}

TEST(HeadlessUIServices, EncodingPrintAndFilterAnswers) {
  THeadlessUIServices ui;
  TEncodingDialogParams encoding{u"Note", {1252, 1200, 65001}, 1252};
  ui.EncodingAnswers = {65001, std::nullopt};
  EXPECT_TRUE(ui.EncodingDialog(encoding));
  EXPECT_EQ(encoding.CodePage, 65001);
  EXPECT_FALSE(ui.EncodingDialog(encoding));
  EXPECT_FALSE(ui.EncodingDialog(encoding)) << "no script: cancelled";
  EXPECT_EQ(encoding.CodePage, 65001);
  ASSERT_EQ(ui.EncodingDialogs.size(), 3u);
  EXPECT_EQ(ui.EncodingDialogs[0].CodePage, 1252) << "recorded as asked";

  TPrintDialogParams print;
  print.Title = u"Job";
  print.MaxPage = 7;
  TPrintChoice range;
  range.PageRange = true;
  range.FromPage = 2;
  range.ToPage = 3;
  range.Copies = 2;
  ui.PrintAnswers = {range, std::nullopt};
  EXPECT_TRUE(ui.PrintDialog(print));
  EXPECT_TRUE(print.Choice.PageRange);
  EXPECT_EQ(print.Choice.Copies, 2);
  EXPECT_FALSE(ui.PrintDialog(print));
  ASSERT_EQ(ui.PrintDialogs.size(), 2u);
  EXPECT_EQ(ui.PrintDialogs[0].MaxPage, 7);
  EXPECT_FALSE(ui.PrintDialogs[0].Choice.PageRange) << "recorded as asked";

  // A filter entry is answered with a confirmed file only.
  TFileDialogParams file;
  file.FilterIndex = 1;
  ui.FileAnswers = {std::nullopt, u"/tmp/x.rtf"};
  ui.FilterIndexAnswers = {2};
  EXPECT_FALSE(ui.SaveFileDialog(file));
  EXPECT_EQ(file.FilterIndex, 1);
  EXPECT_TRUE(ui.SaveFileDialog(file));
  EXPECT_EQ(file.FilterIndex, 2);
}

TEST(UIServicesChoice, ScopeInstallsAndRestores) {
  TUIServices& before = UIServices();
  THeadlessUIServices outer;
  {
    TUIServicesScope a(outer);
    EXPECT_EQ(&UIServices(), &outer);
    THeadlessUIServices inner;
    {
      TUIServicesScope b(inner);
      EXPECT_EQ(&UIServices(), &inner);
      TWaitCursor wait;
      EXPECT_EQ(inner.WaitDepth, 1);
    }
    EXPECT_EQ(inner.WaitDepth, 0);
    EXPECT_EQ(&UIServices(), &outer);
  }
  EXPECT_EQ(&UIServices(), &before);
  // The default never blocks: questions are cancelled.
  UnicodeString password;
  EXPECT_FALSE(UIServices().PasswordDialog({}, password));
  TFileDialogParams params;
  EXPECT_FALSE(UIServices().OpenFileDialog(params));
}

TEST(QtNameFilters, ClassicFiltersToQt) {
  const struct {
    const char16_t* Filter;
    QStringList Expected;
  } cases[] = {
      {u"Quillstone (*.qzr)|*.qzr", {"Quillstone (*.qzr)"}},
      {u"Text|*.txt;*.text|All files (*.*)|*.*", {"Text (*.txt *.text)", "All files (*.*)"}},
      {u"", {}},
      {u"Dangling description", {}},
      {u"A|*.a|B", {"A (*.a)"}},
      // The export dialog's own descriptions name their patterns with a semicolon.
      {u"HTML with CSS (*.htm;*.html)|*.htm;*.html|ZVF (*.zvf)|*.zvf",
       {"HTML with CSS (*.htm *.html)", "ZVF (*.zvf)"}},
      {u"Both (*.a *.b)|*.a;*.b", {"Both (*.a *.b)"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(QtNameFilters(c.Filter), c.Expected) << Utf16ToUtf8(c.Filter);
}

TEST(QtNameFilters, DefaultSuffixOfAFilter) {
  const struct {
    const char* Filter;
    const char* Suffix;
  } cases[] = {
      {"Rich Text Format (*.rtf)", "rtf"}, {"HTML (*.htm *.html)", "htm"}, {"All files (*.*)", ""}, {"Any (*)", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FilterDefaultSuffix(QString::fromUtf8(c.Filter)), QString::fromUtf8(c.Suffix)) << c.Filter;
}

// Runs Act on the next modal dialog once it is up.
void WhenModal(std::function<void(QWidget*)> Act) {
  QTimer::singleShot(0, [Act] {
    QWidget* modal = QApplication::activeModalWidget();
    ASSERT_NE(modal, nullptr);
    Act(modal);
  });
}

TEST(QtUIServices, MessageBoxAnswersThePressedButton) {
  TQtUIServices ui;
  const struct {
    TMsgDlgType Type;
    TMsgDlgButtons Buttons;
    QMessageBox::StandardButton Press;
    QMessageBox::Icon Icon;
    TModalResult Result;
  } cases[] = {
      {mtError, mbOKOnly, QMessageBox::Ok, QMessageBox::Critical, mrOk},
      {mtConfirmation, mbYesNo, QMessageBox::No, QMessageBox::Question, mrNo},
      {mtWarning, mbOKCancel, QMessageBox::Cancel, QMessageBox::Warning, mrCancel},
      {mtInformation, 0, QMessageBox::Ok, QMessageBox::Information, mrOk}, // no buttons asked: OK
  };
  for (const auto& c : cases) {
    WhenModal([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->windowTitle(), QStringLiteral("Notes"));
      EXPECT_EQ(box->text(), QStringLiteral("Täxt"));
      EXPECT_EQ(box->icon(), c.Icon);
      box->button(c.Press)->click();
    });
    EXPECT_EQ(ui.MessageDlg(u"Täxt", u"Notes", c.Type, c.Buttons), c.Result);
  }
}

TEST(QtUIServices, ALongMessageIsCutToAScreenfulWithItsButtonsOnTheScreen) {
  EXPECT_EQ(ScreenfulText(QStringLiteral("a\r\nb\r\n"), 5), QStringLiteral("a\nb"));
  EXPECT_EQ(ScreenfulText(QStringLiteral("1\n2\r3\r\n4\n5"), 3), QStringLiteral("1\n2\n\u2026 and 3 more"));
  // A repair's list of 600 lost rows, shown in a box.
  QString text;
  for (int i = 1; i <= 600; ++i)
    text += QStringLiteral("Record #%1 was not imported due to error\r\n").arg(i);
  TQtUIServices ui;
  WhenModal([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().startsWith(QStringLiteral("Record #1 was")));
    EXPECT_TRUE(box->text().contains(QStringLiteral(" more"))) << box->text().right(40).toStdString();
    EXPECT_LT(box->text().count(u'\n'), 200);
    const QRect screen = QApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(box->sizeHint().height(), screen.height());
    box->button(QMessageBox::Ok)->click();
  });
  EXPECT_EQ(ui.MessageDlg(FromQString(text), u"Repair", mtWarning, mbOKOnly), mrOk);
}

// A box's text is the system's own plain text: a first line that holds what looks like markup (a path with
// "<b>" in it) does not turn the box to HTML, which would join its lines, the problems of a repair, into one.
TEST(QtUIServices, AMessageKeepsItsLinesWhateverItsFirstLineHolds) {
  const QString text = QStringLiteral("The database file '/tmp/<b>notes</b>/kb.qzr' may not be written.\r\n"
                                      "Error copying table \"NODE\". Record #2 corrupted and skipped.");
  TQtUIServices ui;
  WhenModal([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // Two lines on the screen, however wide the box.
    EXPECT_GE(label->heightForWidth(4000), 2 * label->fontMetrics().lineSpacing());
    EXPECT_TRUE(label->text().contains(QStringLiteral("<b>notes</b>")));
    box->button(QMessageBox::Ok)->click();
  });
  EXPECT_EQ(ui.MessageDlg(FromQString(text), u"Repair", mtWarning, mbOKOnly), mrOk);
}

TEST(QtUIServices, PasswordPromptReturnsTheTypedText) {
  TQtUIServices ui;
  for (bool confirm : {true, false}) {
    WhenModal([confirm](QWidget* modal) {
      auto* edit = modal->findChild<QLineEdit*>();
      ASSERT_NE(edit, nullptr);
      EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
      edit->setText(QStringLiteral("pässwörd"));
      auto* buttons = modal->findChild<QDialogButtonBox*>();
      EXPECT_EQ(buttons->button(QDialogButtonBox::Ok)->text(), QStringLiteral("Gut"));
      buttons->button(confirm ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    });
    UnicodeString password = u"before";
    EXPECT_EQ(ui.PasswordDialog({u"Notes", u"Password:", u"Gut", u"", u""}, password), confirm);
    EXPECT_EQ(password, confirm ? u"pässwörd" : u"before");
  }
}

TEST(QtUIServices, SaveDialogsDefaultExtensionFollowsTheChosenFormat) {
  TQtUIServices ui;
  WhenModal([](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("zvf"));
    EXPECT_EQ(dialog->selectedNameFilter(), QStringLiteral("Rich Text (*.rtf)"));
    emit dialog->filterSelected(QStringLiteral("Web page (*.htm *.html)"));
    EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("htm"));
    dialog->reject();
  });
  TFileDialogParams params;
  params.Filter = u"Document (*.zvf)|*.zvf|Rich Text (*.rtf)|*.rtf|Web page (*.htm;*.html)|*.htm;*.html";
  params.FilterIndex = 2;
  params.DefaultExt = u".zvf";
  params.FileName = u"Plan";
  EXPECT_FALSE(ui.SaveFileDialog(params));
}

TEST(QtUIServices, EncodingDialogOffersTheCodePagesWithThePresetOneChosen) {
  TQtUIServices ui;
  for (bool confirm : {true, false}) {
    WhenModal([confirm](QWidget* modal) {
      auto* dialog = qobject_cast<QInputDialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Nöte"));
      ASSERT_EQ(dialog->comboBoxItems().size(), 3);
      EXPECT_EQ(dialog->textValue(), dialog->comboBoxItems()[0]) << "the ANSI page preset";
      dialog->setTextValue(dialog->comboBoxItems()[2]);
      if (confirm)
        dialog->accept();
      else
        dialog->reject();
    });
    TEncodingDialogParams params{u"Nöte", {1252, 1200, 65001}, 1252};
    EXPECT_EQ(ui.EncodingDialog(params), confirm);
    EXPECT_EQ(params.CodePage, confirm ? 65001 : 1252);
  }
}

TEST(QtUIServices, PrintDialogOffersThePagesAndAnswersThePrintersSettings) {
  TQtUIServices ui;
  for (bool confirm : {true, false}) {
    QPrinter printer(QPrinter::HighResolution);
    WhenModal([confirm](QWidget* modal) {
      auto* dialog = qobject_cast<QPrintDialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(dialog->minPage(), 1);
      EXPECT_EQ(dialog->maxPage(), 5);
      EXPECT_TRUE(dialog->testOption(QAbstractPrintDialog::PrintPageRange));
      EXPECT_TRUE(dialog->testOption(QAbstractPrintDialog::PrintCollateCopies));
      dialog->done(confirm ? QDialog::Accepted : QDialog::Rejected);
    });
    TPrintDialogParams params;
    params.Title = u"Job";
    params.MaxPage = 5;
    params.Choice.PageRange = true;
    params.Choice.FromPage = 2;
    params.Choice.ToPage = 4;
    params.Choice.Copies = 3;
    params.Choice.Collate = false;
    params.Printer = &printer;
    EXPECT_EQ(ui.PrintDialog(params), confirm);
    EXPECT_EQ(printer.docName(), QStringLiteral("Job"));
    if (!confirm)
      continue;
    EXPECT_TRUE(params.Choice.PageRange);
    EXPECT_EQ(params.Choice.FromPage, 2);
    EXPECT_EQ(params.Choice.ToPage, 4);
    EXPECT_EQ(params.Choice.Copies, 3);
    EXPECT_FALSE(params.Choice.Collate);
  }
}

// The dialog's Reverse box, ticked by the user, comes back as the reverse order; a preset order is shown
// ticked.
TEST(QtUIServices, PrintDialogsReverseBoxGivesTheReverseOrder) {
  TQtUIServices ui;
  for (bool preset : {false, true}) {
    SCOPED_TRACE(preset);
    QPrinter printer(QPrinter::HighResolution);
    bool wasTicked = !preset;
    WhenModal([&wasTicked](QWidget* modal) {
      QCheckBox* reverse = nullptr;
      for (QCheckBox* box : modal->findChildren<QCheckBox*>())
        if (box->text().remove(QLatin1Char('&')).contains(QStringLiteral("Reverse")))
          reverse = box;
      ASSERT_NE(reverse, nullptr) << "the dialog offers Reverse";
      wasTicked = reverse->isChecked();
      if (!reverse->isChecked())
        QTest::mouseClick(reverse, Qt::LeftButton, {}, QPoint(4, reverse->height() / 2));
      EXPECT_TRUE(reverse->isChecked());
      qobject_cast<QDialog*>(modal)->accept();
    });
    TPrintDialogParams params;
    params.MaxPage = 3;
    params.Choice.Reverse = preset;
    params.Printer = &printer;
    ASSERT_TRUE(ui.PrintDialog(params));
    EXPECT_EQ(wasTicked, preset);
    EXPECT_TRUE(params.Choice.Reverse);
  }
}

// What the dialog offers, the print honours: with its options shown, the dialog shows the pages, copies,
// collation, order and page set, and none of the choices a print server would apply over the view's own
// sequence of pages (page list, two-sided printing, pages per sheet), nor the printer's properties, whose
// paper size and orientation the print would replace with the note's own page. The page set chosen (offered for a
// server's printer, so enabled here by hand) comes back as the choice, and the dialog leaves the printer
// at all pages.
TEST(QtUIServices, PrintDialogOffersOnlyWhatThePrintHonours) {
  TQtUIServices ui;
  for (const TPrintPageSet set : {ppsAllPages, ppsOddPages, ppsEvenPages}) {
    SCOPED_TRACE(set);
    QPrinter printer(QPrinter::HighResolution);
    QComboBox* pageSet = nullptr;
    WhenModal([set, &pageSet](QWidget* modal) {
      for (QPushButton* button : modal->findChildren<QPushButton*>())
        if (button->text().remove(QLatin1Char('&')).contains(QStringLiteral("Options")) && button->isVisible())
          QTest::mouseClick(button, Qt::LeftButton);
      const auto shown = [modal](const char* name) {
        for (QWidget* w : modal->findChildren<QWidget*>(QString::fromLatin1(name)))
          if (w->isVisibleTo(modal))
            return true;
        return false;
      };
      for (const char* offered : {"printRange", "from", "to", "copies", "collate", "reverse", "pageSetCombo"})
        EXPECT_TRUE(shown(offered)) << offered;
      for (const char* hidden : {"pagesRadioButton", "pagesLineEdit", "duplex", "pagesPerSheetCombo", "properties"})
        EXPECT_FALSE(shown(hidden)) << hidden;
      pageSet = modal->findChild<QComboBox*>(QStringLiteral("pageSetCombo"));
      ASSERT_NE(pageSet, nullptr);
      pageSet->setEnabled(true);
      pageSet->setCurrentIndex(set);
      qobject_cast<QDialog*>(modal)->accept();
      EXPECT_EQ(pageSet->currentIndex(), 0) << "the printer is left at all pages";
    });
    TPrintDialogParams params;
    params.MaxPage = 5;
    params.Printer = &printer;
    ASSERT_TRUE(ui.PrintDialog(params));
    EXPECT_EQ(params.Choice.PageSet, set);
  }
}

// Pixels of a page image whose channels differ: coloured, not grey.
int ColouredPixels(const QImage& page) {
  int n = 0;
  const QImage rgb = page.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < rgb.height(); ++y)
    for (int x = 0; x < rgb.width(); ++x) {
      const QColor c = rgb.pixelColor(x, y);
      n += std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 24;
    }
  return n;
}

// Chooses printing to the PDF file in the print dialog, as the user chooses it.
void ChoosePdfFile(QWidget* modal, const std::string& pdf) {
  auto* printers = modal->findChild<QComboBox*>(QStringLiteral("printers"));
  ASSERT_NE(printers, nullptr);
  const int toFile = printers->findText(QStringLiteral("PDF"), Qt::MatchContains);
  ASSERT_GE(toFile, 0) << "the dialog offers printing to a PDF file";
  printers->setCurrentIndex(toFile);
  auto* name = modal->findChild<QLineEdit*>(QStringLiteral("filename"));
  ASSERT_NE(name, nullptr);
  name->setText(QString::fromStdString(pdf));
}

// The dialog's colour mode is honoured when printing to a PDF file: a note of coloured blocks printed in
// grey scale (chosen under Options, as the user chooses it) has no coloured pixel, and in colour the blocks.
TEST(QtUIServices, PrintDialogsGrayScaleIsHonouredInThePdf) {
  TSZevoVeveEdit view;
  TCustomZVData& doc = view.Host().Data();
  doc.AppendUnicodeTextItem(u"Blocks:", 0, 0);
  // Blue, green and red: one block of each.
  auto png = qzrtest::PaintedPng(90, 30, [](int x, int, uint8_t* p) {
    p[0] = x < 30 ? 255 : 0;
    p[1] = x >= 30 && x < 60 ? 255 : 0;
    p[2] = x >= 60 ? 255 : 0;
    p[3] = 255;
  });
  doc.AppendItemObject({}, std::make_unique<TZVGraphicItemInfo>(&doc, TZVVAlign(0), std::move(png)), false);
  view.Format();
  qzrtest::TempDir dir;
  TQtUIServices ui;
  TUIServicesScope scope(ui);
  std::string pages;
  for (const bool gray : {false, true}) {
    const std::string pdf = dir.File(gray ? "gray.pdf" : "colour.pdf");
    WhenModal([&pdf, gray](QWidget* modal) {
      ChoosePdfFile(modal, pdf);
      for (QPushButton* button : modal->findChildren<QPushButton*>())
        if (button->text().remove(QLatin1Char('&')).contains(QStringLiteral("Options")) && button->isVisible())
          QTest::mouseClick(button, Qt::LeftButton);
      // The Options tab holds the colour mode.
      for (QTabWidget* tabs : modal->findChildren<QTabWidget*>())
        for (int i = 0; i < tabs->count(); ++i)
          if (tabs->tabText(i).remove(QLatin1Char('&')) == QStringLiteral("Options"))
            tabs->setCurrentIndex(i);
      auto* mode = modal->findChild<QRadioButton*>(QString::fromLatin1(gray ? "grayscale" : "color"));
      ASSERT_NE(mode, nullptr);
      EXPECT_TRUE(mode->isVisibleTo(modal) && mode->isEnabled()) << "offered";
      QTest::mouseClick(mode, Qt::LeftButton, {}, QPoint(4, mode->height() / 2));
      EXPECT_TRUE(mode->isChecked());
      qobject_cast<QDialog*>(modal)->accept();
    });
    TszvActionPrint print;
    print.Title = u"Blocks";
    ASSERT_TRUE(print.ExecuteTarget(view));
    pages += " '" + pdf + "'";
  }
  int status = -1;
  const std::string prefix = dir.File("page");
  qzrtest::RunCommand("for f in" + pages + "; do pdftoppm -r 30 -png -singlefile \"$f\" \"${f%.pdf}\"; done", status);
  ASSERT_EQ(status, 0);
  const QImage colour(QString::fromStdString(dir.File("colour.png"))), gray(QString::fromStdString(dir.File("gray.png")));
  ASSERT_FALSE(colour.isNull());
  ASSERT_FALSE(gray.isNull());
  EXPECT_GT(ColouredPixels(colour), 50);
  EXPECT_EQ(ColouredPixels(gray), 0);
}

// A print to a file named by a symbolic link whose file does not exist yet, or by a chain of such links,
// chosen in the print dialog as a user chooses it, writes the whole PDF where the last link leads and
// keeps every link; a link into a folder that does not exist is refused with a message that names it, and
// leaves the link as it was and no file anywhere. The dialog's own test of the name, which opens the file
// to see that it can be written, neither decides nor leaves anything behind; it still asks before a file
// that is there is replaced.
TEST(QtUIServices, APrintThroughADanglingLinkWritesTheFileTheLinkNamesAndKeepsTheLink) {
  TSZevoVeveEdit view;
  view.Host().Data().AppendUnicodeTextItem(u"Printed through a link", 0, 0);
  view.Format();
  qzrtest::TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directory(dir.File("out"));
  fs::create_symlink("out/target.pdf", dir.File("link.pdf"));
  fs::create_symlink("chain2.pdf", dir.File("chain1.pdf"));
  fs::create_symlink(dir.File("out/chained.pdf"), dir.File("chain2.pdf"));
  fs::create_symlink("missing/x.pdf", dir.File("nowhere.pdf"));
  qzrtest::WriteAll(dir.File("out/old.pdf"), std::vector<unsigned char>{'o', 'l', 'd'});
  TQtUIServices ui;
  TUIServicesScope scope(ui);
  const struct {
    const char* Chosen;
    const char* Written; // the file the PDF goes to, or nullptr when refused
    const char* Box;     // what the message box shown says, in part
  } cases[] = {{"link.pdf", "out/target.pdf", nullptr},
               {"chain1.pdf", "out/chained.pdf", nullptr},
               {"nowhere.pdf", nullptr, "No such file or directory"},
               {"out/old.pdf", "out/old.pdf", "already exists"}};
  std::map<std::string, fs::path> links;
  for (const auto& e : fs::directory_iterator(dir.Path()))
    if (fs::is_symlink(e.path())) links[e.path().filename().string()] = fs::read_symlink(e.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Chosen);
    const std::string chosen = dir.File(c.Chosen);
    QString told;
    WhenModal([&](QWidget* modal) {
      ChoosePdfFile(modal, chosen);
      if (c.Box)
        WhenModal([&told](QWidget* box) {
          auto* message = qobject_cast<QMessageBox*>(box);
          ASSERT_NE(message, nullptr);
          told = message->text();
          if (QAbstractButton* yes = message->button(QMessageBox::Yes)) yes->click();
          else message->accept();
        });
      // The dialog's Print button, as the user presses it.
      QPushButton* press = nullptr;
      for (QDialogButtonBox* box : modal->findChildren<QDialogButtonBox*>())
        for (QAbstractButton* button : box->buttons())
          if (box->buttonRole(button) == QDialogButtonBox::AcceptRole) press = qobject_cast<QPushButton*>(button);
      ASSERT_NE(press, nullptr);
      press->click();
    });
    TszvActionPrint print;
    print.Title = u"Linked";
    EXPECT_EQ(print.ExecuteTarget(view), c.Written != nullptr);
    for (const auto& [link, target] : links) {
      EXPECT_TRUE(fs::is_symlink(dir.File(link))) << link << " is still a link";
      if (fs::is_symlink(dir.File(link))) {
        EXPECT_EQ(fs::read_symlink(dir.File(link)), target) << link;
      }
    }
    if (c.Box) {
      EXPECT_TRUE(told.contains(QString::fromUtf8(c.Box))) << told.toStdString();
    } else {
      EXPECT_TRUE(told.isEmpty()) << told.toStdString();
    }
    if (c.Written) {
      int status = -1;
      const std::string text = qzrtest::RunCommand("pdftotext '" + dir.File(c.Written) + "' -", status);
      EXPECT_EQ(status, 0) << "a whole PDF at the file the links name";
      EXPECT_NE(text.find("Printed through a link"), std::string::npos) << text;
    } else {
      EXPECT_TRUE(told.contains(QString::fromStdString(chosen))) << told.toStdString();
      EXPECT_FALSE(fs::exists(dir.File("missing")));
    }
  }
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir.Path()))
    if (!fs::is_symlink(e.path()) && !fs::is_directory(e.path())) files.insert(fs::relative(e.path(), dir.Path()).string());
  EXPECT_EQ(files, (std::set<std::string>{"out/chained.pdf", "out/old.pdf", "out/target.pdf"}))
      << "nothing else made or left";
}

TEST(QtUIServices, WaitCursorNestsAndNeverUnderflows) {
  TQtUIServices ui;
  ui.EndWait(); // nothing pushed: nothing popped
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  ui.BeginWait();
  ui.BeginWait();
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  ui.EndWait();
  EXPECT_NE(QApplication::overrideCursor(), nullptr);
  ui.EndWait();
  ui.EndWait();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

} // namespace
} // namespace qzr
