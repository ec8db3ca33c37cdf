// The row buffer; see VDBAORowBuffer.h.
#include "engine/access/ao/VDBAORowBuffer.h"

#include "engine/storage/base/VDBExcept.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <cstring>

namespace qzr {

TVDBAORowBuffer::TVDBAORowBuffer(std::unique_ptr<TVDBAO> input)
    : TVDBAO(std::move(input), nullptr, UnicodeString(), UnicodeString()) {
  for (int32_t i = 0; i < FLeft->LinkCount(); ++i) {
    const TVDBFieldLink& in = FLeft->Link(i);
    TVDBFieldLink l;
    l.FieldName = in.FieldName;
    l.DataType = in.DataType;
    l.Precision = in.Precision;
    l.Size = in.Size;
    l.BlobCompression = in.BlobCompression;
    l.BlobCompressionMode = in.BlobCompressionMode;
    l.BlobBlockSize = in.BlobBlockSize;
    l.Source = FLeft.get();
    l.FieldNo = i;
    l.Hidden = in.Hidden;
    l.DisplayName = in.DisplayName;
    AddLink(l);
  }
  // The buffer answers for the input's select list.
  FVisibleFields = FLeft->FVisibleFields;
  FSelectListSet = FLeft->FSelectListSet;
  FMaterialised = false;
}

void TVDBAORowBuffer::Execute(bool topLevel, int32_t context1, int32_t context2) {
  TVDBAO::Execute(topLevel, context1, context2);
  FRows.clear();
  const int32_t n = LinkCount();
  for (FLeft->First(); !FLeft->Eof(); FLeft->Next()) {
    TRow row;
    row.reserve(size_t(n));
    for (int32_t i = 0; i < n; ++i) {
      auto v = std::make_unique<TVDBVariant>();
      TVDBVariant read;
      FLeft->GetFieldValue(read, i, true);
      v->Assign(read, true);
      row.push_back(std::move(v));
    }
    FRows.push_back(std::move(row));
  }
  if (FCondition && FCondition->Root) {
    // A condition placed on the buffer reads its rows through this operator.
    std::vector<TRow> kept;
    for (FRow = 0; FRow < FRows.size(); ++FRow)
      if (FCondition->EvaluateCondition()) kept.push_back(std::move(FRows[FRow]));
    FRows = std::move(kept);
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
  if (!keys.empty())
    std::stable_sort(FRows.begin(), FRows.end(), [&](const TRow& a, const TRow& b) {
      for (const TKey& key : keys) {
        const uint8_t c = a[size_t(key.Link)]->CompareWith(*b[size_t(key.Link)], false, false, key.NoCase);
        if (c == 0) continue;
        return key.Desc ? c == 2 : c == 1;
      }
      return false;
    });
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
  if (FRow > FRows.size()) FRow = FRows.size();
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
  if (FRow >= FRows.size()) return;
  value.Assign(*FRows[FRow][size_t(l.FieldNo)], false);
}

std::unique_ptr<TVDBAO> RevisitableInput(std::unique_ptr<TVDBAO> input) {
  if (input->CanSavePosition()) return input;
  return std::make_unique<TVDBAORowBuffer>(std::move(input));
}

} // namespace qzr
