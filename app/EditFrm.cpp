// The note viewer's form: its controls, docking and captions, loading notes into the paged view, links,
// named pictures, export's link targets, the popup's additions, the search bar (its find, marks, count and
// history), and the calls the main window and the file search make.
#include "app/EditFrm.h"

#include "app/ErrorBox.h"
#include "app/FileFrm.h"
#include "app/MainFrm.h"
#include "app/RectMarks.h"
#include "app/SearchHistory.h"
#include "app/ViewerPictures.h"
#include "document/graphics/Graphics.h"
#include "document/io/ZVActionExport.h"
#include "document/base/ZVFuncs.h"
#include "document/io/ZVHost.h"
#include "document/model/ZVItemRect.h"
#include "document/layout/ZVTextSearch.h"
#include "document/table/ZVTable.h"
#include "document/zvf/ZVFBlocks.h"
#include "engine/storage/base/VDBExcept.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/UIServices.h"
#include "widgets/QtStrings.h"
#include "widgets/SZevoVeveEdit.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStyle>
#include <QToolButton>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <climits>
#include <string>
#include <sys/stat.h>

namespace qzr {

namespace {

constexpr char16_t NodePrefix[] = u"Node:\\";
constexpr char16_t AttachPrefix[] = u"Attach:\\";
// The frames of the search's matches: red.
constexpr TColor clMatchFrame = 0x0000FF;
// A link longer than this is no link a note's author made; it is not followed.
constexpr size_t MaxLinkLength = 4096;

UnicodeString LowerAscii(UnicodeString s) {
  for (char16_t& c : s)
    if (c >= u'A' && c <= u'Z')
      c = char16_t(c - u'A' + u'a');
  return s;
}

// A decimal ID of 0 or more that a 32-bit column can hold.
bool IsNodeNumber(const UnicodeString& ID) {
  const std::string text = Utf16ToUtf8(ID);
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size() && value >= 0 && text[0] != '-' &&
         text[0] != '+';
}

// The part after the last "\" or ":" (and, for paths of this system, "/").
UnicodeString NamePart(const UnicodeString& Path, const char16_t* Separators) {
  const size_t sep = Path.find_last_of(Separators);
  return sep == UnicodeString::npos ? Path : Path.substr(sep + 1);
}

// The local file a target names, if it names one.
std::string LocalPathOf(const UnicodeString& Target) {
  const QString text = ToQString(Target);
  if (text.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive))
    return QUrl(text).toLocalFile().toStdString();
  if (text.contains(QStringLiteral("://")))
    return {};
  return text.toStdString();
}

// Programs and desktop entries run code when opened: a note never hands them on.
bool RunsCode(const UnicodeString& Target) {
  if (LowerAscii(Target).ends_with(u".desktop"))
    return true;
  const std::string path = LocalPathOf(Target);
  if (path.empty())
    return false;
  if (QString::fromStdString(path).endsWith(QStringLiteral(".desktop"), Qt::CaseInsensitive))
    return true;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH));
}

} // namespace

void EditFrmInitialization() {
  // New GIF pictures animate: the view plays them once StartAnimations has been called.
  RegisterViewerPictureClasses();
  RegisterViewerHtmlPictureClasses();
}

std::unique_ptr<TGraphic> NewInvalidPicture() {
  // A grey framed square with a red cross, drawn here so that it needs no file.
  constexpr int size = 16;
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetSize(size, size);
  for (int y = 0; y < size; ++y) {
    uint8_t* row = bitmap->ScanLine(y);
    for (int x = 0; x < size; ++x) {
      uint8_t b = 0xE0, g = 0xE0, r = 0xE0;
      if (x == 0 || y == 0 || x == size - 1 || y == size - 1) {
        b = g = r = 0x80;
      } else if (x >= 3 && x <= size - 4 && (x == y || x == size - 1 - y)) {
        b = 0x20;
        g = 0x20;
        r = 0xD0;
      }
      row[x * 4] = b;
      row[x * 4 + 1] = g;
      row[x * 4 + 2] = r;
    }
  }
  return bitmap;
}

