// Standard output on POSIX systems: write(2) on descriptor 1. On the normal
// path a report costs two pthread_sigmask calls and one write per line, and
// one sigpending more where the caller blocks SIGPIPE or SIGXFSZ; the rest
// runs only where stdio holds the caller's bytes, where a write fails or
// finds the output full, and, once a full output has a blocking description,
// one statx a line.
//
// Where each rule of shape.hpp's contract is kept, with its fine print:
// - the caller's signal mask, cancellation state and errno: StdoutSession;
// - the caller's stdio bytes first, whole where the C library lets them be
//   read: FlushCallerStdio, CallerStdio;
// - a write's own SIGPIPE or SIGXFSZ taken back, and on Linux no one else's:
//   TakeBackOwn, NoteCallersPending, PendingForThisThread;
// - a full pipe, FIFO or terminal waited for inside the kernel (Linux), each
//   line where descriptor 1 points, nothing left in a forked child:
//   BlockingOutput, WriteThroughDescription, CloseDescriptionsInChild;
// - any other full output waited for, each wait to a deadline: WaitForRoom,
//   SelectForRoom; pauses between waits another writer won: Pause;
// - an output that has hung up given up: WaitForRoom, HungUp;
// - what a real failure loses: WriteRest.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#if defined(SHAPE_MUSL_STDIO)
#include <stdio_ext.h>
#endif
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/output.hpp"
#include "internal/output_posix.hpp"

#if defined(SHAPE_LINUX_RULES)
#include <linux/stat.h>  // struct statx, which C libraries declare only of late (musl from 1.2.5)
#include <sys/syscall.h>

#include <array>
#include <atomic>
#include <cstdint>
#endif

namespace shape::internal {
namespace {

constexpr long long kNsPerUs = 1'000;
constexpr long long kNsPerMs = 1'000'000;
constexpr long long kNsPerSecond = 1'000'000'000;

// The time on the monotonic clock, in nanoseconds.
long long NowNs() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * kNsPerSecond + now.tv_nsec;
}

// A wait's end on the monotonic clock, of which each call of the wait gets
// what is left (as Abseil's KernelTimeout converts one deadline for each wait
// call): signals that interrupt the wait, however often, do not lengthen it.
class Deadline {
 public:
  explicit Deadline(long long from_now_ns) noexcept : end_ns_(NowNs() + from_now_ns) {}

  // Calls `wait(left_ns)` again after each EINTR until the deadline; gives
  // its result, or 0 (as a wait that timed out) once the deadline passes.
  template <class Wait>
  [[nodiscard]] int Run(Wait wait) const noexcept {
    for (long long left_ns; (left_ns = end_ns_ - NowNs()) > 0;) {
      const int result = wait(left_ns);
      if (result >= 0 || errno != EINTR) {
        return result;
      }
    }
    return 0;
  }

  // What is left, rounded up, so that a wait never ends early.
  static long long Up(long long left_ns, long long unit) noexcept { return (left_ns + unit - 1) / unit; }

