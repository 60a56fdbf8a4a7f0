// Standard output on POSIX systems: write(2) on descriptor 1. A non-blocking
// output that is full is waited for without spinning, and the signals that a
// failing write raises are kept from the caller. On the normal path a report
// costs one write per line and two pthread_sigmask calls; everything else
// here runs only when a write fails or finds the output full.
//
// The fine print of shape.hpp's contract here:
// - A write past the file size limit is a real failure. A wait for room
//   lasts at most kLongestWaitMs before the write is tried again; an output
//   that other writers keep full is waited for as long as it lives, with
//   pauses that grow between waits another writer won; threads of one
//   process take turns to wait.
// - Standard signals do not queue: a SIGPIPE or SIGXFSZ sent to the calling
//   thread at the moment a write failed merges with the write's own (and is
//   taken back with it) or with the take-back's stand-in; and where the
//   caller blocks a write signal that is already pending, a write's own is
//   left alone too, so it may reach the caller beside the pending one. On
//   Linux a signal put back for the calling thread under RLIMIT_SIGPENDING
//   may lose its siginfo, as the kernel's own do.
// - On Linux a signal sent to the process is never taken: it stays pending
//   for the process, with its siginfo and its place in the order, for
//   whichever thread takes it. Other systems show no thread's own signals
//   apart: there a SIGPIPE or SIGXFSZ pending just after a failing write is
//   taken back, and on macOS, which raises a write's signal for the whole
//   process, another thread that leaves it unblocked may receive it instead.
// - On Linux under RLIMIT_NOFILE 0, where poll refuses the output and select
//   waits, a terminal that is readable but not writable counts as hung up
//   (select shows its hang-up no other way), even one whose reader lives and
//   has typed input.
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <new>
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
#include "internal/write_signals.hpp"

// Linux's own rules (the hang-up a terminal shows select, the pending signals
// of one thread); SHAPE_PORTABLE_POSIX builds those of the other POSIX
// systems instead, so that they too are built and tested on Linux.
#if defined(__linux__) && !defined(SHAPE_PORTABLE_POSIX)
#define SHAPE_LINUX_RULES 1
#endif