TEditForm::TEditForm(TMainForm* Owner) : QWidget(nullptr), FOwner(Owner) {
  setObjectName(QStringLiteral("EditForm"));
  FormCreate();
}

TEditForm::~TEditForm() {
  if (SZViewEdit) {
    TZevoVeveZVData& data = SZViewEdit->Host().Data();
    data.OnZVFPictureNeeded = nullptr;
    data.OnWriteHyperlink = nullptr;
    SZViewEdit->OnPopupMenu = nullptr;
  }
}

UnicodeString TEditForm::Caption() const { return FOwner ? FOwner->Caption() : UnicodeString(); }

void TEditForm::FormCreate() {
  if (FOwner && FOwner->EditPanel) {
    setParent(FOwner->EditPanel);
    FOwner->EditPanel->layout()->addWidget(this);
  }
  setFont(QToolTip::font());

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  CreateView();
  layout->addWidget(SZViewEdit, 1);
  CreateSearchPanel();
  layout->addWidget(SearchPanel);
  ApplyLanguage();
}

void TEditForm::CreateView() {
  SZViewEdit = new TSZevoVeveEdit(this);
  SZViewEdit->setObjectName(QStringLiteral("SZViewEdit"));
  TSZevoVeveEdit& view = *SZViewEdit;
  // The page: A4, 10 mm margins, header and footer 5 mm from the edge, one column, no numbers.
  TSZVPageProperty& page = view.PageProperty();
  page.PageFormat = szvfmA4;
  page.LeftMargin = page.TopMargin = page.RightMargin = page.BottomMargin = 10;
  page.HeaderY = page.FooterY = 5;
  page.ShowPageNumbers = false;
  page.MarginsMode = szvfmmIgnore;
  page.MarginBoundLeft = page.MarginBoundTop = page.MarginBoundRight = page.MarginBoundBottom = true;
  page.MaxPageColumns = 1;
  TSZVViewProperty& viewProperty = view.ViewProperty();
  viewProperty.PageBreakText = u"Page break";
  viewProperty.PageHintPrefix = u"Page ";
  viewProperty.MouseWheelZoom = false;
  viewProperty.TableIcons = false;
  viewProperty.BackgroundColor = clWhite;
  viewProperty.CaretBlinkTime = 600;
  // Fast formatting: a long note shows its first pages at once, the rest is formatted in idle time.
  view.FormatInSteps = true;

  TCustomZevoVeve& host = view.Host();
  TZevoVeveZVData& data = host.Data();
  data.UseStyleTemplates = true;
  data.ControlOptions = zvoAllowSelection | zvoTagsArePChars | zvoShowItemHints | zvoCtrlJumps | zvoWantTabs;
  data.RTFOptions = zvrtfSaveStyleSheet | zvrtfSaveJpegAsJpeg | zvrtfSavePicturesBinary | zvrtfPNGInsteadOfBitmap |
                    zvrtfSaveDocParameters | zvrtfSaveHeaderFooter;
  data.ZVFOptions = zvfoSaveControlsBody | zvfoIgnoreUnknownPicFmt | zvfoIgnoreUnknownCtrls |
                    zvfoConvUnknownStylesToZero | zvfoConvLargeImageIdxToZero | zvfoSaveBinary | zvfoSaveBack |
                    zvfoLoadBack | zvfoSaveTextStyles | zvfoSaveParaStyles | zvfoSaveLayout | zvfoLoadLayout |
                    zvfoSaveDocProperties | zvfoLoadDocProperties;
  // The browser's style sheet (six text styles, two paragraph styles: the sheet's own defaults) with an
  // invalid picture of ours.
  const std::unique_ptr<TGraphic> invalid = NewInvalidPicture();
  view.Style().SetInvalidPicture(invalid.get());
  FreshLayout = host.MakeLayoutInfo();
  FreshColor = host.Color;

  data.OnZVFPictureNeeded = [this](TCustomZVData*, const UnicodeString& name, TCustomZVItemInfo* item, int index1,
                                   int index2, TGraphic*& picture) {
    SZViewEditZVFPictureNeeded(name, item, index1, index2, picture);
  };
  data.OnWriteHyperlink = [this](TCustomZVData*, int id, TCustomZVData* zvData, int itemNo, TZVSaveFormat format,
                                 UnicodeString& target, UnicodeString& extras) {
    SZViewEditWriteHyperlink(id, zvData, itemNo, format, target, extras);
  };
  view.OnPopupMenu = [this](QMenu& menu) { ZVAPopupMenuPopup(menu); };
  connect(SZViewEdit, &TSZevoVeveEdit::Jump, this,
          [this](int id) { Guarded([this] { return Caption(); }, [this, id] { SZViewEditJump(id); }); });
  connect(SZViewEdit, &TSZevoVeveEdit::SelectionChanged, this, [this] { UpdateEditActions(); });
  // The main window's copy and select-all act on the view's active editor.
  if (FOwner) {
    if (FOwner->ActionCopy)
      connect(FOwner->ActionCopy, &QAction::triggered, this, [this] {
        Guarded([this] { return Caption(); }, [this] { SZViewEdit->CopyToClipboard(); });
      });
    if (FOwner->ActionSelectAll)
      connect(FOwner->ActionSelectAll, &QAction::triggered, this, [this] {
        Guarded([this] { return Caption(); }, [this] {
          SZViewEdit->SelectAll();
          UpdateEditActions();
        });
      });
  }
}

