// Where painting a page of a layout put a text, read from the recording canvas's calls, for tests that
// then point at that text.
#pragma once

#include "document/graphics/ZVRecordingCanvas.h"
#include "document/layout/ZVDocumentLayout.h"

#include <regex>
#include <string>

namespace qzrtest {

// The first text output of exactly s on page pageNo: its page point in x and y; false when none.
inline bool FindPaintedText(qzr::TZVDocumentLayout& layout, int pageNo, const std::string& s, int& x, int& y,
                            const qzr::TZVPaintOptions& options = {}) {
  qzr::TZVRecordingCanvas c;
  layout.PaintPage(pageNo, c, options);
  const std::regex out("TextOut(Adv)? (-?\\d+),(-?\\d+) (.*)");
  for (const std::string& call : c.Calls()) {
    std::smatch m;
    if (!std::regex_match(call, m, out)) continue;
    std::string text = m[4];
    if (m[1].matched) text = text.substr(0, text.find('|'));
    if (text != s) continue;
    x = std::stoi(m[2]);
    y = std::stoi(m[3]);
    return true;
  }
  return false;
}

} // namespace qzrtest
