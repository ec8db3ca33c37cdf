// The document model's exception and the texts it raises. Every misuse of the model (a bad item index, a
// nil parameter, odd-length UTF-16 data, a refused registration) ends in an EZevoVeveError carrying one of
// these texts; readers of untrusted input report through their results instead.
#pragma once

#include "platform/Exceptions.h"

namespace qzr {

QZR_DECLARE_EXCEPTION(EZevoVeveError, Exception)

inline constexpr char16_t errZVItemRangeError[] = u"Item index is out of bounds";
inline constexpr char16_t errZVInvalidItemInfo[] = u"Can't get or set this kind of information for this item";
inline constexpr char16_t errZVNilParameter[] = u"Parameter can't be NIL";
inline constexpr char16_t errZVUnicodeOperation[] = u"Can't perform Unicode operation";
inline constexpr char16_t errZVItemTypeRegistered[] =
    u"Can't register ZevoVeve item type - this StyleNo is already registered";
inline constexpr char16_t errZVComparePositions[] = u"Error when comparing positions in the document";

} // namespace qzr
