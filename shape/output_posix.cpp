// Standard output on POSIX systems: write(2) on descriptor 1. A non-blocking
// output that is full is waited for without spinning, and the signals that a
// failing write raises are kept from the caller. On the normal path a report
// costs one write per line and two pthread_sigmask calls; everything else
// here runs only when a write fails or finds the output full.
#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <string_view>

#include <poll.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include "internal/output.hpp"

namespace shape::internal {
namespace {

// The signals a write can raise; by default each ends the process.
constexpr std::array<int, 2> kWriteSignals{SIGPIPE, SIGXFSZ};

// The pause before looking at a full output again, where looking cannot
// help at once: a wait said the output was writable and the write after it
// still found it full (another writer took the room first, or the output
// says so and takes nothing), or select finds input waiting on it rather
// than room. It starts at a microsecond and doubles each time in a row, up
// to about 16 ms, so a crowd of writers costs little processor time;
// progress starts it again. The line is never given up while the output
// lives.
constexpr long kFirstPauseNs = 1'000;
constexpr long kLongestPauseNs = 16'384'000;

// Sleeps for `pause_ns` (all of it, whatever signals come), then doubles it
// for the next time, up to the longest.
void Pause(long& pause_ns) noexcept {
  timespec left{0, pause_ns};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  pause_ns = std::min(2 * pause_ns, kLongestPauseNs);
}

// Whether standard output, which select finds readable but not writable, has
// hung up. Linux shows the hang-up of a terminal (a pseudo-terminal whose
// other side has closed) to select only as readable, and the terminal may
// hold unread bytes then (its own echo), so there a terminal or other device
// that is readable and not writable counts as hung up. A pipe or socket is
// readable for its input alone (the peer may have shut down its writing, or
// a FIFO opened for both holds the report's own bytes): it is waited for. The
// BSDs and macOS show a hung-up terminal as writable too (macOS's ttyselect,
// FreeBSD's select flags), and the write then fails: readable alone is input.
bool HungUp() noexcept {
#if defined(__linux__)
  struct stat output {};
  return fstat(STDOUT_FILENO, &output) != 0 || !(S_ISSOCK(output.st_mode) || S_ISFIFO(output.st_mode));
#else
  return false;
#endif
}

// The wait of WaitUntilWritable with select, where poll cannot serve.
bool SelectUntilWritable() noexcept {
  long pause_ns = kFirstPauseNs;
  for (;;) {
    fd_set readable;
    fd_set writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_SET(STDOUT_FILENO, &readable);
    FD_SET(STDOUT_FILENO, &writable);
    if (select(STDOUT_FILENO + 1, &readable, &writable, nullptr, nullptr) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (FD_ISSET(STDOUT_FILENO, &writable)) {
      return true;  // writable, or in error, which the next write reports
    }
    if (HungUp()) {
      return false;
    }
    Pause(pause_ns);  // input waiting: select would say so again at once
  }
}

// Waits until standard output, which a write found full, may take bytes
// again. False when it never will: it has hung up or is in error without
// being writable, or the wait itself fails.
bool WaitUntilWritable() noexcept {
  for (;;) {
    pollfd output{STDOUT_FILENO, POLLOUT, 0};
    if (poll(&output, 1, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      // EINVAL: one descriptor is more than RLIMIT_NOFILE allows poll; select
      // has no such limit.
      return errno == EINVAL && SelectUntilWritable();
    }
    if ((output.revents & POLLOUT) != 0) {
      return true;
    }
    // POLLNVAL: poll cannot watch this output (macOS, for terminals), or on
    // Linux it is not open, which select reports too. Anything else: hung up
    // or in error, and not writable.
    return (output.revents & POLLNVAL) != 0 && SelectUntilWritable();
  }
}

// Keeps the calling thread's state from the report for as long as it lives,
// and then leaves the thread exactly as it found it.
//
// - Signals. A write raises SIGPIPE when the reader of a pipe or socket has
//   gone, and SIGXFSZ when it passes the file size limit; by default either
//   ends the process before the write can fail. Both are blocked, so they
//   stay pending instead, and TakeBackOwn takes back the one that a failing
//   write raised as soon as it has failed. Any other stays pending and
//   reaches the caller once the caller's mask is back.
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
    // Only a signal that the caller blocks can have been pending before the
    // mask changed; one that arrived since is not the caller's old one.
    sigemptyset(&pending_before_);
    if (std::any_of(kWriteSignals.begin(), kWriteSignals.end(),
                    [this](int signal) { return sigismember(&caller_mask_, signal) == 1; })) {
      sigpending(&pending_before_);
      for (const int signal : kWriteSignals) {
        if (sigismember(&caller_mask_, signal) != 1) {
          sigdelset(&pending_before_, signal);
        }
      }
    }
  }

  CallerStateGuard(const CallerStateGuard&) = delete;
  CallerStateGuard& operator=(const CallerStateGuard&) = delete;

  ~CallerStateGuard() {
    pthread_sigmask(SIG_SETMASK, &caller_mask_, nullptr);
    pthread_setcancelstate(caller_cancel_state_, nullptr);
    errno = caller_errno_;
  }

  // Takes back `signal` if the write that has just failed raised it, and
  // leaves any other pending for the caller as it was sent. One that the
  // caller blocked and had pending already is left alone: standard signals
  // do not queue, so the write's has merged with it or waits beside it.
  void TakeBackOwn(int signal) const noexcept {
    if (sigismember(&pending_before_, signal) == 1) {
      return;
    }
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal);
#if defined(__linux__)
    // Linux raises a write's signal for the writing thread as though this
    // process had sent it (SI_USER, its own pid), and hands over a thread's
    // own signals before the process's: so what is taken here is the
    // write's, if it raised one, whatever else is pending. The raw call,
    // since some C libraries rewrite si_code. Nothing pending: the write
    // raised nothing (a SOCK_SEQPACKET or SOCK_DGRAM socket, a write past the
    // largest offset).
    siginfo_t info{};
    if (syscall(kSigtimedwait, &just_this, &info, &kNoWait, kKernelSigsetSize) != signal) {
      return;
    }
    if (info.si_code == SI_USER && info.si_pid == getpid()) {
      return;
    }
    // Another's, taken only to see it: put back, for this thread, exactly as
    // it was sent (sender, code, value). A process may queue any siginfo to
    // its own threads.
    syscall(SYS_rt_tgsigqueueinfo, getpid(), syscall(SYS_gettid), signal, &info);
#else
    // Elsewhere POSIX gives no sender to tell the write's own signal from
    // another's: a pending one is taken.
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigismember(&pending, signal) == 1) {
      int taken = 0;
      sigwait(&just_this, &taken);
    }
#endif
  }

