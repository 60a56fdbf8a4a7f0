// shape/internal/output.hpp
//
// Internal to the shape library (not installed): where the report meets the
// operating system.
//
// The report runs its loop inside one session of the platform's output (on
// POSIX, one signal-mask change for the whole report rather than one per
// line) and hands it one line at a time, formatting the next only once the
// one before is out. The loop is the report's own (shape.cpp), so that it
// keeps its state in registers and calls the number formatting and the
// write directly; each platform file (output_posix.cpp, output_windows.cpp,
// chosen by CMake) supplies only the session and its writes.
#pragma once

#include <cstddef>
#include <string_view>
#if !defined(_WIN32)
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#endif

namespace shape::internal {

#if !defined(_WIN32)
// What tells one open object from another, as Linux's statx gives it: its
// type (st_mode's S_IFMT bits), its device and inode (each pipe has its own),
// and a device's own number.
struct OutputIdentity {
  std::uint32_t type = 0;
  std::uint32_t dev_major = 0;
  std::uint32_t dev_minor = 0;
  std::uint32_t rdev_major = 0;
  std::uint32_t rdev_minor = 0;
  std::uint64_t inode = 0;
  bool operator==(const OutputIdentity&) const = default;
};
#endif

// One report's writing to standard output, open for as long as it lives:
// meanwhile the caller's state is kept from the report, and it is as it was
// once the session is gone (see shape.hpp for what that means). The platform
// file defines the constructor and the destructor and alone uses the members.
class StdoutSession {
 public:
  StdoutSession() noexcept;
  ~StdoutSession();
  StdoutSession(const StdoutSession&) = delete;
  StdoutSession& operator=(const StdoutSession&) = delete;

#if defined(_WIN32)
  unsigned long caller_error;  // the caller's GetLastError (a DWORD)
  void* output;                // the standard output handle (a HANDLE), null or invalid where there is none
#else
  int description = -1;                          // a blocking description of descriptor 1's output, if open
  std::atomic<int>* description_slot = nullptr;  // where it is noted for a fork
  OutputIdentity output_identity;                // what descriptor 1 held when it was opened
  bool may_reopen = true;                        // a blocking description is still to be tried
  int caller_errno;
  int caller_cancel_state = 0;
  sigset_t caller_mask;
  sigset_t caller_pending;  // the write signals that the caller blocked and had pending
#endif
};

// One write of the `size` bytes at `data` to standard output, as the
// platform's write gives it: how much it took, or a negative number where it
// failed (errno, or the last error, as the write left it). Defined by each
// platform file; on POSIX inline, so that the normal path calls write(2)
// itself, and the blocking description's path is out of line.
#if defined(_WIN32)
std::ptrdiff_t WriteOnce(StdoutSession& session, const char* data, std::size_t size) noexcept;
#else
std::ptrdiff_t WriteThroughDescription(StdoutSession& session, const char* data, std::size_t size) noexcept;

inline std::ptrdiff_t WriteOnce(StdoutSession& session, const char* data, std::size_t size) noexcept {
  if (session.description >= 0) [[unlikely]] {
    return WriteThroughDescription(session, data, size);
  }
  return ::write(STDOUT_FILENO, data, size);
}
#endif

// Finishes `line` after a first WriteOnce that gave `written` and did not take
// it all (with the error state as that write left it), and says whether all
// of it went out. Defined by each platform file.
bool WriteRest(StdoutSession& session, std::string_view line, std::ptrdiff_t written) noexcept;

// Writes `line` whole to standard output: in one write when the output takes
// it all, and what a short write left is written next. The output is waited
// for while it cannot take more (a full pipe, non-blocking or not). A line
// that meets a real failure is lost, which the result says; the report goes
// on with the next and reports nothing. Inline, so that the normal path is
// the one write.
inline bool WriteWhole(StdoutSession& session, std::string_view line) noexcept {
  const std::ptrdiff_t written = WriteOnce(session, line.data(), line.size());
  return written == static_cast<std::ptrdiff_t>(line.size()) || WriteRest(session, line, written);
}

}  // namespace shape::internal
