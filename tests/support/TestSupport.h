// Small helpers shared by the tests: scratch folders that clean up after themselves and a way to ask
// Python (the independent oracle for zlib, base64, dates and codecs) for an answer.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qzrtest {

// AddressSanitizer's allocator keeps freed blocks in quarantine and lays out heap blocks its own way, so a
// test of resident memory or of where the heap puts a block has nothing to see in such a build.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

// Where this checkout, its kbtool and its stand-in converters are. The paths are compiled into one object
// only, so that a second checkout's test objects have the same compile lines as the first's and come from
// the compiler cache. Tests name them through the macros below; a test target that runs kbtool or the
// stand-in converters says so with QZR_HAVE_KBTOOL or QZR_HAVE_FAKECNV.
const char* SourceDir();
const char* KbtoolPath();
const char* FakeConverterDir();

// A fresh folder below the temporary folder, removed with everything in it on destruction.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return FPath; }
  std::string File(const std::string& name) const { return (FPath / name).string(); }

private:
  std::filesystem::path FPath;
};

// Runs python3 with the script on its standard input and the given bytes in the file named by the
// environment variable QZR_INPUT; answers its standard output, or nothing when Python is absent or fails.
std::optional<std::string> RunPython(const std::string& script, const std::vector<unsigned char>& input = {});

// Runs a shell command and answers what it wrote to standard output and error; status takes its exit code,
// -1 when it did not exit normally.
std::string RunCommand(const std::string& cmd, int& status);

// Runs f in a forked child process and answers the one byte it returned: '!' when f raised, '?' when the
// child could not be started or answered nothing. The child ends with _exit, so no test state is torn down
// twice.
char InChild(const std::function<char()>& f);

// The Free Pascal oracle of the component stream (tests/platform/fpc/cstream.pas, built once per process):
// converts a binary stream to its text form ("b2t") or back ("t2b"); nothing when fpc is missing or fails.
std::optional<std::vector<unsigned char>> FpcConvert(const std::string& mode, const std::vector<unsigned char>& in);

// The folder of the real-world RTF samples (no trailing slash); empty when it is not there.
std::string RtfSamplesDir();

// Runs kbtool with the arguments in a process of its own and kills it once the header of the database file
// watched says that a commit is writing its pages (its state byte is 1). A tool that finished before it could
// be caught (or finished its commit between the look and the kill) runs again on the file as it was, forty
// times at most; answers whether it was killed so.
bool KillKbtoolInsideCommit(const std::vector<std::string>& arguments, const std::string& watched);

std::vector<unsigned char> ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::vector<unsigned char>& bytes);

} // namespace qzrtest

#define QZR_SOURCE_DIR ::qzrtest::SourceDir()
#ifdef QZR_HAVE_KBTOOL
#define QZR_KBTOOL ::qzrtest::KbtoolPath()
#endif
#ifdef QZR_HAVE_FAKECNV
#define QZR_FAKECNV_DIR ::qzrtest::FakeConverterDir()
#endif
