// Conversions between the system's UTF-16 strings and Qt's at the boundary of the GUI. Both are UTF-16,
// so nothing is lost either way.
#pragma once

#include "platform/Strings.h"

#include <QString>

namespace qzr {

inline QString ToQString(const UnicodeString& s) {
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

inline UnicodeString FromQString(const QString& s) { return s.toStdU16String(); }

} // namespace qzr
