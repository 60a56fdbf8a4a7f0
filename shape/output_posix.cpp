// Standard output on POSIX systems.
//
// The calls made here are all in POSIX.1-2008, and Linux, macOS and the BSDs
// all have them: write, poll, select, pthread_sigmask, sigpending, sigwait,
// pthread_setcancelstate, sigemptyset, sigaddset, sigismember, and, after a
// write failed with EFBIG only, getrlimit, fcntl, fstat and lseek. On the
// normal path a report costs one write per line and two pthread_sigmask calls.
#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shape/internal/output.hpp"

namespace shape::internal {
namespace {

// The signals a write can raise; by default each ends the process.
constexpr std::array<int, 2> kWriteSignals{SIGPIPE, SIGXFSZ};

// How many times in a row a wait may say that the output is writable while
// the write after it still finds it full, before the line counts as failed.
// A living output takes bytes after the first or second such wait (another
// writer may take the room first); one that never does would otherwise keep
// the report busy for ever.
constexpr int kMaxFruitlessWaits = 64;

// Whether a write that failed with EFBIG went past the file size limit
// (RLIMIT_FSIZE), which raises SIGXFSZ, rather than past the largest offset
// of the file system or the descriptor, which raises nothing. The kernel
// raises the signal exactly when the limit is finite and the write starts at
// or past it (at the end of the file, for O_APPEND).
bool PastFileSizeLimit() noexcept {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return false;
  }
  off_t position = -1;
  const int flags = fcntl(STDOUT_FILENO, F_GETFL);
  if (flags >= 0 && (flags & O_APPEND) != 0) {
    struct stat file {};
    if (fstat(STDOUT_FILENO, &file) == 0) {
      position = file.st_size;
    }
  } else {
    position = lseek(STDOUT_FILENO, 0, SEEK_CUR);
  }
  return position >= 0 && static_cast<rlim_t>(position) >= limit.rlim_cur;
}

// Waits until standard output, which a write found full, may take bytes
// again. False when it never will: poll says it has hung up or is in error
// without being writable (a pseudo-terminal whose other side has closed), or
// the wait itself fails.
bool WaitUntilWritable() noexcept {
  for (;;) {
    pollfd output{STDOUT_FILENO, POLLOUT, 0};
    const int ready = poll(&output, 1, -1);
    if (ready > 0) {
      return (output.revents & POLLOUT) != 0;
    }
    if (ready < 0 && errno == EINVAL) {
      break;  // one descriptor is more than RLIMIT_NOFILE allows poll; select has no such limit
    }
    if (ready < 0 && errno != EINTR) {
      return false;
    }
  }
  for (;;) {
    fd_set output;
    FD_ZERO(&output);
    FD_SET(STDOUT_FILENO, &output);
    const int ready = select(STDOUT_FILENO + 1, nullptr, &output, nullptr, nullptr);
    if (ready > 0) {
      return true;  // writable, or in error, which the next write reports
    }
    if (ready < 0 && errno != EINTR) {
      return false;
    }
  }
}

// Writes all of `line` to standard output, or as much as comes before a real
// failure. Gives the signal that the failing write raised (SIGPIPE for EPIPE,
// SIGXFSZ for EFBIG past the file size limit), or 0.
int WriteWhole(std::string_view line) noexcept {
  int fruitless_waits = 0;
  while (!line.empty()) {
    const ssize_t written = write(STDOUT_FILENO, line.data(), line.size());
    if (written > 0) {
      line.remove_prefix(static_cast<std::size_t>(written));
      fruitless_waits = 0;
    } else if (written < 0 && errno == EINTR) {
      // Nothing was written; try again.
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Non-blocking output that is full: wait, do not spin.
      if (fruitless_waits++ == kMaxFruitlessWaits || !WaitUntilWritable()) {
        return 0;
      }
    } else if (written < 0 && errno == EPIPE) {
      return SIGPIPE;
    } else if (written < 0 && errno == EFBIG) {
      return PastFileSizeLimit() ? SIGXFSZ : 0;
    } else {
      return 0;  // any other failure, or a write that took nothing: the rest is lost
    }
  }
  return 0;
}

// Keeps the calling thread's state from the report for as long as it lives,
// and then leaves the thread exactly as it found it.
//
// - Signals. A write raises SIGPIPE when the reader of a pipe or socket has
//   gone, and SIGXFSZ when it passes the file size limit; by default either
//   ends the process before the write can fail with EPIPE or EFBIG. Both are
//   blocked, so they stay pending instead. A signal that a write is known to
//   have raised (TakeBack) is taken back with sigwait, which returns at once
//   since it is pending, before the caller's mask is restored; any other,
//   such as one that another process sent meanwhile, stays pending and
//   reaches the caller then. One that was already pending before (possible
//   only when the caller blocks it) is left alone: standard signals do not
//   queue, so it cannot be told apart from ours.
// - Cancellation. write and poll are cancellation points, and a cancel would
//   unwind into the noexcept report and end the process; cancellation is off
//   meanwhile, so a pending cancel acts at the caller's next cancellation
//   point.
// - errno is the caller's again afterwards.
class CallerStateGuard {
 public:
  CallerStateGuard() noexcept : caller_errno_(errno) {
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &caller_cancel_state_);
    sigset_t write_signals;
    sigemptyset(&write_signals);
    for (const int signal : kWriteSignals) {
      sigaddset(&write_signals, signal);
    }
    pthread_sigmask(SIG_BLOCK, &write_signals, &caller_mask_);
    sigemptyset(&pending_before_);
    sigemptyset(&raised_);
    for (const int signal : kWriteSignals) {
      if (sigismember(&caller_mask_, signal) == 1) {
        sigpending(&pending_before_);  // only a blocked signal can be pending already
        break;
      }
    }
  }

