// The platform's list of text lines, as far as the components use it: lines, the whole text with every
// line followed by CR LF, and one change notification per update (BeginUpdate/EndUpdate bracket several
// changes into one).
#pragma once

#include "platform/Strings.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace qzr {

class TStringList {
public:
  int32_t Count() const { return int32_t(FLines.size()); }
  const UnicodeString& Strings(int32_t index) const; // EStringListError "List index out of bounds (%d)"
  void Add(const UnicodeString& line);
  void Clear();
  // Every line followed by CR LF.
  UnicodeString Text() const;
  // Cut at CR LF, CR or LF; a final line break adds no empty line.
  void SetText(const UnicodeString& text);
  void Assign(const TStringList& other);
  const std::vector<UnicodeString>& Lines() const { return FLines; }

  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  std::function<void()> OnChange;

private:
  void Changed();
  std::vector<UnicodeString> FLines;
  int32_t FUpdateCount = 0;
  bool FChangedInUpdate = false;
};

} // namespace qzr
