#include "shape/shape.hpp"

#include <array>
#include <cfloat>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <variant>

#include "internal/format.hpp"
#include "internal/output.hpp"

namespace shape {

// The ABI of major version 1, the shared library's SOVERSION: the kinds, in
// this order, and their fields' size. Programs built against libshape.so.1
// rely on `Shape`'s layout and its alternatives' indices, so a kind added,
// removed or reordered, or a field added, removed or retyped, takes a new
// major version, and this check with it.
static_assert(
    SHAPE_VERSION_MAJOR != 1 ||
        (std::is_same_v<Shape::Kinds, std::variant<Square, Rectangle, Triangle>> &&
         sizeof(Square) == sizeof(double) && sizeof(Rectangle) == 2 * sizeof(double) &&
         sizeof(Triangle) == 2 * sizeof(double)),
    "the shapes' ABI changed: that takes a new major version (SHAPE_VERSION_MAJOR in shape/version.hpp)");

namespace {

// Each product is rounded to binary64 on its own: double arithmetic must not
// keep wider intermediates (method 2, the x87 unit's).
static_assert(FLT_EVAL_METHOD == 0 || FLT_EVAL_METHOD == 1,
              "binary64 arithmetic needed (on 32-bit x86: -msse2 -mfpmath=sse)");

double Area(const Square& s) noexcept { return s.Side * s.Side; }
double Area(const Rectangle& r) noexcept { return r.Length * r.Width; }
double Area(const Triangle& t) noexcept { return (t.Base * t.Height) * 0.5; }

// Each kind's start of line, "The area of <name> is: ", zero-padded to one
// block of kLineStartBlock bytes, so that the report starts a line with one
// fixed-size copy; its name is the kind's name.
constexpr std::string_view kBeforeName = "The area of ";
constexpr std::string_view kBeforeArea = " is: ";
constexpr std::size_t kLineStartBlock = 32;

struct LineStart {
  std::array<char, kLineStartBlock> text{};
  std::size_t name_size = 0;

  [[nodiscard]] constexpr std::string_view name() const noexcept {
    return {text.data() + kBeforeName.size(), name_size};
  }
  // The length of the line's start, up to where the area goes.
  [[nodiscard]] constexpr std::size_t size() const noexcept {
    return kBeforeName.size() + name_size + kBeforeArea.size();
  }
};

template <std::size_t N>
constexpr LineStart MakeLineStart(const char (&name)[N]) noexcept {
  static_assert(kBeforeName.size() + (N - 1) + kBeforeArea.size() <= kLineStartBlock,
                "a name too long for its line start");
  LineStart start;
  start.name_size = N - 1;
  std::size_t at = 0;
  for (const std::string_view part : {kBeforeName, std::string_view(name, N - 1), kBeforeArea}) {
    for (const char c : part) {
      start.text[at++] = c;
    }
  }
  return start;
}

constexpr LineStart kSquareLineStart = MakeLineStart("Square");
constexpr LineStart kRectangleLineStart = MakeLineStart("Rectangle");
constexpr LineStart kTriangleLineStart = MakeLineStart("Triangle");

const LineStart& LineStartOf(const Square& /*unused*/) noexcept { return kSquareLineStart; }
const LineStart& LineStartOf(const Rectangle& /*unused*/) noexcept { return kRectangleLineStart; }
const LineStart& LineStartOf(const Triangle& /*unused*/) noexcept { return kTriangleLineStart; }

// Tells the compiler that a path is never taken.
[[noreturn]] inline void Unreachable() noexcept {
#if defined(__GNUC__)
  __builtin_unreachable();
#elif defined(_MSC_VER)
  __assume(false);
#endif
}

// Calls `operation` on the kind that `kinds` holds, trying the kinds in turn
// from the `First`-th. Unlike std::visit this has no bad_variant_access path:
// the kinds copy without throwing, so the variant of a Shape always holds one
// of them, and the last is taken without a test. Every kind goes through
// `operation`, so one that has no Area or LineStartOf fails to compile.
template <std::size_t First = 0, class Kinds, class Operation>
decltype(auto) WithKind(const Kinds& kinds, Operation operation) noexcept {
  if constexpr (First + 1 == std::variant_size_v<Kinds>) {
    const auto* kind = std::get_if<First>(&kinds);
    if (kind == nullptr) {
      Unreachable();  // never valueless
    }
    return operation(*kind);
  } else {
    if (const auto* kind = std::get_if<First>(&kinds)) {
      return operation(*kind);
    }
    return WithKind<First + 1>(kinds, operation);
  }
}

// The line start of the kind that `kinds` holds, and so its name.
const LineStart& LineStartOf(const Shape::Kinds& kinds) noexcept {
  return WithKind(kinds, [](const auto& kind) -> const LineStart& { return LineStartOf(kind); });
}

// The longest line: a whole line start block (the most that any copies) and
// the room of the longest area text with the line's end.
constexpr std::size_t kLineBufferSize = kLineStartBlock + internal::kAreaRoom;

}  // namespace

double Shape::area() const noexcept {
  return WithKind(kind_, [](const auto& kind) { return Area(kind); });
}

std::string_view Shape::name() const noexcept { return LineStartOf(kind_).name(); }

void PrintShapeDetails(std::span<const Shape> shapes) noexcept {
  if (shapes.empty()) {
    return;  // an empty report opens no session, so it costs nothing at all
  }
  internal::StdoutSession session;
  // Each line is formatted only once the line before is out, so that a line
  // is out before the next shape is asked anything.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): written before it is read
  std::array<char, kLineBufferSize> line;
  for (const Shape& item : shapes) {
    // The item's name, with the text around it, asked before its area.
    const LineStart& start = LineStartOf(item.kind_);
    const double area = item.area();
    // The whole line start block, whatever the name's length.
    std::memcpy(line.data(), start.text.data(), kLineStartBlock);
    char* end = internal::FormatArea(area, line.data() + start.size(), '\n');  // and the line's end
    internal::WriteWhole(session, {line.data(), static_cast<std::size_t>(end - line.data())});
  }
}

}  // namespace shape