namespace shape::internal {
namespace {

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

// The longest a wait for room lasts before the write is tried again. Some
// outputs that can no longer take bytes wake no wait: a Linux unix socket
// whose peer shuts down its reading while the socket is full shows neither
// room nor a hang-up, and only a write sees EPIPE.
constexpr int kLongestWaitMs = 100;

// The time on `clock` in nanoseconds, and a count of nanoseconds as a
// timespec (the clock's time, or a span).
long long NowNs(clockid_t clock) noexcept {
  timespec now{};
  clock_gettime(clock, &now);
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}
timespec ToTimespec(long long ns) noexcept {
  return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// Sleeps for `pause_ns`, then doubles it for the next time, up to the
// longest. The sleep runs to a deadline on the monotonic clock, so signals
// that interrupt it, however often, do not lengthen it (the time a
// nanosleep gives back includes the timer slack, and grows if slept again).
void Pause(long& pause_ns) noexcept {
  const long long deadline_ns = NowNs(CLOCK_MONOTONIC) + pause_ns;
  for (long long left_ns = pause_ns; left_ns > 0; left_ns = deadline_ns - NowNs(CLOCK_MONOTONIC)) {
    const timespec left = ToTimespec(left_ns);
    if (nanosleep(&left, nullptr) == 0) {
      break;
    }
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
#if defined(SHAPE_LINUX_RULES)
  struct stat output {};
  return fstat(STDOUT_FILENO, &output) != 0 || !(S_ISSOCK(output.st_mode) || S_ISFIFO(output.st_mode));
#else
  return false;
#endif
}

// What a wait for room on standard output found.
enum class Room {
  kAnnounced,  // the output says it is writable (or select sees only input): the write tells
  kNoWord,     // the wait's bound passed with no word from the output: the write tells
  kNever,      // it has hung up, or is in error without being writable, or the wait failed
};

// The wait of WaitForRoom with select, where poll cannot serve.
Room SelectForRoom() noexcept {
  for (;;) {
    fd_set readable;
    fd_set writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_SET(STDOUT_FILENO, &readable);
    FD_SET(STDOUT_FILENO, &writable);
    timeval bound{0, kLongestWaitMs * 1000L};
    const int ready = select(STDOUT_FILENO + 1, &readable, &writable, nullptr, &bound);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready < 0) {
      return Room::kNever;
    }
    if (ready == 0) {
      return Room::kNoWord;
    }
    if (FD_ISSET(STDOUT_FILENO, &writable)) {
      return Room::kAnnounced;  // writable, or in error, which the next write reports
    }
    // Readable only: input waiting, which select would show again at once, so
    // the report pauses before it looks again; or a hang-up.
    return HungUp() ? Room::kNever : Room::kAnnounced;
  }
}

// Waits, for at most kLongestWaitMs, until standard output, which a write
// found full, may take bytes again.
Room WaitForRoom() noexcept {
  for (;;) {
    pollfd output{STDOUT_FILENO, POLLOUT, 0};
    const int ready = poll(&output, 1, kLongestWaitMs);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready < 0) {
      // EINVAL: one descriptor is more than RLIMIT_NOFILE allows poll; select
      // has no such limit.
      return errno == EINVAL ? SelectForRoom() : Room::kNever;
    }
    if (ready == 0) {
      return Room::kNoWord;
    }
    if ((output.revents & POLLOUT) != 0) {
      return Room::kAnnounced;
    }
    // POLLNVAL: poll cannot watch this output (macOS, for terminals), or on
    // Linux it is not open, which select reports too. Anything else: hung up
    // or in error, and not writable.
    return (output.revents & POLLNVAL) != 0 ? SelectForRoom() : Room::kNever;
  }
}

pthread_mutex_t turn_mutex = PTHREAD_MUTEX_INITIALIZER;
std::atomic<pid_t> turn_holder{0};  // the process whose writer holds the turn

// One writer of this process at a time waits for room on a full output; the
// others wait for their turn asleep, as writers to a blocking output wait
// inside the kernel. Each room that a reader makes then goes to one writer
// that uses it, instead of waking a whole crowd of waiters of which all but
// one find it taken. The turn is given back once the line is out or lost.
// Waiting for it has the same bound as a wait for room, after which the
// writer waits for room without it. A turn that was held when this process
// was forked has no holder here: it is passed over. (Without POSIX timeouts,
// as on macOS, every writer waits for room itself.)
class WaitingTurn {
 public:
  WaitingTurn() = default;
  WaitingTurn(const WaitingTurn&) = delete;
  WaitingTurn& operator=(const WaitingTurn&) = delete;
  ~WaitingTurn() {
    if (held_) {
      turn_holder.store(0, std::memory_order_relaxed);
      pthread_mutex_unlock(&turn_mutex);
    }
  }

  void Take() noexcept {
#if defined(_POSIX_TIMEOUTS) && _POSIX_TIMEOUTS > 0
    const pid_t self = getpid();
    const pid_t holder = turn_holder.load(std::memory_order_relaxed);
    if (held_ || (holder != 0 && holder != self)) {
      return;
    }
    const timespec deadline = ToTimespec(NowNs(CLOCK_REALTIME) + kLongestWaitMs * 1'000'000LL);
    held_ = pthread_mutex_timedlock(&turn_mutex, &deadline) == 0;
    if (held_) {
      turn_holder.store(self, std::memory_order_relaxed);
    }
#endif
  }

 private:
  bool held_ = false;
};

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
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): each written before it is read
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

  // After a write that has just failed with `error`, takes back the signal
  // it may have raised: SIGPIPE for EPIPE, SIGXFSZ for EFBIG; any other
  // failure raises none.
  void TakeBackAfter(int error) const noexcept {
    if (error == EPIPE || error == EFBIG) {
      TakeBackOwn(error == EPIPE ? SIGPIPE : SIGXFSZ);
    }
  }

