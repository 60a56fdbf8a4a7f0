// shape/internal/output_posix.hpp
//
// Internal to the shape library (not installed), POSIX only: what the POSIX
// output (output_posix.cpp) and its tests share.
#pragma once

#include <array>
#include <csignal>

// Which rules the output builds: Linux's own (a thread's own pending signals
// told apart from the process's, a terminal's hang-up as select shows it, a
// blocking description of a pipe or terminal opened through /proc), or, on the
// other POSIX systems and with SHAPE_PORTABLE_POSIX, the rules that every
// POSIX system gives, so that those too are built and tested on Linux.
#if defined(__linux__) && !defined(SHAPE_PORTABLE_POSIX)
#define SHAPE_LINUX_RULES 1
#endif

namespace shape::internal {

// The signals that a write can raise, SIGPIPE where the reader of a pipe or
// socket has gone and SIGXFSZ past the file size limit. By default each ends
// the process; the output keeps them from the caller.
inline constexpr std::array<int, 2> kWriteSignals{SIGPIPE, SIGXFSZ};

// The longest that one wait for room on a full output lasts before the write
// is tried again, however often signals interrupt it.
inline constexpr int kLongestWaitMs = 100;

// The pause before looking at a full output again, where looking cannot help
// at once: a wait said the output was writable and the write after it still
// found it full (another writer took the room first, or the output says so
// and takes nothing), or select finds input waiting on it rather than room.
// It starts at a microsecond and doubles each time in a row, up to about
// 16 ms, so a crowd of writers costs little processor time; progress starts
// it again.
inline constexpr long kFirstPauseNs = 1'000;
inline constexpr long kLongestPauseNs = 16'384'000;

}  // namespace shape::internal
