// The main window as the user meets it: its panels, menus and actions and their states at start, the
// command line, the panel switch of ShowNode, the zoom items, the 24 languages, the Open, Info, Search
// and Close commands.
#include "app/AboutFrm.h"
#include "app/EditFrm.h"
#include "app/FileFrm.h"
#include "app/MainFrm.h"
#include "app/ViewerMain.h"
#include "document/base/ZVUni.h"
#include "platform/UIServices.h"
#include "widgets/QtStrings.h"
#include "widgets/SZevoVeveEdit.h"
#include "tools/KnowledgeBase.h"

#include "tests/support/QtTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace qzr {
namespace {

// Builds a real TMainForm inside the test process, works it through its actions and reads its
// widgets, panels and child forms back. The fixture fixes LC_ALL and puts a headless service in
// place of message boxes and file dialogs, so what the window would ask or report ends up in
// UI.Messages and UI.FileDialogs. Start creates the window under test; the about box is a real
// modal widget, so WhenModal has to be armed before the action that opens it. Captions and
// Expected list the same texts in the same order and are compared as whole vectors after each
// language switch.
std::string U8(const QString& s) { return s.toStdString(); }
QString Q(const UnicodeString& s) { return ToQString(s); }

// A main window started with the given parameters under the C locale, answering dialogs from a script.
class MainFormTest : public testing::Test {
protected:
  void SetUp() override {
    const char* lcAll = std::getenv("LC_ALL");
    // Copied into a string at once, because the setenv below may invalidate the pointer getenv
    // returned.
    FSavedLcAll = lcAll ? std::optional<std::string>(lcAll) : std::nullopt;
    // Has to happen before Start: the window takes its first language from the locale, and most
    // tests count on English.
    setenv("LC_ALL", "C", 1);
  }
  void TearDown() override {
    // The window goes first, while the locale it ran under is still set.
    Form.reset();
    if (FSavedLcAll)
      setenv("LC_ALL", FSavedLcAll->c_str(), 1);
    else
      unsetenv("LC_ALL");
  }
  TMainForm& Start(TParamList params = {u"qzrviewer"}) {
    // The new window is built before the assignment destroys the old one, so both exist for a
    // moment. A reference from an earlier Start is dead afterwards.
    Form = std::make_unique<TMainForm>(params);
    return *Form;
  }
  // Runs Check once the next modal dialog is up (it must close that dialog), while Trigger opens it.
  static void WhenModal(std::function<void(QWidget*)> Check) {
    // A zero timer fires in the next event loop that runs, which is the one the modal dialog
    // starts. The trigger call therefore returns only after Check has closed the dialog. Check is
    // copied into the timer, but whatever it captures by reference must still be alive then.
    QTimer::singleShot(0, [Check] {
      QWidget* modal = QApplication::activeModalWidget();
      // A failed ASSERT leaves only this lambda, not the test, so a caller that must know its
      // check ran needs a flag of its own.
      ASSERT_NE(modal, nullptr);
      Check(modal);
    });
  }

