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

#include "shape/internal/output.hpp"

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

// One report's writing: the caller's last-error code kept, each line written
// whole to the standard output handle, or dropped where there is none.
class WindowsSession {
 public:
  WindowsSession() noexcept : caller_error_(GetLastError()), output_(GetStdHandle(STD_OUTPUT_HANDLE)) {}
  WindowsSession(const WindowsSession&) = delete;
  WindowsSession& operator=(const WindowsSession&) = delete;
  ~WindowsSession() { SetLastError(caller_error_); }

  void WriteWhole(std::string_view line) const noexcept {
    if (output_ != nullptr && output_ != INVALID_HANDLE_VALUE) {
      internal::WriteWhole(output_, line);
    }
  }

 private:
  DWORD caller_error_;
  HANDLE output_;
};

}  // namespace

void WriteLinesToStdout(LineSource& lines) noexcept { WriteLines<WindowsSession>(lines); }

}  // namespace shape::internal
