// Field value copies between datasets; see VDBFieldCopy.h.
#include "engine/access/VDBFieldCopy.h"

#include "platform/ByteIO.h"

#include <cstring>

namespace qzr {

// Copies one value by testing the source type first and then the destination type. The first
// branch that fits returns, so the order of the branches decides what happens to a pair that fits
// several. Past the variable-bytes branch, each special road clears the destination on a null
// source before it reads anything. Wide text enters and leaves BLOBs as raw 16-bit units through
// two helpers, and the header test tells whether a picture sheds its first 8 bytes.
bool HasGraphicHeader(const std::vector<uint8_t>& bytes) {
  // The copies below read bytes 0 to 7. Exactly 8 bytes can still pass, with n = 0; a 12-byte
  // value needs n = 4.
  if (bytes.size() <= 7) return false;
  uint16_t kind, version;
  uint32_t n;
  std::memcpy(&kind, bytes.data(), 2);
  std::memcpy(&version, bytes.data() + 2, 2);
  std::memcpy(&n, bytes.data() + 4, 4);
  return kind == 1 && version == 0x0100 && uint64_t(n) + 8 == bytes.size();
}

namespace {

std::vector<uint8_t> WideBytes(const UnicodeString& text) {
  std::vector<uint8_t> bytes(text.size() * 2);
  if (!bytes.empty()) std::memcpy(bytes.data(), text.data(), bytes.size());
  return bytes;
}

UnicodeString WideText(const std::vector<uint8_t>& bytes) {
  // The division drops an odd last byte: 5 bytes give 2 characters.
  UnicodeString text(bytes.size() / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * 2);
  return text;
}

} // namespace

void CopyFieldValue(TField& source, TField& dest) {
  if (source.DataType == ftVarBytes) {
    const TVariant from = source.AsVariant();
    const TVariant to = dest.AsVariant();
    // An equal value is not written again, so the destination stays untouched. The variant types
    // must agree too, not just the text.
    const bool same = from.VarType() == to.VarType() && from.AsAnsi() == to.AsAnsi();
    if (!same) {
      if (from.IsNull())
        dest.Clear();
      else if (dest.DataType == ftVarBytes || dest.DataType == ftBytes || dest.IsBlob())
        dest.SetAsBytes(source.AsBytes());
      else
        dest.SetAsVariant(from);
    }
    return;
  }
  if (source.DataType == ftLargeint) {
    if (source.IsNull()) return dest.Clear();
    if (dest.DataType == ftLargeint) return dest.SetAsLargeInt(source.AsLargeInt());
    return dest.Assign(source);
  }
  if (source.DataType == ftWideMemo) {
    if (source.IsNull()) return dest.Clear();
    // Memo kinds take the text itself; other BLOB kinds get its 16-bit units, so "AB" arrives as 4
    // bytes.
    if (dest.IsBlob() && dest.DataType != ftWideMemo && dest.DataType != ftMemo && dest.DataType != ftFmtMemo)
      return dest.SetAsBytes(WideBytes(source.AsString()));
    return dest.SetAsString(source.AsString());
  }
  if (source.IsBlob() && dest.IsBlob()) {
    if (source.IsNull()) return dest.Clear();
    if (dest.DataType == ftWideMemo) return dest.SetAsString(source.AsString());
    std::vector<uint8_t> bytes = source.AsBytes();
    // Only a picture leaving a graphic field sheds its header; an attachment that happens to begin with the
    // same bytes stays whole.
    if (source.DataType == ftGraphic && dest.DataType != ftGraphic && HasGraphicHeader(bytes))
      bytes.erase(bytes.begin(), bytes.begin() + 8);
    return dest.SetAsBytes(bytes);
  }
  if (source.DataType == ftWideString && dest.IsBlob()) {
    if (source.IsNull()) return dest.Clear();
    return dest.SetAsBytes(WideBytes(source.AsString()));
  }
  if (source.IsBlob() && dest.DataType == ftWideString) {
    if (source.IsNull()) return dest.Clear();
    return dest.SetAsString(WideText(source.AsBytes()));
  }
  if (dest.DataType == ftLargeint) {
    if (source.IsNull()) return dest.Clear();
    // Whole: a float through the field's rounding and range, anything else read in 64 bits (a 32-bit read
    // kept the low bits of a larger number).
    if (source.DataType == ftFloat || source.DataType == ftCurrency || source.DataType == ftBCD)
      return dest.SetAsFloat(source.AsFloat());
    return dest.SetAsLargeInt(source.AsLargeInt());
  }
  dest.Assign(source);
}

} // namespace qzr