void TEditForm::UpdateEditActions() {
  if (!FOwner)
    return;
  if (FOwner->ActionCopy)
    FOwner->ActionCopy->setEnabled(SZViewEdit->HasSelection());
  if (FOwner->ActionSelectAll)
    FOwner->ActionSelectAll->setEnabled(!NodeID.empty() && SZViewEdit->Host().Data().ItemCount() > 0);
}

void TEditForm::CreateSearchPanel() {
  SearchPanel = new QWidget(this);
  SearchPanel->setObjectName(QStringLiteral("SearchPanel"));
  SearchPanel->setFixedHeight(54);
  SearchPanel->hide();
  auto* rows = new QVBoxLayout(SearchPanel);
  rows->setContentsMargins(3, 0, 3, 0);
  rows->setSpacing(0);

  Panel1 = new QWidget(SearchPanel);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFixedHeight(29);
  auto* upper = new QHBoxLayout(Panel1);
  upper->setContentsMargins(0, 2, 0, 2);
  SpeedButton3 = new QToolButton(Panel1);
  SpeedButton3->setObjectName(QStringLiteral("SpeedButton3"));
  SpeedButton3->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
  SpeedButton3->setAutoRaise(true);
  upper->addWidget(SpeedButton3);
  SearchLabel = new QLabel(Panel1);
  SearchLabel->setObjectName(QStringLiteral("SearchLabel"));
  SearchLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  SearchLabel->setContentsMargins(10, 0, 0, 0);
  upper->addWidget(SearchLabel);
  SearchEdit = new QComboBox(Panel1);
  SearchEdit->setObjectName(QStringLiteral("SearchEdit"));
  SearchEdit->setEditable(true);
  SearchEdit->setMaxVisibleItems(20);
  SearchEdit->setInsertPolicy(QComboBox::NoInsert);
  SearchLabel->setBuddy(SearchEdit);
  upper->addWidget(SearchEdit, 1);
  ButtonSearchDown = new QToolButton(Panel1);
  ButtonSearchDown->setObjectName(QStringLiteral("ButtonSearchDown"));
  ButtonSearchDown->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
  upper->addWidget(ButtonSearchDown);
  ButtonSearchUp = new QToolButton(Panel1);
  ButtonSearchUp->setObjectName(QStringLiteral("ButtonSearchUp"));
  ButtonSearchUp->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
  upper->addWidget(ButtonSearchUp);
  // Glyph buttons as high as the row leaves room for (29 less its margins), so none is cut off.
  for (QToolButton* button : {SpeedButton3, ButtonSearchDown, ButtonSearchUp})
    button->setFixedSize(25, 25);
  MatchesLabel = new QLabel(Panel1);
  MatchesLabel->setObjectName(QStringLiteral("MatchesLabel"));
  MatchesLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  upper->addWidget(MatchesLabel);
  rows->addWidget(Panel1);

  Panel2 = new QWidget(SearchPanel);
  Panel2->setObjectName(QStringLiteral("Panel2"));
  Panel2->setFixedHeight(25);
  auto* lower = new QHBoxLayout(Panel2);
  lower->setContentsMargins(0, 0, 0, 2);
  lower->setSpacing(15);
  Label1 = new QLabel(Panel2);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Label1->setContentsMargins(39, 0, 0, 0);
  lower->addWidget(Label1);
  ChkBxSearchCase = new QCheckBox(Panel2);
  ChkBxSearchCase->setObjectName(QStringLiteral("ChkBxSearchCase"));
  lower->addWidget(ChkBxSearchCase);
  ChkBxSearchWord = new QCheckBox(Panel2);
  ChkBxSearchWord->setObjectName(QStringLiteral("ChkBxSearchWord"));
  lower->addWidget(ChkBxSearchWord);
  lower->addStretch(1);
  rows->addWidget(Panel2);

  auto caption = [this] { return FOwner ? FOwner->Caption() : UnicodeString(); };
  connect(SpeedButton3, &QToolButton::clicked, this, [this, caption] { Guarded(caption, [this] { SpeedButton3Click(); }); });
  connect(SearchEdit, &QComboBox::editTextChanged, this,
          [this, caption] { Guarded(caption, [this] { SearchEditChange(); }); });
  connect(ChkBxSearchCase, &QCheckBox::toggled, this,
          [this, caption] { Guarded(caption, [this] { ChkBxSearchCaseClick(); }); });
  connect(ChkBxSearchWord, &QCheckBox::toggled, this,
          [this, caption] { Guarded(caption, [this] { ChkBxSearchCaseClick(); }); });
  for (QToolButton* button : {ButtonSearchDown, ButtonSearchUp})
    connect(button, &QToolButton::clicked, this,
            [this, caption, button] { Guarded(caption, [this, button] { ButtonSearchUpClick(button); }); });
  // A key pressed in the box reaches the combo box, which hands it to its line edit directly (past the
  // edit's filters): both are watched, for keys sent to either.
  SearchEdit->installEventFilter(this);
  SearchEdit->lineEdit()->installEventFilter(this);
  SearchPanel->installEventFilter(this);
  // The panel hears of a resize before its layout moves the buttons; the edit follows the button's height.
  ButtonSearchDown->installEventFilter(this);
}

