// The root document of a rich-text control: the document that answers, from the control's settings and
// event handlers, every question that the container forwards to its top or outermost document (options,
// load warnings, style sheet, word delimiters, hyperlinks, pictures named by ZVF, progress, item
// actions). The document host owns one per control; tests use it as a plain document.
#pragma once

#include "document/model/ZVEditorLink.h"
#include "document/model/ZVFormattedData.h"
#include "document/model/ZVMarker.h"
#include "document/model/ZVSeqItem.h"

#include <functional>

namespace qzr {

class TZevoVeveZVData : public TCustomZVFormattedData {
public:
  TZevoVeveZVData();
  ~TZevoVeveZVData() override;

  // --- the control's settings ---
  IZVStyleSheet* StyleSheet = nullptr; // not owned
  TZVOptions ControlOptions = 0;
  TZVFOptions ZVFOptions = 0;
  TZVRTFOptions RTFOptions = 0;
  TZVFReaderStyleMode TextStyleReadMode = zvf_sInsertMerge;
  TZVFReaderStyleMode ParaStyleReadMode = zvf_sInsertMerge;
  uint16_t LoadWarnings = 0;
  UnicodeString WordDelimiters = u" .;,:(){}\"/\\<>!?[]\u2018\u2019\u201C\u201D";
  bool UseStyleTemplates = false;
  UnicodeString Hint; // the hint the control shows, set by items under the mouse
  IZVScaleZevoVeveInterface* PageHost = nullptr; // the paged view showing this document, if any; not owned
  const void* OwnerControl = nullptr;            // the window of the control; not owned
  IZVEditorLink* EditorLink = nullptr;           // the editor editing this document, if any; not owned
  TZVStyleTemplateInsertMode StyleTemplateInsertMode = zvstimUseTargetFormatting;
  int PaletteAction = zvpaDoNothing;     // a TZVPaletteAction
  const void* PaletteEntries = nullptr;  // the control's logical palette; not owned
  const void* PaletteHandle = nullptr;   // the control's palette; not owned
  TZVDocPropertyList DocProperties;      // the document's property lines
  TZVNamedSubDocList NamedSubDocs;       // sub-documents that ZVF stores by name; not owned
  TZVMarkerList* PrevMarkerList = nullptr; // the numbering before this document (a printed part); not owned
  TZVBiDiMode BiDiMode{};                  // the control's reading direction (unspecified)

