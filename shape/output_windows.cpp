// Standard output on Windows: WriteFile on the process's standard output
// handle. The bytes go out exactly as given (a handle has no text mode, so no
// carriage return is ever added), a write that took only part of a line is
// finished, and a failure loses that line only: no handle or an invalid one,
// a closed pipe (ERROR_NO_DATA, ERROR_BROKEN_PIPE), a full disk. Windows
// raises no signal for any of them.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <string_view>

#include "shape/output.hpp"

namespace shape::internal {
namespace {

// Writes all of `line` to `output`, or as much as comes before a failure.
void WriteWhole(HANDLE output, std::string_view line) noexcept {
  while (!line.empty()) {
    const auto size = static_cast<DWORD>(std::min<std::size_t>(line.size(), MAXDWORD));
    DWORD written = 0;
    if (WriteFile(output, line.data(), size, &written, nullptr) == FALSE) {
      return;
    }
    if (written == 0) {
      Sleep(1);  // a full pipe in the old non-blocking mode (PIPE_NOWAIT): wait
    }
    line.remove_prefix(written);
  }
}

}  // namespace

void WriteLinesToStdout(LineSource& lines) noexcept {
  std::string_view line = lines.Next();
  if (line.empty()) {
    return;
  }
  const DWORD caller_error = GetLastError();
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  const bool usable = output != nullptr && output != INVALID_HANDLE_VALUE;
  do {
    if (usable) {
      WriteWhole(output, line);
    }
    line = lines.Next();
  } while (!line.empty());
  SetLastError(caller_error);
}

}  // namespace shape::internal