bool TEditForm::eventFilter(QObject* Watched, QEvent* Event) {
  if ((Watched == SearchPanel || Watched == ButtonSearchDown) && Event->type() == QEvent::Resize) {
    SearchPanelResize();
  } else if (Event->type() == QEvent::KeyPress && (Watched == SearchEdit || Watched == SearchEdit->lineEdit())) {
    const int key = static_cast<QKeyEvent*>(Event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      int Key = 13;
      Guarded([this] { return Caption(); }, [this, &Key] { SearchEditKeyDown(Key); });
      return Key == 0;
    }
  }
  return QWidget::eventFilter(Watched, Event);
}

void TEditForm::ApplyLanguage() {
  if (!FOwner)
    return;
  const TLanguage& lang = FOwner->LangStrings;
  SearchLabel->setText(ToQString(lang[langSearch] + u":"));
  Label1->setText(ToQString(lang[langOptions] + u":"));
  ButtonSearchDown->setToolTip(ToQString(lang[langSearchDown]));
  ButtonSearchUp->setToolTip(ToQString(lang[langSearchUp]));
  ChkBxSearchCase->setText(ToQString(lang[langSearchCase]));
  ChkBxSearchWord->setText(ToQString(lang[langSearchWord]));
  MatchesLabel->clear();
  // Room for five digits, so that the label does not jump as counts change; a longer count widens it
  // rather than being cut.
  UnicodeString widest = lang[langFound];
  try {
    widest = Format(lang[langFound], {u"00000"});
  } catch (const Exception&) {
  }
  MatchesLabel->setMinimumWidth(MatchesLabel->fontMetrics().horizontalAdvance(ToQString(widest)) + 4);
  // The style's own measure of box, spacing and caption, so that no language's caption is cut.
  for (QCheckBox* box : {ChkBxSearchCase, ChkBxSearchWord})
    box->setFixedWidth(box->sizeHint().width());
  ArrangeSearchPanel();
}