  // --- the control's events ---
  // A picture for a ZVF record without picture data; the handler sets picture (the caller owns it).
  std::function<void(TCustomZVData* sender, const UnicodeString& name, TCustomZVItemInfo* item, int index1, int index2,
                     TGraphic*& picture)>
      OnZVFPictureNeeded;
  std::function<void(TCustomZVData* sender, int id, TCustomZVData* zvData, int itemNo, TZVSaveFormat format,
                     UnicodeString& target, UnicodeString& extras)>
      OnWriteHyperlink;
  std::function<void(TCustomZVData* sender, int id, UnicodeString& url)> OnURLNeeded;
  std::function<void(TCustomZVData* sender, TZVItemAction action, TCustomZVItemInfo* item, TZVRawByteString& text,
                     TCustomZVData* zvData)>
      OnItemAction;
  std::function<void(TCustomZVData* sender, TZVControlAction action, TCustomZVItemInfo* item, int itemNo,
                     TCustomZVData* zvData)>
      OnControlAction;
  std::function<void(TCustomZVData* sender, TZVLongOperation operation, TZVProgressStage stage, int percentDone)>
      OnProgress;
  std::function<void(TCustomZVData* sender, TCustomZVData* zvData, int itemNo, UnicodeString& hint)> OnItemHint;
  std::function<void(TCustomZVData* sender, int jumpId)> OnJump;
  std::function<void(TCustomZVData* sender, TCustomZVInfo* style)> OnAddStyle;
  // The host writes an item itself: it sets text and clears doDefault.
  std::function<void(TCustomZVData* sender, const UnicodeString& path, TCustomZVData* zvData, int itemNo,
                     TZVSaveFormat format, bool unicode, TZVRawByteString& text, bool& doDefault)>
      OnSaveItemToFile;
  std::function<void(TCustomZVData* sender, const UnicodeString& path, TZVControl* control, TZVSaveFormat format,
                     UnicodeString& text)>
      OnSaveComponentToFile;
  std::function<void(TCustomZVData* sender, TZVRTFSaveArea area, const void* obj, int index1, int index2,
                     bool inStyleSheet, AnsiString& code)>
      OnSaveRTFExtra;
  std::function<void(TCustomZVData* sender, TZVDocXSaveArea area, const void* obj, int index1, int index2,
                     AnsiString& code)>
      OnSaveDocXExtra;
  std::function<void(TCustomZVData* sender, TZVHTMLSaveArea area, bool css, UnicodeString& code)> OnSaveHTMLExtra;
  std::function<void(TCustomZVData* sender, TCustomZVData* zvData, int itemNo, bool css, bool opening,
                     UnicodeString& code)>
      OnSaveParaHTMLExtra;
  std::function<void(TCustomZVData* sender, const UnicodeString& target, const UnicodeString& extras,
                     TZVLoadFormat docFormat, int& styleNo, TZVTag& tag, TZVRawByteString& itemText)>
      OnReadHyperlink;
  // A linked picture; the handler sets picture (the caller owns it) and may set invalid.
  std::function<void(TCustomZVData* sender, const UnicodeString& location, TGraphic*& picture, bool& invalid)>
      OnImportPicture;
  std::function<void(TCustomZVData* sender, const UnicodeString& name, const TZVTag& tag, TZVControl*& control)>
      OnZVFControlNeeded;
  std::function<void(TCustomZVData* sender, int tag, TCustomImageList*& imageList)> OnZVFImageListNeeded;
  std::function<void(TCustomZVData* sender, TCustomZVData* zvData, int itemNo, const UnicodeString& path,
                     TColor backColor, UnicodeString& location, bool& doDefault)>
      OnHTMLSaveImage;
  std::function<void(TCustomZVData* sender, TCustomZVData* zvData, int itemNo, const TGraphic* graphic,
                     TZVSaveFormat format, const UnicodeString& path, const UnicodeString& imagesPrefix,
                     int& imageCounter, UnicodeString& location, bool& doDefault)>
      OnSaveImage2;

  // --- answers of the root ---
  TZVOptions GetControlOptions() override { return ControlOptions; }
  void SetControlOptions(TZVOptions value) override { ControlOptions = value; }
  TZVFOptions GetZVFOptionFlags() override { return ZVFOptions; }
  void SetZVFOptionFlags(TZVFOptions value) override { ZVFOptions = value; }
  TZVRTFOptions GetRTFOptionFlags() override { return RTFOptions; }
  void SetRTFOptionFlags(TZVRTFOptions value) override { RTFOptions = value; }
  uint16_t GetLoadWarnings() override { return LoadWarnings; }
  void SetLoadWarnings(uint16_t value) override { LoadWarnings = value; }
  TZVFReaderStyleMode GetTextStyleReadMode() override { return TextStyleReadMode; }
  TZVFReaderStyleMode GetParaStyleReadMode() override { return ParaStyleReadMode; }
  IZVStyleSheet* GetStyleSheet() override { return StyleSheet; }
  UnicodeString GetWordDelimiters() override { return WordDelimiters; }
  bool UsesStyleTemplates() override { return UseStyleTemplates; }
  uint16_t GetStateBits() override { return FStateBits; }
  void SetStateBits(uint16_t value) override { FStateBits = value; }
  bool IsMainControlData() const override { return true; }
  IZVScaleZevoVeveInterface* GetPageHostInterface() override { return PageHost; }
  const void* GetOwnerControl() override { return OwnerControl; }

