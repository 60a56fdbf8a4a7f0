// Helpers shared by the tests, the fuzzer and the benchmarks of the shape
// library and the area program. The first part is portable; the rest needs
// POSIX (and its signal helpers, POSIX signals).
#pragma once

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "test/report.hpp"

namespace shape::test_support {

// What the area program prints, always, line by line (from area/report.txt).
inline constexpr std::array kReportLines{AREA_REPORT_LINES};
inline const std::string kReport = [] {
  std::string report;
  for (const char* line : kReportLines) {
    report += line;
  }
  return report;
}();
// The line of Square{10}, the report's last.
inline const std::string kSquareLine = kReportLines[2];

// The report's line for a shape of the kind `name` whose area reads `area`,
// made as area/report.txt's lines are, so that a change of the line is made
// there and in the report alone.
inline std::string Line(std::string_view name, std::string_view area) {
  static const auto pieces = [] {
    constexpr std::string_view kName = "Square";  // kSquareLine's kind and area
    constexpr std::string_view kArea = "100.00";
    const std::string_view line = kSquareLine;
    const std::size_t name_at = line.find(kName);
    const std::size_t name_end = name_at + kName.size();
    const std::size_t area_at = line.find(kArea, name_end);
    return std::array{std::string(line.substr(0, name_at)),
                      std::string(line.substr(name_end, area_at - name_end)),
                      std::string(line.substr(area_at + kArea.size()))};
  }();
  return pieces[0] + std::string(name) + pieces[1] + std::string(area) + pieces[2];
}

// The reference for an area's text: the C library's "%.2f" (in the C locale,
// which no caller leaves), with the report's own texts for the non-finite
// values.
inline std::string ReferenceArea(double value) {
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value > 0 ? "+Inf" : "-Inf";
  }
  std::array<char, 400> text{};  // the longest is 313 characters, for -DBL_MAX
  const int n = std::snprintf(text.data(), text.size(), "%.2f", value);
  return std::string(text.data(), static_cast<std::size_t>(n));
}

// `text`, `times` times over.
inline std::string Repeat(const std::string& text, std::size_t times) {
  std::string all;
  all.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) {
    all += text;
  }
  return all;
}

// Names each case of a parameterised test by its `label`.
inline constexpr auto kByLabel = [](const auto& info) { return std::string(info.param.label); };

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

}  // namespace shape::test_support

#ifndef _WIN32
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "shape/internal/output_posix.hpp"

namespace shape::test_support {

// Whether the report's output follows Linux's own rules, or, on other POSIX
// systems and in a build with SHAPE_PORTABLE_POSIX, those that every POSIX
// system gives (see shape/internal/output_posix.hpp).
#if defined(SHAPE_LINUX_RULES)
inline constexpr bool kLinuxOutputRules = true;
#else
inline constexpr bool kLinuxOutputRules = false;
#endif

// The set of `signals` (none for an empty list).
inline sigset_t SignalSet(std::initializer_list<int> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : signals) {
    sigaddset(&set, signal);
  }
  return set;
}

// The signals that a write can raise, SIGPIPE and SIGXFSZ.
inline sigset_t WriteSignals() {
  sigset_t set = SignalSet({});
  for (const int signal : internal::kWriteSignals) {
    sigaddset(&set, signal);
  }
  return set;
}

// Points file descriptor 1 at `fd` (or closes it, for a negative `fd`) for as
// long as it lives.
class [[nodiscard]] StdoutRedirect {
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

// Points file descriptor 1 at /dev/null while it lives; a /dev/null that
// cannot be opened ends the program, since nothing measured or tested after
// it would mean anything.
class [[nodiscard]] StdoutToDevNull {
 public:
  StdoutToDevNull() : null_(OpenDevNull()), redirect_(null_) {}
  StdoutToDevNull(const StdoutToDevNull&) = delete;
  StdoutToDevNull& operator=(const StdoutToDevNull&) = delete;
  ~StdoutToDevNull() { close(null_); }

 private:
  static int OpenDevNull() {
    const int fd = open("/dev/null", O_WRONLY);
    if (fd < 0) {
      std::perror("/dev/null");
      std::abort();
    }
    return fd;
  }

