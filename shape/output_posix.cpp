// Standard output on POSIX systems.
//
// The calls made here are all in POSIX.1-2008, and Linux, macOS and the BSDs
// all have them: write, poll, pthread_sigmask, sigpending, sigwait,
// pthread_setcancelstate, sigemptyset, sigaddset and sigismember. On the
// normal path a report costs one write per line and two pthread_sigmask calls.
#include <array>
#include <cerrno>
#include <csignal>
#include <string_view>

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "shape/output.hpp"

namespace shape::internal {
namespace {

// The signals a write can raise; by default each ends the process.
constexpr std::array<int, 2> kWriteSignals{SIGPIPE, SIGXFSZ};

// Makes standard output safe to write to for as long as it lives, and then
// leaves the calling thread exactly as it found it.
//
// - Signals. A write raises SIGPIPE when the reader of a pipe or socket has
//   gone, and SIGXFSZ when it passes the file size limit (RLIMIT_FSIZE); by
//   default either ends the process before the write can fail with EPIPE or
//   EFBIG. Both are blocked, so they stay pending instead, and one that a
//   write raised is taken back with sigwait (which returns at once, since it
//   is known to be pending) before the caller's mask is restored. One that
//   was already pending before (possible only when the caller blocks it) is
//   left alone: standard signals do not queue, so it cannot be told apart
//   from ours.
// - Cancellation. write and poll are cancellation points, and a cancel would
//   unwind into the noexcept report and end the process; cancellation is off
//   meanwhile, so a pending cancel acts at the caller's next cancellation
//   point.
// - errno is the caller's again afterwards.
class QuietStdout {
 public:
  QuietStdout() noexcept : caller_errno_(errno) {
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &caller_cancel_state_);
    sigset_t write_signals;
    sigemptyset(&write_signals);
    for (const int signal : kWriteSignals) {
      sigaddset(&write_signals, signal);
    }
    pthread_sigmask(SIG_BLOCK, &write_signals, &caller_mask_);
    sigemptyset(&pending_before_);
    for (const int signal : kWriteSignals) {
      if (sigismember(&caller_mask_, signal) == 1) {
        sigpending(&pending_before_);  // only a blocked signal can be pending already
        break;
      }
    }
  }

  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

  ~QuietStdout() {
    if (may_have_raised_) {
      TakeBackRaisedSignals();
    }
    pthread_sigmask(SIG_SETMASK, &caller_mask_, nullptr);
    pthread_setcancelstate(caller_cancel_state_, nullptr);
    errno = caller_errno_;
  }

  // Writes all of `line`, or as much as comes before a real failure.
  void WriteWhole(std::string_view line) noexcept {
    while (!line.empty()) {
      const ssize_t written = write(STDOUT_FILENO, line.data(), line.size());
      if (written > 0) {
        line.remove_prefix(static_cast<std::size_t>(written));
      } else if (written < 0 && errno == EINTR) {
        // Nothing was written; try again.
      } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Non-blocking output that is full: wait, do not spin.
        if (!WaitUntilWritable()) {
          return;
        }
      } else {
        // A real failure, or a write that took nothing: the rest is lost.
        if (written < 0 && (errno == EPIPE || errno == EFBIG)) {
          may_have_raised_ = true;
        }
        return;
      }
    }
  }

 private:
  static bool WaitUntilWritable() noexcept {
    pollfd output{STDOUT_FILENO, POLLOUT, 0};
    while (poll(&output, 1, -1) < 0) {
      if (errno != EINTR) {
        return false;
      }
    }
    return true;  // writable, or in error, which the next write reports
  }

  void TakeBackRaisedSignals() noexcept {
    sigset_t pending;
    sigpending(&pending);
    for (const int signal : kWriteSignals) {
      if (sigismember(&pending, signal) == 1 && sigismember(&pending_before_, signal) != 1) {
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
  bool may_have_raised_ = false;
};

}  // namespace

void WriteLinesToStdout(LineSource& lines) noexcept {
  std::string_view line = lines.Next();
  if (line.empty()) {
    return;  // nothing to write: not even the signal mask is touched
  }
  QuietStdout output;
  do {
    output.WriteWhole(line);
    line = lines.Next();
  } while (!line.empty());
}

}  // namespace shape::internal
