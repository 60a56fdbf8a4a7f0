// Standard output on Windows: WriteFile on the process's standard output
// handle. The bytes go out exactly as given (a handle has no text mode, so no
// carriage return is ever added), a write that took only part of a line is
// finished, and a failure loses that line only: no handle or an invalid one
// (which loses every line), a closed pipe (ERROR_NO_DATA, ERROR_BROKEN_PIPE),
// a full disk. Windows raises no signal for any of them. A pipe in the old
// non-blocking mode (PIPE_NOWAIT) that is full is waited for in steps of a
// millisecond. The thread's last-error code is left as the caller had it.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <new>
#include <string_view>

#include "internal/output.hpp"

namespace shape::internal {
namespace {

// One WriteFile of `line` (up to MAXDWORD bytes of it): how much it took, or
// -1 where it failed.
std::ptrdiff_t WriteSome(HANDLE output, std::string_view line) noexcept {
  const auto size = static_cast<DWORD>(std::min<std::size_t>(line.size(), MAXDWORD));
  DWORD written = 0;
  return WriteFile(output, line.data(), size, &written, nullptr) == FALSE ? -1 : std::ptrdiff_t{written};
}

// Keeps the caller's last-error code (GetLastError) from the report, and
// gives it back once the report is done.
class CallerStateGuard {
 public:
  CallerStateGuard() noexcept : caller_error_(GetLastError()) {}
  CallerStateGuard(const CallerStateGuard&) = delete;
  CallerStateGuard& operator=(const CallerStateGuard&) = delete;
  ~CallerStateGuard() { SetLastError(caller_error_); }

 private:
  DWORD caller_error_;
};

}  // namespace

// One report's writing: the caller's state kept while its lines go to the
// standard output handle, or are dropped where there is none.
struct StdoutSession::State {
  CallerStateGuard caller;  // first, so that the handle's look-up is inside it
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);

  [[nodiscard]] bool HasOutput() const noexcept {
    return output != nullptr && output != INVALID_HANDLE_VALUE;
  }
};

// What the caller handed to the C runtime's stdout goes out first, so that
// the report keeps its place in the caller's output.
// NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): State is made in the storage
StdoutSession::StdoutSession() noexcept {
  new (Storage()) State;
  std::fflush(stdout);
}

StdoutSession::~StdoutSession() { state().~State(); }

std::ptrdiff_t WriteOnce(StdoutSession& session, const char* data, std::size_t size) noexcept {
  const StdoutSession::State& state = session.state();
  return state.HasOutput() ? WriteSome(state.output, {data, size}) : -1;
}

// What the first write left is written next, until a failure (which loses
// the rest) or no output at all.
void WriteRest(StdoutSession& session, std::string_view line, std::ptrdiff_t written) noexcept {
  for (; written >= 0; written = WriteSome(session.state().output, line)) {
    if (written == 0) {
      Sleep(1);  // a full pipe in the old non-blocking mode (PIPE_NOWAIT): wait
    }
    line.remove_prefix(static_cast<std::size_t>(written));
    if (line.empty()) {
      return;
    }
  }
}

}  // namespace shape::internal
