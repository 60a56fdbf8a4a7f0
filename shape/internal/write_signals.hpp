// shape/internal/write_signals.hpp
//
// Internal to the shape library (not installed), POSIX only: the signals that
// a write can raise, SIGPIPE where the reader of a pipe or socket has gone
// and SIGXFSZ past the file size limit. By default each ends the process; the
// POSIX output keeps them from the caller, and its tests check that it does.
#pragma once

#include <array>
#include <csignal>

namespace shape::internal {

inline constexpr std::array<int, 2> kWriteSignals{SIGPIPE, SIGXFSZ};

}  // namespace shape::internal
