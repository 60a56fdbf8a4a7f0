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
// keeps its own copy of that kind, so it never changes once made. A shape's
// two operations, its area and its name, are private to this library: the
// report alone uses them, taking each shape's name with its kind's start of
// line before it works out its area.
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
// even, in fixed point with a full stop whatever the locale; "-" leads every
// negative value, -0 included; infinities read "+Inf" and "-Inf", any NaN
// "NaN". An empty list writes nothing. Allocates nothing and keeps nothing
// of `shapes`.
//
// What the caller handed to C's stdio (stdout, and std::cout while it is
// synchronised with stdio) goes out first: whole, under the same rules as the
// lines, where the C library lets its buffer be read (see the table below),
// elsewhere as a flush of the caller's own would send it; an std::cout with
// sync_with_stdio(false) keeps its own buffer, which the caller flushes. For
// that the call takes stdout's lock, as stdio's own calls do, and waits while
// another thread holds it; like them it is not async-signal-safe (a report
// from a handler that interrupted stdio would write the caller's buffer
// again), a forked child that reports writes what its parent had left
// buffered, as any flush there does, and a vfork child must not call it.
//
// Every line goes out whole before the next shape is asked anything: in one
// write when the output takes it all, the rest of it next where a write took
// only part. An output that cannot take more yet (a full pipe, non-blocking
// or not) is waited for, asleep, for as long as it lives.
//
// A line that meets a real failure (no or a closed output, a full device, a
// broken pipe, the file size limit, an output that has hung up) is lost
// alone: the rest are still tried, and nothing is reported.
//
// Nothing of the call reaches the caller: no SIGPIPE or SIGXFSZ that its
// writes raise, and the thread's signal mask, those signals' dispositions and
// pending state, its cancellation state (the call is no cancellation point;
// it is not async-cancel-safe) and errno (GetLastError on Windows) are as
// they were. A signal that someone else sends meanwhile reaches the caller
// once the call returns, as it was sent: on Linux, unless it is sent to the
// calling thread at the moment a write fails and merges with the write's own.
// Other POSIX systems show no thread's own signals apart, so there a SIGPIPE
// or SIGXFSZ pending just after a failing write is taken for the write's.
// Each line goes where descriptor 1 points as the line starts, and a child
// forked meanwhile holds no descriptor of the call's.
//
// May be called from several threads and processes at once: their lines
// interleave, each whole where the output takes every write whole (as a pipe
// does for lines this short; a terminal or a stream socket may take part of
// a write).
//
// What holds where:
//
//   system, C library  caller's stdio bytes  write's own signal  a crowd on one full output
//   Linux, glibc       whole (1)             taken back          waits in the kernel (2)
//   Linux, musl        whole                 taken back          waits in the kernel (2)
//   macOS, BSDs        flushed (3)           taken back (4)      waits for room itself
//   Windows            flushed (3)           none is raised      waits for room itself
//
// (1) from a byte-oriented stdout on descriptor 1 that has read nothing
//     ahead; from any other, flushed (3).
// (2) on a pipe, FIFO or terminal whose output may be opened anew through
//     /proc; on a socket, or where the open is refused (another user's pipe
//     or terminal, no /proc), the report waits for room itself, which costs
//     a crowd more processor time.
// (3) as fflush sends it: a flush cut short (a full non-blocking output, a
//     signal) loses the rest.
// (4) with any SIGPIPE or SIGXFSZ pending just after the failing write; macOS
//     raises it for the whole process, so there another thread that leaves
//     it unblocked may receive it instead.
//
// Built and run by CI: Linux with glibc (ten processors) and with musl
// (x86-64), Windows (x86-64, under Wine). Built only: macOS (x86-64 and
// arm64, against its SDK's headers); its rules and the BSDs' run on Linux.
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
