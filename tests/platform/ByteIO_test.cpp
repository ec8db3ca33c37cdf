/*
 * Checks reads and writes of little-endian fields at given offsets in a byte buffer, then a writer
 * that appends to such a buffer and a reader that takes the values back in the same order. The
 * last test covers integer arithmetic and casts that raise EIntOverflow when the result does not
 * fit the type. Access outside a buffer raises ERangeError.
 */
#include "platform/ByteIO.h"
#include "platform/CheckedInt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using namespace qzr;

TEST(ByteIO, LittleEndianFieldsRoundTrip) {
  Bytes buf(32, 0);
  PutU16(buf, 0, 0x1234);
  // Stored as FE FF FF FF in bytes 2 to 5, so an unsigned read at the same offset gives
  // 0xFFFFFFFE.
  PutI32(buf, 2, -2);
  PutU64(buf, 6, 0x0102030405060708ull);
  PutF64(buf, 14, 2.5);
  EXPECT_EQ(buf[0], 0x34);
  EXPECT_EQ(buf[1], 0x12);
  EXPECT_EQ(buf[2], 0xFE);
  EXPECT_EQ(buf[5], 0xFF);
  EXPECT_EQ(buf[6], 0x08);
  EXPECT_EQ(buf[13], 0x01);
  EXPECT_EQ(GetU16(buf, 0), 0x1234);
  EXPECT_EQ(GetI32(buf, 2), -2);
  EXPECT_EQ(GetU32(buf, 2), 0xFFFFFFFEu);
  EXPECT_EQ(GetU64(buf, 6), 0x0102030405060708ull);
  EXPECT_EQ(GetF64(buf, 14), 2.5);
}

TEST(ByteIO, AccessOutsideTheBufferRaisesRangeError) {
  Bytes buf(8, 0);
  EXPECT_THROW(GetU32(buf, 5), ERangeError);
  EXPECT_THROW(GetU8(buf, 8), ERangeError);
  EXPECT_THROW(PutU64(buf, 1, 0), ERangeError);
  // Adding the field's 4 bytes to this offset wraps round to 2, so a bounds check on the plain sum
  // would let it through.
  EXPECT_THROW(GetU32(buf, std::numeric_limits<size_t>::max() - 1), ERangeError);
  uint8_t dest[4];
  EXPECT_THROW(GetBytes(buf, 6, dest, 4), ERangeError);
  EXPECT_NO_THROW(GetU32(buf, 4));
  // Zero bytes may be read at the very end of the buffer.
  EXPECT_NO_THROW(GetBytes(buf, 8, dest, 0));
}

TEST(ByteIO, SequentialReaderAndWriter) {
  Bytes out;
  TByteWriter w(out);
  w.Write<uint8_t>(7);
  w.Write<int16_t>(-3);
  w.WriteBytes("ab", 2);
  TByteReader r(out);
  EXPECT_EQ(r.Read<uint8_t>(), 7);
  EXPECT_EQ(r.Read<int16_t>(), -3);
  EXPECT_EQ(r.Remaining(), 2u);
  auto s = r.ReadSpan(2);
  EXPECT_EQ(s[1], 'b');
  EXPECT_TRUE(r.AtEnd());
  EXPECT_THROW(r.Read<uint8_t>(), ERangeError);
}

TEST(CheckedInt, OverflowRaisesInsteadOfWrapping) {
  EXPECT_EQ(CheckedAdd<int32_t>(2, 3), 5);
  EXPECT_THROW(CheckedAdd<int32_t>(std::numeric_limits<int32_t>::max(), 1), EIntOverflow);
  EXPECT_THROW(CheckedSub<uint32_t>(0, 1), EIntOverflow);
  EXPECT_THROW(CheckedMul<int64_t>(int64_t(1) << 40, int64_t(1) << 40), EIntOverflow);
  EXPECT_EQ(CheckedCast<int32_t>(int64_t(-5)), -5);
  EXPECT_THROW(CheckedCast<int32_t>(int64_t(1) << 31), EIntOverflow);
  EXPECT_THROW(CheckedCast<uint16_t>(-1), EIntOverflow);
  try {
    CheckedAdd<int8_t>(127, 1);
  } catch (const EIntOverflow& e) {
    EXPECT_EQ(e.Message(), u"Integer overflow");
  }
}
