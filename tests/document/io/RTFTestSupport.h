// Helpers of the RTF reader's tests: a log of small RTF strings, readers over memory, and the fixture
// folders.
#pragma once

#include "document/io/ZVRTF.h"
#include "document/io/ZVRTFEventLog.h"
#include "document/io/ZVStartup.h"
#include "platform/Classes.h"
#include "tests/document/support/DocumentModelScope.h"
#include "tests/support/TestSupport.h"

#include <string>
#include <string_view>

namespace rtftest {

inline qzr::TZVRTFReadResult Read(qzr::TZVRTFReader& reader, std::string_view rtf) {
  const qzrtest::TDocumentModelScope model;
  qzr::TMemoryStream stream;
  if (!rtf.empty()) stream.WriteBuffer(rtf.data(), static_cast<int64_t>(rtf.size()));
  stream.SetPosition(0);
  return reader.ReadRTFStream(stream);
}

// The brief log of a read, the result last.
inline std::string Log(std::string_view rtf, bool unicode = false) {
  const qzrtest::TDocumentModelScope model;
  return qzr::TZVRTFEventLog::Of(rtf, qzr::TZVRTFEventLog::Brief, unicode);
}

inline std::string FullLog(std::string_view rtf) {
  const qzrtest::TDocumentModelScope model;
  return qzr::TZVRTFEventLog::Of(rtf, qzr::TZVRTFEventLog::Full);
}

// The result code alone.
inline int Code(std::string_view rtf) {
  qzr::TZVRTFReader reader;
  return Read(reader, rtf);
}

inline std::string DataDir() { return std::string(QZR_SOURCE_DIR) + "/tests/data/rtf"; }

} // namespace rtftest