 private:
  long long end_ns_;
};

#if defined(SHAPE_LINUX_RULES)
// Linux's own calls go to the kernel directly, through syscall(): the
// take-back's because some C libraries rewrite si_code, and all of them so
// that this code imports one C library function for them all, since each
// function that a shared libshape imports costs every program that loads it
// some 750 instructions at start-up under immediate binding.

// The identity of what `fd` holds; false where it cannot be told.
bool Identify(int fd, OutputIdentity& identity) noexcept {
  struct statx object {};
  if (syscall(SYS_statx, fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO, &object) != 0) {
    return false;
  }
  identity = {static_cast<std::uint32_t>(object.stx_mode & S_IFMT),
              object.stx_dev_major,
              object.stx_dev_minor,
              object.stx_rdev_major,
              object.stx_rdev_minor,
              object.stx_ino};
  return true;
}
#endif

// Sleeps for `pause_ns`, to a deadline (the time that nanosleep gives back
// includes the timer slack, and grows if slept again), then doubles it for
// the next time, up to the longest.
void Pause(long& pause_ns) noexcept {
  (void)Deadline(pause_ns).Run([](long long left_ns) {  // a sleep that fails only shortens the pause
    const timespec left{static_cast<time_t>(left_ns / kNsPerSecond),
                        static_cast<long>(left_ns % kNsPerSecond)};
    return nanosleep(&left, nullptr);
  });
  pause_ns = std::min(2 * pause_ns, kLongestPauseNs);
}

// Whether standard output, which select finds readable but not writable, has
// hung up. Linux shows the hang-up of a terminal (a pseudo-terminal whose
// other side has closed) to select only as readable, and the terminal may
// hold unread bytes then (its own echo), so there a terminal or other device
// that is readable and not writable counts as hung up, even one whose reader
// lives and has typed input. A pipe or socket is readable for its input
// alone (the peer may have shut down its writing, or a FIFO opened for both
// holds the report's own bytes): it is waited for. The BSDs and macOS show a
// hung-up terminal as writable too (macOS's ttyselect, FreeBSD's select
// flags), and the write then fails: there readable alone is input.
bool HungUp() noexcept {
#if defined(SHAPE_LINUX_RULES)
  OutputIdentity output;
  return !Identify(STDOUT_FILENO, output) || !(S_ISSOCK(output.type) || S_ISFIFO(output.type));
#else
  return false;
#endif
}

// What a wait for room on standard output found.
enum class Room {
  kAnnounced,    // the output says it is writable (or select sees only input): the write tells
  kBoundPassed,  // kLongestWaitMs passed with no word from the output: the write tells
  kNever,        // it has hung up, or is in error without being writable, or the wait failed
};

// The wait of WaitForRoom with select, where poll cannot serve, to the same
// deadline.
Room SelectForRoom(const Deadline& deadline) noexcept {
  fd_set readable;
  fd_set writable;
  const int ready = deadline.Run([&](long long left_ns) {
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_SET(STDOUT_FILENO, &readable);
    FD_SET(STDOUT_FILENO, &writable);
    static_assert(kLongestWaitMs < 1000, "a wait's bound in microseconds alone");
    timeval bound{0, static_cast<suseconds_t>(Deadline::Up(left_ns, kNsPerUs))};
    return select(STDOUT_FILENO + 1, &readable, &writable, nullptr, &bound);
  });
  if (ready < 0) {
    return Room::kNever;
  }
  if (ready == 0) {
    return Room::kBoundPassed;
  }
  if (FD_ISSET(STDOUT_FILENO, &writable)) {
    return Room::kAnnounced;  // writable, or in error, which the next write reports
  }
  // Readable only: input waiting, which select would show again at once, so
  // the report pauses before it looks again; or a hang-up.
  return HungUp() ? Room::kNever : Room::kAnnounced;
}

// Waits until standard output, which a write found full, may take bytes
// again, for at most kLongestWaitMs: some outputs that can no longer take
// bytes wake no wait (a Linux unix socket whose peer shuts down its reading
// while the socket is full shows neither room nor a hang-up, and only a
// write sees EPIPE).
Room WaitForRoom() noexcept {
  const Deadline deadline(kLongestWaitMs * kNsPerMs);
  pollfd output{};
  const int ready = deadline.Run([&output](long long left_ns) {
    output = {STDOUT_FILENO, POLLOUT, 0};
    return poll(&output, 1, static_cast<int>(Deadline::Up(left_ns, kNsPerMs)));
  });
  if (ready < 0) {
    // EINVAL: one descriptor is more than RLIMIT_NOFILE allows poll; select
    // has no such limit.
    return errno == EINVAL ? SelectForRoom(deadline) : Room::kNever;
  }
  if (ready == 0) {
    return Room::kBoundPassed;
  }
  if ((output.revents & POLLOUT) != 0) {
    return Room::kAnnounced;
  }
  // POLLNVAL: poll cannot watch this output (macOS, for terminals), or on
  // Linux it is not open, which select reports too. Anything else: hung up
  // or in error, and not writable.
  return (output.revents & POLLNVAL) != 0 ? SelectForRoom(deadline) : Room::kNever;
}

#if defined(SHAPE_LINUX_RULES)
// The blocking descriptions open now, each in a slot of its own (its
// descriptor + 1; 0 is a free slot), so that a child forked meanwhile closes
// them: Linux has no close-on-fork, and a child that kept one would hold the
// output's reader from its end after the reporter has gone, which plain stdio
// would not. A report that finds no free slot waits for room itself. (2 KiB:
// so many fit beside the rest of a shared libshape's zeroed data, which then
// needs no mapping of its own at load time.)
constexpr std::size_t kDescriptionSlots = 512;
constinit std::array<std::atomic<int>, kDescriptionSlots> open_descriptions{};

// The child's side of a fork: closes every blocking description its parent
// had open. The parent noted each one as soon as it was opened and drops the
// note before it closes it, so a fork in the instructions between either
// pair leaves one to that child until it ends or runs another program
// (O_CLOEXEC); the child never closes a descriptor that is not one.
void CloseDescriptionsInChild() noexcept {
  for (std::atomic<int>& slot : open_descriptions) {
    if (const int held = slot.exchange(0, std::memory_order_relaxed); held != 0) {
      syscall(SYS_close, held - 1);
    }
  }
}

// Whether the fork handler is in place, registering it the first time: a
// blocking description is opened only once it is. 0: not yet; 1: another
// thread is registering it; 2: in place.
bool ForkHandlerInPlace() noexcept {
  static constinit std::atomic<int> state{0};
  int seen = 0;
  if (state.compare_exchange_strong(seen, 1)) {
    seen = pthread_atfork(nullptr, nullptr, CloseDescriptionsInChild) == 0 ? 2 : 0;
    state.store(seen);
  }
  return seen == 2;
}

// The ends of Linux's pseudo-terminals that programs write to: majors 136 to
// 143 (the masters share 5:2, /dev/ptmx's, and opening that makes a new
// terminal).
bool MayReopen(const OutputIdentity& output) noexcept {
  constexpr std::uint32_t kFirstTerminalMajor = 136;
  constexpr std::uint32_t kTerminalMajors = 8;
  return S_ISFIFO(output.type) ||
         (S_ISCHR(output.type) && output.rdev_major - kFirstTerminalMajor < kTerminalMajors);
}

// Notes `description` in a free slot and gives the slot; null where none is.
std::atomic<int>* NoteDescription(int description) noexcept {
  for (std::atomic<int>& slot : open_descriptions) {
    int free = 0;
    if (slot.compare_exchange_strong(free, description + 1)) {
      return &slot;
    }
  }
  return nullptr;
}

// Whether the report's blocking description still writes to what descriptor
// 1 holds: another thread's dup2 may have pointed it elsewhere since, and in
// a child forked from a signal handler the fork has closed the description.
bool StillStdout(const StdoutSession& session) noexcept {
  OutputIdentity now;
  return session.description_slot->load() == session.description + 1 && Identify(STDOUT_FILENO, now) &&
         now == session.output_identity;
}

// Closes the report's blocking description (unless a fork closed it: this is
// the child) and goes back to descriptor 1, which may be opened anew where a
// write finds it full.
void CloseBlocking(StdoutSession& session) noexcept {
  int noted = session.description + 1;
  if (session.description_slot->compare_exchange_strong(noted, 0)) {
    syscall(SYS_close, session.description);
  }
  session.description = -1;
  session.description_slot = nullptr;
  session.may_reopen = true;
}
#endif

// On Linux the rest of a line that a write found a pipe, FIFO or
// pseudo-terminal full for is written through a blocking description of the
// same output, opened anew through /proc, so that the writer waits inside the
// kernel as writers to a blocking output do: the kernel queues them and wakes
// one for each room that a reader makes, where writers that poll would all
// wake and all but one find the room taken. The O_NONBLOCK of descriptor 1
// belongs to an open file that others share, so it is never changed. Only
// these outputs are opened again: a pseudo-terminal's master would open a new
// terminal, another device might do something on open, and a socket cannot
// be (ENXIO). The non-blocking open fails (ENXIO) where a FIFO has no reader,
// which would block for ever, and O_NOCTTY keeps a terminal from becoming the
// controlling one.
//
// The path names whatever descriptor 1 holds when it is opened, which another
// thread's dup2 may have changed since it was looked at, and in a chroot it
// may be any file: what the open gives is used only if it is the very object
// that descriptor 1 held when looked at, else it is closed at once. The
// report's later lines go through it while descriptor 1 holds that object
// (WriteThroughDescription). Where none can be had (other systems, no /proc,
// a refused open, no descriptor left under RLIMIT_NOFILE, no free slot, a
// socket) the report waits for room itself: tried once for each object that
// descriptor 1 holds in a report. Called where a write on descriptor 1 found
// it full, with no description open; gives the descriptor to write the rest
// on: the description, or else 1.
int BlockingOutput(StdoutSession& session) noexcept {
#if defined(SHAPE_LINUX_RULES)
  if (!session.may_reopen) {  // tried already for what descriptor 1 holds
    return STDOUT_FILENO;
  }
  OutputIdentity output;
  if (!Identify(STDOUT_FILENO, output) || !MayReopen(output)) {
    session.may_reopen = false;
    return STDOUT_FILENO;
  }
  if (!ForkHandlerInPlace()) {
    return STDOUT_FILENO;  // another thread is registering it: tried again at the next full write
  }
  session.may_reopen = false;
  const long flags = syscall(SYS_fcntl, STDOUT_FILENO, F_GETFL);
  const auto blocking = static_cast<int>(
      syscall(SYS_openat, AT_FDCWD, "/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (blocking < 0) {
    return STDOUT_FILENO;
  }
  OutputIdentity opened;
  std::atomic<int>* const slot =
      Identify(blocking, opened) && opened == output ? NoteDescription(blocking) : nullptr;
  // Blocking, and in packet mode where descriptor 1 is (O_DIRECT, a pipe's).
  if (slot == nullptr || flags < 0 || syscall(SYS_fcntl, blocking, F_SETFL, flags & O_DIRECT) != 0) {
    if (slot != nullptr) {
      slot->store(0);
    }
    syscall(SYS_close, blocking);
    return STDOUT_FILENO;
  }
  session.description = blocking;
  session.description_slot = slot;
  session.output_identity = output;
  return blocking;
#else
  (void)session;
  return STDOUT_FILENO;
#endif
}

// The set of `signal` alone.
sigset_t JustThis(int signal) noexcept {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  return set;
}

#if defined(SHAPE_LINUX_RULES)
// Linux keeps a signal pending for one thread apart from one pending for the
// process, and a wait takes the thread's own first. A write's SIGPIPE or
// SIGXFSZ is the writing thread's, as though this process had sent it
// (SI_USER, its own pid). These are the raw calls, since some C libraries
// rewrite si_code.
constexpr long kKernelSigsetSize = _NSIG / 8;
#if defined(SYS_rt_sigtimedwait)
constexpr long kSigtimedwait = SYS_rt_sigtimedwait;
#else
constexpr long kSigtimedwait = SYS_rt_sigtimedwait_time64;  // 32-bit targets born with 64-bit time
#endif
// A timeout of zero, as either kernel timespec (two 32- or 64-bit zeros).
constexpr std::array<std::int64_t, 2> kNoWait{};
// What marks PendingForThisThread's stand-in: no signal that the kernel
// raises has an errno.
constexpr int kStandInMark = -1;

// The calling thread, as the raw calls name it: asked once for each look.
struct ThisThread {
  pid_t pid = static_cast<pid_t>(syscall(SYS_getpid));
  long tid = syscall(SYS_gettid);

  // A siginfo as Linux gives a write's own `signal`.
  [[nodiscard]] siginfo_t WritesOwn(int signal) const noexcept {
    siginfo_t info{};
    info.si_signo = signal;
    info.si_code = SI_USER;  // queued with its siginfo whatever RLIMIT_SIGPENDING says
    info.si_pid = pid;
    return info;
  }

  [[nodiscard]] bool IsWritesOwn(const siginfo_t& info) const noexcept {
    return info.si_code == SI_USER && info.si_pid == pid;
  }

  // Queues `signal` with `info` for this thread. A process may queue any
  // siginfo to its own threads. A standard signal is pending at most once for
  // a thread: one queued while the thread has it merges with what is there.
  void Queue(int signal, siginfo_t& info) const noexcept {
    syscall(SYS_rt_tgsigqueueinfo, pid, tid, signal, &info);
  }

  // Queues a stand-in like a write's own `signal`, `mark` its errno, and
  // takes one `signal`, the thread's own before the process's, into `taken`;
  // the caller puts back what it should not have taken.
  bool SwapInStandIn(int signal, int mark, siginfo_t& taken) const noexcept {
    siginfo_t stand_in = WritesOwn(signal);
    stand_in.si_errno = mark;
    Queue(signal, stand_in);
    const sigset_t just_this = JustThis(signal);
    return syscall(kSigtimedwait, &just_this, &taken, &kNoWait, kKernelSigsetSize) == signal;
  }
};
#endif

// The signals pending for the calling thread or its process: on Linux the
// raw call, as the other Linux calls here, so that no import is spent on it.
int PendingSignals(sigset_t& pending) noexcept {
#if defined(SHAPE_LINUX_RULES)
  // The kernel writes its own sigset's bytes, all that sigismember reads of
  // the C library's.
  return static_cast<int>(syscall(SYS_rt_sigpending, &pending, kKernelSigsetSize));
#else
  return sigpending(&pending);
#endif
}

// Whether `signal`, which sigpending shows, is pending for the calling thread
// itself, where a write's own would merge with it. On Linux a marked stand-in
// is queued for the thread and one taken: the stand-in, where the thread had
// none, or else the thread's own, which is put back as it was. Elsewhere
// POSIX shows no thread's own signals apart, so every pending one may be.
bool PendingForThisThread(int signal) noexcept {
#if defined(SHAPE_LINUX_RULES)
  const ThisThread self;
  siginfo_t taken;
  if (!self.SwapInStandIn(signal, kStandInMark, taken) ||
      (self.IsWritesOwn(taken) && taken.si_errno == kStandInMark)) {
    return false;
  }
  self.Queue(signal, taken);  // the thread's own, put back
  return true;
#else
  (void)signal;
  return true;
#endif
}

// Notes the write signals that the caller blocks and that are pending for
// this thread already: TakeBackOwn leaves them alone, since a write's own
// merges with them (standard signals do not queue), so that the caller finds
// them pending as it left them. Only a signal that the caller blocks can have
// been pending before the mask changed; one that arrived since is not the
// caller's. Where the rules cannot tell the thread's own signals apart, every
// pending one is noted, and a write's own may then reach the caller beside
// one pending for the process.
void NoteCallersPending(StdoutSession& session) noexcept {
  sigemptyset(&session.caller_pending);
  const auto caller_blocks = [&session](int signal) {
    return sigismember(&session.caller_mask, signal) == 1;
  };
  sigset_t pending;
  if (std::none_of(kWriteSignals.begin(), kWriteSignals.end(), caller_blocks) ||
      PendingSignals(pending) != 0) {
    return;
  }
  for (const int signal : kWriteSignals) {
    if (caller_blocks(signal) && sigismember(&pending, signal) == 1 && PendingForThisThread(signal)) {
      sigaddset(&session.caller_pending, signal);
    }
  }
}

// Takes back `signal` if the write that has just failed raised it, and leaves
// any other pending for the caller as it was sent.
//
// On Linux a stand-in just like the write's own is queued for this thread
// first: it merges with what the thread already has (the write's, or one sent
// to this thread), and otherwise is what the wait takes. Either way the wait
// never takes one sent to the process, which stays where it is, with its
// siginfo and its place in the order. One sent to this thread is put back,
// exactly as it was sent, unless it came at the moment the write failed and
// merged with the write's own or the stand-in; under RLIMIT_SIGPENDING one put
// back may lose its siginfo, as the kernel's own do.
//
// Elsewhere POSIX shows neither a thread's own signals apart nor a sender to
// tell the write's own from another's: a SIGPIPE or SIGXFSZ pending just after
// a failing write is taken back, and on macOS, which raises a write's signal
// for the whole process, another thread that leaves it unblocked may receive
// it instead.
void TakeBackOwn(const StdoutSession& session, int signal) noexcept {
  sigset_t pending;
  if (sigismember(&session.caller_pending, signal) == 1 || PendingSignals(pending) != 0 ||
      sigismember(&pending, signal) != 1) {
    return;  // the caller's, or none: the write raised nothing
  }
#if defined(SHAPE_LINUX_RULES)
  const ThisThread self;
  siginfo_t taken;
  if (!self.SwapInStandIn(signal, 0, taken) || self.IsWritesOwn(taken)) {
    return;  // the write's own, or the stand-in: taken
  }
  self.Queue(signal, taken);  // one sent to this thread, taken only to see it
#else
  const sigset_t just_this = JustThis(signal);
  int taken = 0;
  sigwait(&just_this, &taken);
#endif
}

// After a write that has just failed with `error`, takes back the signal it
// may have raised: SIGPIPE for EPIPE, SIGXFSZ for EFBIG (a write past the
// file size limit is a real failure); any other failure raises none.
void TakeBackAfter(const StdoutSession& session, int error) noexcept {
  if (error == EPIPE || error == EFBIG) {
    TakeBackOwn(session, error == EPIPE ? SIGPIPE : SIGXFSZ);
  }
}

// The caller's stdout as each C library's stdio keeps it, one adapter each:
// Held says whether the adapter can read the bytes that a stream holds for
// descriptor 1, and gives them; Written leaves the stream as the library's
// own flush would once they went out, or met a real failure. Where it cannot
// read them, fflush serves: there a flush cut short loses the rest, as a
// flush of the caller's own would.
#if defined(__GLIBC__)
// glibc's FILE fields are public (gnulib reads them too). A byte-oriented
// stream on descriptor 1 that has read nothing ahead (fflush gives read-ahead
// back).
struct CallerStdio {
  static bool Held(FILE* out, std::string_view& held) noexcept {
    if (out->_mode > 0 || out->_fileno != STDOUT_FILENO || out->_IO_read_ptr != out->_IO_read_end ||
        out->_IO_read_end != out->_IO_write_base) {
      return false;
    }
    held = {out->_IO_write_base, static_cast<std::size_t>(out->_IO_write_ptr - out->_IO_write_base)};
    return true;
  }
  // Its buffer empty, as __fpurge empties it; its error flag set by a real
  // failure; its cached file position dropped, so that ftell asks the kernel.
  static void Written(FILE* out, bool whole) noexcept {
    if (!whole) {
      out->_flags |= _IO_ERR_SEEN;
    }
    out->_IO_write_ptr = out->_IO_write_base;
    out->_offset = -1;
  }
};
#elif defined(SHAPE_MUSL_STDIO)
// musl's FILE is internal, so its buffer is read only where the head of its
// layout (musl 1.2's: flags, rpos, rend, close, wend, wpos, mustbezero_1,
// wbase) agrees with what musl's own <stdio_ext.h> says of the stream: the
// bytes it has pending. Its stdout is always on descriptor 1 (freopen keeps
// the descriptor), in either orientation the buffer holds bytes, and musl
// keeps no file position to drop.
struct CallerStdio {
  struct Head {
    unsigned flags;
    unsigned char* rpos;
    unsigned char* rend;
    int (*close)(FILE*);
    unsigned char* wend;
    unsigned char* wpos;
    unsigned char* mustbezero_1;
    unsigned char* wbase;
  };
  static bool Held(FILE* out, std::string_view& held) noexcept {
    const std::size_t pending = __fpending(out);
    if (pending == 0) {
      return false;  // nothing to write: fflush costs no system call, and gives read-ahead back
    }
    Head head{};
    std::memcpy(&head, static_cast<const void*>(out), sizeof head);
    if (head.wbase == nullptr || head.wpos < head.wbase || head.wend < head.wpos ||
        static_cast<std::size_t>(head.wpos - head.wbase) != pending) {
      return false;  // another layout
    }
    held = {reinterpret_cast<const char*>(head.wbase), pending};
    return true;
  }
  static void Written(FILE* out, bool whole) noexcept {
    if (!whole) {
      __fseterr(out);
    }
    __fpurge(out);
  }
};
#else
// Other C libraries hide the buffer.
struct CallerStdio {
  static bool Held(FILE* /*out*/, std::string_view& /*held*/) noexcept { return false; }
  static void Written(FILE* /*out*/, bool /*whole*/) noexcept {}
};
#endif

// What the caller handed to C's stdio before the call goes out first, so that
// the report keeps its place in the caller's output; the report takes
// stdout's lock for it, as stdio's own calls do. Nothing buffered (the usual
// case): no system call. A C library's own flush gives up the rest of a
// buffer whose write fails, with EAGAIN and EINTR too, so where the adapter
// can read the buffer its bytes are written as the report's lines are
// (waited for while the output lives, finished after a short write, written
// again after EINTR).
void FlushCallerStdio(StdoutSession& session) noexcept {
  flockfile(stdout);
  std::string_view held;
  if (!CallerStdio::Held(stdout, held)) {
    if (std::fflush(stdout) != 0) {
      TakeBackAfter(session, errno);
    }
  } else if (!held.empty()) {
    CallerStdio::Written(stdout, WriteWhole(session, held));
  }
  funlockfile(stdout);
}

}  // namespace

// The caller's state is kept from the report while the session lives, and is
// given back exactly as it was found:
// - Signals. A write raises SIGPIPE when the reader of a pipe or socket has
//   gone, and SIGXFSZ when it passes the file size limit; by default either
//   ends the process before the write can fail. Both are blocked, so they stay
//   pending instead, and TakeBackOwn takes back the one that a failing write
//   raised as soon as it has failed. Any other stays pending and reaches the
//   caller once the caller's mask is back.
// - Cancellation. write and poll are cancellation points, and a cancel would
//   unwind into the noexcept report and end the process; cancellation is off
//   meanwhile, so a pending cancel acts at the caller's next cancellation
//   point.
// - errno is the caller's again afterwards.
// NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): the signal sets are written before they are read
StdoutSession::StdoutSession() noexcept : caller_errno(errno) {
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &caller_cancel_state);
  sigset_t write_signals;
  sigemptyset(&write_signals);
  for (const int signal : kWriteSignals) {
    sigaddset(&write_signals, signal);
  }
  pthread_sigmask(SIG_BLOCK, &write_signals, &caller_mask);
  NoteCallersPending(*this);
  FlushCallerStdio(*this);
}