  int null_;
  StdoutRedirect redirect_;
};

// Installs `handler` for `signal` (with sigaction's `flags`) while it lives,
// and puts back what was there before.
class [[nodiscard]] SignalHandler {
 public:
  SignalHandler(int signal, void (*handler)(int), int flags = 0) : signal_(signal) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigaction(signal_, &action, &previous_);
  }
  // A handler that is given the signal's siginfo (SA_SIGINFO).
  SignalHandler(int signal, void (*handler)(int, siginfo_t*, void*)) : signal_(signal) {
    struct sigaction action {};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO;
    sigaction(signal_, &action, &previous_);
  }
  SignalHandler(const SignalHandler&) = delete;
  SignalHandler& operator=(const SignalHandler&) = delete;
  ~SignalHandler() { sigaction(signal_, &previous_, nullptr); }

 private:
  int signal_;
  struct sigaction previous_ {};
};

// Sets this process's soft limit of `resource` (RLIMIT_FSIZE, RLIMIT_NOFILE,
// ...) to `soft`, or to the hard limit where that is lower, for as long as it
// lives; with no `soft`, leaves it as it is. Children spawned meanwhile
// inherit it.
class [[nodiscard]] ResourceLimit {
 public:
  using Resource = decltype(RLIMIT_FSIZE);
  ResourceLimit(Resource resource, std::optional<rlim_t> soft) : resource_(resource) {
    getrlimit(resource_, &caller_);
    if (soft) {
      rlimit limit = caller_;
      limit.rlim_cur =
          caller_.rlim_max == RLIM_INFINITY || *soft < caller_.rlim_max ? *soft : caller_.rlim_max;
      setrlimit(resource_, &limit);
    }
  }
  ResourceLimit(const ResourceLimit&) = delete;
  ResourceLimit& operator=(const ResourceLimit&) = delete;
  ~ResourceLimit() { setrlimit(resource_, &caller_); }

 private:
  Resource resource_;
  rlimit caller_{};
};

// Fills the stack below the caller with 0xff bytes.
// (A variable that the report forgets to set is then not zero by luck.)
[[gnu::noinline]] inline void DirtyStack() {
  std::array<unsigned char, 32768> junk;  // NOLINT(cppcoreguidelines-pro-type-member-init)
  std::memset(junk.data(), 0xff, sizeof junk);
  asm volatile("" : : "r"(junk.data()) : "memory");  // keeps the bytes written
}

// A regular file of its own, opened for reading and writing and already
// unlinked (a POSIX stand-in for memfd_create); -1 if none could be made.
inline int AnonymousFile() {
  char path[] = "/tmp/shape_test.XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) {
    unlink(path);
  }
  return fd;
}

// fork(), for a test: on Linux the child is killed when the thread that
// forked it ends, so that a test that runs out of time and is killed leaves
// no child behind, in a session of its own or not.
inline pid_t ForkTestChild() {
  const pid_t parent = getpid();
  const pid_t child = fork();
#if defined(__linux__)
  if (child == 0 && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)) {
    _exit(127);  // the parent ended before the child could ask to follow it
  }
#else
  (void)parent;
#endif
  return child;
}

// Waits for the child `pid` to end, through signals that interrupt the wait;
// gives its status as waitpid gives it.
inline int WaitForChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Runs `child()` in a child (ForkTestChild; stdout is flushed first, so that
// nothing buffered is written twice), which then exits with the status it
// returns, and `parent(pid)` here meanwhile; gives the child's status as
// waitpid gives it, or -1 where no child could be made.
template <class Child, class Parent>
int RunInChild(Child child, Parent parent) {
  std::fflush(stdout);
  const pid_t pid = ForkTestChild();
  if (pid == 0) {
    _exit(child());
  }
  if (pid < 0) {
    return -1;
  }
  parent(pid);
  return WaitForChild(pid);
}

// Whether a child's `status` (from waitpid) is an exit with `code`.
inline bool ExitedWith(int status, int code = 0) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// The first `most` bytes of the file open on `fd` (fewer where it is
// shorter), read from its start.
inline std::string ReadFromStart(int fd, std::size_t most = 4096) {
  std::string text(most, '\0');
  const ssize_t n = pread(fd, text.data(), text.size(), 0);
  text.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return text;
}

// A pseudo-terminal in raw mode, which passes bytes as they are: [0] its
// master, [1] the terminal, opened with `terminal_flags` too (O_NONBLOCK,
// say); neither becomes a controlling terminal. Both -1 where none could be
// made.
inline std::array<int, 2> RawTerminal(int terminal_flags = 0) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    if (master >= 0) {
      close(master);
    }
    return {-1, -1};
  }
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | terminal_flags);
  if (terminal < 0) {
    close(master);
    return {-1, -1};
  }
  termios raw{};
  tcgetattr(terminal, &raw);
  cfmakeraw(&raw);
  tcsetattr(terminal, TCSANOW, &raw);
  return {master, terminal};
}

