// shape/internal/output.hpp
//
// Internal to the shape library (not installed): where the report meets the
// operating system.
//
// The seam pulls lines: the output asks for the next line only once the one
// before is out. That keeps a report to one session of the platform's
// output (on POSIX, one signal-mask change for the whole report rather than
// one per line), lets the report format every line into one buffer, and
// keeps every platform header out of the report and the number formatting.
// The loop that drives a report is written once, below; each platform file
// (output_posix.cpp, output_windows.cpp, chosen by CMake) supplies only its
// session and instantiates the loop with it.
#pragma once

#include <string_view>

namespace shape::internal {

// The lines of one report, made one at a time as the output asks for them.
class LineSource {
 public:
  // The next line, valid until the next call; an empty view once there are
  // no more lines.
  virtual std::string_view Next() noexcept = 0;

 protected:
  LineSource() = default;
  LineSource(const LineSource&) = default;
  LineSource& operator=(const LineSource&) = default;
  ~LineSource() = default;
};

// Writes every line of `lines` to standard output, in order, each one whole
// before the next is asked for: a line goes out in one write when the output
// takes it all, and what a short write left is written next. The output is
// waited for while it cannot take more (a full pipe, non-blocking or not). A
// line that meets a real failure is lost and the next line is tried. Nothing
// is reported and the caller's state is as it was (see shape.hpp for what
// that means on each platform). Defined by each platform file.
void WriteLinesToStdout(LineSource& lines) noexcept;

// The loop of WriteLinesToStdout, for a platform's `Session`: a type whose
// life spans the writing of a report's lines (it keeps the caller's state
// for as long), with `void WriteWhole(std::string_view line) noexcept`. An
// empty report makes no session, so it costs nothing at all.
template <class Session>
void WriteLines(LineSource& lines) noexcept {
  std::string_view line = lines.Next();
  if (line.empty()) {
    return;
  }
  Session session;
  do {
    session.WriteWhole(line);
    line = lines.Next();
  } while (!line.empty());
}

}  // namespace shape::internal
