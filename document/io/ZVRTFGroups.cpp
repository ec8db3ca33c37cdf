// The middle layer of the RTF reader: the state each group saves and restores, the destinations that
// decide where the characters of a group go, the routing of 8-bit and UTF-16 characters, the gathering of
// text and its report with a paragraph position, table nesting, headers and footers, notes, and the work
// done when a destination ends.
//
// Positions: text is reported with the position stored for the next text (a new paragraph at first); a
// break (new line, new paragraph) reports what is pending and becomes the next position, so two paragraph
// ends in a row report an empty paragraph between them.
#include "document/io/ZVRTF.h"

#include "document/base/ZVFuncs.h"
#include "platform/CodePages.h"
#include "platform/Exceptions.h"

#include <algorithm>

namespace qzr {

namespace {

// Bytes 0x80 to 0xFF of fonts in character set 254 (PC-437) and 77 (Macintosh), as bytes of the Windows
// ANSI repertoire; "?" where there is none.
constexpr uint8_t Pc437Table[128] = {
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xA2, 0xA3, 0xA5, 0x3F, 0x83,
    0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA, 0xBF, 0x3F, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,
    0x3F, 0x3F, 0x3F, 0x7C, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x7C, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B,
    0x2B, 0x2B, 0x2B, 0x2B, 0x2D, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2D, 0x2B, 0x2B,
    0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F,
    0x3F, 0xDF, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F,
    0x3F, 0xB1, 0x3F, 0x3F, 0x3F, 0x3F, 0xF7, 0x3F, 0xB0, 0xB7, 0xB7, 0x3F, 0x6E, 0xB2, 0x3F, 0xA0};
constexpr uint8_t MacTable[128] = {
    0xC4, 0xC5, 0xC7, 0xC9, 0xD1, 0xD6, 0xDC, 0xE1, 0xE0, 0xE2, 0xE4, 0xE3, 0xE5, 0xE7, 0xE9, 0xE8,
    0xEA, 0xEB, 0xED, 0xEC, 0xEE, 0xEF, 0xF1, 0xF3, 0xF2, 0xF4, 0xF6, 0xF5, 0xFA, 0xF9, 0xFB, 0xFC,
    0x86, 0xB0, 0xA2, 0xA3, 0xA7, 0x95, 0xB6, 0xDF, 0xAE, 0xA9, 0x99, 0xB4, 0xA8, 0x3F, 0xC6, 0xD8,
    0x3F, 0xB1, 0x3F, 0x3F, 0xA5, 0xB5, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0xAA, 0xBA, 0x3F, 0xE6, 0xF8,
    0xBF, 0xA1, 0xAC, 0x3F, 0x83, 0x3F, 0x3F, 0xAB, 0xBB, 0x85, 0xA0, 0xC0, 0xC3, 0xD5, 0x8C, 0x9C,
    0x96, 0x97, 0x93, 0x94, 0x91, 0x92, 0xF7, 0x3F, 0xFF, 0x9F, 0x2F, 0x80, 0x8B, 0x9B, 0x3F, 0x3F,
    0x87, 0xB7, 0x82, 0x84, 0x89, 0xC2, 0xCA, 0xC1, 0xCB, 0xC8, 0xCD, 0xCE, 0xCF, 0xCC, 0xD3, 0xD4,
    0x3F, 0xD2, 0xDA, 0xDB, 0xD9, 0x49, 0x88, 0x98, 0xAF, 0x3F, 0xB7, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F};

constexpr int BreakNone = -1; // a FlushRTFText break: none, or a TZVRTFPosition

} // namespace

// ----- Shared text ---------------------------------------------------------------------------------------
void TZVRTFSharedText::Append(char16_t c) { Append(std::u16string_view(&c, 1)); }

void TZVRTFSharedText::Append(std::u16string_view text) {
  if (!FBuf) FBuf = std::make_shared<std::u16string>();
  if (FBuf->size() != FLen) FBuf->resize(FLen); // a discarded group had gone further
  FBuf->append(text);
  FLen = FBuf->size();
}

// ----- Group states --------------------------------------------------------------------------------------
void TZVRTFReaderState::Reset() {
  DefLanguage = 0;
  CharProps.Reset(0, 0);
  ParaProps.Reset();
  SectProps.Reset();
  FRowProps.reset();
  InNote = false;
  InTextBox = false;
  BorderTarget = 1;
  Destination = rtf_ds_Normal;
  ScannerState = 0;
  FieldInstruction.Clear();
  FieldResultSkipped = false;
  HFType = rtf_hf_MainText;
  BookmarkName.clear();
  FieldPictureInserted = false;
  FieldPicture.reset();
  DefFontNumber = 0;
  DefFontIndex = -1;
}

void TZVRTFReaderState::CopySaved(const TZVRTFReaderState& source) {
  DefLanguage = source.DefLanguage;
  CharProps.Assign(source.CharProps);
  CharProps.FontName = source.CharProps.FontName;
  ParaProps = source.ParaProps;
  SectProps = source.SectProps;
  FRowProps = source.FRowProps; // shared until one side changes it
  InNote = source.InNote;
  InTextBox = source.InTextBox;
  BorderTarget = source.BorderTarget;
  Destination = source.Destination;
  ScannerState = source.ScannerState;
  FieldInstruction = source.FieldInstruction;
  FieldResultSkipped = source.FieldResultSkipped;
  HFType = source.HFType;
}

void TZVRTFReaderState::ReleaseShared() {
  FRowProps.reset();
  ParaProps.Tabs.reset();
  SectProps.DefNumbering.reset();
  FieldInstruction.Clear();
}

TZVRTFRowProperties& TZVRTFReaderState::GetRowProps() {
  if (!FRowProps)
    FRowProps = std::make_shared<TZVRTFRowProperties>();
  else if (FRowProps.use_count() > 1)
    FRowProps = std::make_shared<TZVRTFRowProperties>(*FRowProps);
  return *FRowProps;
}

// ----- Reader --------------------------------------------------------------------------------------------
TZVRTFReader::TZVRTFReader() { FState.Reset(); }

TZVRTFReader::~TZVRTFReader() = default;

void TZVRTFReader::ResetState() {
  FNameBytes.clear();
  StyleEntries.Clear();
  Fonts.Items.clear();
  Colors.Items.clear();
  Lists97.Items.clear();
  Overrides97.Items.clear();
  FSaved.clear();
  FState.Reset();
  FPending8.clear();
  FPending16.clear();
  FNextPosition = rtf_ts_NewPara;
  FPushedBack = false;
  FPicture.reset();
  FObject.reset();
  FPendingNumbering.reset();
  DocCodePage = DefCodePage;
  FSkipCount = 0;
  FDepth = 0;
  FOpenTables = 0;
  FSectionBreakPending = false;
  FOverrideFormatTarget = false;
  FForceReport = false;
  FStarFlag = false;
  FBinCount = 0;
  FHexValue = 0;
  FHexDigits = 0;
  FObjNibble = -1;
  if (PixelsPerInch == 0) PixelsPerInch = PixelsPerInchOverride != 0 ? PixelsPerInchOverride : 96;
  FShpPictInserted = false;
  FObjectInserted = false;
}

TZVRTFReadResult TZVRTFReader::PushRTFGroup() {
  if (FDepth >= MaxRTFGroupDepth) return rtf_rr_NoMemory;
  std::unique_ptr<TZVRTFReaderState> saved;
  if (!FSpareStates.empty()) {
    saved = std::move(FSpareStates.back());
    FSpareStates.pop_back();
  } else {
    try {
      saved = std::make_unique<TZVRTFReaderState>();
    } catch (const std::bad_alloc&) {
      return rtf_rr_NoMemory;
    }
  }
  saved->CopySaved(FState);
  FSaved.push_back(std::move(saved));
  FState.ScannerState = 0;
  ++FDepth;
  if (FState.Destination == rtf_ds_StyleSheet) {
    StyleEntries.Items.push_back(std::make_unique<TZVRTFStyleSheetEntry>());
    FState.Destination = rtf_ds_StyleSheetEntry;
    FNameBytes.clear();
  }
  return rtf_rr_Ok;
}

TZVRTFReadResult TZVRTFReader::PopRTFGroup() {
  if (FSaved.empty()) return rtf_rr_ExtraCloseBrace;
  if (FSaved.size() == 1) {
    DoUpdateMarker();
    if (OnEndParsing) OnEndParsing(*this);
  }
  TZVRTFReaderState& saved = *FSaved.back();
  const uint8_t dest = FState.Destination;
  if (dest == rtf_ds_StyleSheetEntry && saved.Destination == rtf_ds_StyleSheet && !StyleEntries.Items.empty()) {
    TZVRTFStyleSheetEntry& entry = *StyleEntries.Items.back();
    entry.ParaProps = FState.ParaProps;
    entry.CharProps.Assign(FState.CharProps);
  }
  if (dest == rtf_ds_FieldInst) {
    saved.FieldInstruction = FState.FieldInstruction;
    saved.FieldResultSkipped = FState.FieldResultSkipped;
  }
  const bool leavingNote = FState.InNote && !saved.InNote;
  const bool leavingTextBox = FState.InTextBox && !saved.InTextBox;
  TZVRTFReadResult r = rtf_rr_Ok;
  if (dest == rtf_ds_Normal) {
    r = FlushRTFText(leavingNote ? 13 : 0, false, false);
    if (r != rtf_rr_Ok) return r;
    if (leavingNote) FNextPosition = rtf_ts_ContinuePara;
  }
  if (dest != saved.Destination) {
    r = EndRTFDestination(dest, saved);
    if (r != rtf_rr_Ok) return r;
  }
  if (FState.HFType != saved.HFType && FState.HFType >= 1 && FState.HFType <= 6 && OnHeaderFooter) {
    CloseAllTables();
    bool supported = false;
    OnHeaderFooter(*this, static_cast<TZVRTFHeaderFooterType>(FState.HFType), false, supported);
  }
  if (dest == rtf_ds_FieldInst && FState.FieldResultSkipped) saved.FieldResultSkipped = true;
  // What a "pnseclvl" group sets is the section's default for the paragraphs after the group; restoring
  // the section with the group would drop it at once.
  if (dest == rtf_ds_PNSecLvl || dest == rtf_ds_PNTextAfter || dest == rtf_ds_PNTextBefore)
    saved.SectProps.DefNumbering = FState.SectProps.DefNumbering;
  FState.CopySaved(saved);
  if (leavingNote) {
    CloseNestedTables();
    if (OnNote) OnNote(*this, rtf_ne_End, FNextPosition);
  }
  if (leavingTextBox) {
    CloseNestedTables();
    FOpenTables = FTextBoxOpenTables;
    // With a handler the box's paragraphs go after the anchoring paragraph, which the text after the box
    // continues; read in place they are paragraphs of their own.
    FNextPosition = OnTextBox ? FTextBoxPosition : rtf_ts_NewPara;
    if (OnTextBox) OnTextBox(*this, false);
  }
  if (dest == rtf_ds_PN && FState.Destination != rtf_ds_PN && FPendingNumbering) {
    FState.ParaProps.GetNumbering() = *FPendingNumbering;
    FPendingNumbering.reset();
  }
  // Kept for the next group, holding nothing shared, so that the current state changes its rows and tabs
  // in place again.
  FSaved.back()->ReleaseShared();
  FSpareStates.push_back(std::move(FSaved.back()));
  FSaved.pop_back();
  --FDepth;
  return rtf_rr_Ok;
}

// A note's or a text box's text: normal text outside any table, as if it began a document of its own.
void TZVRTFReader::StartTextOfItsOwn() {
  FState.Destination = rtf_ds_Normal;
  FState.FieldInstruction.Clear();
  FState.ParaProps.InTable = false;
  FState.ParaProps.NestingLevel = 0;
  FOpenTables = 0;
}

TZVRTFReadResult TZVRTFReader::ChangeRTFDestination(int code, int32_t value) {
  uint8_t& dest = FState.Destination;
  if (dest == rtf_ds_Upr) {
    if (code == 47) {
      for (auto it = FSaved.rbegin(); it != FSaved.rend(); ++it)
        if ((*it)->Destination != rtf_ds_Upr) {
          dest = (*it)->Destination;
          break;
        }
    }
    return rtf_rr_Ok;
  }
  if (dest == rtf_ds_Skip) return rtf_rr_Ok;
  TZVRTFReadResult r = rtf_rr_Ok;
  switch (code) {
  case 0:
    break;
  case 1:
    dest = rtf_ds_ShpPict;
    break;
  case 2:
    dest = FShpPictInserted ? rtf_ds_Skip : rtf_ds_Normal;
    break;
  case 3:
    if (FPicture) return rtf_rr_BadPictureData;
    if (OnNewPicture) {
      FPicture = std::make_unique<TZVRTFPicture>();
      FPicture->ShapePicture = dest == rtf_ds_ShpPict;
    }
    dest = rtf_ds_Picture;
    FHexValue = 0;
    FHexDigits = 0;
    break;
  case 5:
    Fonts.Items.clear();
    dest = rtf_ds_FontTable;
    break;
  case 6:
    StyleEntries.Clear();
    dest = OnStyleSheet ? rtf_ds_StyleSheet : rtf_ds_Skip;
    break;
  case 7:
    Colors.Items.assign(1, clRTFAuto);
    dest = rtf_ds_ColorTable;
    break;
  case 8:
  case 9:
  case 10:
  case 11:
    if (!StyleEntries.Items.empty()) {
      TZVRTFStyleSheetEntry& entry = *StyleEntries.Items.back();
      entry.Number = value;
      entry.StyleType = static_cast<uint8_t>(code == 8 ? 1 : code == 9 ? 0 : code == 10 ? 2 : 3);
    }
    dest = rtf_ds_StyleSheetEntry;
    FNameBytes.clear();
    break;
  case 12:
    r = FlushRTFText(0, true, true);
    if (r != rtf_rr_Ok) return r;
    FState.BookmarkName.clear();
    dest = rtf_ds_BookmarkStart;
    FNameBytes.clear();
    break;
  case 13:
    dest = rtf_ds_Info;
    break;
  case 14:
  case 15:
  case 16:
    if (dest == rtf_ds_Info) {
      dest = static_cast<uint8_t>(rtf_ds_Author + (code - 14));
      FNameBytes.clear();
    } else {
      dest = rtf_ds_Skip;
    }
    break;
  case 17:
    r = FlushRTFText(0, true, true);
    if (r != rtf_rr_Ok) return r;
    dest = rtf_ds_Field;
    break;
  case 18:
    if (dest == rtf_ds_Field) {
      FState.FieldInstruction.Clear();
      FState.FieldResultSkipped = false;
      FState.FieldPictureInserted = false;
      FState.FieldPicture.reset();
      dest = rtf_ds_FieldInst;
    }
    break;
  case 19:
    if (FState.FieldResultSkipped) {
      FState.FieldResultSkipped = false;
      dest = rtf_ds_Skip;
    } else {
      dest = rtf_ds_Normal;
    }
    break;
  case 20:
    dest = rtf_ds_Normal;
    break;
  case 21: case 22: case 23: case 24: case 25: case 26: case 27: case 28: {
    static constexpr uint8_t Kinds[8] = {1, 2, 3, 4, 1, 2, 5, 6};
    const uint8_t kind = Kinds[code - 21];
    if (FHFSeen[kind]) {
      dest = rtf_ds_Skip;
      break;
    }
    FState.HFType = kind;
    FHFSeen[kind] = true;
    bool supported = false;
    if (OnHeaderFooter) OnHeaderFooter(*this, static_cast<TZVRTFHeaderFooterType>(kind), true, supported);
    if (!supported) dest = rtf_ds_Skip;
    break;
  }
  case 48:
    dest = rtf_ds_DrawingObject;
    break;
  case 49:
    if (dest != rtf_ds_DrawingObject || FState.InTextBox) {
      dest = rtf_ds_Skip;
      break;
    }
    r = FlushRTFText(0, false, true);
    if (r != rtf_rr_Ok) return r;
    FTextBoxPosition = FNextPosition;
    FTextBoxOpenTables = FOpenTables;
    FNextPosition = rtf_ts_NewPara;
    if (OnTextBox) OnTextBox(*this, true);
    StartTextOfItsOwn();
    FState.InTextBox = true;
    break;
  case 29:
    if (!OnNote || FState.InNote || FState.InTextBox || FState.HFType != rtf_hf_MainText) {
      dest = rtf_ds_Skip;
      break;
    }
    r = FlushRTFText(0, false, true);
    if (r != rtf_rr_Ok) return r;
    FNextPosition = rtf_ts_NewPara;
    OnNote(*this, rtf_ne_Start, rtf_ts_NewPara);
    StartTextOfItsOwn();
    FState.InNote = true;
    break;
  case 30:
  case 31:
    // A "pnseclvl" group's texts belong to that level's default numbering. A text group gives the whole
    // text: after "pnlvl" took the default's texts over, the group's own text replaces them.
    if (dest == rtf_ds_PN || dest == rtf_ds_PNSecLvl) {
      dest = code == 30 ? rtf_ds_PNTextAfter : rtf_ds_PNTextBefore;
      if (TZVRTFMarkerProperties* m = NumberingTextTarget()) (code == 30 ? m->TextAfter : m->TextBefore).clear();
    } else {
      dest = rtf_ds_Skip;
    }
    break;
  case 32:
    dest = rtf_ds_PN;
    FPendingNumbering = std::make_unique<TZVRTFMarkerProperties>();
    break;
  case 33:
    if (value < 1 || value > 11) return rtf_rr_Exception;
    FPnSecLevel = value;
    dest = rtf_ds_PNSecLvl;
    break;
  case 34:
    Lists97.Items.clear();
    dest = rtf_ds_ListTable;
    break;
  case 35:
    if (dest == rtf_ds_ListTable) {
      Lists97.Items.emplace_back();
      dest = rtf_ds_List;
    } else {
      dest = rtf_ds_Skip;
    }
    break;
  case 36:
    if (dest == rtf_ds_List) dest = rtf_ds_ListName;
    break;
  case 37:
    if (dest == rtf_ds_List && !Lists97.Items.empty()) {
      Lists97.Items.back().Levels.emplace_back();
      FOverrideFormatTarget = false;
      dest = rtf_ds_ListLevel;
    } else if (dest == rtf_ds_OverrideLevel && !Overrides97.Items.empty() && !Overrides97.Items.back().Levels.empty()) {
      // The format that replaces the list's level for this override ("listoverrideformat").
      Overrides97.Items.back().Levels.back().Format = std::make_shared<TZVRTFListLevel97>();
      FOverrideFormatTarget = true;
      dest = rtf_ds_ListLevel;
    } else {
      dest = rtf_ds_Skip;
    }
    break;
  case 38:
  case 39:
    dest = dest == rtf_ds_ListLevel ? (code == 38 ? rtf_ds_LevelText : rtf_ds_LevelNumbers) : rtf_ds_Skip;
    FNameBytes.clear();
    break;
  case 40:
    Overrides97.Items.clear();
    dest = rtf_ds_ListOverrideTable;
    break;
  case 41:
    if (dest == rtf_ds_ListOverrideTable) {
      Overrides97.Items.emplace_back();
      dest = rtf_ds_ListOverride;
    } else {
      dest = rtf_ds_Skip;
    }
    break;
  case 42:
    if (dest == rtf_ds_ListOverride && !Overrides97.Items.empty()) {
      Overrides97.Items.back().Levels.emplace_back();
      dest = rtf_ds_OverrideLevel;
    } else {
      dest = rtf_ds_Skip;
    }
    break;
  case 43:
    if (OnNewObject) {
      FObject = std::make_unique<TZVRTFObject>();
      dest = rtf_ds_Object;
    } else {
      dest = rtf_ds_Normal;
    }
    break;
  case 44:
    if (dest == rtf_ds_Object && FObject) {
      dest = rtf_ds_ObjData;
      FObjectInserted = false;
      FObjNibble = -1;
    } else {
      dest = rtf_ds_Skip;
    }
    break;
  case 45:
    dest = FObjectInserted ? rtf_ds_Skip : rtf_ds_Normal;
    break;
  case 46:
    dest = rtf_ds_Upr;
    break;
  default:
    dest = rtf_ds_Skip;
    break;
  }
  return r;
}

// ----- Character routing ---------------------------------------------------------------------------------
// A section that starts on a page of its own ("sbkpage", "sbkeven", "sbkodd"; a page is the default) puts a
// page break before its first content. So does one that starts in a new column ("sbkcol"): the page has a
// single column, and other readers start such a section on a new page too.
void TZVRTFReader::ResolveSectionBreak() {
  // Headers, footers, notes and text boxes of the new section come first: the break waits for its body.
  if (!FSectionBreakPending || FState.HFType != rtf_hf_MainText || FState.InNote || FState.InTextBox) return;
  FSectionBreakPending = false;
  if (FState.SectProps.SectionBreak >= 1 && OnRequiredPageBreak) OnRequiredPageBreak(*this);
}

TZVRTFReadResult TZVRTFReader::OutputRTFChar(uint8_t c) {
  TZVRTFReadResult r = rtf_rr_Ok;
  const bool binary = FState.ScannerState == 1;
  switch (FState.Destination) {
  case rtf_ds_Normal:
    ResolveSectionBreak();
    if ((c == 10 || c == 13) && OnUpdateMarker) {
      DoUpdateMarker();
      r = FlushRTFText(c, true, true);
      DoUpdateMarker();
    } else {
      r = FlushRTFText(c, true, true);
    }
    break;
  case rtf_ds_FontTable:
    if (c != ';' && !Fonts.Items.empty()) FNameBytes += static_cast<char>(c);
    break;
  case rtf_ds_StyleSheetEntry:
    if (c != ';') FNameBytes += static_cast<char>(c);
    break;
  case rtf_ds_BookmarkStart:
  case rtf_ds_Author:
  case rtf_ds_Title:
  case rtf_ds_Comment:
    FNameBytes += static_cast<char>(c);
    break;
  case rtf_ds_ColorTable:
    if (c == ';') Colors.Items.push_back(clRTFAuto);
    break;
  case rtf_ds_Picture:
    if (FPicture) {
      if (binary)
        FPicture->Data.WriteBuffer(&c, 1);
      else
        r = ReadPictureHexData(c);
    }
    break;
  case rtf_ds_ObjData:
    r = OutputObjectChar(c);
    break;
  case rtf_ds_FieldInst: {
    const char ch = static_cast<char>(c);
    FState.FieldInstruction.Append(AnsiToUnicodeCP(std::string_view(&ch, 1), CurrentCodePage()));
    break;
  }
  case rtf_ds_PNTextAfter:
  case rtf_ds_PNTextBefore:
    if (TZVRTFMarkerProperties* m = NumberingTextTarget())
      (FState.Destination == rtf_ds_PNTextAfter ? m->TextAfter : m->TextBefore) += static_cast<char>(c);
    break;
  case rtf_ds_ListName:
    if (!Lists97.Items.empty()) Lists97.Items.back().Name += static_cast<char>(c);
    break;
  case rtf_ds_LevelText:
    // Decoded when the text ends: a double-byte code page takes two bytes for one character.
    FNameBytes += static_cast<char>(c);
    break;
  case rtf_ds_LevelNumbers:
    if (TZVRTFListLevel97* level = ListLevelTarget()) level->Numbers += static_cast<char>(c);
    break;
  default:
    break;
  }
  if (binary && FState.ScannerState == 1 && --FBinCount < 1) FState.ScannerState = 0;
  return r;
}

TZVRTFReadResult TZVRTFReader::OutputRTFUnicodeChar(char16_t c) {
  TZVRTFReadResult r = rtf_rr_Ok;
  switch (FState.Destination) {
  case rtf_ds_Normal:
    ResolveSectionBreak();
    SyncTableNesting(true);
    if (OnNewUnicodeText) {
      if (!FPending8.empty()) {
        r = FlushRTFText(0, false, false);
        if (r != rtf_rr_Ok) return r;
      }
      if (c != 0) FPending16 += c;
    }
    break;
  case rtf_ds_FontTable:
    if (c != u';' && !Fonts.Items.empty()) {
      AppendNameBytesTo(Fonts.Items.back().Name, FontTableCodePage());
      Fonts.Items.back().Name += c;
    }
    break;
  case rtf_ds_StyleSheetEntry:
    if (!StyleEntries.Items.empty()) {
      AppendNameBytesTo(StyleEntries.Items.back()->Name, CurrentCodePage());
      StyleEntries.Items.back()->Name += c;
    }
    break;
  case rtf_ds_BookmarkStart:
    AppendNameBytesTo(FState.BookmarkName, CurrentCodePage());
    FState.BookmarkName += c;
    break;
  case rtf_ds_Author:
  case rtf_ds_Title:
  case rtf_ds_Comment: {
    TZVUnicodeString& target = FState.Destination == rtf_ds_Author  ? DocumentProps.Author
                               : FState.Destination == rtf_ds_Title ? DocumentProps.Title
                                                                    : DocumentProps.Comment;
    AppendNameBytesTo(target, CurrentCodePage());
    target += c;
    break;
  }
  case rtf_ds_FieldInst:
    FState.FieldInstruction.Append(c);
    break;
  case rtf_ds_LevelText:
    if (TZVRTFListLevel97* level = ListLevelTarget()) {
        AppendNameBytesTo(level->Text, CurrentCodePage());
        level->Text += c;
      }
    break;
  default:
    break;
  }
  return r;
}

void TZVRTFReader::AppendNameBytesTo(TZVUnicodeString& target, int codePage) {
  if (!FNameBytes.empty()) target += AnsiToUnicodeCP(FNameBytes, codePage);
  FNameBytes.clear();
}

// ----- Text reports --------------------------------------------------------------------------------------
TZVRTFReadResult TZVRTFReader::FlushRTFText(uint8_t c, bool close, bool sync) {
  if (sync) SyncTableNesting(close);
  TZVRTFReadResult r = rtf_rr_Ok;
  if (SeparateTabs && c == 9) {
    int brk = BreakNone;
    r = ReportPendingText(brk);
    if (r != rtf_rr_Ok) return r;
    FNextPosition = brk == BreakNone ? rtf_ts_ContinuePara : static_cast<TZVRTFPosition>(brk);
    FPending8 += '\t';
    brk = BreakNone;
    r = ReportPendingText(brk);
    if (r == rtf_rr_Ok) FNextPosition = brk == BreakNone ? rtf_ts_ContinuePara : static_cast<TZVRTFPosition>(brk);
    return r;
  }
  if (c == 0 || c == 13 || c == 10) {
    int brk = c == 0 ? BreakNone : c == 13 ? rtf_ts_NewLine : rtf_ts_NewPara;
    r = ReportPendingText(brk);
    if (r == rtf_rr_Ok) FNextPosition = brk == BreakNone ? rtf_ts_ContinuePara : static_cast<TZVRTFPosition>(brk);
    return r;
  }
  if (!FPending16.empty()) {
    int brk = BreakNone;
    r = ReportPendingText(brk);
    if (r != rtf_rr_Ok) return r;
    FNextPosition = brk == BreakNone ? rtf_ts_ContinuePara : static_cast<TZVRTFPosition>(brk);
  }
  FPending8 += static_cast<char>(c);
  return rtf_rr_Ok;
}

TZVRTFReadResult TZVRTFReader::ReportPendingText(int& brk) {
  if (!FPending16.empty()) {
    const TZVRTFReadResult r = OutputRTFUnicodeChar(0);
    if (r != rtf_rr_Ok) return r;
  }
  return DoNewText(FNextPosition, brk);
}

TZVRTFReadResult TZVRTFReader::DoNewText(TZVRTFPosition position, int& brk) {
  if (!FForceReport && !HasPendingText()) {
    if (position == rtf_ts_ContinuePara) return rtf_rr_Ok;
    if (brk == BreakNone) {
      brk = position;
      return rtf_rr_Ok;
    }
  }
  FState.ParaProps.Finalize();
  TZVRTFReadResult r = rtf_rr_Ok;
  try {
    if (OnNewUnicodeText && !FPending16.empty()) {
      OnNewUnicodeText(*this, FPending16, position);
    } else if (OnNewText) {
      const int fontIndex = FState.CharProps.FontIndex;
      const uint8_t* table = nullptr;
      if (fontIndex >= 0 && fontIndex < Fonts.Count()) {
        const uint8_t charset = Fonts.Items[static_cast<size_t>(fontIndex)].Charset;
        table = charset == 254 ? Pc437Table : charset == 77 ? MacTable : nullptr;
      }
      if (table)
        for (char& ch : FPending8)
          if (static_cast<uint8_t>(ch) >= 0x80) ch = static_cast<char>(table[static_cast<uint8_t>(ch) - 0x80]);
      OnNewText(*this, FPending8, position);
    }
  } catch (...) {
    r = rtf_rr_HandlerException;
  }
  FPending8.clear();
  FPending16.clear();
  return r;
}

// ----- Tables --------------------------------------------------------------------------------------------
bool TZVRTFReader::DoTable(TZVRTFTableEventKind kind) {
  DoUpdateMarker();
  bool processed = true;
  if (OnTable) OnTable(*this, kind, processed);
  return processed;
}

void TZVRTFReader::SyncTableNesting(bool close) {
  const TZVRTFParaProperties& pp = FState.ParaProps;
  const int level = pp.InTable ? pp.NestingLevel : 0;
  while (FOpenTables < level) {
    DoTable(zvf_tbl_TableStart);
    ++FOpenTables;
  }
  if (close && !pp.Positioned)
    while (FOpenTables > level) {
      if (!DoTable(zvf_tbl_TableEnd)) break;
      --FOpenTables;
    }
}

void TZVRTFReader::CloseNestedTables() {
  for (int i = 0; i < FOpenTables; ++i)
    if (!DoTable(zvf_tbl_TableEnd)) break;
  const TZVRTFParaProperties& pp = FState.ParaProps;
  FOpenTables = pp.InTable ? pp.NestingLevel : 0;
}

void TZVRTFReader::CloseAllTables() {
  for (int i = 0; i < FOpenTables; ++i)
    if (!DoTable(zvf_tbl_TableEnd)) break;
  FOpenTables = 0;
}

void TZVRTFReader::DoUpdateMarker() {
  if (!OnUpdateMarker) return;
  if (FState.ParaProps.Numbering) FState.ParaProps.Numbering->UpdateFrom(FState.CharProps);
  OnUpdateMarker(*this);
}

// ----- End of a destination ------------------------------------------------------------------------------
TZVRTFReadResult TZVRTFReader::EndRTFDestination(uint8_t destination, TZVRTFReaderState& saved) {
  switch (destination) {
  case rtf_ds_FontTable:
    if (!Fonts.Items.empty()) AppendNameBytesTo(Fonts.Items.back().Name, FontTableCodePage());
    FNameBytes.clear();
    Fonts.RemoveCharsetSuffixes();
    break;
  case rtf_ds_StyleSheet:
    StyleEntries.Finalize();
    if (OnStyleSheet) OnStyleSheet(*this);
    break;
  case rtf_ds_StyleSheetEntry:
    if (!StyleEntries.Items.empty()) AppendNameBytesTo(StyleEntries.Items.back()->Name, CurrentCodePage());
    FNameBytes.clear();
    break;
  case rtf_ds_BookmarkStart:
    AppendNameBytesTo(FState.BookmarkName, CurrentCodePage());
    if (OnBookmarkStart) OnBookmarkStart(*this, FState.BookmarkName);
    FState.BookmarkName.clear();
    break;
  case rtf_ds_Author:
    AppendNameBytesTo(DocumentProps.Author, CurrentCodePage());
    break;
  case rtf_ds_Title:
    AppendNameBytesTo(DocumentProps.Title, CurrentCodePage());
    break;
  case rtf_ds_Comment:
    AppendNameBytesTo(DocumentProps.Comment, CurrentCodePage());
    break;
  case rtf_ds_LevelText:
    if (TZVRTFListLevel97* level = ListLevelTarget()) AppendNameBytesTo(level->Text, CurrentCodePage());
    FNameBytes.clear();
    if (TZVRTFListLevel97* level = ListLevelTarget(); level && !level->Text.empty())
        level->Text.resize(std::min<size_t>(level->Text.size(), 1 + static_cast<size_t>(level->Text[0])));
    break;
  case rtf_ds_LevelNumbers:
    if (TZVRTFListLevel97* level = ListLevelTarget(); level && !level->Numbers.empty())
        level->Numbers.resize(
            std::min<size_t>(level->Numbers.size(), 1 + static_cast<size_t>(static_cast<uint8_t>(level->Numbers[0]))));
    break;
  case rtf_ds_ListOverride:
    FinishListOverride();
    break;
  case rtf_ds_Picture:
    return EndPicture();
  case rtf_ds_ObjData: {
    const TZVRTFReadResult r = FlushRTFText(0, false, true);
    if (r != rtf_rr_Ok) return r;
    return DoNewObject();
  }
  case rtf_ds_Object:
    FObject.reset();
    break;
  case rtf_ds_FieldInst:
    return EndFieldInstruction();
  case rtf_ds_Field:
    return EndField();
  default:
    break;
  }
  return rtf_rr_Ok;
}

// ----- List overrides -----------------------------------------------------------------------------------
TZVRTFListLevel97* TZVRTFReader::ListLevelTarget() {
  if (!FOverrideFormatTarget) return Lists97.Items.empty() ? nullptr : Lists97.Items.back().LastLevel();
  if (Overrides97.Items.empty() || Overrides97.Items.back().Levels.empty()) return nullptr;
  return Overrides97.Items.back().Levels.back().Format.get();
}

// An override that replaces the format of some levels numbers with a list of its own: a copy of its list
// with those levels replaced, so that everything after reads it like any other list. Only the replaced
// levels read the copy: the others stay the list's, whose numbers go on through every override of it.
void TZVRTFReader::FinishListOverride() {
  if (Overrides97.Items.empty()) return;
  TZVRTFListOverride97& o = Overrides97.Items.back();
  if (o.ListIndex < 0 || o.ListIndex >= Lists97.Count()) return;
  bool formatted = false;
  for (const TZVRTFListOverrideLevel97& l : o.Levels) formatted = formatted || l.Format;
  if (!formatted) return;
  const TZVRTFList97& list = Lists97.Items[static_cast<size_t>(o.ListIndex)];
  TZVRTFList97 copy;
  copy.Id = list.Id;
  copy.TemplateId = list.TemplateId;
  copy.Simple = list.Simple;
  copy.Name = list.Name;
  // Only levels 0 to 8 are ever asked for: a copy keeps no more, however many the list or the override has.
  const size_t levels = std::min<size_t>(9, std::max(list.Levels.size(), o.Levels.size()));
  for (size_t k = 0; k < levels; ++k) {
    if (k < o.Levels.size() && o.Levels[k].Format)
      copy.Levels.push_back(*o.Levels[k].Format);
    else if (k < list.Levels.size())
      copy.Levels.push_back(list.Levels[k]);
    else if (!copy.Levels.empty())
      copy.Levels.push_back(copy.Levels.back());
  }
  o.FormattedLevels = 0;
  for (size_t k = 0; k < std::min<size_t>(9, o.Levels.size()); ++k)
    if (o.Levels[k].Format) o.FormattedLevels = static_cast<uint16_t>(o.FormattedLevels | (1u << k));
  for (TZVRTFListOverrideLevel97& l : o.Levels) l.Format.reset();
  Lists97.Items.push_back(std::move(copy));
  o.BaseListIndex = o.ListIndex;
  o.ListIndex = Lists97.Count() - 1;
}

// ----- Code pages ----------------------------------------------------------------------------------------
// A font of the default character set (given so, or with none given) and text without a font are in the
// document's code page ("ansicpg", "pc", "pca", "mac"), as other readers take them. So is text that only
// falls back on the default font when that font is a Western one: writers put "fcharset0" on the default
// font of documents in every code page (and list level texts never name a font), so only a Western font
// named by the text itself makes the text Western.
int TZVRTFReader::CurrentCodePage() const {
  const int index = FState.CharProps.FontIndex;
  const int document = DocCodePage ? static_cast<int>(DocCodePage) : static_cast<int>(DefCodePage);
  if (index >= 0 && index < Fonts.Count()) {
    const uint8_t charset = Fonts.Items[static_cast<size_t>(index)].Charset;
    const bool documents = charset == 1 || (charset == 0 && !FState.CharProps.FontGiven);
    return documents && document ? document : CharsetToCodePage(charset);
  }
  return document;
}

// A font name is decoded in its own character set once "fcharset" has told it, so that a Chinese name in
// a table whose first font is Western is not garbled. A symbol set maps bytes to the font's own glyphs,
// not to letters: a symbol font's name ("Symbol", "Wingdings") is in the document's code page.
int TZVRTFReader::FontTableCodePage() const {
  if (!Fonts.Items.empty() && Fonts.Items.back().CharsetGiven) {
    const int page = CharsetToCodePage(Fonts.Items.back().Charset);
    return page == CP_SYMBOL ? static_cast<int>(DocCodePage) : page;
  }
  return CurrentCodePage();
}

UnicodeString TZVRTFReader::AnsiToUnicodeCP(std::string_view text, int codePage) const {
  if (text.empty()) return {};
  for (const int page : {codePage, CP_ACP}) {
    try {
      if (IsCodePageSupported(ResolveCodePage(page))) return CodePageToUnicode(text, ResolveCodePage(page));
    } catch (const Exception&) {
    }
    if (page == CP_ACP) break;
  }
  return UnicodeString(text.size(), u'?');
}

AnsiString TZVRTFReader::UnicodeToAnsiCP(std::u16string_view text) const {
  if (text.empty()) return {};
  for (const int page : {static_cast<int>(DocCodePage), CP_ACP}) {
    try {
      if (IsCodePageSupported(ResolveCodePage(page))) return UnicodeToCodePage(text, ResolveCodePage(page));
    } catch (const Exception&) {
    }
    if (page == CP_ACP) break;
  }
  return AnsiString(text.size(), '?');
}

} // namespace qzr
