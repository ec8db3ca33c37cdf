// The engine streams: memory-stream growth and its zero-filled gaps, the file stream's create and open
// errors, the temporary stream's move into a delete-on-close file at the threshold (and that nothing stays
// in the temporary folder), the block-wise copies and the checked routines.
#include "engine/storage/stream/VDBCompressionStreams.h"

#include "engine/storage/base/VDBExcept.h"
#include "tests/support/TestSupport.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qzr;
using qzrtest::CaughtVDB;

namespace {

std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 8));
  return v;
}

size_t FilesIn(const std::filesystem::path& dir) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

// Points the temporary folder at a scratch folder for one test, so that leftovers can be counted.
class TempFolder {
public:
  TempFolder() {
    const char* old = std::getenv("TMPDIR");
    if (old) FOld = old;
    FHadOld = old != nullptr;
    setenv("TMPDIR", FDir.Path().c_str(), 1);
  }
  ~TempFolder() {
    if (FHadOld)
      setenv("TMPDIR", FOld.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  const std::filesystem::path& Path() const { return FDir.Path(); }

private:
  qzrtest::TempDir FDir;
  std::string FOld;
  bool FHadOld = false;
};

TEST(MemoryStream, GrowthPositionsAndReads) {
  TVDBMemoryStream s;
  EXPECT_EQ(s.Capacity(), 0);
  auto data = Pattern(100);
  EXPECT_EQ(s.Write(data.data(), 100), 100);
  EXPECT_EQ(s.Capacity(), 100); // the first block is taken at the exact size
  EXPECT_EQ(s.Write(data.data(), 1), 1);
  EXPECT_EQ(s.Capacity(), 202); // then the capacity doubles
  s.SetSize(50);
  EXPECT_EQ(s.GetPosition(), 50); // a position past the new size moves to it
  uint8_t b[8];
  EXPECT_EQ(s.Read(b, 8), 0);      // at the size
  s.Seek(70, soBeginning);
  EXPECT_EQ(s.Read(b, 8), 0);      // past the size
  s.SetPosition(48);
  EXPECT_EQ(s.Read(b, 8), 2);
  EXPECT_EQ(b[1], data[49]);
  s.SetSize(0);
  EXPECT_EQ(s.Capacity(), 0);
  EXPECT_EQ(s.Memory(), nullptr);

  TVDBMemoryStream withRoom(4096);
  EXPECT_EQ(withRoom.Capacity(), 4096);
  EXPECT_EQ(withRoom.GetSize(), 0);
  TVDBMemoryStream taken(Pattern(10));
  EXPECT_EQ(taken.GetSize(), 10);
  EXPECT_EQ(taken.GetPosition(), 0);
}

// Bytes between the old end and new data are zeros, also where the buffer held bytes before a shrink.
TEST(MemoryStream, GapsAndRegrownBytesAreZero) {
  TVDBMemoryStream s;
  auto data = Pattern(1000, 7);
  s.Write(data.data(), 1000);
  s.SetSize(10);
  s.Seek(500, soBeginning);
  s.Write(data.data(), 5);
  ASSERT_EQ(s.GetSize(), 505);
  for (int i = 10; i < 500; ++i) ASSERT_EQ(s.Memory()[i], 0) << i;
  s.SetSize(10);
  s.SetSize(800);
  for (int i = 10; i < 800; ++i) ASSERT_EQ(s.Memory()[i], 0) << i;
}

TEST(MemoryStream, NegativePositionTouchesNothing) {
  TVDBMemoryStream s(Pattern(10));
  s.Seek(-5, soBeginning);
  uint8_t b[4] = {};
  EXPECT_EQ(s.Read(b, 4), 0);
  EXPECT_EQ(s.Write(b, 4), 0);
  EXPECT_EQ(s.GetSize(), 10);
  s.Seek(0, soBeginning);
  EXPECT_THROW(s.Seek(int64_t(1) << 32, soBeginning), EIntOverflow); // sizes and positions are 32-bit
}

TEST(FileStream, CreateOpenAndErrors) {
  qzrtest::TempDir dir;
  const auto name = Utf8ToUtf16(dir.File("plain.bin"));
  {
    TVDBFileStream f(name, false, fmCreate);
    auto data = Pattern(300);
    EXPECT_EQ(f.Write(data.data(), 300), 300);
    f.SetSize(200);
    EXPECT_EQ(f.GetSize(), 200);
    EXPECT_EQ(f.GetPosition(), 200); // the smaller of the old position and the new size
    f.Seek(10, soBeginning);
    uint8_t b[4];
    EXPECT_EQ(f.Read(b, 4), 4);
    EXPECT_EQ(b[0], data[10]);
  }
  {
    TVDBFileStream f(name, false, fmOpenRead);
    EXPECT_EQ(f.GetSize(), 200);
  }
  const auto missing = Utf8ToUtf16(dir.File("missing.bin"));
  auto e = CaughtVDB([&] { TVDBFileStream f(missing, false, fmOpenReadWrite); });
  EXPECT_EQ(e.NativeError(), 10105);
  EXPECT_EQ(e.Message(), u"Cannot open file. FileName = " + missing + u", Mode = 2 - Native error: 10105");
  const auto badDir = Utf8ToUtf16(dir.File("no/such/dir.bin"));
  EXPECT_EQ(CaughtVDB([&] { TVDBFileStream f(badDir, true, fmCreate); }).NativeError(), 10104);

  const auto temp = Utf8ToUtf16(dir.File("temp.bin"));
  {
    TVDBFileStream f(temp, true, fmCreate);
    auto data = Pattern(50);
    EXPECT_EQ(f.Write(data.data(), 50), 50);
    EXPECT_EQ(f.GetSize(), 50);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("temp.bin")));
}

TEST(TemporaryStream, MovesToAFileOnlyPastTheThreshold) {
  TempFolder folder;
  auto data = Pattern(VDB_TEMPORARY_STREAM_THRESHOLD + 1, 3);
  {
    TVDBTemporaryStream s;
    EXPECT_EQ(s.Write(data.data(), VDB_TEMPORARY_STREAM_THRESHOLD), VDB_TEMPORARY_STREAM_THRESHOLD);
    EXPECT_TRUE(s.InMemory()); // exactly the threshold stays in memory
    s.Seek(100, soBeginning);  // the move is decided on the size, not the position
    EXPECT_EQ(s.Write(data.data() + 100, 1), 1);
    EXPECT_FALSE(s.InMemory());
    EXPECT_EQ(s.GetPosition(), 101);
    EXPECT_EQ(FilesIn(folder.Path()), 0u); // the spill file has no name in the folder
    s.Seek(0, soEnd);
    s.Write(data.data() + VDB_TEMPORARY_STREAM_THRESHOLD, 1);
    ASSERT_EQ(s.GetSize(), VDB_TEMPORARY_STREAM_THRESHOLD + 1);
    std::vector<uint8_t> back(data.size());
    s.SetPosition(0);
    ASSERT_EQ(s.Read(back.data(), static_cast<int64_t>(back.size())), static_cast<int64_t>(back.size()));
    EXPECT_EQ(back, data);
    s.SetSize(0); // a file-backed stream stays in its file
    EXPECT_FALSE(s.InMemory());
    EXPECT_EQ(s.GetSize(), 0);
  }
  EXPECT_EQ(FilesIn(folder.Path()), 0u);

  TVDBTemporaryStream kept(true);
  kept.Write(data.data(), static_cast<int64_t>(data.size()));
  EXPECT_TRUE(kept.InMemory());

  TVDBTemporaryStream farWrite; // a write far past the end does not grow memory past the threshold
  farWrite.Seek(VDB_TEMPORARY_STREAM_THRESHOLD, soBeginning);
  farWrite.Write(data.data(), 10);
  EXPECT_FALSE(farWrite.InMemory());
  EXPECT_EQ(farWrite.GetSize(), VDB_TEMPORARY_STREAM_THRESHOLD + 10);
}

// A spill file that cannot be filled (here: the file-size limit) fails the write with the copy's error; the
// value stays in memory and the half-written file is gone.
TEST(TemporaryStream, FailedMoveRaisesAndLeavesNothing) {
  TempFolder folder;
  auto data = Pattern(VDB_TEMPORARY_STREAM_THRESHOLD + 1);
  TVDBTemporaryStream s;
  s.Write(data.data(), 600000);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 256 * 1024;
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  const int32_t code = CaughtVDB([&] { s.Write(data.data(), 600000); }).NativeError();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(code, 10149);
  EXPECT_TRUE(s.InMemory());
  EXPECT_EQ(s.GetSize(), 600000);
  EXPECT_EQ(FilesIn(folder.Path()), 0u);

  if (geteuid() != 0) { // a folder where no file can be made
    chmod(folder.Path().c_str(), 0500);
    EXPECT_EQ(CaughtVDB([&] { s.Write(data.data(), 600000); }).NativeError(), 10104);
    chmod(folder.Path().c_str(), 0700);
    EXPECT_EQ(FilesIn(folder.Path()), 0u);
  }
}

// A stream that moves fewer bytes than asked, for the short-transfer errors.
class TShortStream : public TVDBMemoryStream {
public:
  int64_t Write(const void*, int64_t count) override { return count > 0 ? count - 1 : 0; }
};

TEST(VDBStream, BlockWiseCopies) {
  auto data = Pattern(1000);
  TVDBMemoryStream source(data);
  source.SetBlockSize(7);
  source.Seek(33, soBeginning);
  std::vector<double> progress;
  source.OnProgress = [&](TVDBStream& sender, double percent) {
    EXPECT_EQ(&sender, &source);
    progress.push_back(percent);
  };
  TVDBMemoryStream target;
  target.Write("ab", 2);
  source.SaveToStream(target);
  EXPECT_EQ(target.GetSize(), 1002);
  EXPECT_EQ(0, memcmp(target.Memory() + 2, data.data(), 1000));
  EXPECT_EQ(source.GetPosition(), 33); // both positions come back
  EXPECT_EQ(target.GetPosition(), 2);
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);

