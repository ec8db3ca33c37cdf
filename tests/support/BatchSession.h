// kbtool sql --batch in a process of its own, for tests that drive a writer of a file as a program does.
#pragma once

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace qzrtest {

// kbtool sql --batch in a process of its own, driven as a program drives it through two pipes: it writes one
// text and waits for the answer while its end of the input stays open.
class TBatchSession {
public:
  // How long an answer may keep silent before it is taken as it stands.
  explicit TBatchSession(int timeoutMs) : TimeoutMs(timeoutMs) {}
  TBatchSession(const TBatchSession&) = delete;
  TBatchSession& operator=(const TBatchSession&) = delete;

  // A test that stopped half way leaves no process behind: the child is ended and reaped.
  ~TBatchSession() {
    for (int* fd : {&ToTool[0], &ToTool[1], &FromTool[0], &FromTool[1]}) CloseEnd(*fd);
    if (Child > 0 && !Reaped) {
      kill(Child, SIGKILL);
      waitpid(Child, nullptr, 0);
    }
  }

  void Start(const std::string& file) {
    ASSERT_EQ(pipe(ToTool), 0);
    ASSERT_EQ(pipe(FromTool), 0);
    Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      dup2(ToTool[0], 0);
      dup2(FromTool[1], 1);
      close(ToTool[0]), close(ToTool[1]), close(FromTool[0]), close(FromTool[1]);
      execl(KbtoolPath(), KbtoolPath(), "sql", file.c_str(), "--batch", static_cast<char*>(nullptr));
      _exit(127);
    }
    CloseEnd(ToTool[0]);
    CloseEnd(FromTool[1]);
  }

  pid_t Pid() const { return Child; }

  bool Send(const std::string& text) {
    return write(ToTool[1], text.data(), text.size()) == ssize_t(text.size());
  }

  // The answer up to its ";;" line, or what came before the timeout passed without it.
  std::string Answer() {
    std::string got;
    while (got.size() < 3 || got.compare(got.size() - 3, 3, ";;\n") != 0) {
      pollfd p{FromTool[0], POLLIN, 0};
      if (poll(&p, 1, TimeoutMs) <= 0) break;
      char buf[256];
      const ssize_t n = read(FromTool[0], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, size_t(n));
    }
    return got;
  }

  // The end of the input, which ends the batch.
  void CloseInput() { CloseEnd(ToTool[1]); }

  // Waits for the process to end, after closing what is left of the pipes; waitpid's answer.
  pid_t Wait(int& status) {
    CloseInput();
    CloseEnd(FromTool[0]);
    const pid_t waited = waitpid(Child, &status, 0);
    Reaped = waited == Child;
    return waited;
  }

private:
  static void CloseEnd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  const int TimeoutMs;
  int ToTool[2] = {-1, -1}, FromTool[2] = {-1, -1};
  pid_t Child = -1;
  bool Reaped = false;
};

} // namespace qzrtest
