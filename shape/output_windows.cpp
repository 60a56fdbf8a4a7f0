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

}  // namespace

// The caller's last-error code (GetLastError) is kept from the report and
// given back once the report is done; the lines go to the standard output
// handle, or are dropped where there is none. What the caller handed to the
// C runtime's stdout goes out first, so that the report keeps its place in
// the caller's output.
StdoutSession::StdoutSession() noexcept
    : caller_error(GetLastError()), output(GetStdHandle(STD_OUTPUT_HANDLE)) {  // the look-up may set it
  std::fflush(stdout);
}

StdoutSession::~StdoutSession() { SetLastError(caller_error); }

std::ptrdiff_t WriteOnce(StdoutSession& session, const char* data, std::size_t size) noexcept {
  return session.output != nullptr && session.output != INVALID_HANDLE_VALUE
             ? WriteSome(session.output, {data, size})
             : -1;
}

// What the first write left is written next, until a failure (which loses
// the rest) or no output at all.
bool WriteRest(StdoutSession& session, std::string_view line, std::ptrdiff_t written) noexcept {
  for (; written >= 0; written = WriteSome(session.output, line)) {
    if (written == 0) {
      Sleep(1);  // a full pipe in the old non-blocking mode (PIPE_NOWAIT): wait
    }
    line.remove_prefix(static_cast<std::size_t>(written));
    if (line.empty()) {
      return true;
    }
  }
  return false;
}

}  // namespace shape::internal
