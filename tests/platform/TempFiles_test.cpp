// Temporary files: where they go, that they leave no name behind, and the named form.
#include "platform/TempFiles.h"

#include "platform/Exceptions.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace qzr;

namespace {

// Points TMPDIR at a folder of the test's own, so that Entries counts just what the calls under
// test leave there.
class TempFilesTest : public ::testing::Test {
protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    FHadTmpDir = old != nullptr;
    // Copied before setenv, which may invalidate the pointer getenv returned. The flag keeps an
    // unset variable apart from an empty one, so TearDown can restore either.
    if (old) FOldTmpDir = old;
    setenv("TMPDIR", FDir.Path().c_str(), 1);
  }
  void TearDown() override {
    if (FHadTmpDir) setenv("TMPDIR", FOldTmpDir.c_str(), 1);
    else unsetenv("TMPDIR");
  }
  size_t Entries() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(FDir.Path()), {}));
  }
  qzrtest::TempDir FDir;
  bool FHadTmpDir = false;
  std::string FOldTmpDir;
};

TEST_F(TempFilesTest, FolderComesFromTmpDir) {
  EXPECT_EQ(GetTempPath(), Utf8ToUtf16(FDir.Path().string() + "/"));
  // A folder that doesn't exist is passed over for /tmp/, just as when the variable is unset.
  setenv("TMPDIR", (FDir.Path() / "missing").c_str(), 1);
  EXPECT_EQ(GetTempPath(), u"/tmp/");
  unsetenv("TMPDIR");
  EXPECT_EQ(GetTempPath(), u"/tmp/");
}

TEST_F(TempFilesTest, AnonymousFileLeavesNoName) {
  THandle h = CreateTempFile();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Zero while the handle is still open: the name is gone before the file is used, not only once
  // it is closed.
  EXPECT_EQ(Entries(), 0u);
  size_t moved = 0;
  // Writing at offset 1000 of an empty file leaves a gap before the data, so the size below is
  // 1000 + 5.
  ASSERT_TRUE(WriteFileAt(h, 1000, "spill", 5, moved));
  char buf[5];
  ASSERT_TRUE(ReadFileAt(h, 1000, buf, 5, moved));
  EXPECT_EQ(std::string(buf, 5), "spill");
  EXPECT_EQ(GetFileSize64(h), 1005);
  EXPECT_TRUE(LockFile(h, 0, 1)); // usable with every call of Files.h
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(Entries(), 0u);
}

TEST_F(TempFilesTest, NamedFileThenDeleteOnClose) {
  const UnicodeString a = MakeTempFileName();
  const UnicodeString b = MakeTempFileName();
  EXPECT_NE(a, b);
  EXPECT_EQ(ExtractFilePath(a), GetTempPath());
  EXPECT_EQ(ExtractFileName(a).substr(0, 3), u"VDB");
  EXPECT_EQ(ExtractFileExt(a), u".tmp");
  EXPECT_TRUE(FileExists(a));
  // Making a name also creates its file, so both are already in the folder.
  EXPECT_EQ(Entries(), 2u);
  THandle h = OpenDeleteOnClose(a);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The name disappears on opening, before CloseHandle, while the handle stays valid.
  EXPECT_FALSE(FileExists(a));
  EXPECT_TRUE(CloseHandle(h));
  DeleteFileW(b);
  EXPECT_EQ(Entries(), 0u);
}

TEST_F(TempFilesTest, UnwritableFolderRaises) {
  // A missing folder wouldn't do here, as the fallback to /tmp/ would let both calls succeed.
  setenv("TMPDIR", "/proc", 1); // exists, but no file can be made there
  EXPECT_THROW(CreateTempFile(), EOSError);
  EXPECT_THROW(MakeTempFileName(), EOSError);
}

} // namespace