StdoutSession::~StdoutSession() {
#if defined(SHAPE_LINUX_RULES)
  if (description >= 0) {
    CloseBlocking(*this);
  }
#endif
  pthread_sigmask(SIG_SETMASK, &caller_mask, nullptr);
  pthread_setcancelstate(caller_cancel_state, nullptr);
  errno = caller_errno;
}

// A line goes through the blocking description only while descriptor 1
// holds the object it was opened for: each line goes to what descriptor 1
// holds as it starts, as write(1) would send it.
std::ptrdiff_t WriteThroughDescription(StdoutSession& session, const char* data, std::size_t size) noexcept {
#if defined(SHAPE_LINUX_RULES)
  if (StillStdout(session)) {
    return write(session.description, data, size);
  }
  CloseBlocking(session);
#else
  (void)session;  // no description is ever opened
#endif
  return write(STDOUT_FILENO, data, size);
}

// Writes the rest, waiting while the output is full, until the line is out or
// a real failure loses what is left of it. The line is never given up while
// the output lives.
bool WriteRest(StdoutSession& session, std::string_view line, std::ptrdiff_t written) noexcept {
  // Where the rest goes, as the first write went: descriptor 1, or the
  // blocking description.
  int output = session.description >= 0 ? session.description : STDOUT_FILENO;
  bool announced = false;  // the last wait said there was room, and the write found none
  long pause_ns = kFirstPauseNs;
  for (;; written = write(output, line.data(), line.size())) {
    if (written > 0) {
      line.remove_prefix(static_cast<std::size_t>(written));
      if (line.empty()) {
        return true;
      }
      announced = false;
      pause_ns = kFirstPauseNs;
    } else if (written < 0 && errno == EINTR) {
      // Nothing was written; try again.
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (output == STDOUT_FILENO && (output = BlockingOutput(session)) != STDOUT_FILENO) {
        continue;  // the rest on the blocking description
      }
      if (announced) {
        Pause(pause_ns);
      }
      const Room room = WaitForRoom();
      if (room == Room::kNever) {
        return false;
      }
      announced = room == Room::kAnnounced;
    } else {
      // A real failure, or a write that took nothing (whose errno is stale).
      if (written < 0) {
        TakeBackAfter(session, errno);
      }
      return false;
    }
  }
}

}  // namespace shape::internal