 private:
  // Takes back `signal` if the write that has just failed raised it, and
  // leaves any other pending for the caller as it was sent. One that the
  // caller blocked and had pending already is left alone: standard signals
  // do not queue, so the write's has merged with it or waits beside it.
  void TakeBackOwn(int signal) const noexcept {
    sigset_t pending;
    if (sigismember(&pending_before_, signal) == 1 || sigpending(&pending) != 0 ||
        sigismember(&pending, signal) != 1) {
      return;  // the caller's, or none: the write raised nothing
    }
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal);
#if defined(SHAPE_LINUX_RULES)
    // Linux raises a write's signal for the writing thread alone, as though
    // this process had sent it (SI_USER, its own pid), and a wait takes a
    // thread's own signals before the process's. A stand-in just like it is
    // queued for this thread first: a standard signal is pending at most once
    // for a thread, so the stand-in merges with what the thread already has
    // (the write's, or one sent to this thread), and otherwise is what the
    // wait takes. Either way the wait never takes one sent to the process,
    // which stays where it is, with its siginfo and its place in the order.
    // The raw calls, since some C libraries rewrite si_code.
    const pid_t pid = getpid();
    const long tid = syscall(SYS_gettid);
    siginfo_t info{};
    info.si_signo = signal;
    info.si_code = SI_USER;  // queued with its siginfo whatever RLIMIT_SIGPENDING says
    info.si_pid = pid;
    syscall(SYS_rt_tgsigqueueinfo, pid, tid, signal, &info);
    if (syscall(kSigtimedwait, &just_this, &info, &kNoWait, kKernelSigsetSize) != signal ||
        (info.si_code == SI_USER && info.si_pid == pid)) {
      return;  // the write's own, or the stand-in: taken
    }
    // One sent to this thread, taken only to see it: put back exactly as it
    // was sent (sender, code, value). A process may queue any siginfo to its
    // own threads.
    syscall(SYS_rt_tgsigqueueinfo, pid, tid, signal, &info);
#else
    // Elsewhere POSIX shows no thread's own signals apart, nor a sender to
    // tell the write's own from another's: the pending one is taken.
    int taken = 0;
    sigwait(&just_this, &taken);
#endif
  }

#if defined(SHAPE_LINUX_RULES)
  static constexpr long kKernelSigsetSize = _NSIG / 8;
#if defined(SYS_rt_sigtimedwait)
  static constexpr long kSigtimedwait = SYS_rt_sigtimedwait;
#else
  static constexpr long kSigtimedwait = SYS_rt_sigtimedwait_time64;  // 32-bit targets born with 64-bit time
#endif
  // A timeout of zero, as either kernel timespec (two 32- or 64-bit zeros).
  static constexpr std::array<std::int64_t, 2> kNoWait{};
#endif

  // Each written by the constructor before anything reads it.
  int caller_errno_;
  int caller_cancel_state_;
  sigset_t caller_mask_;
  sigset_t pending_before_;  // the write signals that the caller blocked and had pending
};

}  // namespace

// One report's writing: the caller's state kept while its lines are written.
struct StdoutSession::State {
  CallerStateGuard caller;
};

// What the caller handed to C's stdio before the call goes out first, so that
// the report keeps its place in the caller's output. Nothing buffered (the
// usual case): no system call.
// NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): State is made in the storage
StdoutSession::StdoutSession() noexcept {
  new (Storage()) State;
  if (std::fflush(stdout) != 0) {
    state().caller.TakeBackAfter(errno);
  }
}

StdoutSession::~StdoutSession() { state().~State(); }

std::ptrdiff_t WriteOnce(StdoutSession& /*session*/, const char* data, std::size_t size) noexcept {
  return write(STDOUT_FILENO, data, size);
}

// Writes the rest, waiting while the output is full, until the line is out
// or a real failure loses what is left of it.
void WriteRest(StdoutSession& session, std::string_view line, std::ptrdiff_t written) noexcept {
  bool announced = false;  // the last wait said there was room, and the write found none
  long pause_ns = kFirstPauseNs;
  WaitingTurn turn;
  for (;; written = write(STDOUT_FILENO, line.data(), line.size())) {
    if (written > 0) {
      line.remove_prefix(static_cast<std::size_t>(written));
      if (line.empty()) {
        return;
      }
      announced = false;
      pause_ns = kFirstPauseNs;
    } else if (written < 0 && errno == EINTR) {
      // Nothing was written; try again.
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      turn.Take();
      if (announced) {
        Pause(pause_ns);
      }
      const Room room = WaitForRoom();
      if (room == Room::kNever) {
        return;
      }
      announced = room == Room::kAnnounced;
    } else {
      // A real failure, or a write that took nothing (whose errno is stale).
      if (written < 0) {
        session.state().caller.TakeBackAfter(errno);
      }
      return;
    }
  }
}

}  // namespace shape::internal
