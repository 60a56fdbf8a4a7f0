// shape/output.hpp
//
// Internal to the shape library (not installed): the one place where the
// report meets the operating system. Each platform has its own implementation
// file (output_posix.cpp, output_windows.cpp), chosen by CMake; the report loop
// and the number formatting never see a platform header.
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
// line that meets a real failure (closed or invalid output, full device, file
// size limit, broken pipe) is lost and the next line is tried. Nothing is
// reported, no signal that a write raises reaches the caller, and the
// caller's error state (errno) is as it was.
void WriteLinesToStdout(LineSource& lines) noexcept;

}  // namespace shape::internal