 private:
#if defined(__linux__)
  static constexpr long kKernelSigsetSize = _NSIG / 8;
#if defined(SYS_rt_sigtimedwait)
  static constexpr long kSigtimedwait = SYS_rt_sigtimedwait;
#else
  static constexpr long kSigtimedwait = SYS_rt_sigtimedwait_time64;  // 32-bit targets born with 64-bit time
#endif
  // A timeout of zero, as either kernel timespec (two 32- or 64-bit zeros).
  static constexpr std::array<std::int64_t, 2> kNoWait{};
#endif

  int caller_errno_;
  int caller_cancel_state_ = PTHREAD_CANCEL_ENABLE;
  sigset_t caller_mask_{};
  sigset_t pending_before_{};  // the write signals that the caller blocked and had pending
};

}  // namespace

// One report's writing: the caller's state kept while its lines are written.
class StdoutSession {
 public:
  void TakeBackOwn(int signal) const noexcept { caller_.TakeBackOwn(signal); }

 private:
  CallerStateGuard caller_;
};

std::ptrdiff_t WriteOnce(StdoutSession& /*session*/, const char* data, std::size_t size) noexcept {
  return write(STDOUT_FILENO, data, size);
}

// Writes the rest, waiting while the output is full, until the line is out
// or a real failure loses what is left of it.
void WriteRest(StdoutSession& session, std::string_view line, std::ptrdiff_t written) noexcept {
  bool waited = false;  // since the last progress: a wait after which the output was still full
  long pause_ns = kFirstPauseNs;
  for (;; written = write(STDOUT_FILENO, line.data(), line.size())) {
    if (written > 0) {
      line.remove_prefix(static_cast<std::size_t>(written));
      if (line.empty()) {
        return;
      }
      waited = false;
      pause_ns = kFirstPauseNs;
    } else if (written < 0 && errno == EINTR) {
      // Nothing was written; try again.
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (waited) {
        Pause(pause_ns);
      }
      waited = true;
      if (!WaitUntilWritable()) {
        return;
      }
    } else if (written < 0 && (errno == EPIPE || errno == EFBIG)) {
      session.TakeBackOwn(errno == EPIPE ? SIGPIPE : SIGXFSZ);  // the signal it may have raised
      return;
    } else {
      return;  // any other failure, or a write that took nothing
    }
  }
}

void WithStdoutSession(SessionBody body, void* context) noexcept {
  StdoutSession session;
  body(context, session);
}

}  // namespace shape::internal