// Everything `fd` gives until end of file, in reads of at most `chunk` bytes,
// with a pause between them (a slow reader).
inline std::string ReadAll(int fd, std::size_t chunk = 4096, std::chrono::microseconds between_reads = {}) {
  std::string text;
  std::string buffer(chunk, '\0');
  for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) > 0;) {
    text.append(buffer.data(), static_cast<std::size_t>(n));
    if (between_reads.count() > 0) {
      std::this_thread::sleep_for(between_reads);
    }
  }
  return text;
}

// The messages a SOCK_SEQPACKET socket gives until its other end closes, in
// order: on such a socket each write(2) of the writer arrives as one message.
inline std::vector<std::string> ReadMessages(int fd) {
  std::vector<std::string> messages;
  std::array<char, 4096> buffer{};
  for (ssize_t n; (n = recv(fd, buffer.data(), buffer.size(), 0)) > 0;) {
    messages.emplace_back(buffer.data(), static_cast<std::size_t>(n));
  }
  return messages;
}

#if defined(__linux__)
// Waits until the task whose wait channel `wchan` shows (a /proc path) sleeps
// in a kernel function whose name holds one of `channels`. Gives up, and
// returns false, after `limit`.
inline bool WaitUntilAsleepIn(const std::string& wchan, std::initializer_list<const char*> channels,
                              std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream file(wchan);
    std::string channel;
    std::getline(file, channel);
    for (const char* name : channels) {
      if (channel.find(name) != std::string::npos) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Waits until thread `tid` of this process sleeps inside a write to a full
// pipe (the kernel's pipe write).
inline bool WaitUntilBlockedInPipeWrite(pid_t tid) {
  return WaitUntilAsleepIn("/proc/self/task/" + std::to_string(tid) + "/wchan", {"pipe_write"});
}

// Waits until process `pid` sleeps in a wait for a descriptor (the kernel's
// poll or select).
inline bool WaitUntilAsleepInAWait(pid_t pid) {
  return WaitUntilAsleepIn("/proc/" + std::to_string(pid) + "/wchan", {"poll", "select"});
}
#endif  // __linux__

}  // namespace shape::test_support
#endif  // _WIN32

#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <thread>

namespace shape::test_support {

// Everything `from` gives until its writers are gone, in reads of at most
// `chunk` bytes, with a pause between them.
inline std::string ReadAll(HANDLE from, std::size_t chunk = 4096,
                           std::chrono::microseconds between_reads = {}) {
  std::string text;
  std::string buffer(chunk, '\0');
  DWORD n = 0;
  while (ReadFile(from, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr) != FALSE && n > 0) {
    text.append(buffer.data(), n);
    std::this_thread::sleep_for(between_reads);
  }
  return text;
}

// An anonymous pipe: a buffer of about `size` bytes (0: the system's), its
// writing end in the old non-blocking mode where `nowait`, and inherited by
// a child process where `inheritable` (its reading end never is).
struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

inline Pipe MakePipe(DWORD size = 0, bool nowait = false, bool inheritable = false) {
  Pipe pipe;
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, inheritable ? TRUE : FALSE};
  if (CreatePipe(&pipe.read, &pipe.write, &attributes, size) == FALSE) {
    return {};
  }
  SetHandleInformation(pipe.read, HANDLE_FLAG_INHERIT, 0);
  if (nowait) {
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    SetNamedPipeHandleState(pipe.write, &mode, nullptr, nullptr);
  }
  return pipe;
}

}  // namespace shape::test_support
#endif  // _WIN32