void TEditForm::ArrangeSearchPanel() {
  if (!isVisible())
    return;
  QLineEdit* edit = SearchEdit->lineEdit();
  const int selStart = edit->selectionStart();
  const int selLength = static_cast<int>(edit->selectedText().size());
  const int cursor = edit->cursorPosition();
  SearchEdit->setFixedHeight(ButtonSearchDown->height());
  if (selStart >= 0)
    edit->setSelection(selStart, selLength);
  else
    edit->setCursorPosition(cursor);
}

void TEditForm::SearchPanelResize() { ArrangeSearchPanel(); }


void TEditForm::SetZoomPercent(double Percent) { SZViewEdit->SetZoomPercent(static_cast<int>(Percent)); }

double TEditForm::ZoomPercent() const { return SZViewEdit->ZoomPercent(); }

UnicodeString TEditForm::SelectedText() const { return SZViewEdit->SelectedText(); }

void TEditForm::EmptyView() {
  SZViewEdit->Clear();
  // The view keeps one style sheet for every note it shows, and a note's ZVF replaces only the kinds of
  // styles it carries: a note without lists would otherwise keep those of the note before it, on screen and
  // in every export. Each note starts on a new sheet's styles, as the first note of a session does and as
  // kbtool reads a note; and without page settings, so that a note without a page-settings block exports
  // no other note's paper, orientation, margins or title.
  TCustomZevoVeve& host = SZViewEdit->Host();
  host.ResetDocumentSettings();
  // So do its margins, direction and background: a note stored without a layout block or a background
  // record (as kbtool writes one) would otherwise keep those of the note before it.
  host.ApplyLayoutInfo(*FreshLayout);
  host.Color = FreshColor;
  host.Background().Style = bsNoBitmap;
  host.Background().FreeImages();
}

void TEditForm::ClearView() {
  EmptyView();
  NormalizeDocument(SZViewEdit->Host().Data(), 0, true);
  SZViewEdit->Format();
}

void TEditForm::LoadContent(const UnicodeString& ID) {
  TSZevoVeveEdit& view = *SZViewEdit;
  if (ID.empty()) {
    ClearView();
    return;
  }
  TMemoryStream stream;
  TFileForm* browser = FOwner ? FOwner->FileForm : nullptr;
  bool found = false;
  try {
    found = browser && browser->GetNodeContent(ID, stream);
  } catch (const EVDBException& e) {
    // The engine's compressed-stream errors: the note's bytes are there but do not unpack. The user is
    // told that first; the engine's own text follows for whoever looks into the file.
    if (e.NativeError() < 10080 || e.NativeError() > 10099)
      throw;
    ClearView();
    ShowErrorBox(u"The note's stored text could not be unpacked: its data in the file is damaged.\n\n" +
                     ExceptionText(std::current_exception()),
                 Caption());
    return;
  }
  if (!found) {
    // The old note must not stay on screen under the new ID.
    ClearView();
    ShowErrorBox(u"ID " + ID + u" not found.", Caption());
    return;
  }
  EmptyView();
  if (stream.GetSize() != 0 && !view.LoadZVFFromStream(stream)) {
    // What the reader took before it failed is not shown as if it were the note.
    ClearView();
    ShowErrorBox(u"An error occurred while loading document.", Caption());
    return;
  }
  NormalizeDocument(view.Host().Data(), 0, true);
  view.Format();
  if (FOwner)
    FOwner->Zoom100Click();
  TSZVPageProperty& page = view.PageProperty();
  TSZVViewProperty& viewProperty = view.ViewProperty();
  page.BorderPenStyle = zvpsClear;
  viewProperty.BackgroundColor = clWhite;
  page.BoundLeftRight = 0;
  page.MinPageBreakHeight = 0;
  page.MaxPageBreakHeight = 0;
  viewProperty.ShowScrollHint = false;
  viewProperty.AlignPageH = szvaphLeft;
  viewProperty.AlignPageV = szvapvTop;
  page.AutoWidth = true;
  page.PageFormat = szvfmA4;
  page.PageViewMode = false;
  view.StartAnimations();
}

