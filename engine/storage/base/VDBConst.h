// Constant tables of the storage engine that several units index by a code: the names of the page types
// (used in page-type error messages), the names of the eight page-encryption algorithms and the SQL
// reserved-word table whose positions are the keyword codes the SQL lexer stores in its tokens.
//
// The tables are read-only data; nothing here has state or can fail.
#pragma once

#include <cstdint>

namespace qzr {

// The type code in the header of every database page (a 16-bit field on disk).
enum TVDBPageType : uint16_t {
  ptUnknown = 0,
  ptEmpty = 1,
  ptEAM = 2,
  ptPFS = 3,
  ptFileSystemDirectory = 4,
  ptActiveSessionList = 5,
  ptTableList = 6,
  ptTableLocks = 7,
  ptTableMetaData = 8,
  ptTableMostUpdated = 9,
  ptTableRecord = 10,
  ptTableBlob = 11,
  ptTableIndex = 12,
};

inline constexpr int PageTypeCount = 13;

// Indexed by TVDBPageType; "Unknown Page" .. "TableIndex Page".
extern const char16_t* const PageTypeNames[PageTypeCount];

// Indexed by the algorithm byte of a password (0 to 7, TVDBCryptoAlgorithm). The engine's one table of
// these names: nothing in the engine reads them; tools show which cipher protects a file by them.
inline constexpr int CryptoAlgorithmCount = 8;
extern const char* const CryptoAlgorithmNames[CryptoAlgorithmCount];

// The SQL reserved words, upper case. A word's position is its keyword code; NoReservedWord (292) is the
// code of every token that is not a reserved word.
inline constexpr int SQLReservedWordCount = 292;
inline constexpr int16_t NoReservedWord = 292;
extern const char16_t* const SQLReservedWords[SQLReservedWordCount];

} // namespace qzr
