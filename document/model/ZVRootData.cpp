// The root document of a rich-text control: its answers and the events it raises.
#include "document/model/ZVRootData.h"

#include "document/model/ZVDocParams.h"
#include "document/base/ZVFuncs.h"

namespace qzr {

TZevoVeveZVData::TZevoVeveZVData() = default;

// Works from any document of a tree: the link is looked up on the outermost one, so a cell or
// other sub-document gives the same answer as its root. A null doc, or an outermost document of
// another class, gives null.
IZVEditorLink* EditorLinkOf(TCustomZVData* doc) {
  auto* root = doc ? dynamic_cast<TZevoVeveZVData*>(doc->GetOutermostData()) : nullptr;
  return root ? root->EditorLink : nullptr;
}

// With create false a missing list stays missing and the answer is null, so merely asking
// allocates nothing. The root keeps ownership, and a pointer obtained here dies at DropSeqList.
TZVSeqList* TZevoVeveZVData::GetSeqList(bool create) {
  if (!FSeqList && create) FSeqList = std::make_unique<TZVSeqList>();
  return FSeqList.get();
}

TZVMarkerList* TZevoVeveZVData::GetMarkerList(bool create) {
  if (!FMarkerList && create) {
    FMarkerList = std::make_unique<TZVMarkerList>();
    // The link is taken once, when the list is made. PrevMarkerList must therefore be set before
    // the first request with create true; a later change reaches only a list made after
    // DropMarkerList.
    FMarkerList->OuterList = GetPrevMarkerList();
  }
  return FMarkerList.get();
}

void TZevoVeveZVData::DropSeqList() { FSeqList.reset(); }
void TZevoVeveZVData::DropMarkerList() { FMarkerList.reset(); }

TZevoVeveZVData::~TZevoVeveZVData() {
  // The handlers belong to the host, which is being destroyed with its document (its own members may be
  // gone already): the items going now tell nobody. Cleared here, while the root's answers are this class's.
  OnItemAction = nullptr;
  OnControlAction = nullptr;
  OnProgress = nullptr;
  // An exception that left a destructor would end the program, so whatever ClearItems throws stops
  // here and destruction goes on.
  try {
    ClearItems();
  } catch (...) {
  }
}

// The handler gets text by reference, so what it writes there comes back to the caller. Without a
// handler text stays as it was passed.
void TZevoVeveZVData::ReportItemAction(TZVItemAction action, TCustomZVItemInfo* item, TZVRawByteString& text,
                                       TCustomZVData* zvData) {
  if (OnItemAction) OnItemAction(this, action, item, text, zvData);
}

void TZevoVeveZVData::RaiseControlAction(TZVControlAction action, TCustomZVItemInfo* item, int itemNo,
                                         TCustomZVData* zvData) {
  if (OnControlAction) OnControlAction(this, action, item, itemNo, zvData);
}

void TZevoVeveZVData::ReportProgress(TZVLongOperation operation, TZVProgressStage stage, int percentDone) {
  if (OnProgress) OnProgress(this, operation, stage, percentDone);
}

UnicodeString TZevoVeveZVData::AskURL(int id) {
  UnicodeString url;
  if (OnURLNeeded) OnURLNeeded(this, id, url);
  return url;
}

// Sources are tried in a fixed order and only one is used: OnWriteHyperlink, then OnURLNeeded,
// then the item's tag. With none of them target stays empty.
void TZevoVeveZVData::AskWriteHyperlink(int id, TCustomZVData* zvData, int itemNo, TZVSaveFormat format,
                                        UnicodeString& target, UnicodeString& extras) {
  target.clear();
  extras.clear();
  TCustomZVItemInfo* item = nullptr;
  // An itemNo outside the document, such as -1 or CountItems(), leaves item null: no hint and no
  // tag, while the handlers are still asked.
  if (zvData && itemNo >= 0 && itemNo < zvData->CountItems()) item = zvData->ItemObjectAt(itemNo);
  if (item && !item->Hint.empty()) {
    // The hint becomes an attribute of the output: a title in HTML, a field switch in RTF, a tooltip in DocX.
    const int kind = format == zvsfHTML ? 1 : format == zvsfRTF ? 2 : format == zvsfDocX ? 4 : 0;
    // Other formats have kind 0 and get no hint attribute, so extras stays empty for them.
    if (kind) extras = MakeHintAttribute(kind, item->Hint);
  }
  // A page host that refuses hyperlink writing skips this handler even when it is set, and the
  // choice falls through to OnURLNeeded or the tag. The handler receives extras already holding
  // the hint attribute and may extend or replace it; the two fallbacks leave it as built.
  if (OnWriteHyperlink && (!PageHost || PageHost->AllowWriteHyperlink()))
    OnWriteHyperlink(this, id, zvData, itemNo, format, target, extras);
  else if (OnURLNeeded)
    target = AskURL(id);
  else if (item)
    target = item->Tag;
}

// Null means that no handler is set or that it supplied nothing; callers must expect it. The
// pointer is passed on raw, so nothing here frees the picture.
TGraphic* TZevoVeveZVData::AskZVFPicture(const UnicodeString& name, TCustomZVItemInfo* item, int index1, int index2) {
  TGraphic* picture = nullptr;
  if (OnZVFPictureNeeded) OnZVFPictureNeeded(this, name, item, index1, index2, picture);
  return picture;
}

// hint goes in and out: the handler sees the caller's text and may change it, and without a
// handler that text stands.
void TZevoVeveZVData::AskItemHint(TCustomZVData* zvData, int itemNo, UnicodeString& hint) {
  if (OnItemHint) OnItemHint(this, zvData, itemNo, hint);
}

void TZevoVeveZVData::ExecuteItemJump(int jumpId) {
  if (OnJump) OnJump(this, jumpId);
}

TZVDocParameters* TZevoVeveZVData::GetDocParameters(bool create) {
  if (!FDocParameters && create) FDocParameters = std::make_unique<TZVDocParameters>();
  return FDocParameters.get();
}

void TZevoVeveZVData::DropDocParameters() { FDocParameters.reset(); }

// Calls made while a read is under way get the same object, so nested reads share what has been
// gathered so far.
TZVFGlobalReadData* TZevoVeveZVData::BeginZVFRead() {
  if (!FReadData) FReadData = std::make_unique<TZVFGlobalReadData>();
  return FReadData.get();
}

// With keep true the data outlives this call and the next BeginZVFRead continues with it. With
// false it is freed, and pointers from BeginZVFRead become invalid.
void TZevoVeveZVData::EndZVFRead(bool keep) {
  if (!keep) FReadData.reset();
}

void TZevoVeveZVData::ReportStyleAdded(TCustomZVInfo* style) {
  if (OnAddStyle) OnAddStyle(this, style);
}

// The result is the reverse of the handler's flag: true means the host has produced the item and
// text holds its output. A handler that clears doDefault gives true; one that leaves it set, or no
// handler, gives false.
bool TZevoVeveZVData::AskSaveItemToFile(const UnicodeString& path, TCustomZVData* zvData, int itemNo,
                                        TZVSaveFormat format, bool unicode, TZVRawByteString& text) {
  text.clear();
  bool doDefault = true;
  if (OnSaveItemToFile) OnSaveItemToFile(this, path, zvData, itemNo, format, unicode, text, doDefault);
  return !doDefault;
}

UnicodeString TZevoVeveZVData::AskSaveComponentToFile(const UnicodeString& path, TZVControl* control,
                                                      TZVSaveFormat format) {
  UnicodeString text;
  if (OnSaveComponentToFile) OnSaveComponentToFile(this, path, control, format, text);
  return text;
}

// Without a handler the code is empty, so a caller can append the result without a check. The
// other Ask methods that return strings work the same way.
AnsiString TZevoVeveZVData::AskRTFExtra(TZVRTFSaveArea area, const void* obj, int index1, int index2,
                                        bool inStyleSheet) {
  AnsiString code;
  if (OnSaveRTFExtra) OnSaveRTFExtra(this, area, obj, index1, index2, inStyleSheet, code);
  return code;
}

AnsiString TZevoVeveZVData::AskDocXExtra(TZVDocXSaveArea area, const void* obj, int index1, int index2) {
  AnsiString code;
  if (OnSaveDocXExtra) OnSaveDocXExtra(this, area, obj, index1, index2, code);
  return code;
}

UnicodeString TZevoVeveZVData::AskHTMLExtra(TZVHTMLSaveArea area, bool css) {
  UnicodeString code;
  if (OnSaveHTMLExtra) OnSaveHTMLExtra(this, area, css, code);
  return code;
}

UnicodeString TZevoVeveZVData::AskParaHTMLExtra(TCustomZVData* zvData, int itemNo, bool css, bool opening) {
  UnicodeString code;
  if (OnSaveParaHTMLExtra) OnSaveParaHTMLExtra(this, zvData, itemNo, css, opening, code);
  return code;
}

// styleNo, tag and itemText carry the caller's proposals in and the handler's choices out. They
// must hold usable values before the call, since without a handler they come back unchanged.
void TZevoVeveZVData::AskReadHyperlink(const UnicodeString& target, const UnicodeString& extras,
                                       TZVLoadFormat docFormat, int& styleNo, TZVTag& tag,
                                       TZVRawByteString& itemText) {
  if (OnReadHyperlink) OnReadHyperlink(this, target, extras, docFormat, styleNo, tag, itemText);
}

// The handler's raw pointer becomes the caller's unique_ptr, so the handler must give a picture
// that nobody else will delete. invalid is not reset here: the caller sets its starting value.
std::unique_ptr<TGraphic> TZevoVeveZVData::AskImportPicture(const UnicodeString& location, bool& invalid) {
  TGraphic* picture = nullptr;
  if (OnImportPicture) OnImportPicture(this, location, picture, invalid);
  return std::unique_ptr<TGraphic>(picture);
}

// Unlike AskImportPicture, this returns a plain pointer and takes no ownership of the control.
TZVControl* TZevoVeveZVData::AskZVFControl(const UnicodeString& name, const TZVTag& tag) {
  TZVControl* control = nullptr;
  if (OnZVFControlNeeded) OnZVFControlNeeded(this, name, tag, control);
  return control;
}

TCustomImageList* TZevoVeveZVData::AskZVFImageList(int tag) {
  TCustomImageList* imageList = nullptr;
  if (OnZVFImageListNeeded) OnZVFImageListNeeded(this, tag, imageList);
  return imageList;
}

// location and doDefault are not initialised here. The caller sets both first, and with no handler
// its doDefault decides.
void TZevoVeveZVData::AskHTMLSaveImage(TCustomZVData* zvData, int itemNo, const UnicodeString& path,
                                       TColor backColor, UnicodeString& location, bool& doDefault) {
  if (OnHTMLSaveImage) OnHTMLSaveImage(this, zvData, itemNo, path, backColor, location, doDefault);
}

// imageCounter is passed by reference, so a number the handler uses up stays counted for the
// pictures that follow.
void TZevoVeveZVData::AskSaveImage(TCustomZVData* zvData, int itemNo, const TGraphic* graphic, TZVSaveFormat format,
                                   const UnicodeString& path, const UnicodeString& imagesPrefix, int& imageCounter,
                                   UnicodeString& location, bool& doDefault) {
  if (OnSaveImage2)
    OnSaveImage2(this, zvData, itemNo, graphic, format, path, imagesPrefix, imageCounter, location, doDefault);
}

// graphic goes no further: the event shared with AskHTMLSaveImage has no parameter for it, so the
// handler has zvData and itemNo to tell which picture is meant.
void TZevoVeveZVData::AskSaveItemImage(TCustomZVData* zvData, int itemNo, const TGraphic* graphic,
                                       const UnicodeString& path, TColor backColor, UnicodeString& location,
                                       bool& doDefault) {
  if (OnHTMLSaveImage) OnHTMLSaveImage(this, zvData, itemNo, path, backColor, location, doDefault);
}

} // namespace qzr
