// shape/shape.hpp
//
// Plane shapes that know their area and display name, and a report that writes
// one line per shape to standard output (C++20):
//
//   const std::array<shape::Shape, 2> shapes{shape::Square{10}, shape::Rectangle{-2, 3}};
//   shape::PrintShapeDetails(shapes);
//
//   The area of Square is: 100.00
//   The area of Rectangle is: -6.00
//
// The kinds (`Square`, `Rectangle`, `Triangle`) are plain aggregates whose
// fields default to 0 and carry no invariant: negative, zero, infinite and NaN
// fields are taken as they are. A `Shape` is a value made from any kind; it
// keeps its own copy of that kind, so it never changes once made. How a shape
// works out its area and name is private to this library: the report is the
// only thing that asks.
#pragma once

#if (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) < 202002L
#error "shape/shape.hpp needs C++20 (std::span): compile with -std=c++20 or /std:c++20"
#else

#include <span>
#include <string_view>
#include <variant>

#include <shape/version.hpp>  // SHAPE_VERSION_MAJOR, _MINOR, _PATCH and SHAPE_VERSION

// SHAPE_API marks what a shared libshape exports; everything else in it is
// hidden. The build defines SHAPE_SHARED for a shared library and its users,
// and SHAPE_BUILDING for the library's own code. A static libshape marks
// nothing, so a shared object built over it with hidden visibility exports
// nothing of it.
#if !defined(SHAPE_SHARED)
#define SHAPE_API
#elif defined(_WIN32) && defined(SHAPE_BUILDING)
#define SHAPE_API __declspec(dllexport)
#elif defined(_WIN32)
#define SHAPE_API __declspec(dllimport)
#elif defined(__GNUC__)
#define SHAPE_API __attribute__((visibility("default")))
#else
#define SHAPE_API
#endif

namespace shape {

// A square; its area is `Side` × `Side`.
struct Square {
  double Side = 0;
};

// A rectangle; its area is `Length` × `Width`.
struct Rectangle {
  double Length = 0;
  double Width = 0;
};

// A triangle; its area is (`Base` × `Height`) × 0.5, each product rounded to
// binary64 on its own.
struct Triangle {
  double Base = 0;
  double Height = 0;
};

class Shape;

// Writes one line per shape, in order, to standard output:
//
//   The area of <name> is: <area>\n
//
// where <area> is the exact binary64 area rounded to two decimals, ties to
// even, in fixed-point notation with a full stop whatever the locale; "-" leads
// every negative value, -0 included; infinities read "+Inf" and "-Inf" and any
// NaN reads "NaN". An empty list writes nothing. Allocates nothing and keeps
// nothing of `shapes`.
//
// What the caller handed to C's stdio (stdout, and so std::cout while it is
// synchronised with stdio) goes out before the first line; an std::cout with
// sync_with_stdio(false) keeps a buffer of its own, which the caller flushes.
// Every line goes out whole, never buffered, before the next shape is asked
// anything: in one write when the output takes it all, and where a write
// takes only part, the rest of that line follows. An output that cannot take
// more yet (a full pipe, non-blocking or not) is waited for, the write tried
// again at least every 100 ms; where several threads wait on one output,
// they take turns. A real write
// failure (no or a closed output, a full device, a broken pipe, an output
// that has hung up) loses that line only: the rest are still tried and the
// call returns normally, reporting nothing. Nothing of the call reaches the
// caller: what the platform keeps per thread is as it was. May be called
// from several threads at once; their lines then interleave, each whole where
// the output takes every write whole (as a pipe does for lines this short),
// while the rest of a line after a short write may follow another thread's
// line.
//
// POSIX: a write past the file size limit is a real failure too. An output
// that other writers keep full is waited for as long as it lives: the report
// pauses, longer each time, between waits that another writer won. No
// SIGPIPE or SIGXFSZ raised by a write reaches the caller, and the calling
// thread's signal mask, those signals' dispositions and their pending state
// are as they were; a SIGPIPE or SIGXFSZ that someone else sends meanwhile
// reaches the caller once the call returns, as it was sent (on Linux, with
// its sender, code and value). Not a cancellation point: a cancel that
// arrives meanwhile acts at the caller's next cancellation point. errno is
// left as the caller had it.
//
// Windows: the lines go to the standard output handle exactly as given (no
// carriage return is added); no handle or an invalid one loses every line.
// Windows raises no signal for a failed write. A pipe in the old non-blocking
// mode (PIPE_NOWAIT) that is full is waited for in steps of a millisecond.
// The thread's last-error code (GetLastError) is left as the caller had it.
//
// NOTE: the report is not async-cancel-safe: a thread with asynchronous
// cancellation enabled must not call it.
//
// NOTE: standard signals do not queue, so a SIGPIPE or SIGXFSZ sent to the
// calling thread in the moment a write failed merges with the write's own
// (and is taken back with it) or with the report's look for it; and where the
// caller blocks a write signal that is already pending, a write's own is left
// alone too, so it may reach the caller beside the pending one. On Linux a
// signal put back for the calling thread under RLIMIT_SIGPENDING may lose its
// siginfo, as the kernel's own do.
//
// NOTE: on Linux a signal sent to the process is never taken: it stays
// pending for the process, with its siginfo and its place in the order, for
// whichever thread takes it (a signal thread that waits with sigwaitinfo, say).
// Other systems show no thread's own signals apart: there a SIGPIPE or
// SIGXFSZ pending just after a failing write is taken back, and on macOS,
// which raises a write's signal for the whole process, another thread that
// leaves it unblocked may receive it instead.
//
// NOTE: on Linux under RLIMIT_NOFILE 0, where poll refuses the output and
// select waits, a terminal that is readable but not writable counts as hung
// up (select shows its hang-up no other way), even one whose reader lives and
// has typed input.
SHAPE_API void PrintShapeDetails(std::span<const Shape> shapes) noexcept;

// One shape of any kind, held by value.
class Shape {
 public:
  // Every kind a shape can be, in a fixed order.
  using Kinds = std::variant<Square, Rectangle, Triangle>;

  // Implicit on purpose: a kind is a shape, so a list can be written as
  // {Triangle{15.5, 20.1}, Square{10}}.
  Shape(const Square& square) noexcept : kind_(square) {}
  Shape(const Rectangle& rectangle) noexcept : kind_(rectangle) {}
  Shape(const Triangle& triangle) noexcept : kind_(triangle) {}

 private:
  friend SHAPE_API void PrintShapeDetails(std::span<const Shape> shapes) noexcept;

  [[nodiscard]] double area() const noexcept;
  [[nodiscard]] std::string_view name() const noexcept;

  // A closed set rather than a virtual interface: the kinds are fixed, callers
  // cannot add one because the operations are private, and a variant keeps
  // `Shape` trivially copyable with no heap allocation per shape.
  Kinds kind_;
};

}  // namespace shape

#endif  // C++20
