// The platform variant: type numbers and by-reference variants.
#include "platform/Variants.h"

#include <gtest/gtest.h>

using namespace qzr;

// Builds a variant with each factory and checks its type number, then reads values back through a
// reference and from a Boolean.
TEST(Variants, TypeNumbersAndReferences) {
  EXPECT_EQ(TVariant().VarType(), varEmpty);
  EXPECT_EQ(TVariant::Null().VarType(), 1);
  EXPECT_EQ(TVariant::FromInteger(5).VarType(), 3);
  EXPECT_EQ(TVariant::FromOleStr(u"x").VarType(), 8);
  EXPECT_EQ(TVariant::FromInt64(5).VarType(), 20);
  EXPECT_EQ(TVariant::FromString("x").VarType(), 0x100);
  EXPECT_EQ(TVariant::FromUString(u"x").VarType(), 0x102);
  TVariant target = TVariant::FromWord(7);
  TVariant ref = TVariant::ByRef(target);
  EXPECT_EQ(ref.VarType(), varWord | varByRef);
  EXPECT_EQ(ref.Deref().AsInt(), 7);
  EXPECT_TRUE(TVariant::FromBoolean(true).AsBoolean());
  // True reads as -1, not 1, so integer code must test for nonzero instead of comparing with 1.
  EXPECT_EQ(TVariant::FromBoolean(true).AsInt(), -1);
}
