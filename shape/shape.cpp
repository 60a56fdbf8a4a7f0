#include "shape/shape.hpp"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <variant>

#include "shape/internal/format.hpp"
#include "shape/internal/output.hpp"

namespace shape {
namespace {

// Each product is rounded to binary64 on its own: double arithmetic must not
// keep wider intermediates (method 2, the x87 unit's).
static_assert(FLT_EVAL_METHOD == 0 || FLT_EVAL_METHOD == 1,
              "binary64 arithmetic needed (on 32-bit x86: -msse2 -mfpmath=sse)");

double Area(const Square& s) noexcept { return s.Side * s.Side; }
double Area(const Rectangle& r) noexcept { return r.Length * r.Width; }
double Area(const Triangle& t) noexcept { return (t.Base * t.Height) * 0.5; }

// Every name lies at the start of a zero-padded block of kNameBlock bytes, so
// that the report can copy a name with one fixed-size move (see AppendName).
constexpr std::size_t kNameBlock = 16;
using NameBlock = std::array<char, kNameBlock>;
constexpr NameBlock kSquareName{"Square"};
constexpr NameBlock kRectangleName{"Rectangle"};
constexpr NameBlock kTriangleName{"Triangle"};

std::string_view Name(const Square& /*unused*/) noexcept { return kSquareName.data(); }
std::string_view Name(const Rectangle& /*unused*/) noexcept { return kRectangleName.data(); }
std::string_view Name(const Triangle& /*unused*/) noexcept { return kTriangleName.data(); }

// Calls `operation` on the kind that `kinds` holds, trying the kinds in turn
// from the `First`-th. Unlike std::visit this has no bad_variant_access path:
// the kinds copy without throwing, so the variant of a Shape always holds one
// of them, and the last is taken without a test. Every kind goes through
// `operation`, so one that has no Area or Name fails to compile.
template <std::size_t First = 0, class Kinds, class Operation>
auto WithKind(const Kinds& kinds, Operation operation) noexcept {
  if constexpr (First + 1 == std::variant_size_v<Kinds>) {
    return operation(*std::get_if<First>(&kinds));
  } else {
    if (const auto* kind = std::get_if<First>(&kinds)) {
      return operation(*kind);
    }
    return WithKind<First + 1>(kinds, operation);
  }
}

constexpr std::string_view kBeforeName = "The area of ";
constexpr std::string_view kBeforeArea = " is: ";

// The longest line: the longest name with the longest area text. The line
// buffer holds it, and also the whole name block that AppendName copies.
constexpr std::size_t kLongestName =
    std::max({std::string_view(kSquareName.data()).size(), std::string_view(kRectangleName.data()).size(),
              std::string_view(kTriangleName.data()).size()});
constexpr std::size_t kLongestLine =
    kBeforeName.size() + kLongestName + kBeforeArea.size() + internal::kMaxAreaSize + 1;
constexpr std::size_t kLineBufferSize = std::max(kLongestLine, kBeforeName.size() + kNameBlock);

char* Append(std::string_view text, char* out) noexcept {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// Appends a name from Name(): copies its whole block, which a variable-length
// copy would turn into a loop of branches, and keeps only the name.
char* AppendName(std::string_view name, char* out) noexcept {
  std::memcpy(out, name.data(), kNameBlock);
  return out + name.size();
}

}  // namespace

double Shape::area() const noexcept {
  return WithKind(kind_, [](const auto& kind) { return Area(kind); });
}

std::string_view Shape::name() const noexcept {
  return WithKind(kind_, [](const auto& kind) { return Name(kind); });
}

void PrintShapeDetails(std::span<const Shape> shapes) noexcept {
  // The report's lines, each formatted only when the output asks for it, so
  // that a line is out before the next shape is asked anything. (A local
  // class shares this friend's access to the shapes' private operations.)
  class ReportLines final : public internal::LineSource {
   public:
    explicit ReportLines(std::span<const Shape> shapes) noexcept : shapes_(shapes) {}

    std::string_view Next() noexcept override {
      if (next_ == shapes_.size()) {
        return {};
      }
      const Shape& item = shapes_[next_++];
      const std::string_view name = item.name();  // the name is asked before the area
      const double area = item.area();

      char* end = Append(kBeforeName, line_.data());
      end = AppendName(name, end);
      end = Append(kBeforeArea, end);
      end = internal::FormatArea(area, end);
      *end++ = '\n';
      return {line_.data(), static_cast<std::size_t>(end - line_.data())};
    }

   private:
    std::span<const Shape> shapes_;
    std::size_t next_ = 0;
    std::array<char, kLineBufferSize> line_{};
    static_assert(sizeof line_ >= kLongestLine && sizeof line_ >= kBeforeName.size() + kNameBlock);
  };

  ReportLines lines(shapes);
  internal::WriteLinesToStdout(lines);
}

}  // namespace shape
