#include "engine/storage/base/VDBExcept.h"

#include <gtest/gtest.h>

using namespace qzr;

TEST(VDBException, NativeMessageForms) {
  auto e = EVDBException::CreateNative(30445, u"Cannot open database - incorrect password");
  EXPECT_EQ(e.Message(), u"Cannot open database - incorrect password - Native error: 30445");
  EXPECT_EQ(e.NativeError(), 30445);

  auto f = EVDBException::CreateNativeFmt(30004, u"Memory limit exceeded (Limit = %d bytes)", {1000});
  EXPECT_EQ(f.Message(), u"Memory limit exceeded (Limit = 1000 bytes) - Native error: 30004");

  auto g = EVDBException::CreateNativeFmt(10001, u"Table '%s' not found", {});
  EXPECT_EQ(g.Message(), u"Table '%s' not found Arguments are invalid! - Native error: 10001");
}

TEST(VDBException, FourDigitCodesDifferByForm) {
  EXPECT_EQ(EVDBException::CreateNative(2011, u"x").Message(), u"x - Native error: 02011");
  EXPECT_EQ(EVDBException::CreateNativeFmt(2011, u"x", {}).Message(), u"x - Native error:  2011");
}

TEST(VDBException, WrappedMessageKeepsBothCodesInnerFirst) {
  auto inner = EVDBException::CreateNative(30286, u"Cannot allocate 0 bytes");
  auto outer = EVDBException::CreateNativeFmt(30005, u"GetMem error: %s", {inner.Message()});
  EXPECT_EQ(outer.Message(), u"GetMem error: Cannot allocate 0 bytes - Native error: 30286 - Native error: 30005");
  EXPECT_EQ(outer.NativeError(), 30005);
}

// A message that carries bytes of a file keeps every one of them visible and always ends with its code,
// also for readers of the C-string form, which a NUL would end. Line breaks and tabs are the message's own
// lines and stay as they are.
TEST(VDBException, ControlCharactersAreEscapedAndTheCodeStays) {
  struct Row {
    UnicodeString text;
    UnicodeString shown;
  };
  const Row rows[] = {
      {UnicodeString(u"a\0b", 3), u"a\\x00b"},
      {u"tab\there\r\nnext\nline", u"tab\there\r\nnext\nline"},
      {u"bell\a and CR alone\r", u"bell\\x07 and CR alone\r"},
      {u"del\x7F", u"del\\x7F"},
      {u"plain \\ and \u00E9", u"plain \\ and \u00E9"}, // only control characters change
  };
  for (const Row& r : rows) {
    auto e = EVDBException::CreateNative(10470, r.text);
    EXPECT_EQ(e.Message(), r.shown + u" - Native error: 10470");
    EXPECT_NE(std::string(e.what()).find("Native error: 10470"), std::string::npos);
    auto f = EVDBException::CreateNativeFmt(10470, u"found '%s'", {r.text});
    EXPECT_EQ(f.Message(), u"found '" + r.shown + u"' - Native error: 10470");
  }
  EXPECT_EQ(VisibleBytes(std::string_view("Z\0\xE9\\~", 5)), u"Z\\x00\\xE9\\x5C~");
}
