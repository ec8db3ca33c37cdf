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

// A document shaped like a word processor's long report: a font, colour and style table, then sections of
// a heading marked by a bookmark (as a table of contents marks them), paragraphs of mixed runs with a
// bookmarked term, a hyperlink field, a table whose rows give the same edges a few twips apart, and every
// fourth section a PNG picture in hexadecimal. With bookmarks false the same text without the bookmarks.
inline std::string MakeReportRtf(size_t size, bool bookmarks) {
  static const char* kPng = // a 16 x 16 PNG
      "89504e470d0a1a0a0000000d4948445200000010000000100802000000909168360000001649444154789c6338212747126218d5"
      "30aa61f86a0000e4620410eb47c8c60000000049454e44ae426082";
  std::string out =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033"
      "{\\fonttbl{\\f0\\froman\\fcharset0 Times New Roman;}{\\f1\\fswiss\\fcharset0 Arial;}"
      "{\\f2\\fmodern\\fcharset0 Courier New;}}"
      "{\\colortbl;\\red0\\green0\\blue0;\\red0\\green0\\blue255;\\red192\\green0\\blue0;}"
      "{\\stylesheet{\\s0\\f0\\fs24 Normal;}{\\s1\\sb240\\sa60\\keepn\\f1\\fs32\\b\\sbasedon0\\snext0 heading 1;}"
      "{\\*\\cs10\\additive Default Paragraph Font;}{\\*\\cs11\\ul\\cf2\\sbasedon10 Hyperlink;}}"
      "\\paperw12240\\paperh15840\\margl1440\\margr1440\\margt1440\\margb1440\n";
  auto mark = [&](const std::string& name, const std::string& text) {
    if (!bookmarks) return text;
    return "{\\*\\bkmkstart " + name + "}" + text + "{\\*\\bkmkend " + name + "}";
  };
  for (int section = 0; out.size() < size; ++section) {
    const std::string n = std::to_string(section);
    out += "\\pard\\plain\\s1\\sb240\\sa60\\keepn\\f1\\fs32\\b " + mark("_Toc" + n, "Section " + n + " results") + "\\par\n";
    for (int p = 0; p < 4; ++p)
      out += "\\pard\\plain\\s0\\qj\\f0\\fs24 The measurements of part " + std::to_string(p) + " were taken in " +
             "{\\b the second} series and {\\i compared} with the " + mark("term" + n + "_" + std::to_string(p), "reference") +
             " values given in the appendix; the differences stay within the limits agreed before.\\par\n";
    out += "\\pard\\plain\\s0\\f0\\fs24 See {\\field{\\*\\fldinst HYPERLINK \"http://example.org/report/" + n +
           "\"}{\\fldrslt {\\cs11\\ul\\cf2 the data of section " + n + "}}} for the figures.\\par\n";
    for (int r = 0; r < 5; ++r) {
      const int jitter = (r * 7 + section) % 4; // the same edges, a few twips apart from row to row
      out += "\\trowd\\trgaph108\\trleft-108\\trbrdrt\\brdrs\\brdrw10 \\trbrdrb\\brdrs\\brdrw10 ";
      for (int c = 1; c <= 4; ++c)
        out += "\\clbrdrt\\brdrs\\brdrw10 \\clbrdrb\\brdrs\\brdrw10 \\cellx" + std::to_string(c * 2160 + jitter);
      out += "\\pard\\plain\\intbl\\f0\\fs20 ";
      for (int c = 1; c <= 4; ++c)
        out += (r == 0 ? "Column " + std::to_string(c) : std::to_string(section * 100 + r * 10 + c) + ".5") + "\\cell ";
      out += "\\row\n";
    }
    out += "\\pard\\plain\\s0\\f0\\fs24 The table above sums up the section.\\par\n";
    if (section % 4 == 3)
      out += "\\pard\\plain\\qc {\\pict\\pngblip\\picw16\\pich16\\picwgoal240\\pichgoal240 " + std::string(kPng) +
             "}\\par\n";
  }
  out += "}";
  return out;
}