  void ReportItemAction(TZVItemAction action, TCustomZVItemInfo* item, TZVRawByteString& text,
                        TCustomZVData* zvData) override;
  void RaiseControlAction(TZVControlAction action, TCustomZVItemInfo* item, int itemNo, TCustomZVData* zvData) override;
  bool HasProgressHandler() override { return static_cast<bool>(OnProgress); }
  void ReportProgress(TZVLongOperation operation, TZVProgressStage stage, int percentDone) override;
  UnicodeString AskURL(int id) override;
  void AskWriteHyperlink(int id, TCustomZVData* zvData, int itemNo, TZVSaveFormat format, UnicodeString& target,
                         UnicodeString& extras) override;
  TGraphic* AskZVFPicture(const UnicodeString& name, TCustomZVItemInfo* item, int index1, int index2) override;
  void AskItemHint(TCustomZVData* zvData, int itemNo, UnicodeString& hint) override;
  void SetHostHint(const UnicodeString& hint) override { Hint = hint; }
  void ExecuteItemJump(int jumpId) override;
  void NotifyStyleTemplatesChanged() override {}
  TZVStyleTemplateInsertMode GetStyleTemplateInsertMode() override { return StyleTemplateInsertMode; }
  int GetPaletteAction() override { return PaletteAction; }
  const void* GetPaletteEntries() override { return PaletteEntries; }
  const void* GetPaletteHandle() override { return PaletteHandle; }
  TZVDocPropertyList* GetDocPropertyList() override { return &DocProperties; }
  TZVNamedSubDocList* GetNamedSubDocs() override { return &NamedSubDocs; }
  TZVMarkerList* GetPrevMarkerList() override { return PrevMarkerList; }
  TZVBiDiMode GetDocBiDiMode() override { return BiDiMode; }
  // The document's parameters, made on request; dropped, the document has none, as a new view's.
  TZVDocParameters* GetDocParameters(bool create) override;
  void DropDocParameters();
  // The host view's RTFReadProperties (made on first use); nil without a host.
  std::function<TZVRTFReaderProperties*()> RTFReaderSettings;
  TZVRTFReaderProperties* GetRtfReaderSettings() override { return RTFReaderSettings ? RTFReaderSettings() : nullptr; }
  TZVSeqList* GetSeqList(bool create) override;
  TZVMarkerList* GetMarkerList(bool create) override;
  void DropSeqList() override;
  void DropMarkerList() override;
  TZVFGlobalReadData* BeginZVFRead() override;
  void EndZVFRead(bool keep) override;
  void ReportStyleAdded(TCustomZVInfo* style) override;
  bool AskSaveItemToFile(const UnicodeString& path, TCustomZVData* zvData, int itemNo, TZVSaveFormat format,
                         bool unicode, TZVRawByteString& text) override;
  UnicodeString AskSaveComponentToFile(const UnicodeString& path, TZVControl* control, TZVSaveFormat format) override;
  AnsiString AskRTFExtra(TZVRTFSaveArea area, const void* obj, int index1, int index2, bool inStyleSheet) override;
  AnsiString AskDocXExtra(TZVDocXSaveArea area, const void* obj, int index1, int index2) override;
  UnicodeString AskHTMLExtra(TZVHTMLSaveArea area, bool css) override;
  UnicodeString AskParaHTMLExtra(TCustomZVData* zvData, int itemNo, bool css, bool opening) override;
  void AskReadHyperlink(const UnicodeString& target, const UnicodeString& extras, TZVLoadFormat docFormat,
                        int& styleNo, TZVTag& tag, TZVRawByteString& itemText) override;
  std::unique_ptr<TGraphic> AskImportPicture(const UnicodeString& location, bool& invalid) override;
  TZVControl* AskZVFControl(const UnicodeString& name, const TZVTag& tag) override;
  TCustomImageList* AskZVFImageList(int tag) override;
  void AskHTMLSaveImage(TCustomZVData* zvData, int itemNo, const UnicodeString& path, TColor backColor,
                        UnicodeString& location, bool& doDefault) override;
  void AskSaveImage(TCustomZVData* zvData, int itemNo, const TGraphic* graphic, TZVSaveFormat format,
                    const UnicodeString& path, const UnicodeString& imagesPrefix, int& imageCounter,
                    UnicodeString& location, bool& doDefault) override;
  // Background pictures of tables and cells go to the same event as the items' pictures.
  void AskSaveItemImage(TCustomZVData* zvData, int itemNo, const TGraphic* graphic, const UnicodeString& path,
                        TColor backColor, UnicodeString& location, bool& doDefault) override;

private:
  uint16_t FStateBits = zvsbMainDocument;
  std::unique_ptr<TZVSeqList> FSeqList;       // from the first sequence item until the last leaves
  std::unique_ptr<TZVMarkerList> FMarkerList; // from the first list marker until the last leaves
  std::unique_ptr<TZVDocParameters> FDocParameters;
  std::unique_ptr<TZVFGlobalReadData> FReadData; // between the first BeginZVFRead of a read and its EndZVFRead
};

} // namespace qzr
