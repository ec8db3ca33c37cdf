/*
 * Supplies the tests with compiled-in paths, scratch folders, whole-file reads and writes, and
 * ways to run code in other processes. The Python and Free Pascal helpers pass data through files
 * in a TempDir and turn any failure into an empty optional, so a caller can tell a missing tool
 * from an empty answer. RunCommand instead hands back the output together with an exit code.
 * KillKbtoolInsideCommit and InChild fork directly, because one needs the child's process id to
 * kill it and the other runs a C++ function in the child.
 */
#include "tests/support/TestSupport.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace qzrtest {

const char* SourceDir() { return QZR_SOURCE_DIR_PATH; }

std::string RtfSamplesDir() {
  // The first folder that exists wins, so the absolute path takes precedence over the one beside
  // the checkout.
  for (const std::string& dir :
       {std::string("/work/shared/rtf-samples"), std::string(QZR_SOURCE_DIR_PATH) + "/../shared/rtf-samples"})
    if (std::filesystem::is_directory(dir)) return dir;
  return {};
}

const char* KbtoolPath() {
#ifdef QZR_KBTOOL_PATH
  return QZR_KBTOOL_PATH;
#else
  return "";
#endif
}

const char* FakeConverterDir() {
#ifdef QZR_FAKECNV_DIR_PATH
  return QZR_FAKECNV_DIR_PATH;
#else
  return "";
#endif
}

TempDir::TempDir() {
  std::random_device rd;
  const char* base = std::getenv("TMPDIR");
  std::filesystem::path root = base && *base ? base : "/tmp";
  for (;;) {
    FPath = root / ("qzrtest-" + std::to_string(rd()));
    // create_directory answers false when the name is already taken, and the loop then draws
    // another number. A real error, such as a missing parent folder, throws instead, so the loop
    // cannot spin on it.
    if (std::filesystem::create_directory(FPath)) break;
  }
}

TempDir::~TempDir() {
  // The error_code overload reports failure without throwing, which matters in a destructor.
  std::error_code ec;
  std::filesystem::remove_all(FPath, ec);
}

std::vector<unsigned char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, the same as an empty file.
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::optional<std::string> RunPython(const std::string& script, const std::vector<unsigned char>& input) {
  TempDir dir;
  WriteAll(dir.File("script.py"), std::vector<unsigned char>(script.begin(), script.end()));
  WriteAll(dir.File("input.bin"), input);
  std::string cmd = std::string("QZR_INPUT='") + dir.File("input.bin") + "' '" + QZR_PYTHON + "' '" +
                    dir.File("script.py") + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

std::string RunCommand(const std::string& cmd, int& status) {
  std::string out;
  // Set before popen so that a command that never started also reads as -1.
  status = -1;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int s = pclose(p);
  status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return out;
}

std::optional<std::vector<unsigned char>> FpcConvert(const std::string& mode, const std::vector<unsigned char>& in) {
  // Static, so the built tool outlives this call and is removed at process exit. Each call
  // overwrites the same convert.in and convert.out.
  static TempDir dir;
  static const std::string tool = [] {
    if (std::system("command -v fpc >/dev/null 2>&1") != 0) return std::string();
    const std::string src = std::string(QZR_SOURCE_DIR) + "/tests/platform/fpc/cstream.pas";
    const std::string cmd = "fpc -O1 -FE'" + dir.Path().string() + "' -FU'" + dir.Path().string() + "' '" + src +
                            "' >'" + dir.File("build.log") + "' 2>&1";
    return std::system(cmd.c_str()) == 0 ? dir.File("cstream") : std::string();
  }();
  if (tool.empty()) return std::nullopt;
  WriteAll(dir.File("convert.in"), in);
  const std::string cmd = "'" + tool + "' " + mode + " '" + dir.File("convert.in") + "' '" + dir.File("convert.out") +
                          "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  return ReadAll(dir.File("convert.out"));
}

bool KillKbtoolInsideCommit(const std::vector<std::string>& arguments, const std::string& watched) {
  const std::vector<unsigned char> before = ReadAll(watched);
  // The pointers borrow from arguments, which must stay unchanged while the loop runs.
  std::vector<char*> argv{const_cast<char*>(KbtoolPath())};
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (int attempt = 0; attempt < 40; ++attempt) {
    WriteAll(watched, before); // in place: every link to the file keeps reaching it
    const pid_t child = fork();
    if (child == 0) {
      if (std::freopen("/dev/null", "w", stdout) && std::freopen("/dev/null", "w", stderr)) execv(argv[0], argv.data());
      _exit(127);
    }
    const int fd = ::open(watched.c_str(), O_RDONLY);
    bool seen = false;
    int status = 0;
    for (unsigned char state = 0; !seen;) {
      seen = ::pread(fd, &state, 1, 42) == 1 && state == 1;
      // A child that ended by itself is reaped here; seen stays false, so the next attempt starts
      // from the restored file.
      if (!seen && waitpid(child, &status, WNOHANG) == child) break;
    }
    ::close(fd);
    if (!seen) continue;
    ::kill(child, SIGKILL);
    // Waiting for the child's end comes before the second look, so the byte read there can no
    // longer change under it.
    waitpid(child, &status, 0);
    // The writer may have finished its commit between the look and the kill: caught only if the file still
    // says so.
    unsigned char state = 0;
    const int again = ::open(watched.c_str(), O_RDONLY);
    const bool still = again >= 0 && ::pread(again, &state, 1, 42) == 1 && state == 1;
    if (again >= 0) ::close(again);
    if (WIFSIGNALED(status) && still) return true;
  }
  return false;
}

char InChild(const std::function<char()>& f) {
  int fds[2];
  if (pipe(fds) != 0) return '?';
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return '?';
  }
  if (pid == 0) {
    close(fds[0]);
    char c = '!';
    try {
      c = f();
    } catch (...) {
    }
    (void)!write(fds[1], &c, 1);
    _exit(0);
  }
  // Without this the parent would itself hold the pipe open, and the read below would never see
  // end of file if the child died before writing.
  close(fds[1]);
  char c = '?';
  (void)!read(fds[0], &c, 1);
  close(fds[0]);
  int status;
  waitpid(pid, &status, 0);
  return c;
}

} // namespace qzrtest
