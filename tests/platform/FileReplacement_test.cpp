// The replacement of a user's file: which file a chosen name replaces (through links, dangling ones and
// chains too; a folder refused, a device written to directly), the new file in place whole with the old
// one's mode, and a write that finds the disk full or a writer that fails leaving every file as it was.
#include "platform/FileReplacement.h"

#include "platform/Files.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include <sys/stat.h>

using namespace qzr;

namespace FileReplacement_test {
namespace {

const std::string kNew = "new content";
const std::vector<unsigned char> kOld{'o', 'l', 'd'};

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

// Which file each chosen name replaces, and whether it is written to directly.
TEST(FileReplacement, TheChosenNameLeadsToTheFileReplaced) {
  qzrtest::TempDir dir;
  const std::string real = dir.File("real.pdf"), sub = dir.File("sub");
  std::filesystem::create_directory(sub);
  qzrtest::WriteAll(real, kOld);
  std::filesystem::create_symlink("real.pdf", dir.File("link.pdf"));
  std::filesystem::create_symlink("../link.pdf", sub + "/chain.pdf");
  std::filesystem::create_symlink(sub + "/none.pdf", dir.File("dangling.pdf"));
  std::filesystem::create_symlink("loop.pdf", dir.File("loop.pdf"));
  const struct {
    std::string Chosen;
    std::string Target; // empty: refused
    bool Direct;
    int Error;
  } cases[] = {
      {real, real, false, 0},
      {dir.File("fresh.pdf"), dir.File("fresh.pdf"), false, 0},
      {dir.File("link.pdf"), real, false, 0},
      {sub + "/chain.pdf", sub + "/../real.pdf", false, 0},
      {dir.File("dangling.pdf"), sub + "/none.pdf", false, 0},
      {dir.File("loop.pdf"), "", false, ELOOP},
      {sub, "", false, EISDIR},
      {"/dev/null", "/dev/null", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Chosen);
    TFileReplacement r(Utf8ToUtf16(c.Chosen));
    EXPECT_EQ(r.Error(), c.Error);
    EXPECT_EQ(r.Direct(), c.Direct);
    if (c.Target.empty()) {
      EXPECT_TRUE(r.WriteName().empty());
      EXPECT_FALSE(r.WriteAll(kNew.data(), kNew.size()));
      continue;
    }
    EXPECT_EQ(Utf16ToUtf8(r.Target()), c.Target);
    if (!c.Direct) {
      EXPECT_EQ(ExtractFilePath(r.WriteName()), ExtractFilePath(r.Target())) << "written beside the target";
    }
  }
  EXPECT_EQ(qzrtest::ReadAll(real), kOld) << "nothing written yet";
}

// A whole write takes the target's place (through the link, which stays one) with the old file's mode; one
// that finds the disk full, or whose writer fails, leaves the old file and nothing beside it.
TEST(FileReplacement, OnlyAWholeFileTakesThePlace) {
  qzrtest::TempDir dir;
  const std::string real = dir.File("real.pdf"), link = dir.File("link.pdf");
  qzrtest::WriteAll(real, kOld);
  ASSERT_EQ(::chmod(real.c_str(), 0604), 0);
  std::filesystem::create_symlink("real.pdf", link);
  const std::set<std::string> before = Names(dir.Path());
  {
    TFileReplacement r(Utf8ToUtf16(link));
    SetDiskSpaceLimitForTesting(4);
    const bool written = r.WriteAll(kNew.data(), kNew.size());
    SetDiskSpaceLimitForTesting(-1);
    EXPECT_FALSE(written);
    EXPECT_EQ(r.Error(), ENOSPC);
  }
  {
    TFileReplacement r(Utf8ToUtf16(link));
    qzrtest::WriteAll(Utf16ToUtf8(r.WriteName()), {'c', 'u', 't'}); // a writer of its own that then fails
  }
  EXPECT_EQ(Names(dir.Path()), before);
  EXPECT_EQ(qzrtest::ReadAll(real), kOld);
  {
    TFileReplacement r(Utf8ToUtf16(link));
    ASSERT_TRUE(r.WriteAll(kNew.data(), kNew.size()));
    EXPECT_EQ(qzrtest::ReadAll(real), kOld) << "in place only at the commit";
    ASSERT_TRUE(r.Commit());
  }
  EXPECT_EQ(Names(dir.Path()), before);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(qzrtest::ReadAll(real), std::vector<unsigned char>(kNew.begin(), kNew.end()));
  EXPECT_EQ(ModeOf(real), 0604u);
  // A device takes the bytes itself: /dev/full says it is full, and stays the device.
  TFileReplacement full(u"/dev/full");
  EXPECT_FALSE(full.WriteAll(kNew.data(), kNew.size()));
  EXPECT_EQ(full.Error(), ENOSPC);
  struct stat st {};
  EXPECT_TRUE(::stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode));
}

} // namespace
} // namespace FileReplacement_test