  TProgramUnits Units; // the access layer the browser opens files through, as the viewer starts it
  THeadlessUIServices UI;
  TUIServicesScope UIScope{UI};
  // Declared after Units, UI and UIScope: members are destroyed in reverse order, so the window
  // never outlives the services it uses.
  std::unique_ptr<TMainForm> Form;

private:
  // Empty means LC_ALL was not set at all, which TearDown restores with unsetenv; a variable set
  // to an empty string is kept as such.
  std::optional<std::string> FSavedLcAll;
};

TEST_F(MainFormTest, WindowStructure) {
  TMainForm& form = Start();
  EXPECT_EQ(U8(form.windowTitle()), "QZR Viewer");
  EXPECT_EQ(form.minimumSize(), QSize(400, 300));
  // The search goes by object name through all levels of children, so renaming a widget's
  // objectName fails here even if the layout is unchanged.
  for (const char* name : {"FilePanel", "vSplit", "NodePanel", "EditPanel", "StatusBar", "MainMenu"})
    EXPECT_NE(form.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
  EXPECT_EQ(form.vSplit->handleWidth(), 4);
  EXPECT_EQ(form.FilePanel->minimumWidth(), 150);
  // QString treats null and empty as equal, so this asks only that no text is shown.
  EXPECT_EQ(form.StatusBar->currentMessage(), QString());

  // The two forms and the folder list are docked where they belong.
  ASSERT_NE(form.FileForm, nullptr);
  ASSERT_NE(form.EditForm, nullptr);
  EXPECT_EQ(form.FileForm->parentWidget(), form.FilePanel);
  EXPECT_EQ(form.EditForm->parentWidget(), form.EditPanel);
  // The folder list is a member of the file form but sits in the main window's panel, outside the
  // file form's own widget tree. CloseClosesAndFreesBothForms checks that it still goes away with
  // that form.
  EXPECT_EQ(form.FileForm->SideTree->parentWidget(), form.NodePanel);
  EXPECT_EQ(form.FileForm->MainForm(), &form);
  EXPECT_EQ(form.EditForm->MainForm(), &form);
  EXPECT_EQ(form.FileForm->PageControl->currentWidget(), form.FileForm->TabContent);

  // Menus in order, with their items.
  const QList<QAction*> bar = form.menuBar()->actions();
  // Asserted, not expected, because the loop below indexes five entries.
  ASSERT_EQ(bar.size(), 5);
  const QMenu* menus[] = {form.N100, form.N500, form.N400, form.N1100, form.N1200};
  const char* titles[] = {"File", "Edit", "Zoom", "Language", "?"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(bar[i]->menu(), menus[i]);
    EXPECT_EQ(U8(menus[i]->title()), titles[i]);
  }
  // Lists object names, which do not change with the language. Separators get a leading bar, so a
  // separator cannot pass for an action of the same name.
  auto names = [](const QMenu* menu) {
    std::vector<std::string> out;
    for (QAction* a : menu->actions())
      out.push_back(a->isSeparator() ? "|" + U8(a->objectName()) : U8(a->objectName()));
    return out;
  };
  EXPECT_EQ(names(form.N100), (std::vector<std::string>{"ActionOpen", "|N3", "ActionExport", "ActionPrint", "|N2",
                                                        "ActionClose"}));
  EXPECT_EQ(names(form.N500), (std::vector<std::string>{"ActionCopy", "ActionSelectAll", "ActionSearch"}));
  EXPECT_EQ(names(form.N400), (std::vector<std::string>{"Zoom10", "Zoom25", "Zoom50", "Zoom75", "Zoom100",
                                                        "Zoom150", "Zoom200", "Zoom500"}));
  EXPECT_EQ(names(form.N1200), (std::vector<std::string>{"ActionInfo"}));
  ASSERT_EQ(form.N1100->actions().size(), LanguageTableCount);
  for (int i = 0; i < LanguageTableCount; ++i) {
    QAction* item = form.N1100->actions()[i];
    EXPECT_EQ(U8(item->objectName()), LanguageMenuItems[i].Name);
    EXPECT_EQ(item->text(), Q(LanguageMenuItems[i].Caption));
    EXPECT_EQ(item->data().toInt(), LanguageMenuItems[i].Tag);
    EXPECT_TRUE(item->isCheckable());
  }
  // Four actions in File, three in Edit and one under "?" make eight; counting the zoom or
  // language items would exceed that.
  EXPECT_EQ(form.ActionList.size(), 8);
}

TEST_F(MainFormTest, InitialStates) {
  TMainForm& form = Start();
  const struct {
    QAction* Action;
    const char* Caption;
    bool Enabled;
    // A default-constructed sequence, written {} in the rows below, means the action has no
    // shortcut.
    QKeySequence Shortcut;
  } actions[] = {
      {form.ActionCopy, "Copy", false, QKeySequence(Qt::CTRL | Qt::Key_C)},
      {form.ActionSelectAll, "Select All", false, QKeySequence(Qt::CTRL | Qt::Key_A)},
      {form.ActionPrint, "Print", false, {}},
      {form.ActionOpen, "Open", true, {}},
      {form.ActionClose, "Close", true, {}},
      {form.ActionInfo, "Info", true, {}},
      {form.ActionExport, "Export", false, {}},
      {form.ActionSearch, "Search", false, {}},
  };
  // The five disabled actions all need a note, and none is shown yet;
  // ShowNodeSwitchesPanelsAndActions covers how three of them come on.
  for (const auto& a : actions) {
    EXPECT_EQ(U8(a.Action->text()), a.Caption) << U8(a.Action->objectName());
    EXPECT_EQ(a.Action->isEnabled(), a.Enabled) << U8(a.Action->objectName());
    EXPECT_EQ(a.Action->shortcut(), a.Shortcut) << U8(a.Action->objectName());
  }
  // isHidden, not isVisible: the window itself is never shown here, so isVisible would be false
  // for every child whatever its own state.
  EXPECT_FALSE(form.NodePanel->isHidden());
  EXPECT_TRUE(form.EditPanel->isHidden());
  EXPECT_TRUE(form.EditForm->SearchPanel->isHidden());
  // Index 4 is the fifth zoom item, after 10, 25, 50 and 75, hence 100%.
  EXPECT_TRUE(form.ZoomItems[4]->isChecked());
  EXPECT_EQ(form.CheckedZoomPercent(), 100.0);
  EXPECT_TRUE(form.LanguageItems[0]->isChecked());
  EXPECT_EQ(form.LangStrings, LanguageTable(ltEnglish));
  EXPECT_EQ(TextMeasurementFactor, 1);
  EXPECT_EQ(TextMeasurementResolution, 96);
  EXPECT_FALSE(form.windowIcon().isNull());
  EXPECT_TRUE(UI.Messages.empty());
}

TEST_F(MainFormTest, StartLanguageFollowsTheLocale) {
  // Chinese is split by region, Taiwan and Hong Kong to N7 and China to N6, while Swiss German
  // gets plain German. A language without a table, an empty value and an unreadable one all fall
  // back to English.
  const struct {
    const char* Locale;
    const char* Item;
    const char16_t* File;
  } cases[] = {
      {"ru_RU.UTF-8", "Russian1", u"&Файл"}, {"de_CH.UTF-8", "Deutsch1", u"Datei"},
      {"zh_TW.UTF-8", "N7", u"檔案"},         {"zh_HK.UTF-8", "N7", u"檔案"},
      {"zh_CN.UTF-8", "N6", u"文件"},         {"ja_JP.UTF-8", "English1", u"File"},
      {"", "English1", u"File"},              {"garbage!!", "English1", u"File"},
  };
  for (const auto& c : cases) {
    // The locale is read while the window is being built, so each case sets it first and then
    // starts a fresh window.
    setenv("LC_ALL", c.Locale, 1);
    TMainForm& form = Start();
    EXPECT_EQ(form.N100->title(), Q(c.File)) << c.Locale;
    QAction* checked = form.findChild<QAction*>(QString::fromLatin1(c.Item));
    ASSERT_NE(checked, nullptr);
    EXPECT_TRUE(checked->isChecked()) << c.Locale;
  }
}

// Every caption the language switch sets, read back from the widgets.
std::vector<QString> Captions(const TMainForm& form) {
  // The tabs are looked up by their page widget, so the order of the tabs does not matter here.
  const TFileForm& f = *form.FileForm;
  const TEditForm& e = *form.EditForm;
  // 24 entries whose order must match Expected line for line; a caption added to the language
  // switch needs an entry in both.
  return {form.N100->title(),
          form.ActionOpen->text(),
          form.ActionExport->text(),
          form.ActionPrint->text(),
          form.ActionClose->text(),
          form.N500->title(),
          form.ActionCopy->text(),
          form.ActionSelectAll->text(),
          form.ActionSearch->text(),
          form.N400->title(),
          form.N1100->title(),
          form.ActionInfo->text(),
          f.PageControl->tabText(f.PageControl->indexOf(f.TabContent)),
          f.PageControl->tabText(f.PageControl->indexOf(f.TabSearch)),
          f.SearchBtn->text(),
          f.ChkBxSearchCase->text(),
          f.ChkBxSearchWord->text(),
          f.ChkBxSearchTitle->text(),
          e.SearchLabel->text(),
          e.Label1->text(),
          e.ButtonSearchDown->toolTip(),
          e.ButtonSearchUp->toolTip(),
          e.ChkBxSearchCase->text(),
          e.ChkBxSearchWord->text()};
}

// One table entry can serve several widgets: langSearch is the action, the tab, the button and,
// with a colon added, the label of the search bar.
std::vector<QString> Expected(const TLanguage& l) {
  return {Q(l[langFile]),        Q(l[langOpen]),         Q(l[langExport]),     Q(l[langPrint]),
          Q(l[langClose]),       Q(l[langEdit]),         Q(l[langCopy]),       Q(l[langSelectAll]),
          Q(l[langSearch]),      Q(l[langZoom]),         Q(l[langLanguage]),   Q(l[langInfo]),
          Q(l[langContent]),     Q(l[langSearch]),       Q(l[langSearch]),     Q(l[langSearchCase]),
          Q(l[langSearchWord]),  Q(l[langSearchTitle]),  Q(l[langSearch] + u":"), Q(l[langOptions] + u":"),
          Q(l[langSearchDown]),  Q(l[langSearchUp]),     Q(l[langSearchCase]), Q(l[langSearchWord])};
}

TEST_F(MainFormTest, EveryLanguageItemSwitchesEveryCaption) {
  TMainForm& form = Start();
  // Texts no switch may touch: the zoom percentages, the languages' own names and the "?" title.
  // They are read once here and compared again after each switch.
  std::vector<QString> untranslated;
  for (QAction* a : form.N400->actions())
    untranslated.push_back(a->text());
  for (QAction* a : form.N1100->actions())
    untranslated.push_back(a->text());
  untranslated.push_back(form.N1200->title());

  // Menu order, then back to English, so that every switch changes from another language.
  std::vector<int> order;
  for (int i = 1; i < LanguageTableCount; ++i)
    order.push_back(i);
  order.push_back(0);
  for (int i : order) {
    const TLanguageMenuItem& item = LanguageMenuItems[i];
    form.LanguageItems[i]->trigger();
    // LanguageItems and LanguageMenuItems share their index, but the string table is found through
    // the row's Table value.
    const TLanguage table = LanguageTable(item.Table);
    EXPECT_EQ(form.LangStrings, table) << item.Name;
    EXPECT_EQ(Captions(form), Expected(table)) << item.Name;
    // Checks all items, so an old check mark left behind fails as well as a missing new one.
    for (int j = 0; j < LanguageTableCount; ++j)
      EXPECT_EQ(form.LanguageItems[j]->isChecked(), j == i) << item.Name;
    std::vector<QString> still;
    for (QAction* a : form.N400->actions())
      still.push_back(a->text());
    for (QAction* a : form.N1100->actions())
      still.push_back(a->text());
    still.push_back(form.N1200->title());
    EXPECT_EQ(still, untranslated) << item.Name;
  }
}

TEST_F(MainFormTest, SetLanguageChecksTheItemOfTheChosenTable) {
  TMainForm& form = Start();
  const struct {
    uint16_t LangID;
    const char* Item;
  } cases[] = {{0x0404, "N7"}, {0x0804, "N6"}, {0x0C04, "N7"}, {0x0411, "English1"}, {0x0807, "Deutsch1"}};
  // The same window is used throughout, and each case picks another item than the one before, so
  // none passes on a leftover check mark. 0x0404, 0x0804 and 0x0C04 share their low ten bits
  // (0x004) yet lead to N7, N6 and N7: the upper bits count too.
  for (const auto& c : cases) {
    form.SetLanguage(c.LangID);
    QAction* item = form.findChild<QAction*>(QString::fromLatin1(c.Item));
    EXPECT_TRUE(item->isChecked()) << std::hex << c.LangID;
  }
}

TEST_F(MainFormTest, ShowNodeSwitchesPanelsAndActions) {
  TMainForm& form = Start();
  // Reads the three states afresh at each call, in the order print, export, search.
  auto noteActions = [&] {
    return std::vector<bool>{form.ActionPrint->isEnabled(), form.ActionExport->isEnabled(),
                             form.ActionSearch->isEnabled()};
  };
  // No file is open in this test: the panels and actions follow the ID alone.
  form.ShowNode(u"12");
  EXPECT_EQ(form.EditForm->NodeID, u"12");
  EXPECT_EQ(noteActions(), (std::vector<bool>{true, true, true}));
  EXPECT_FALSE(form.EditPanel->isHidden());
  EXPECT_TRUE(form.NodePanel->isHidden());

  // The note already shown: nothing at all happens.
  form.ActionPrint->setEnabled(false);
  // Print was switched off by hand as a marker; if the call did its usual work, it would be
  // enabled again.
  form.ShowNode(u"12");
  EXPECT_FALSE(form.ActionPrint->isEnabled());
  form.ActionPrint->setEnabled(true);

  // An empty ID means no note, so the folder panel comes back and the note actions go off.
  form.ShowNode(u"");
  EXPECT_EQ(form.EditForm->NodeID, u"");
  EXPECT_EQ(noteActions(), (std::vector<bool>{false, false, false}));
  EXPECT_TRUE(form.EditPanel->isHidden());
  EXPECT_FALSE(form.NodePanel->isHidden());
}

TEST_F(MainFormTest, ChosenZoomSurvivesNoteLoads) {
  TMainForm& form = Start();
  // Parallel to ZoomItems: entry i is the percentage that item i must set.
  const double percents[] = {10, 25, 50, 75, 100, 150, 200, 500};
  for (int i = 0; i < TMainForm::ZoomItemCount; ++i) {
    form.ZoomItems[i]->trigger();
    EXPECT_EQ(form.EditForm->ZoomPercent(), percents[i]);
    for (int j = 0; j < TMainForm::ZoomItemCount; ++j)
      EXPECT_EQ(form.ZoomItems[j]->isChecked(), i == j);
  }
  qzrtest::TempDir dir;
  WriteKnowledgeBase(ParseKnowledgeBase("note 1 One = one\nnote 2 Two = two\n", "."), dir.File("kb.qzr"), {});
  ASSERT_TRUE(form.FileForm->OpenFile(Utf8ToUtf16(dir.File("kb.qzr")), u"0", {}));
  form.ZoomItems[6]->trigger(); // 200%
  form.ShowNode(u"1");
  // Moves the view away from the checked item, so the 200 expected below can only come from the
  // next ShowNode. That call needs another ID, since showing note 1 again would do nothing.
  form.EditForm->SetZoomPercent(100); // as a fresh view would start
  form.ShowNode(u"2");
  EXPECT_EQ(form.EditForm->ZoomPercent(), 200.0);
  // The form's own figure and the one the view draws with are checked separately, as they could
  // drift apart.
  EXPECT_EQ(form.EditForm->SZViewEdit->ViewProperty().ZoomPercent, 200);
  EXPECT_TRUE(UI.Messages.empty());
}

TEST_F(MainFormTest, OpenAsksForAKnowledgeBaseFile) {
  qzrtest::TempDir dir;
  // A single byte: the file exists, but it is no database.
  qzrtest::WriteAll(dir.File("kb.qzr"), {'x'});
  TMainForm& form = Start();
  // Switched first, so that the dialog title shows it comes from the current language and not from
  // the starting one.
  form.LanguageItems[2]->trigger(); // Russian
  // One answer for each of the three triggers, in order: cancelled, a path that does not exist, a
  // file that is no database.
  UI.FileAnswers = {std::nullopt, Utf8ToUtf16(dir.File("missing.qzr")), Utf8ToUtf16(dir.File("kb.qzr"))};
  for (int i = 0; i < 3; ++i)
    form.ActionOpen->trigger();
  ASSERT_EQ(UI.FileDialogs.size(), 3u);
  const TFileDialogParams& asked = UI.FileDialogs[0];
  EXPECT_EQ(asked.Title, u"Открыть...");
  EXPECT_EQ(asked.Filter, u"Quillstone (*.qzr)|*.qzr");
  EXPECT_EQ(asked.FilterIndex, 1);
  EXPECT_EQ(asked.DefaultExt, u".qzr");
  EXPECT_EQ(asked.FileName, u"");
  EXPECT_EQ(asked.Options, 0x80304u);
  // A missing file ends the open silently; a file that is no database gets one box; the window stays
  // usable with the folder list shown.
  ASSERT_EQ(UI.Messages.size(), 1u);
  // Of the three attempts only the last may report anything; cancelling is as silent as the
  // missing file.
  EXPECT_EQ(UI.Messages[0].DlgType, mtError);
  EXPECT_FALSE(form.FileForm->IsOpen());
  EXPECT_FALSE(form.NodePanel->isHidden());
  EXPECT_EQ(form.FileForm->RootID, u"0");
}

TEST_F(MainFormTest, CommandLineThatCannotBeOpenedLeavesAnEmptyWindow) {
  qzrtest::TempDir dir;
  const TParamList cases[] = {
      {u"qzrviewer", Utf8ToUtf16(dir.File("missing.qzr"))},
      {u"qzrviewer", u"-file"},
      {u"qzrviewer", u"-File", Utf8ToUtf16(dir.File("missing.qzr"))},
      {u"qzrviewer", u"-id", u"7", u"-file", Utf8ToUtf16(dir.File("missing.qzr")), u"-first", u"x"},
      {u"qzrviewer", u"-unknown"},
      {u"qzrviewer", u""},
  };
  for (const TParamList& params : cases) {
    TMainForm& form = Start(params);
    // The command line is acted on only once the window is on screen. Without this step every case
    // would pass with nothing tried.
    ASSERT_TRUE(qzrtest::ShowOnScreen(form));
    // UI lives for the whole test, so messages add up over the cases and a box from one also fails
    // those after it.
    EXPECT_TRUE(UI.Messages.empty());
    EXPECT_FALSE(form.FileForm->IsOpen());
    EXPECT_FALSE(form.NodePanel->isHidden());
    EXPECT_TRUE(form.ActionOpen->isEnabled());
  }
}

TEST_F(MainFormTest, InfoShowsTheAboutBoxInTheCurrentLanguage) {
  TMainForm& form = Start();
  form.LanguageItems[1]->trigger(); // Deutsch
  // Shows that the check ran to this point; a failed ASSERT in the lambda, or a timer that never
  // fired, would otherwise be easy to miss.
  bool seen = false;
  WhenModal([&](QWidget* modal) {
    auto* about = qobject_cast<TAboutForm*>(modal);
    ASSERT_NE(about, nullptr);
    seen = true;
    EXPECT_EQ(about->parentWidget(), &form);
    EXPECT_EQ(U8(about->windowTitle()), "Info");
    EXPECT_EQ(U8(about->BtnOk->text()), "Schließen");
    // Closing the main window is refused while the box is up.
    EXPECT_FALSE(form.close());
    EXPECT_NE(form.FileForm, nullptr);
    // Ends the dialog's event loop. Without it the trigger below would not return.
    about->BtnOk->click();
  });
  form.ActionInfo->trigger();
  EXPECT_TRUE(seen);

  form.LanguageItems[2]->trigger(); // Russian: the accelerator does not reach the title
  WhenModal([&](QWidget* modal) {
    EXPECT_EQ(modal->windowTitle(), Q(u"О программе"));
    static_cast<TAboutForm*>(modal)->BtnOk->click();
  });
  form.ActionInfo->trigger();
  EXPECT_TRUE(UI.Messages.empty());
}

TEST_F(MainFormTest, SearchProposesSelectionOrClipboardText) {
  TMainForm& form = Start();
  // Search is disabled until a note is shown, and triggering a disabled action does nothing.
  form.ShowNode(u"3");
  TEditForm& edit = *form.EditForm;
  QClipboard* clipboard = QGuiApplication::clipboard();

  // Two lines with leading blanks: only the first line is proposed, trimmed to "abc".
  clipboard->setText(QStringLiteral("  abc\r\nmore"));
  form.ActionSearch->trigger();
  EXPECT_FALSE(edit.SearchPanel->isHidden());
  EXPECT_EQ(U8(edit.SearchEdit->currentText()), "abc");
  EXPECT_EQ(U8(edit.SearchEdit->lineEdit()->selectedText()), "abc");
  EXPECT_EQ(edit.SearchDirection, 0);

  // With the bar open the text is only selected again.
  edit.SearchEdit->lineEdit()->deselect();
  // A different clipboard text shows that an open bar does not read the clipboard again.
  clipboard->setText(QStringLiteral("other"));
  form.ActionSearch->trigger();
  EXPECT_EQ(U8(edit.SearchEdit->currentText()), "abc");
  EXPECT_EQ(U8(edit.SearchEdit->lineEdit()->selectedText()), "abc");

  // Lengths count UTF-16 units. In the last case the emoji takes units 255 and 256, so a cut at
  // 255 would split its pair; it is dropped whole and 254 characters remain.
  const struct {
    std::string Clipboard;
    std::string Proposed;
  } cases[] = {
      {"first\nsecond", "first"},
      {"\t \r\n", ""},
      // A long paragraph copied: its first 255 characters.
      {std::string(300, 'w'), std::string(255, 'w')},
      {std::string(254, 'w') + "\xF0\x9F\x98\x80 end", std::string(254, 'w')},
  };
  for (const auto& c : cases) {
    // Hides the bar first, because an open bar would only select its old text again.
    edit.SpeedButton3->click();
    EXPECT_TRUE(edit.SearchPanel->isHidden());
    clipboard->setText(QString::fromStdString(c.Clipboard));
    form.ActionSearch->trigger();
    EXPECT_EQ(U8(edit.SearchEdit->currentText()), c.Proposed) << c.Clipboard;
  }
}

// The view's selection comes before the clipboard unless it is blank.
TEST_F(MainFormTest, SearchProposesTheViewsSelectionUnlessBlank) {
  TMainForm& form = Start();
  form.ShowNode(u"3"); // the search acts while a note is shown; the cases then load their own text
  TEditForm& edit = *form.EditForm;
  QClipboard* clipboard = QGuiApplication::clipboard();
  // A selection is proposed as it stands, blanks included, whereas clipboard text is trimmed: "
  // clip " becomes "clip".
  const struct {
    const char* Selection;
    const char* Clipboard;
    const char* Proposed;
  } cases[] = {
      {" selected words ", "clip", " selected words "},
      {"  ", " clip ", "clip"},
  };
  for (const auto& c : cases) {
    edit.SpeedButton3->click();
    const std::vector<uint8_t> zvf = TextNoteZVF(c.Selection);
    TMemoryStream stream;
    stream.WriteBuffer(zvf.data(), int64_t(zvf.size()));
    // Writing leaves the position at the end, so the load would find nothing without going back.
    stream.SetPosition(0);
    ASSERT_TRUE(edit.SZViewEdit->LoadZVFFromStream(stream));
    edit.SZViewEdit->Format();
    edit.SZViewEdit->SelectAll();
    // Even two blanks count as a selection, so the second case reaches the clipboard because the
    // text is blank, not because nothing is selected.
    ASSERT_TRUE(edit.SZViewEdit->HasSelection());
    clipboard->setText(QString::fromUtf8(c.Clipboard));
    form.ActionSearch->trigger();
    EXPECT_EQ(U8(edit.SearchEdit->currentText()), c.Proposed) << c.Clipboard;
  }
}

TEST_F(MainFormTest, CloseClosesAndFreesBothForms) {
  TMainForm& form = Start();
  // Shown, so that the isVisible check after closing means something.
  form.show();
  // A QPointer turns null when its object is destroyed, so it can be asked after the form's own
  // pointers are gone. The test runs no events before asking, so a delete left to the event loop
  // would fail.
  QPointer<QTreeView> sideTree = form.FileForm->SideTree.data();
  QPointer<TEditForm> editForm = form.EditForm;
  form.ActionClose->trigger();
  EXPECT_EQ(form.FileForm, nullptr);
  EXPECT_EQ(form.EditForm, nullptr);
  EXPECT_TRUE(sideTree.isNull()) << "the folder list belongs to the browser";
  EXPECT_TRUE(editForm.isNull());
  EXPECT_FALSE(form.isVisible());
  // Handlers that reach the forms stay harmless afterwards.
  form.ShowNode(u"1");
  form.ZoomItems[0]->trigger();
  // With both forms gone the switch still has to reach the main window's own menus, which the
  // title below confirms.
  form.LanguageItems[1]->trigger();
  EXPECT_EQ(U8(form.N100->title()), "Datei");
  EXPECT_TRUE(UI.Messages.empty());
}

TEST_F(MainFormTest, CloseIsRefusedWhileTheWindowIsDisabled) {
  TMainForm& form = Start();
  form.setEnabled(false);
  // A refused close must leave the forms alone, and the same call must succeed as soon as the
  // window is enabled again.
  EXPECT_FALSE(form.FormClose());
  EXPECT_NE(form.FileForm, nullptr);
  form.setEnabled(true);
  EXPECT_TRUE(form.FormClose());
  EXPECT_EQ(form.FileForm, nullptr);
}

} // namespace
} // namespace qzr
