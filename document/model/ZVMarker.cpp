/*
 * Keeps the markers of numbered and bulleted paragraphs: looks up their list levels, works out
 * counters and texts, and saves and loads them. Numbering depends on the order within
 * TZVMarkerList. RecalcMarkerCounters walks forward from an index, derives each counter from the
 * markers before it and calls CalcMarkerText, which for numbered levels climbs to the enclosing
 * ones through FindPrevMarker, possibly into outer lists. A marker is saved as a record of its
 * own, while a separate binary or hex block holds the state of a whole list, counters included.
 */
#include "document/model/ZVMarker.h"

#include "document/model/CZVData.h"
#include "document/base/ZVFMisc.h"
#include "document/base/ZVFuncs.h"
#include "document/model/ZVItemRect.h"
#include "document/style/ZVStyle.h"
#include "platform/ByteIO.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/TextCase.h"

#include <algorithm>

namespace qzr {

// --- TZVMarkerList ------------------------------------------------------------------------------------

void TZVMarkerList::Clear() {
  // The plain pointers go first, so none is left pointing at a marker the second line destroys.
  // Markers that did not come through AddOwned are only forgotten, not deleted.
  FItems.clear();
  FOwned.clear();
}

int TZVMarkerList::IndexOf(const TZVMarkerItemInfo* marker) const {
  const auto it = std::find(FItems.begin(), FItems.end(), marker);
  return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

void TZVMarkerList::AddOwned(std::unique_ptr<TZVMarkerItemInfo> marker) {
  // The pointer must be taken before the move, which leaves the parameter empty.
  FItems.push_back(marker.get());
  FOwned.push_back(std::move(marker));
}

// --- sheet lookups ------------------------------------------------------------------------------------

TZVStyle* ListSheetOf(IZVStyleSheet* sheet) { return dynamic_cast<TZVStyle*>(sheet); }
// A null document and a sheet of another kind both give null, which the lookups below accept.
TZVStyle* ListSheetOf(TCustomZVData* zvData) { return zvData ? ListSheetOf(zvData->GetStyleSheet()) : nullptr; }

TZVListLevel* GetListLevelInfo(const TZVStyle* style, int listIndex, int level) {
  // Indexes come from files and editing alike; one outside the sheet has no level rather than failing.
  if (!style || listIndex < 0 || listIndex >= style->ListStyles()->Count()) return nullptr;
  TZVListLevelCollection* levels = style->ListStyles()->GetItem(listIndex)->Levels();
  // An empty collection must leave here, since the clamp below would get an upper bound of -1.
  if (levels->Count() == 0) return nullptr;
  // A level outside the list uses the nearest one: with three levels, 7 becomes 2 and -1 becomes
  // 0.
  return levels->Level(std::clamp(level, 0, levels->Count() - 1));
}

int FindListStyleByName(const TZVStyle* style, const UnicodeString& name) {
  if (style)
    for (int i = 0; i < style->ListStyles()->Count(); ++i)
      if (style->ListStyles()->GetItem(i)->StyleName == name) return i;
  // An unknown name falls back to the first list style. The result is 0 even without a sheet or
  // list styles, and GetListLevelInfo then answers null for it.
  return 0;
}

// --- TZVMarkerItemInfo --------------------------------------------------------------------------------

TZVMarkerItemInfo::TZVMarkerItemInfo(TCustomZVData* zvData) : TZVSimpleRectItemInfo(zvData), FHome(zvData) {
  StyleNo = zvsListMarker;
  SetContinuesPara(false);
}

TZVMarkerItemInfo::TZVMarkerItemInfo(TCustomZVData* zvData, int listIndex, int levelIndex, int restartAt,
                                     bool restartNumbering)
    : TZVMarkerItemInfo(zvData) {
  ListIndex = listIndex;
  LevelIndex = levelIndex;
  RestartAt = restartAt;
  RestartNumbering = restartNumbering;
}

TZVListLevel* TZVMarkerItemInfo::GetLevelInfo(const TZVStyle* style) const {
  // A negative level means no level here, although GetListLevelInfo would raise it to 0.
  if (ListIndex < 0 || LevelIndex < 0) return nullptr;
  return GetListLevelInfo(style, ListIndex, LevelIndex);
}

TZVListLevel* TZVMarkerItemInfo::GetLevelInfoAt(const TZVStyle* style, int level) const {
  return GetListLevelInfo(style, ListIndex, level);
}

bool TZVMarkerItemInfo::HasTrait(uint8_t n) const { return n == 4 || n == 5 || TZVSimpleRectItemInfo::HasTrait(n); }

bool TZVMarkerItemInfo::HasStyleTrait(uint8_t n, IZVStyleSheet* styleSheet) const {
  if (n == 6) return true;
  // Trait 1 depends on the level's type: true for the two image list types, and for a picture
  // level only if it has a picture that is not a metafile.
  if (n != 1) return TZVSimpleRectItemInfo::HasStyleTrait(n, styleSheet);
  const TZVListLevel* level = GetLevelInfo(ListSheetOf(styleSheet));
  if (!level) return false;
  switch (level->ListType) {
  case zvlstImageList:
  case zvlstImageListCounter: return true;
  case zvlstPicture: return level->Picture() && !dynamic_cast<const TMetafile*>(level->Picture());
  default: return false;
  }
}

void TZVMarkerItemInfo::AssignProperties(const TCustomZVItemInfo& source) {
  // Counter, text and list position are not copied, because they follow from the place a marker
  // has in its list.
  if (auto* s = dynamic_cast<const TZVMarkerItemInfo*>(&source)) {
    ListIndex = s->ListIndex;
    LevelIndex = s->LevelIndex;
    RestartAt = s->RestartAt;
    RestartNumbering = s->RestartNumbering;
    OmitHTMLImageSize = s->OmitHTMLImageSize;
  }
  TZVSimpleRectItemInfo::AssignProperties(source);
}

void TZVMarkerItemInfo::MovingToUndoList(int itemNo, TCustomZVData* zvData) {
  TZVSimpleRectItemInfo::MovingToUndoList(itemNo, zvData);
  // Taken out of the list, the marker no longer counts for the numbering of those after it, while
  // the item itself lives on for undo.
  if (zvData) zvData->RemoveMarkerFromList(this, false);
}

void TZVMarkerItemInfo::MovingFromUndoList(int itemNo, TCustomZVData* zvData) {
  TZVSimpleRectItemInfo::MovingFromUndoList(itemNo, zvData);
  if (zvData) {
    // Undoes MovingToUndoList: the marker is tied to the document it returns to and registered
    // there again.
    FHome = zvData;
    zvData->AddMarkerToList(itemNo);
  }
}

// The mark protects the list style from deletion and is what RenumberStyles later reads as a
// shift.
void TZVMarkerItemInfo::FlagUsedStyles(TZVDeleteUnusedStylesData& data) const {
  TZVSimpleRectItemInfo::FlagUsedStyles(data);
  if (ListIndex >= 0 && ListIndex < data.UsedListStyles.Count()) data.UsedListStyles.Put(ListIndex, 1);
}

// Expects shifts in place of marks. If list style 0 of two was deleted, the shifts are 0 and 2,
// and ListIndex 1 becomes 1 + 1 - 2 = 0. A negative index stays as it is.
void TZVMarkerItemInfo::RenumberStyles(const TZVDeleteUnusedStylesData& data) {
  TZVSimpleRectItemInfo::RenumberStyles(data);
  if (ListIndex >= 0 && ListIndex < data.UsedListStyles.Count())
    ListIndex = ListIndex + 1 - data.UsedListStyles.Get(ListIndex);
}

bool TZVMarkerItemInfo::SetExtraIntProperty(TZVItemExtraIntProp prop, int32_t value) {
  if (prop != zvxiNoHTMLImageSize) return TZVSimpleRectItemInfo::SetExtraIntProperty(prop, value);
  OmitHTMLImageSize = value != 0;
  return true;
}

bool TZVMarkerItemInfo::GetExtraIntProperty(TZVItemExtraIntProp prop, int32_t& value) const {
  if (prop != zvxiNoHTMLImageSize) return TZVSimpleRectItemInfo::GetExtraIntProperty(prop, value);
  value = OmitHTMLImageSize;
  return true;
}

AnsiString MarkerZVFListRef(const TZVMarkerItemInfo& marker, TCustomZVData* zvData) {
  const TZVStyle* style = ListSheetOf(zvData);
  // A name is written only if the option asks for it and the index exists in the sheet; otherwise
  // the bare number is, -1 included.
  if (!zvData || !(zvData->GetZVFOptionFlags() & zvfoUseStyleNames) || !style || marker.ListIndex < 0 ||
      marker.ListIndex >= style->ListStyles()->Count())
    return std::to_string(marker.ListIndex);
  // Quotes are ASCII, so doubling them after the encoding is the same as before it.
  AnsiString ref = "\"";
  for (char c : ZVFEncodeString(style->ListStyles()->GetItem(marker.ListIndex)->StyleName)) {
    ref.push_back(c);
    // A quote inside the name is doubled so that it cannot be taken for the closing one: a"b is
    // written as "a""b".
    if (c == '"') ref.push_back('"');
  }
  ref.push_back('"');
  return ref;
}

void TZVMarkerItemInfo::MakeZVFHeaderTail(TCustomZVData* zvData, AnsiString& tail) const {
  // The fields are list, level, restart value and restart flag: 2 0 1 0 is list 2, level 0,
  // restart value 1, no restart. ParseZVFHeaderTail reads them in this order.
  tail = MarkerZVFListRef(*this, zvData) + ' ' + std::to_string(LevelIndex) + ' ' + std::to_string(RestartAt) + ' ' +
         (RestartNumbering ? '1' : '0');
}

bool TZVMarkerItemInfo::ParseZVFHeaderTail(std::string_view& p, TCustomZVData* zvData, bool& namedStyle,
                                           bool utf8Strings) {
  int32_t list = 0;
  // The list is given by number or, failing that, by a quoted name. The caller must preset
  // namedStyle, as it is only ever set to true here.
  if (!ZVFTakeInteger(p, list)) {
    AnsiString name;
    if (!ZVFTakeQuotedName(p, name)) return false;
    list = FindListStyleByName(ListSheetOf(zvData), ZVFDecodeString(name, utf8Strings));
    namedStyle = true;
  }
  int32_t level, restartAt, restart;
  // The fields are assigned only after all numbers were read, so a broken header leaves the marker
  // as it was.
  if (!ZVFTakeInteger(p, level) || !ZVFTakeInteger(p, restartAt) || !ZVFTakeInteger(p, restart)) return false;
  ListIndex = list;
  LevelIndex = level;
  RestartAt = restartAt;
  RestartNumbering = restart != 0;
  return true;
}

int TZVMarkerItemInfo::GetZVFExtraCount() const {
  return TZVSimpleRectItemInfo::GetZVFExtraCount() + OmitHTMLImageSize;
}

void TZVMarkerItemInfo::WriteZVFExtras(TStream& stream) const {
  TZVSimpleRectItemInfo::WriteZVFExtras(stream);
  if (OmitHTMLImageSize) WriteExtraIntLine(stream, zvxiNoHTMLImageSize, 1);
}

void TZVMarkerItemInfo::WriteZVF(TStream& stream, TCustomZVData* zvData, bool forceContinuePara, const void*,
                                 const TZVRawByteString&, int paraNo, int) {
  AnsiString tail;
  MakeZVFHeaderTail(zvData, tail);
  // The marker's own data sits in the header's tail, so only the extra lines are counted as
  // following.
  WriteZVFItemHeader(stream, StyleNo, GetZVFExtraCount(), ZVFItemParaField(zvData, paraNo, forceContinuePara),
                     ZVFItemOptions(ItemOptions, forceContinuePara), 0, Tag, tail);
  WriteZVFExtras(stream);
}

// --- the marker list ----------------------------------------------------------------------------------

int MarkerListIndexOf(TZVMarkerItemInfo* marker, TZVMarkerList* list) {
  if (!list) return -1;
  // ListPosition is a hint that goes stale when the list changes. It is used only if it still
  // points at this marker; otherwise a linear search renews it, with -1 for a marker not in the
  // list.
  if (marker->ListPosition < 0 || marker->ListPosition >= list->Count() || list->Get(marker->ListPosition) != marker)
    marker->ListPosition = list->IndexOf(marker);
  return marker->ListPosition;
}

int InsertMarker(TZVMarkerList& list, TZVMarkerItemInfo* marker, TZVMarkerItemInfo* after) {
  int index = 0;
  // Without a predecessor, or with one that is not in the list, where -1 + 1 gives 0, the marker
  // goes to the front. Those behind it keep outdated positions until MarkerListIndexOf corrects
  // them.
  if (after) index = MarkerListIndexOf(after, &list) + 1;
  list.Insert(index, marker);
  marker->ListPosition = index;
  return index;
}

bool FindPrevMarker(TZVMarkerList* list, int index, TZVMarkerItemInfo* marker, int& foundIndex,
                    TZVMarkerList*& foundList) {
  foundIndex = -1;
  foundList = nullptr;
  if (!list) return false;
  // Without a marker the one at index is meant, so index must then be valid.
  if (!marker) marker = list->Get(index);
  // A cycle of outer lists would never end; a chain is never longer than the lists it passes.
  int guard = 0;
  for (TZVMarkerList* l = list; l && guard < 1000; l = l->OuterList, ++guard) {
    // In the starting list the search begins just before index, in an outer list at its end. With
    // levels 0, 1, 1 and index 2, the marker at 1 is skipped because its level is not lower, and
    // index 0 is found.
    for (int i = (l == list ? index : l->Count()) - 1; i >= 0; --i) {
      const TZVMarkerItemInfo* m = l->Get(i);
      if (m->ListIndex == marker->ListIndex && m->LevelIndex < marker->LevelIndex) {
        foundIndex = i;
        foundList = l;
        return true;
      }
    }
  }
  return false;
}

void RecalcMarkerCounters(TZVMarkerList& list, int index, const TZVStyle* style) {
  if (index < 0 || index >= list.Count()) return;
  const int32_t listNo = list.Get(index)->ListIndex;
  if (listNo < 0) return;
  // Runs to the end of the list because each counter feeds the later ones. Markers before index
  // are taken as already right, and those of other list styles are passed over.
  for (int i = index; i < list.Count(); ++i) {
    TZVMarkerItemInfo& m = *list.Get(i);
    if (m.ListIndex != listNo) continue;
    const TZVListLevel* level = m.GetLevelInfo(style);
    // An explicit restart wins over everything, even when the sheet has no such level.
    if (m.RestartNumbering) {
      m.MarkerNumber = m.RestartAt;
    } else if (!level) {
      m.MarkerNumber = 0;
    } else {
      // The nearest earlier marker of the same level decides. With StartFrom 1 and level reset,
      // levels 0, 1, 1, 0, 1 get 1, 1, 2, 2, 1; without the reset the last one continues with 3.
      m.MarkerNumber = level->StartFrom;
      for (int j = i - 1; j >= 0; --j) {
        const TZVMarkerItemInfo& p = *list.Get(j);
        if (p.ListIndex != listNo) continue;
        if (p.LevelIndex == m.LevelIndex) {
          // Counters come from files: the next number saturates instead of wrapping.
          m.MarkerNumber = p.MarkerNumber == INT32_MAX ? INT32_MAX : p.MarkerNumber + 1;
          break;
        }
        if (p.LevelIndex < m.LevelIndex) {
          if (level->Options & zvloLevelReset) {
            m.MarkerNumber = level->StartFrom;
            break;
          }
        } else {
          // A deeper marker came first, so this level counts as already begun: after a lone level
          // 1 marker, level 0 with StartFrom 1 gets 2. The search goes on, and a real marker of
          // the same level replaces this value.
          m.MarkerNumber = level->StartFrom == INT32_MAX ? INT32_MAX : level->StartFrom + 1;
        }
      }
    }
    // Comes after the counter is set, since the text is built from it and from the counters of
    // earlier markers.
    CalcMarkerText(m, style, &list, i);
  }
}

UnicodeString ListNumberText(int32_t n, int kind) {
  switch (kind) {
    case zvlstDecimal:
    case zvlstImageListCounter:
      return IntToStr(n);
    case zvlstUpperAlpha:
      return IntToAlpha(n);
    case zvlstLowerAlpha:
      return LowerCase(IntToAlpha(n));
    case zvlstUpperRoman:
    case zvlstLowerRoman: {
      // Roman numerals have no zero and no negative numbers.
      if (n <= 0) return u"?";
      // Markers have no upper limit: every further thousand is one more "M".
      UnicodeString r(static_cast<size_t>(n / 1000), u'M');
      // For 2014 this adds XIV to MM; for 2000 there is no remainder and MM stands alone.
      if (n % 1000) r += IntToRoman(n % 1000);
      return kind == zvlstUpperRoman ? r : LowerCase(r);
    }
    default:
      return {};
  }
}

// Each level's number goes into the argument position equal to the level. A decimal marker
// numbered 3 on level 1, below one numbered 2 on level 0, fills position 1 with 3 and position 0
// with 2.
UnicodeString MultiLevelNumberText(TZVMarkerItemInfo& marker, const TZVStyle* style, TZVMarkerList* list, int index) {
  const TZVListLevel* own = marker.GetLevelInfo(style);
  // Only 256 argument positions exist: a deeper level has no place for its number.
  if (!own || marker.LevelIndex > 255) return {};
  // Every marker of a long list is numbered on load: the 256 arguments are made once per thread and only
  // the positions a walk fills are set, and emptied again after the formatting.
  thread_local TVarRecs args(256, TVarRec(u""));
  // Clears the filled positions on every way out, even when Format throws; otherwise numbers of
  // this marker could show up in the next one on the same thread.
  struct TFilled {
    TVarRecs& Args;
    uint64_t Bits[4] = {0, 0, 0, 0};
    void Set(int position, UnicodeString text) {
      Args[static_cast<size_t>(position)] = TVarRec(std::move(text));
      // One bit per position, 64 to a word: position 70 is bit 6 of word 1.
      Bits[position >> 6] |= uint64_t{1} << (position & 63);
    }
    ~TFilled() {
      for (int position = 0; position < 256; ++position)
        if (Bits[position >> 6] & (uint64_t{1} << (position & 63)))
          Args[static_cast<size_t>(position)] = TVarRec(u"");
    }
  } filled{args};
  const bool legal = own->Options & zvloLegalStyleNumbering;
  TZVMarkerItemInfo* current = &marker;
  int curLevel = marker.LevelIndex;
  const TZVListLevel* curInfo = own;
  TZVMarkerList* curList = list;
  int curIndex = index;
  // Climbs from the marker to its enclosing ones. It ends because FindPrevMarker returns only
  // lower levels.
  while (curLevel >= 0) {
    int kind = curInfo ? curInfo->ListType : zvlstDecimal;
    // Legal numbering shows letters and Roman numerals of the enclosing levels as decimals, while
    // the marker's own level keeps its kind. The range test relies on the order of the
    // enumerators.
    if (curLevel < marker.LevelIndex && legal && kind >= zvlstLowerAlpha && kind <= zvlstUpperRoman)
      kind = zvlstDecimal;
    filled.Set(curLevel, ListNumberText(current->MarkerNumber, kind));
    if (curLevel == 0) break;
    int parentIndex = -1;
    TZVMarkerList* parentList = nullptr;
    const bool found = curList && FindPrevMarker(curList, curIndex, current, parentIndex, parentList);
    const int parentLevel = found ? parentList->Get(parentIndex)->LevelIndex : -1;
    // Skipped levels have no marker, so their start values stand in: for level 3 directly below
    // level 0, these are levels 2 and 1. If no enclosing marker is found, all lower levels are
    // filled this way.
    for (int l = curLevel - 1; l >= std::max(parentLevel + 1, 0); --l)
      if (const TZVListLevel* gap = marker.GetLevelInfoAt(style, l))
        filled.Set(l, ListNumberText(gap->StartFrom, gap->ListType));
    if (!found) break;
    current = parentList->Get(parentIndex);
    curLevel = parentLevel;
    curInfo = current->GetLevelInfo(style);
    curList = parentList;
    curIndex = parentIndex;
  }
  try {
    return Format(own->FormatString, args);
  } catch (const EConvertError&) {
    // A stored level with a malformed format still shows something, as bullets do, and the note loads.
    return own->FormatString;
  }
}

void CalcMarkerText(TZVMarkerItemInfo& marker, const TZVStyle* style, TZVMarkerList* list, int index) {
  const TZVListLevel* level = marker.GetLevelInfo(style);
  if (!level) {
    marker.MarkerText.clear();
    return;
  }
  switch (level->ListType) {
    case zvlstBullet:
      try {
        // The empty arguments let placeholders in a bullet's format vanish instead of failing for
        // want of a value.
        static const TVarRecs empty(20, TVarRec(u""));
        marker.MarkerText = Format(level->FormatString, empty);
      } catch (const EConvertError&) {
        marker.MarkerText = level->FormatString;
      }
      break;
    case zvlstPicture:
    case zvlstImageList:
    case zvlstImageListCounter:
    case zvlstUnicodeBullet:
      marker.MarkerText.clear();
      break;
    default:
      marker.MarkerText = MultiLevelNumberText(marker, style, list, index);
  }
}

// --- the marker-state block ---------------------------------------------------------------------------

namespace {

// Two 4-byte indexes, one restart byte, then restart value and counter of 4 bytes each. A change
// to the record must change this too, as the size field and the loader's check use it.
constexpr int kMarkerRecordSize = 17;

void WriteI32(TStream& stream, int32_t v) {
  uint8_t b[4];
  PutI32(std::span<uint8_t>(b), 0, v);
  stream.WriteBuffer(b, 4);
}

int32_t TakeI32(TStream& stream) {
  uint8_t b[4];
  stream.ReadBuffer(b, 4);
  return GetI32(std::span<const uint8_t>(b), 0);
}

// The caller must have limited count to the list's length. The leading zero is the reserved field
// that the loader skips.
void WriteMarkerData(const TZVMarkerList& list, TStream& stream, int count) {
  WriteI32(stream, 0);
  WriteI32(stream, count);
  for (int i = 0; i < count; ++i) {
    const TZVMarkerItemInfo& m = *list.Get(i);
    WriteI32(stream, m.ListIndex);
    WriteI32(stream, m.LevelIndex);
    const uint8_t restart = m.RestartNumbering;
    stream.WriteBuffer(&restart, 1);
    WriteI32(stream, m.RestartAt);
    WriteI32(stream, m.MarkerNumber);
  }
}

} // namespace

void SaveMarkersBinary(const TZVMarkerList& list, TStream& stream, int count, bool withSize) {
  count = std::clamp(count, 0, list.Count());
  // The size covers the reserved field, the count and the records, but not itself: 8 + 17 * 3 = 59
  // for three markers.
  if (withSize) WriteI32(stream, 8 + kMarkerRecordSize * count);
  WriteMarkerData(list, stream, count);
}

void SaveMarkersHex(const TZVMarkerList& list, TStream& stream, int count) {
  TMemoryStream data;
  // No size is written, matching LoadMarkersFromHex, which reads the block without one.
  SaveMarkersBinary(list, data, count, false);
  WriteLineToStream(stream, ZVFStreamToHex(data));
}

void LoadMarkersBinary(TZVMarkerList& list, TStream& stream, TCustomZVData* zvData, bool withSize) {
  list.Clear();
  if (withSize) TakeI32(stream);
  TakeI32(stream); // reserved
  const int32_t count = TakeI32(stream);
  // Measured after the two header fields: 40 remaining bytes hold two records, so a count of 3 is
  // refused. Dividing the remainder avoids the overflow that multiplying a huge count could cause.
  const int64_t left = stream.GetSize() - stream.GetPosition();
  // The count comes from the file: it must fit the bytes that follow before anything is made for it.
  if (count < 0 || count > left / kMarkerRecordSize) throw EReadError(SReadError);
  const TZVStyle* style = ListSheetOf(zvData);
  const int listCount = style ? style->ListStyles()->Count() : 0;
  for (int i = 0; i < count; ++i) {
    // The reads below must follow the field order of WriteMarkerData.
    const int32_t listIndex = TakeI32(stream);
    const int32_t levelIndex = TakeI32(stream);
    uint8_t restart = 0;
    stream.ReadBuffer(&restart, 1);
    const int32_t restartAt = TakeI32(stream);
    const int32_t number = TakeI32(stream);
    auto m = std::make_unique<TZVMarkerItemInfo>(zvData, listIndex, levelIndex, restartAt, restart != 0);
    // A list the sheet does not have becomes the first one, with a warning, or -1 if there are
    // none, which GetLevelInfo treats as no level. Without a sheet the index stays as read.
    if (style && m->ListIndex >= listCount) {
      AddLoadWarning(zvData, zvlwConvertedUnknownStyles);
      m->ListIndex = listCount > 0 ? 0 : -1;
    }
    // The saved counter is taken over as it is; neither numbering nor text is worked out here.
    m->MarkerNumber = number;
    list.AddOwned(std::move(m));
  }
}

void LoadMarkersFromBytes(TZVMarkerList& list, std::string_view bytes, TCustomZVData* zvData) {
  TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Writing left the position at the end, so it is set back before reading.
  stream.SetPosition(0);
  LoadMarkersBinary(list, stream, zvData, false);
}

bool LoadMarkersFromHex(TZVMarkerList& list, std::string_view hex, TCustomZVData* zvData) {
  TMemoryStream stream;
  if (!ZVFHexToStream(hex, stream)) {
    // Unreadable hex empties the list and returns false, whereas readable hex with an impossible
    // count throws from LoadMarkersBinary.
    list.Clear();
    return false;
  }
  stream.SetPosition(0);
  LoadMarkersBinary(list, stream, zvData, false);
  return true;
}

} // namespace qzr
