// The shared literal; see VDBSharedLiteral.h.
#include "engine/access/expr/VDBSharedLiteral.h"

#include "engine/storage/data/VDBBaseDefs.h"

#include <algorithm>

namespace qzr {

void MakeTextLiteral(std::u16string_view text, TVDBVariant& value) {
  if (text.empty()) {
    value.Clear(bftString); // an empty text is a null text
    return;
  }
  // Every code page keeps ASCII as it is, so such a text is stored 8-bit straight away, without the wide
  // value and the round trip that would copy a large literal three times more.
  if (std::all_of(text.begin(), text.end(), [](char16_t ch) { return ch < 0x80; })) {
    value.Clear(bftString);
    value.SetAsAsciiText(text);
    return;
  }
  value.Clear(bftWideString);
  value.SetAsWideString(UnicodeString(text));
  value.NarrowWideString();
}

TVDBSharedLiteral::TVDBSharedLiteral(std::shared_ptr<const TVDBVariant> value) : FValue(std::move(value)) {}

const TVDBVariant& TVDBSharedLiteral::As(uint8_t dataType) {
  if (dataType == FValue->DataType()) return *FValue;
  for (const TForm& f : FCasts)
    if (f.Value->DataType() == dataType) return *f.Value;
  auto cast = std::make_unique<TVDBVariant>();
  cast->Assign(*FValue, true);
  cast->CastTo(dataType);
  FCasts.push_back(TForm{std::move(cast), TVDBKnownText()});
  return *FCasts.back().Value;
}

TVDBKnownText* TVDBSharedLiteral::TextOf(const TVDBVariant& value) {
  // The form's very block, size and type: a value cast or changed in place since is another text.
  const auto same = [&value](const TVDBVariant& form) {
    return !value.IsNull() && value.Data() == form.Data() && value.Size() == form.Size() &&
           value.DataType() == form.DataType();
  };
  if (same(*FValue)) return &FText;
  for (TForm& f : FCasts)
    if (same(*f.Value)) return &f.Text;
  return nullptr;
}

} // namespace qzr
