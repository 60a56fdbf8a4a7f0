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

#include <array>
#include <cstddef>
#include <new>
#include <string_view>

namespace shape::internal {

// One report's writing to standard output, open for as long as it lives:
// meanwhile the caller's state is kept from the report, and it is as it was
// once the session is gone (see shape.hpp for what that means). Each
// platform file defines the constructor, the destructor and State, which
// lives in the session's own storage, so that no platform header reaches
// the report.
class StdoutSession {
 public:
  StdoutSession() noexcept;
  ~StdoutSession();
  StdoutSession(const StdoutSession&) = delete;
  StdoutSession& operator=(const StdoutSession&) = delete;

  struct State;
  // Room for the largest State (POSIX's: two signal sets and a few ints).
  static constexpr std::size_t kStorageSize = 288;
  [[nodiscard]] void* Storage() noexcept { return storage_.data(); }
  // The State that the constructor made in the storage (a template only so
  // that State is complete where it is used, in the platform file).
  template <class T = State>
  [[nodiscard]] T& state() noexcept {
    static_assert(sizeof(T) <= kStorageSize, "State does not fit the storage");
    static_assert(alignof(T) <= alignof(std::max_align_t), "State needs more alignment than the storage has");
    return *std::launder(reinterpret_cast<T*>(storage_.data()));
  }

 private:
  alignas(std::max_align_t) std::array<std::byte, kStorageSize> storage_;
};

// One write of the `size` bytes at `data` to standard output, as the
// platform's write gives it: how much it took, or a negative number where it
// failed (errno, or the last error, as the write left it). Defined by each
// platform file; the parameters come in the order that lets POSIX pass them
// straight on to write(2).
std::ptrdiff_t WriteOnce(StdoutSession& session, const char* data, std::size_t size) noexcept;

// Finishes `line` after a first WriteOnce that gave `written` and did not take
// it all (with the error state as that write left it). Defined by each
// platform file.
void WriteRest(StdoutSession& session, std::string_view line, std::ptrdiff_t written) noexcept;

// Writes `line` whole to standard output: in one write when the output takes
// it all, and what a short write left is written next. The output is waited
// for while it cannot take more (a full pipe, non-blocking or not). A line
// that meets a real failure is lost; the caller goes on with the next.
// Nothing is reported. Inline, so that the normal path is the one write.
inline void WriteWhole(StdoutSession& session, std::string_view line) noexcept {
  const std::ptrdiff_t written = WriteOnce(session, line.data(), line.size());
  if (written != static_cast<std::ptrdiff_t>(line.size())) {
    WriteRest(session, line, written);
  }
}

}  // namespace shape::internal
