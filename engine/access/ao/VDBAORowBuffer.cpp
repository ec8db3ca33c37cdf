// The row buffer; see VDBAORowBuffer.h.
#include "engine/access/ao/VDBAORowBuffer.h"

#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/base/VDBDataTypes.h"
#include "platform/CodePages.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace qzr {

namespace {

// The text of an 8-bit string value: up to its first NUL.
std::string_view AnsiText(const TVDBVariant& v) {
  const char* p = reinterpret_cast<const char*>(v.Data());
  return std::string_view(p, strnlen(p, size_t(v.Size())));
}

} // namespace

TVDBAORowBuffer::TVDBAORowBuffer(std::unique_ptr<TVDBAO> input)
    : TVDBAO(std::move(input), nullptr, UnicodeString(), UnicodeString()) {
  for (int32_t i = 0; i < FLeft->LinkCount(); ++i) {
    TVDBFieldLink l = LinkToColumn(*FLeft, i);
    l.DisplayName = FLeft->Link(i).DisplayName;
    AddLink(l);
  }
  // The buffer answers for the input's select list.
  FVisibleFields = FLeft->FVisibleFields;
  FSelectListSet = FLeft->FSelectListSet;
  FMaterialised = false;
  FStreamed = true;
}

void TVDBAORowBuffer::Append(const TVDBVariant& value) {
  const bool null = value.IsNull();
  const int32_t size = null ? 0 : value.Size();
  uint8_t head[6] = {uint8_t(null ? 1 : 0), value.DataType()};
  std::memcpy(head + 2, &size, sizeof size);
  FData.insert(FData.end(), head, head + sizeof head);
  if (size > 0) FData.insert(FData.end(), value.Data(), value.Data() + size);
}

void TVDBAORowBuffer::Read(TVDBVariant& value, size_t row, int32_t link) const {
  const uint8_t* p = FData.data() + FOffsets[row * size_t(LinkCount()) + size_t(link)];
  if (p[0]) {
    value.SetNull();
    return;
  }
  int32_t size = 0;
  std::memcpy(&size, p + 2, sizeof size);
  value.SetData(p + 6, size, false, p[1]);
}

void TVDBAORowBuffer::Execute(bool topLevel, int32_t context1, int32_t context2) {
  TVDBAO::Execute(topLevel, context1, context2);
  FData.clear();
  FOffsets.clear();
  FOrder.clear();
  FRowCount = 0;
  const int32_t n = LinkCount();
  TVDBVariant read;
  for (FLeft->First(); !FLeft->Eof(); FLeft->Next()) {
    for (int32_t i = 0; i < n; ++i) {
      FLeft->GetFieldValue(read, i, true);
      FOffsets.push_back(FData.size());
      Append(read);
    }
    FOrder.push_back(uint32_t(FRowCount++));
  }
  if (FCondition && FCondition->Root) {
    // A condition placed on the buffer reads its rows through this operator.
    std::vector<uint32_t> kept;
    for (FRow = 0; FRow < FRowCount; ++FRow)
      if (FCondition->EvaluateCondition()) kept.push_back(FOrder[FRow]);
    FOrder = std::move(kept);
    FRowCount = FOrder.size();
  }
  struct TKey {
    int32_t Link;
    bool Desc, NoCase;
  };
  std::vector<TKey> keys;
  for (const TSortKey& k : FSortLinks) keys.push_back({k.Link, k.Desc, false});
  if (FOrderLists && !FOrderLists->Fields.empty()) {
    for (size_t k = 0; k < FOrderLists->Fields.size(); ++k) {
      int32_t link = -1;
      if (!FindLinkByName(FOrderLists->Fields[k], link))
        throw EVDBException::CreateNativeFmt(10305, u"Cannot find field %s", {FOrderLists->Fields[k].c_str()});
      keys.push_back({link, FOrderLists->Directions[k] == u"DESC", FOrderLists->Cases[k] == u"NO_CASE"});
    }
    FOrderLists.reset();
  }
  if (!keys.empty()) {
    // 8-bit text is compared as CompareWith compares it (collated as UTF-16, then by its bytes), with each
    // row's UTF-16 form made once instead of at every comparison.
    std::vector<std::vector<UnicodeString>> wide(keys.size());
    TVDBVariant a, b;
    for (size_t k = 0; k < keys.size(); ++k) {
      if (keys[k].NoCase) continue;
      wide[k].resize(FRowCount);
      for (size_t r = 0; r < FRowCount; ++r) {
        Read(a, r, keys[k].Link);
        if (!a.IsNull() && a.DataType() == bftString) wide[k][r] = AnsiToUnicode(AnsiText(a));
      }
    }
    std::stable_sort(FOrder.begin(), FOrder.end(), [&](uint32_t x, uint32_t y) {
      for (size_t k = 0; k < keys.size(); ++k) {
        const TKey& key = keys[k];
        Read(a, x, key.Link);
        Read(b, y, key.Link);
        uint8_t c;
        if (!key.NoCase && !a.IsNull() && !b.IsNull() && a.DataType() == bftString && b.DataType() == bftString) {
          int r = AnsiCompareStr(std::u16string_view(wide[k][x]), std::u16string_view(wide[k][y]));
          if (r == 0) r = AnsiText(a).compare(AnsiText(b));
          c = r < 0 ? 1 : r > 0 ? 2 : 0;
        } else {
          c = a.CompareWith(b, false, false, key.NoCase);
        }
        if (c == 0) continue;
        return key.Desc ? c == 2 : c == 1;
      }
      return false;
    });
  }
  FRow = 0;
}

std::vector<uint8_t> TVDBAORowBuffer::SavePosition() {
  std::vector<uint8_t> p(sizeof(FRow));
  std::memcpy(p.data(), &FRow, sizeof(FRow));
  return p;
}

void TVDBAORowBuffer::GotoPosition(const std::vector<uint8_t>& position) {
  if (position.size() != sizeof(FRow)) throw EVDBException::CreateNative(10308, u"Nil pointer occured");
  std::memcpy(&FRow, position.data(), sizeof(FRow));
  if (FRow > FRowCount) FRow = FRowCount;
}

void TVDBAORowBuffer::GetFieldValue(TVDBVariant& value, int32_t link, bool allowHidden) {
  CheckLink(link, 10307);
  const TVDBFieldLink& l = Link(link);
  if (l.IsExpression || l.Source != FLeft.get()) return TVDBAO::GetFieldValue(value, link, allowHidden);
  value.SetNull();
  if (l.Hidden && !allowHidden)
    throw EVDBException::CreateNativeFmt(
        10310, u"Cannot access hidden field: table name = %s, field name = %s, display name = %s, FieldNo = %d",
        {FTableName.c_str(), l.FieldName.c_str(), l.DisplayName.c_str(), l.FieldNo});
  if (FRow >= FRowCount) return;
  Read(value, FOrder[FRow], l.FieldNo);
}

std::unique_ptr<TVDBAO> RevisitableInput(std::unique_ptr<TVDBAO> input) {
  if (input->CanSavePosition()) return input;
  return std::make_unique<TVDBAORowBuffer>(std::move(input));
}

} // namespace qzr
