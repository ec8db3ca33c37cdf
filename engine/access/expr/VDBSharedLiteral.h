// A quoted text literal whose value is made once and shared by every statement parsed from the same tokens:
// a correlated subquery parses its text again for each enclosing row, and a long literal in it was copied,
// made wide and read whole by its comparison on every one of those parses.
//
// Notes on the design:
//  1. The constant node made from such a literal borrows the shared value's block instead of copying it; it
//     holds the shared literal, so the block lives as long as any node that reads it.
//  2. A form of another type (the wide text a comparison with a wide column needs) is made once, the first
//     time a node asks for it, and borrowed the same way.
//  3. Each form has one known text (TVDBKnownText) that every comparison reading that very form shares: the
//     literal is read once, not once per parse. A node whose value no longer borrows a form (changed in
//     place since) gets none and reads its own value as before.
#pragma once

#include "engine/storage/base/VDBVariant.h"
#include "engine/storage/base/VDBVariantConvert.h"

#include <memory>
#include <string>
#include <vector>

namespace qzr {

// The value a quoted literal's text makes: an empty text is a null text, plain ASCII is 8-bit text as it
// stands, any other text is wide, narrowed where the system code page holds it.
void MakeTextLiteral(std::u16string_view text, TVDBVariant& value);

class TVDBSharedLiteral {
public:
  explicit TVDBSharedLiteral(std::shared_ptr<const TVDBVariant> value);
  TVDBSharedLiteral(const TVDBSharedLiteral&) = delete;
  TVDBSharedLiteral& operator=(const TVDBSharedLiteral&) = delete;

  const TVDBVariant& Value() const { return *FValue; }
  // The value cast to dataType, made once (the value itself for its own type).
  const TVDBVariant& As(uint8_t dataType);
  // The known text shared by the comparisons of value, when value borrows one of this literal's forms
  // unchanged; nil otherwise.
  TVDBKnownText* TextOf(const TVDBVariant& value);
  // Forms made so far (the value and its casts): what tests count.
  size_t FormCount() const { return 1 + FCasts.size(); }

private:
  struct TForm {
    std::unique_ptr<TVDBVariant> Value;
    TVDBKnownText Text;
  };
  std::shared_ptr<const TVDBVariant> FValue;
  TVDBKnownText FText; // of FValue
  std::vector<TForm> FCasts;
};

} // namespace qzr