  CallerStateGuard(const CallerStateGuard&) = delete;
  CallerStateGuard& operator=(const CallerStateGuard&) = delete;

  ~CallerStateGuard() {
    TakeBackRaisedSignals();
    pthread_sigmask(SIG_SETMASK, &caller_mask_, nullptr);
    pthread_setcancelstate(caller_cancel_state_, nullptr);
    errno = caller_errno_;
  }

  // Notes that a write raised `signal`, to be taken back at the end.
  void TakeBack(int signal) noexcept { sigaddset(&raised_, signal); }

 private:
  void TakeBackRaisedSignals() noexcept {
    if (std::none_of(kWriteSignals.begin(), kWriteSignals.end(),
                     [this](int signal) { return sigismember(&raised_, signal) == 1; })) {
      return;  // the normal path: no system call
    }
    sigset_t pending;
    sigpending(&pending);
    for (const int signal : kWriteSignals) {
      if (sigismember(&raised_, signal) == 1 && sigismember(&pending, signal) == 1 &&
          sigismember(&pending_before_, signal) != 1) {
        sigset_t just_this;
        sigemptyset(&just_this);
        sigaddset(&just_this, signal);
        int taken = 0;
        sigwait(&just_this, &taken);
      }
    }
  }

  int caller_errno_;
  int caller_cancel_state_ = PTHREAD_CANCEL_ENABLE;
  sigset_t caller_mask_{};
  sigset_t pending_before_{};
  sigset_t raised_{};  // the write signals that a failed write raised
};

// One report's writing: the caller's state kept, each line written whole.
class PosixSession {
 public:
  void WriteWhole(std::string_view line) noexcept {
    if (const int signal = internal::WriteWhole(line); signal != 0) {
      caller_.TakeBack(signal);
    }
  }

 private:
  CallerStateGuard caller_;
};

}  // namespace

void WriteLinesToStdout(LineSource& lines) noexcept { WriteLines<PosixSession>(lines); }

}  // namespace shape::internal
