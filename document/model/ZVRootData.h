// The root document of a rich-text control: the document that answers, from the control's settings and
// event handlers, every question that the container forwards to its top or outermost document (options,
// load warnings, style sheet, word delimiters, hyperlinks, pictures named by ZVF, progress, item
// actions). The document host owns one per control; tests use it as a plain document.
#pragma once

#include "document/model/CZVData.h"

#include <functional>

namespace qzr {

class TZevoVeveZVData : public TCustomZVData {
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

private:
  uint16_t FStateBits = zvsbMainDocument;
};

} // namespace qzr