  TVDBMemoryStream range;
  range.SetBlockSize(64);
  range.Write("old contents", 12);
  range.LoadFromStreamRange(source, 300, 500);
  ASSERT_EQ(range.GetSize(), 300);
  EXPECT_EQ(0, memcmp(range.Memory(), data.data() + 500, 300));
  range.LoadFromStream(source);
  EXPECT_EQ(range.GetSize(), 1000);

  struct Case {
    int32_t code;
    std::function<void()> run;
  };
  TShortStream shortTarget;
  const Case cases[] = {
      {10418, [&] { TVDBMemoryStream z; z.SetBlockSize(0); z.SaveToStream(target); }},
      {10419, [&] { TVDBMemoryStream z; z.SetBlockSize(0); z.LoadFromStream(source); }},
      {10147, [&] { source.SaveToStream(shortTarget); }},
      {10148, [&] { TVDBMemoryStream z; z.LoadFromStreamRange(source, 600, 500); }}, // source ends early
      {10149, [&] { shortTarget.LoadFromStream(source); }},
  };
  for (const Case& c : cases) EXPECT_EQ(CaughtVDB(c.run).NativeError(), c.code);
}

TEST(VDBStream, CheckedRoutines) {
  TVDBMemoryStream s(Pattern(10));
  uint8_t b[16];
  ReadStreamChecked(b, 10, s, 1);
  auto e = CaughtVDB([&] { ReadStreamChecked(b, 4, s, 10185); });
  EXPECT_EQ(e.Message(),
            u"Cannot read from stream. Position = 10, Stream size = 10, Block size = 4, Bytes Read = 0 - Native error: 10185");
  TShortStream shortStream;
  e = CaughtVDB([&] { WriteStreamChecked(b, 4, shortStream, 10179); });
  EXPECT_EQ(e.Message(),
            u"Cannot write to stream. Position = 0, Stream size = 0, Block size = 4, Bytes Write = 3 - Native error: 10179");
  SeekStreamChecked(s, 1, 3);
  EXPECT_EQ(s.GetPosition(), 3);
  qzrtest::TempDir dir;
  TVDBFileStream f(Utf8ToUtf16(dir.File("f.bin")), true, fmCreate);
  f.Write(b, 5);
  e = CaughtVDB([&] { SeekStreamChecked(f, 10141, -1); });
  EXPECT_EQ(e.Message(), u"Cannot set stream position to -1. Position = 5, Size = 5 - Native error: 10141");
}

} // namespace

// A memory stream's buffer is charged to the engine memory manager while the stream holds it.
TEST(MemoryStream, ItsBufferIsChargedToTheMemoryManager) {
  TVDBMemoryManager& mm = MemoryManager();
  const int64_t base = mm.GetBytesInUse();
  {
    TVDBMemoryStream s;
    std::vector<uint8_t> bytes(300000, 7);
    s.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(mm.GetBytesInUse() - base, s.Capacity());
    mm.SetMemoryLimit(mm.GetBytesInUse() + 1000);
    int32_t code = 0;
    try {
      s.SetSize(2000000);
    } catch (const EVDBException& e) {
      code = e.NativeError();
    }
    mm.SetMemoryLimit(0);
    EXPECT_EQ(code, 30004);
    EXPECT_EQ(s.GetSize(), 300000); // the refused growth changed nothing
    s.SetSize(0);
    EXPECT_EQ(mm.GetBytesInUse(), base);
  }
  EXPECT_EQ(mm.GetBytesInUse(), base);
}
