/*
 * Compares the engine's constant tables with fixed expectations: page type names, cipher names and
 * SQL reserved words. Each table is read by using a code as its index, so a word's position
 * matters as much as its spelling, and an entry inserted in the middle would shift the codes
 * behind it. The tests share no state and run in any order.
 */
#include "engine/storage/base/VDBConst.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace qzr;

TEST(VDBConst, PageTypeNames) {
  struct Row {
    TVDBPageType type;
    const char16_t* name;
  };
  const Row rows[] = {
      {ptUnknown, u"Unknown Page"},
      {ptEmpty, u"Empty Page"},
      {ptEAM, u"EAM Page"},
      {ptPFS, u"PFS Page"},
      {ptFileSystemDirectory, u"FileSystemDirectory Page"},
      {ptActiveSessionList, u"ActiveSessionList Page"},
      {ptTableList, u"TableList Page"},
      {ptTableLocks, u"TableLocks Page"},
      {ptTableMetaData, u"TableMetaData Page"},
      {ptTableMostUpdated, u"TableMostUpdated Page"},
      {ptTableRecord, u"TableRecord Page"},
      {ptTableBlob, u"TableBlob Page"},
      {ptTableIndex, u"TableIndex Page"},
  };
  ASSERT_EQ(std::size(rows), size_t(PageTypeCount));
  for (size_t i = 0; i < std::size(rows); ++i) {
    // A row's position must equal its enum value, which pins the page types to 0 through 12
    // without gaps.
    EXPECT_EQ(size_t(rows[i].type), i);
    EXPECT_EQ(std::u16string(PageTypeNames[rows[i].type]), rows[i].name);
  }
}

TEST(VDBConst, CryptoAlgorithmNamesInAlgorithmByteOrder) {
  const char* expected[] = {"Rijndael_128", "Rijndael_256", "DES_Single",  "DES_Triple",
                            "Blowfish",     "Twofish_128",  "Twofish_256", "Square"};
  for (int i = 0; i < CryptoAlgorithmCount; ++i) EXPECT_STREQ(CryptoAlgorithmNames[i], expected[i]) << i;
}

// Codes that the SQL parsers and the ROUND function depend on.
TEST(VDBConst, ReservedWordCodes) {
  struct Row {
    int code;
    const char16_t* word;
  };
  const Row rows[] = {
      {0, u"ABSOLUTE"},   {1, u"ACTION"},        {28, u"CHAR_LENGTH"}, {29, u"CHARACTER_LENGTH"},
      {74, u"END-EXEC"},  {123, u"LIKE"},        {179, u"SELECT"},     {229, u"ZONE"},
      {230, u"PASSWORD"}, {237, u"INDEX"},       {266, u"TRUNCATE"},   {267, u"ABS"},
      {282, u"SQRT"},     {283, u"HALFEVEN"},    {287, u"HALFUP"},     {291, u"RNDUP"},
  };
  for (const auto& r : rows) EXPECT_EQ(std::u16string(SQLReservedWords[r.code]), r.word) << r.code;
  // The marker for "no such word" is one past the last valid index, so it cannot equal a word's
  // code.
  EXPECT_EQ(NoReservedWord, SQLReservedWordCount);
}

TEST(VDBConst, ReservedWordsAreUniqueUpperCaseAndTheStandardBandIsSorted) {
  std::set<std::u16string> seen;
  for (int i = 0; i < SQLReservedWordCount; ++i) {
    std::u16string w = SQLReservedWords[i];
    ASSERT_FALSE(w.empty()) << i;
    // The hyphen is allowed because of END-EXEC, code 74.
    for (char16_t c : w) EXPECT_TRUE((c >= u'A' && c <= u'Z') || c == u'_' || c == u'-') << i;
    EXPECT_TRUE(seen.insert(w).second) << "duplicate at " << i;
  }
  // The sorted band ends with ZONE at 229. PASSWORD at 230 begins the words that follow in no
  // alphabetical order.
  for (int i = 1; i < 230; ++i) {
    std::u16string prev = SQLReservedWords[i - 1], cur = SQLReservedWords[i];
    // In code units "_" (0x5F) sorts after "A" (0x41), so this pair would fail the comparison
    // below.
    if (i == 29) continue; // CHAR_LENGTH is placed before CHARACTER_LENGTH on purpose
    EXPECT_LT(prev, cur) << i;
  }
}
