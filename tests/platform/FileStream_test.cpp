// File streams: open modes, the platform's error texts, transfers and sizes.
#include "platform/FileStream.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace qzr;

namespace {

// Drives file streams through real files, checking contents both through the streams and by
// reading the file separately. A stream is created, reopened and resized; failed opens must raise
// the right exception with the system's reason in its text; and WriteFileInOnePiece must hold back
// a writer's output until the writer returns.
TEST(FileStream, CreateWriteReopenRead) {
  qzrtest::TempDir dir;
  const UnicodeString name = Utf8ToUtf16(dir.File("s.bin"));
  {
    TFileStream out(name, fmCreate);
    out.WriteBuffer("hello", 5);
    EXPECT_EQ(out.GetSize(), 5);
    EXPECT_EQ(out.FileName(), name);
  }
  TFileStream in(name, fmOpenRead | fmShareDenyWrite);
  char buf[8] = {};
  EXPECT_EQ(in.Read(buf, 8), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  EXPECT_EQ(in.Read(buf, 8), 0);
  in.SetPosition(1);
  in.ReadBuffer(buf, 3);
  EXPECT_EQ(std::string(buf, 3), "ell");
  // The position is 4 after the last read, so one byte is left; ReadBuffer throws where Read would
  // return a short count.
  EXPECT_THROW(in.ReadBuffer(buf, 3), EReadError);
  EXPECT_EQ(in.Write("x", 1), 0); // read-only
  EXPECT_THROW(in.SetSize(1), EStreamError);

  // The stream `in` is still open with fmShareDenyWrite, so this passes only if that mode does not
  // block a second open.
  TFileStream rw(name, fmOpenReadWrite);
  rw.Seek(0, soEnd);
  rw.WriteBuffer(" world", 6);
  rw.SetSize(8);
  // The write left the position at 11; cutting the file to 8 bytes must bring it back to the new
  // end.
  EXPECT_EQ(rw.GetPosition(), 8);
  EXPECT_EQ(qzrtest::ReadAll(dir.File("s.bin")), (std::vector<unsigned char>{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o'}));
  TFileStream copy(Utf8ToUtf16(dir.File("copy.bin")), fmCreate);
  rw.SetPosition(0);
  // A count of 0 copies the whole source, not nothing.
  EXPECT_EQ(copy.CopyFrom(rw, 0), 8);
}

TEST(FileStream, ErrorsCarryThePlatformTexts) {
  qzrtest::TempDir dir;
  const UnicodeString missing = Utf8ToUtf16(dir.File("missing.bin"));
  try {
    TFileStream s(missing, fmOpenRead);
    ADD_FAILURE();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), u"Cannot open file \"" + missing + u"\". No such file or directory");
  }
  const UnicodeString inMissingDir = Utf8ToUtf16(dir.File("no/x.bin"));
  try {
    TFileStream s(inMissingDir, fmCreate);
    ADD_FAILURE();
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), u"Cannot create file \"" + inMissingDir + u"\". No such file or directory");
  }
  qzrtest::WriteAll(dir.File("e.bin"), {1});
  EXPECT_THROW(TFileStream(Utf8ToUtf16(dir.File("e.bin")), 3), EFOpenError);
  EXPECT_THROW(TFileStream(u"", fmOpenRead), EFOpenError);
  EXPECT_EQ(qzrtest::ReadAll(dir.File("e.bin")).size(), 1u);
}

TEST(FileStream, AWriterPutsItsBytesIntoTheFileInOnePieceAtItsEnd) {
  qzrtest::TempDir dir;
  const std::string path = dir.File("w.bin");
  // Both rounds use one path, so the second begins with the 2000 bytes of the first; the size of 0
  // seen inside the writer shows that the old content is dropped before it runs.
  for (bool answer : {true, false}) {
    const bool result = WriteFileInOnePiece(Utf8ToUtf16(path), [&](TStream& out) {
      for (int i = 0; i < 1000; ++i) out.WriteBuffer("ab", 2);
      out.SetPosition(0);
      out.WriteBuffer("Z", 1); // writers seek back to patch what they wrote
      EXPECT_EQ(qzrtest::ReadAll(path).size(), 0u) << "nothing reaches the file while the writer runs";
      return answer;
    });
    EXPECT_EQ(result, answer);
    const std::vector<unsigned char> bytes = qzrtest::ReadAll(path);
    // Going back to patch the first byte overwrites it, so the size stays at 1000 times 2.
    ASSERT_EQ(bytes.size(), 2000u); // what a failed writer produced stays, as a file stream left it
    EXPECT_EQ(bytes[0], 'Z');
    EXPECT_EQ(bytes[1999], 'b');
  }
  bool ran = false;
  // The file is created before the writer is called, so a failed creation means that the writer
  // does not run.
  EXPECT_THROW(WriteFileInOnePiece(Utf8ToUtf16(dir.File("no/x.bin")), [&](TStream&) { return ran = true; }),
               EFCreateError);
  EXPECT_FALSE(ran);
}

} // namespace
