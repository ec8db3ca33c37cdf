// The compare scope of a record key reference: what it sets, and what it hands back on every way out.
#include "engine/storage/data/VDBKeyCompareScope.h"
#include "tests/engine/storage/data/BTreeTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace qzr;
using namespace qzrtest;

namespace {

// An index on a text T and an integer I, and keys of it.
struct TTextIntKeys {
  TTextIntKeys() {
    Table.AddField(u"T", aftString, 20);
    Table.AddField(u"I", aftInteger);
    BuildIndexKeys(Table, Keys, {{u"T", 40}, {u"I", 20}});
  }
  std::vector<uint8_t> Buffer(const std::string& text, int32_t i) const {
    auto b = Table.NewBuffer();
    Table.SetText(b, 0, text);
    Table.SetInt(b, 1, i);
    return b;
  }
  std::vector<uint8_t> Key(const std::string& text, int32_t i) {
    std::vector<uint8_t> k(size_t(Keys.KeySize));
    Keys.BuildKey(Buffer(text, i).data(), k.data());
    return k;
  }
  int Compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    return Keys.CompareKeys(a.data(), b.data(), false, 0, nullptr, nullptr);
  }
  TTableDouble Table;
  TVDBRecordKeyRef Keys;
};

// A search by the prefix "ab" of the first column, with a whole-key compare inside it: the inner scope
// compares whole keys and, on its way out, hands the search its prefix back, not whole values.
TEST(KeyCompareScope, ANestedScopeHandsBackThePrefixAndColumnsItFound) {
  TTextIntKeys k;
  const auto abc = k.Key("abc", 1), ab = k.Key("ab", 2), abc2 = k.Key("abc", 2);
  {
    TVDBKeyCompareScope search(k.Keys, 1);
    k.Keys.SetCompareLengths(k.Buffer("ab", 0).data(), true);
    EXPECT_EQ(k.Compare(abc, ab), 0);
    {
      TVDBKeyCompareScope whole(k.Keys, k.Keys.GetPartCount());
      EXPECT_GT(k.Compare(abc, ab), 0);
      EXPECT_LT(k.Compare(abc, abc2), 0);
    }
    EXPECT_EQ(k.Keys.CompareColumnCount, 1);
    EXPECT_EQ(k.Compare(abc, ab), 0);
    EXPECT_EQ(k.Compare(abc, abc2), 0);
    // An error inside a scope hands back the same.
    EXPECT_THROW(
        {
          TVDBKeyCompareScope whole(k.Keys, 2);
          throw std::runtime_error("page cannot be read");
        },
        std::runtime_error);
    EXPECT_EQ(k.Compare(abc, ab), 0);
  }
  EXPECT_EQ(k.Keys.CompareColumnCount, 2);
  EXPECT_GT(k.Compare(abc, ab), 0);
}

} // namespace
