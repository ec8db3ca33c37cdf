// A reader of single non-text ZVF records for the tests and the fuzz target: it drives an item through the
// record contract as the document's ZVF reader does (header fields, the item's header tail, its data lines
// with the switch to a sized block, the skip after ReadState 2), so that item records can be written,
// read back and checked without the whole reader.
#pragma once

#include "document/model/CZVData.h"
#include "document/base/ZVFMisc.h"
#include "document/model/ZVItem.h"
#include "platform/ByteIO.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace qzrtest {

struct TRecordRead {
  bool Ok = false;
  std::unique_ptr<qzr::TCustomZVItemInfo> Item; // nil when the style number has no class
  bool NamedStyle = false;
  int ParaNo = 0;
};

// Reads one record starting at pos; pos ends after the record's last line.
inline TRecordRead ReadZVFRecord(qzr::TCustomZVData& doc, std::string_view data, size_t& pos, bool utf8 = true) {
  using namespace qzr;
  TRecordRead r;
  auto readLine = [&](std::string& line) {
    if (pos >= data.size()) return false;
    const size_t end = data.find("\r\n", pos);
    const size_t stop = end == std::string_view::npos ? data.size() : end;
    line.assign(data.substr(pos, stop - pos));
    pos = end == std::string_view::npos ? data.size() : end + 2;
    return true;
  };
  auto readBlock = [&](std::string& line) {
    if (data.size() - pos < 4) return false;
    const int32_t n = GetI32(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()), pos);
    if (n < 0 || size_t(n) > data.size() - pos - 4) return false;
    line.assign(data.substr(pos + 4, size_t(n)));
    pos += 4 + size_t(n);
    return true;
  };
  std::string header;
  if (!readLine(header)) return r;
  std::string_view p = header;
  int32_t styleNo, lineCount, para, options, saveMode;
  bool paraByName = false;
  UnicodeString tag;
  if (!ZVFTakeInteger(p, styleNo) || !ZVFTakeInteger(p, lineCount) ||
      !ZVFTakeParaRef(doc.GetStyleSheet(), p, para, paraByName, utf8) || !ZVFTakeInteger(p, options) ||
      !ZVFTakeInteger(p, saveMode) || !ZVFTakeTag(p, true, utf8, tag) || lineCount < 0)
    return r;
  r.ParaNo = para;
  r.Item = NewItemForStyle(styleNo, &doc);
  std::string line;
  if (!r.Item) {
    for (int i = 0; i < lineCount; ++i)
      if (!readLine(line)) return r;
    r.Ok = true;
    return r;
  }
  r.Item->ItemOptions = static_cast<uint8_t>(options);
  r.Item->Tag = tag;
  r.Item->ParaNo = para;
  if (!r.Item->ParseZVFHeaderTail(p, &doc, r.NamedStyle, utf8)) return r;
  int readState = 0, readMode = 0;
  AnsiString name;
  for (int i = 0; i < lineCount; ++i) {
    const bool got = readMode == 1 ? readBlock(line) : readLine(line);
    readMode = 0;
    if (!got) return r;
    if (readState == 2) continue;
    if (!r.Item->ParseZVFLine(line, &doc, r.NamedStyle, utf8, readState, readMode, name, lineCount, i, saveMode))
      return r;
  }
  r.Item->RawText = name;
  r.Ok = true;
  return r;
}

} // namespace qzrtest