void TEditForm::LoadNode(const UnicodeString& ID) {
  SZViewEdit->BeginUpdate();
  // Screen updates come back and the pending anchor applies whatever happened above.
  struct TFinish {
    TEditForm& Form;
    ~TFinish() {
      Form.SZViewEdit->EndUpdate();
      if (!Form.PendingAnchor.empty()) {
        const UnicodeString anchor = std::move(Form.PendingAnchor);
        Form.PendingAnchor.clear();
        Form.SZViewEdit->MoveCaretToCheckpoint(anchor);
      }
      Form.UpdateEditActions();
    }
  } finish{*this};
  if (ID == NodeID)
    return;
  NodeID = ID;
  // The last note's count and direction mean nothing here: the next find marks and counts this note.
  SearchEditChange();
  LoadContent(ID);
}

void TEditForm::SZViewEditJump(int id) {
  TCustomZVData* doc = nullptr;
  int itemNo = -1;
  if (!SZViewEdit->JumpLocation(id, doc, itemNo) || !doc || itemNo < 0 || itemNo >= doc->ItemCount())
    return;
  FollowLink(doc->ItemTagAt(itemNo));
}

void TEditForm::FollowLink(const UnicodeString& Target) {
  UnicodeString T = Target;
  if (T.empty() || T.size() > MaxLinkLength)
    return;
  if (T[0] == u'#') {
    SZViewEdit->MoveCaretToCheckpoint(T.substr(1));
    return;
  }
  if (T.starts_with(NodePrefix)) {
    UnicodeString anchor;
    const size_t hash = T.find(u'#');
    if (hash != UnicodeString::npos) {
      anchor = T.substr(hash + 1);
      T.erase(hash);
    }
    const UnicodeString id = NamePart(T, u"\\:");
    // A number no row can hold selects nothing and leaves nothing pending for an unrelated note.
    if (!IsNodeNumber(id))
      return;
    if (id == NodeID) {
      // The note is shown already: no load follows, so the anchor applies now.
      if (!anchor.empty())
        SZViewEdit->MoveCaretToCheckpoint(anchor);
      return;
    }
    if (hash != UnicodeString::npos)
      PendingAnchor = anchor;
    if (FOwner && FOwner->FileForm)
      FOwner->FileForm->SelectNode(id);
    return;
  }
  if (T.starts_with(AttachPrefix)) {
    TFileForm* browser = FOwner ? FOwner->FileForm : nullptr;
    const UnicodeString id = AttachNameID(T);
    TGetAttachRec rec;
    if (!browser || !IsNodeNumber(id) || !browser->GetAttachInfo(id, rec, nullptr)) {
      ShowErrorBox(u"ID " + id + u" not found.", Caption());
      return;
    }
    TFileDialogParams params;
    params.FileName = rec.Name;
    if (UIServices().SaveFileDialog(params))
      browser->SaveAttachToFile(id, params.FileName, true);
    return;
  }
  if (LowerAscii(T.substr(0, 8)) == u"file:///") {
    T.erase(0, 8);
    // A drive letter stands first in the other system's paths; here a path starts at the root.
    if (!(T.size() >= 2 && T[1] == u':'))
      T.insert(T.begin(), u'/');
  }
  const UnicodeString lower = LowerAscii(T);
  if (lower.starts_with(u"http://") || lower.starts_with(u"https://") || lower.starts_with(u"mailto:")) {
    UIServices().ShellOpen(T);
    return;
  }
  if (RunsCode(T))
    return;
  UnicodeString question = u"Open " + T + u"?";
  if (FOwner) {
    try {
      question = Format(FOwner->LangStrings[langOpenTarget], {T});
    } catch (const Exception&) {
    }
  }
  if (UIServices().MessageDlg(question, Caption(), mtConfirmation, mbYesNo) == mrYes)
    UIServices().ShellOpen(T);
}

