// A readable log of what an RTF reader reports: one line per event with its arguments and, in the full
// form, what a handler reads from the reader at that moment (character and paragraph properties, row and
// cells, the picture's kind and size). The result of the read is the last line. Tests compare logs of
// small RTF strings; `kbtool rtf FILE --events` prints the full log of a file.
//
// The log assigns every event of the reader. Its handlers answer as a plain importer would: headers,
// footers and pictures are taken (Supported, Inserted), objects are not (so their results are read),
// tables are processed, and linked pictures are left to the reader's own loader.
#pragma once

#include "document/io/ZVRTF.h"

#include <string>
#include <string_view>
#include <vector>

namespace qzr {

class TZVRTFEventLog {
public:
  enum TDetail { Brief, Full };
  // Assigns every event of the reader; with keywords, also OnTranslateKeyword (a line per control word);
  // with unicode, also OnNewUnicodeText (so that Unicode characters are gathered as UTF-16 text).
  TZVRTFEventLog(TZVRTFReader& reader, TDetail detail, bool keywords = false, bool unicode = false);
  // Runs the reader over the bytes and answers the log, the result last.
  static std::string Of(std::string_view rtf, TDetail detail = Brief, bool unicode = false);
  void AddResult(TZVRTFReadResult result);
  void Add(std::string line);
  std::string Text() const;
  const std::vector<std::string>& Lines() const { return FLines; }
  // The text reported in normal text, paragraphs and lines ended by "\n", pictures as nothing.
  std::string PlainText() const { return FPlain; }

private:
  std::string State() const;
  TZVRTFReader& FReader;
  TDetail FDetail;
  std::vector<std::string> FLines;
  std::string FPlain;
};

} // namespace qzr
