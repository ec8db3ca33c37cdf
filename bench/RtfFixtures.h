// The RTF read benchmarks' input: the bodies of the committed RTF fixtures, each in a group of its own,
// repeated in one document until it reaches the size asked for.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

inline std::string MakeRtfFromFixtures(size_t size) {
  std::string body;
  for (const char* name : {"runs", "charsets", "colours", "styles", "lists", "tables", "links", "notes", "headers",
                           "pictures"}) {
    std::ifstream in(std::string(QZR_SOURCE_DIR) + "/tests/data/rtf/" + name + ".rtf", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string rtf = ss.str();
    const size_t open = rtf.find("{\\rtf1"), close = rtf.rfind('}');
    if (open == std::string::npos || close == std::string::npos) continue;
    body += '{';
    body.append(rtf, open + 6, close - open - 6);
    body += "}\n";
  }
  std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\n";
  while (out.size() < size && !body.empty()) out += body;
  out += "}";
  return out;
}