void TEditForm::SZViewEditWriteHyperlink(int, TCustomZVData* ZVData, int ItemNo, TZVSaveFormat, UnicodeString& Target,
                                         UnicodeString&) {
  if (!ZVData || ItemNo < 0 || ItemNo >= ZVData->ItemCount())
    return;
  Target = ZVData->ItemTagAt(ItemNo);
  if (Target.starts_with(AttachPrefix)) {
    Target.erase(0, 8);
    // The export's file name, its extension replaced by ".files": the folder the attachments go to.
    UnicodeString folder =
        NamePart(FOwner && FOwner->ExportAction ? FOwner->ExportAction->FileName : UnicodeString(), u"\\:/");
    const size_t dot = folder.rfind(u'.');
    if (dot != UnicodeString::npos)
      folder.erase(dot);
    Target = folder + u".files/" + Target;
  }
  if (Target.starts_with(NodePrefix)) {
    Target.erase(0, 6);
    const size_t hash = Target.find(u'#');
    if (hash == UnicodeString::npos)
      Target += u".html";
    else
      Target = Target.substr(0, hash) + u".html#" + Target.substr(hash + 1);
  }
}

void TEditForm::SZViewEditZVFPictureNeeded(const UnicodeString& ItemName, TCustomZVItemInfo* Item, int Index1,
                                           int Index2, TGraphic*& gr) {
  TFileForm* browser = FOwner ? FOwner->FileForm : nullptr;
  auto picture = [&](const UnicodeString& name) -> TGraphic* {
    if (!browser || name.empty())
      return nullptr;
    try {
      return browser->GetPicture(name).release();
    } catch (const EInvalidGraphic&) {
      // A picture that cannot be decoded shows as the invalid picture; the rest of the note still loads.
      return nullptr;
    }
  };
  auto* table = dynamic_cast<TZVTableItemInfo*>(Item);
  if (Index1 >= 0 && Index2 >= 0) {
    if (table && Index1 < table->GetRowCount() && Index2 < table->GetColumnCount())
      if (TZVTableCellData* cell = table->GetCells(Index1, Index2))
        gr = picture(cell->BackgroundImageFileName);
  } else if (table) {
    gr = picture(table->BackgroundImageFileName);
  } else if (auto* graphicItem = dynamic_cast<TZVGraphicItemInfo*>(Item)) {
    gr = picture(graphicItem->ImageFileName);
    if (!gr && !ItemName.empty()) {
      TZevoVeveZVData& data = SZViewEdit->Host().Data();
      data.LoadWarnings |= zvlwInvalidPicture;
      if (const TGraphic* invalid = SZViewEdit->Style().InvalidPicture(); invalid && !invalid->GetEmpty())
        gr = CopyGraphic(*invalid).release();
    }
  }
}

void TEditForm::ZVAPopupMenuPopup(QMenu& Menu) {
  if (!FOwner)
    return;
  for (QAction* action : {FOwner->ActionSelectAll, FOwner->ActionSearch})
    if (action && !Menu.actions().contains(action))
      Menu.addAction(action);
}

