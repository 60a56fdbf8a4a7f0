// Helpers shared by the POSIX tests and benchmarks of the shape library.
#pragma once

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

namespace shape::testing_util {

// Whether this build runs under the sanitizers (the sanitize preset builds
// with AddressSanitizer and UndefinedBehaviorSanitizer together), whose
// runtimes make system calls and open descriptors of their own: the
// dynamic-type check opens a pipe the first time it meets a class.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
inline constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
inline constexpr bool kSanitized = false;
#endif

// Points file descriptor 1 at `fd` (or closes it, for a negative `fd`) for as
// long as it lives.
class StdoutRedirect {
 public:
  explicit StdoutRedirect(int fd) : saved_(dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    if (fd < 0) {
      close(STDOUT_FILENO);
    } else {
      dup2(fd, STDOUT_FILENO);
    }
  }
  StdoutRedirect(const StdoutRedirect&) = delete;
  StdoutRedirect& operator=(const StdoutRedirect&) = delete;
  ~StdoutRedirect() {
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

// Everything `fd` gives until end of file.
inline std::string ReadAll(int fd) {
  std::string text;
  std::array<char, 4096> buffer{};
  for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) > 0;) {
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return text;
}

// Waits until thread `tid` of this process sleeps inside a write to a full
// pipe (Linux: its wait channel is the kernel's pipe write). Gives up, and
// returns false, after `limit`.
inline bool WaitUntilBlockedInPipeWrite(pid_t tid, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/wchan";
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream wchan(path);
    std::string channel;
    std::getline(wchan, channel);
    if (channel.find("pipe_write") != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace shape::testing_util
