// The text of the search benchmarks' notes: lines of words from a small vocabulary, about 70 characters each.
#pragma once

#include <cstdint>
#include <string>

namespace qzrbench {

inline std::string NoteLine(uint32_t& seed) {
  static const char* const words[] = {"the", "knowledge", "base", "holds", "notes", "and", "folders", "with",
                                      "text", "of", "every", "kind;", "a", "viewer", "reads", "them.", "Lorem",
                                      "ipsum", "dolor", "sit", "amet,", "42", "2026"};
  std::string out;
  while (out.size() < 68) {
    seed = seed * 1664525u + 1013904223u;
    if (!out.empty()) out += ' ';
    out += words[(seed >> 16) % (sizeof words / sizeof *words)];
  }
  return out;
}

} // namespace qzrbench