void TEditForm::SearchEditChange() {
  SearchDirection = 0;
  MatchesLabel->clear();
  if (MatchCount > 0) {
    ClearMarks(&SZViewEdit->Host().Data());
    SZViewEdit->RepaintView();
    MatchCount = 0;
  }
}

void TEditForm::ChkBxSearchCaseClick() { SearchEditChange(); }

void TEditForm::SearchEditKeyDown(int& Key) {
  if (Key != 13)
    return;
  Key = 0;
  ButtonSearchUpClick(ButtonSearchDown);
}

void TEditForm::SpeedButton3Click() {
  SearchPanel->hide();
  MatchesLabel->clear();
  ClearMarks(&SZViewEdit->Host().Data());
  SZViewEdit->RepaintView();
}

void TEditForm::AddToSearchHistory(const UnicodeString& T) { PutInSearchHistory(*SearchEdit, T); }

void TEditForm::ButtonSearchUpClick(QToolButton* Sender) {
  const bool down = Sender == ButtonSearchDown;
  UnicodeString T = FromQString(SearchEdit->currentText());
  // An edit holds one line: text that came with several is searched up to its first line end.
  if (const size_t lineEnd = T.find_first_of(u"\r\n"); lineEnd != UnicodeString::npos)
    T.erase(lineEnd);
  if (std::all_of(T.begin(), T.end(), [](char16_t c) { return c <= u' '; })) {
    SearchEdit->showPopup();
    return;
  }
  const bool matchCase = ChkBxSearchCase->isChecked(), wholeWord = ChkBxSearchWord->isChecked();
  const int options = (down ? zvsDown : 0) | (matchCase ? zvsMatchCase : 0) | (wholeWord ? zvsWholeWord : 0) | zvsMultiItem;
  AddToSearchHistory(T);
  TSZevoVeveEdit& E = *SZViewEdit;
  // The match just found upwards is not found again downwards, nor the other way round.
  if (E.HasSelection() && ((SearchDirection == 1 && !down) || (SearchDirection == -1 && down))) {
    const int64_t P = E.LinearCaretPosition();
    if (P > 0)
      E.SetLinearCaretPosition(down ? P + 1 : P - 1);
  }
  if (SearchDirection == 0) {
    TZevoVeveZVData& data = E.Host().Data();
    ClearMarks(&data);
    MatchCount = T.size() < 2 ? 0 : MarkAll(&data, T, clMatchFrame, wholeWord, matchCase);
    E.RepaintView();
    UnicodeString found;
    if (MatchCount > 0 && FOwner)
      found = Format(FOwner->LangStrings[langFound], {IntToStr(MatchCount)});
    MatchesLabel->setText(ToQString(found));
  }
  SearchDirection = down ? 1 : -1;
  if (E.SearchText(T, options))
    return;
  // Nothing up to the note's end (start): round to the other end, unless the search began there.
  const int last = E.ItemCount() - 1;
  const bool covered = !E.IsCellEdited() && (down ? E.CaretItemNo() <= 0 && E.CaretOffset() <= E.OffsetBeforeItem(0)
                                                  : E.CaretItemNo() >= last && E.CaretOffset() >= E.OffsetAfterItem(last));
  if (covered)
    return;
  const int64_t P = E.LinearCaretPosition();
  E.SetLinearCaretPosition(down ? 0 : INT64_MAX);
  if (!E.SearchText(T, options))
    E.SetLinearCaretPosition(P);
}

void TEditForm::FindFromFileSearch(const UnicodeString& Text, bool MatchCase, bool WholeWord) {
  SearchDirection = 0;
  SearchPanel->show();
  SearchEdit->setEditText(ToQString(Text));
  ChkBxSearchCase->setChecked(MatchCase);
  ChkBxSearchWord->setChecked(WholeWord);
  ArrangeSearchPanel();
  ButtonSearchUpClick(ButtonSearchDown);
}

} // namespace qzr
