// The platform's list of text lines; see StringList.h.
#include "platform/StringList.h"

#include "platform/Exceptions.h"
#include "platform/Format.h"

namespace qzr {

const UnicodeString& TStringList::Strings(int32_t index) const {
  if (index < 0 || index >= Count())
    throw EStringListError(Format(u"List index out of bounds (%d)", {index}));
  return FLines[size_t(index)];
}

void TStringList::Add(const UnicodeString& line) {
  FLines.push_back(line);
  Changed();
}

void TStringList::Clear() {
  if (FLines.empty()) return;
  FLines.clear();
  Changed();
}

UnicodeString TStringList::Text() const {
  UnicodeString text;
  for (const UnicodeString& line : FLines) {
    text += line;
    text += u"\r\n";
  }
  return text;
}

// The update bracket turns clearing and refilling into one notification, sent by EndUpdate after
// the lines are complete.
void TStringList::SetText(const UnicodeString& text) {
  BeginUpdate();
  FLines.clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != u'\r' && text[end] != u'\n') ++end;
    FLines.push_back(text.substr(start, end - start));
    // CR and then LF are each skipped at most once, so CR LF counts as one break while LF LF
    // counts as two: "a\r\n\nb" gives "a", "" and "b".
    if (end < text.size() && text[end] == u'\r') ++end;
    if (end < text.size() && text[end] == u'\n') ++end;
    start = end;
  }
  Changed();
  EndUpdate();
}

void TStringList::Assign(const TStringList& other) {
  if (&other == this) return;
  BeginUpdate();
  FLines = other.FLines;
  Changed();
  EndUpdate();
}

// Only the outermost EndUpdate notifies, and only when something changed. The flag is cleared
// before OnChange runs, so a handler that opens an update of its own does not see the old change
// again.
void TStringList::EndUpdate() {
  if (FUpdateCount > 0) --FUpdateCount;
  if (FUpdateCount == 0 && FChangedInUpdate) {
    FChangedInUpdate = false;
    if (OnChange) OnChange();
  }
}

void TStringList::Changed() {
  if (FUpdateCount > 0) {
    FChangedInUpdate = true;
    return;
  }
  if (OnChange) OnChange();
}

} // namespace qzr
