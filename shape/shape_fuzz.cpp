// libFuzzer target: every 8 input bytes are a binary64 value, whose area text
// must match the C library's "%.2f" (the report's own texts for non-finite
// values); the same bytes, read as shapes, go through PrintShapeDetails into a
// pipe and must come back as exactly the expected lines.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "shape/internal/format.hpp"
#include "shape/shape.hpp"
#include "test/support.hpp"

namespace {

using shape::test_support::Line;
using shape::test_support::ReferenceArea;

int report_pipe = -1;  // read end; file descriptor 1 is the write end

[[noreturn]] void Fail(const char* what, const std::string& got, const std::string& want) {
  std::fprintf(stderr, "%s\n got: %s\nwant: %s\n", what, got.c_str(), want.c_str());
  std::abort();
}

double ReadDouble(const std::uint8_t* bytes) {
  double value = 0;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// The line the report must write for each kind of shape: the fuzzer's own
// statement of the areas, apart from the library's.
inline std::string ExpectedLine(const shape::Square& s) {
  return Line("Square", ReferenceArea(s.Side * s.Side));
}
inline std::string ExpectedLine(const shape::Rectangle& r) {
  return Line("Rectangle", ReferenceArea(r.Length * r.Width));
}
inline std::string ExpectedLine(const shape::Triangle& t) {
  return Line("Triangle", ReferenceArea((t.Base * t.Height) * 0.5));
}

// Reads a shape of the `kind`-th kind (counting from `Index`) from the
// `size` bytes at `bytes`, and adds it to `shapes` and its line to `want`.
// Gives the bytes it read, or 0 where there are too few.
template <std::size_t Index = 0>
std::size_t ReadShape(std::size_t kind, const std::uint8_t* bytes, std::size_t size,
                      std::vector<shape::Shape>& shapes, std::string& want) {
  if constexpr (Index + 1 < std::variant_size_v<shape::Shape::Kinds>) {
    if (kind != Index) {
      return ReadShape<Index + 1>(kind, bytes, size, shapes, want);
    }
  }
  using Kind = std::variant_alternative_t<Index, shape::Shape::Kinds>;
  static_assert(std::is_trivially_copyable_v<Kind> && sizeof(Kind) % sizeof(double) == 0,
                "a kind is its fields, all doubles");
  if (size < sizeof(Kind)) {
    return 0;
  }
  Kind value;
  std::memcpy(&value, bytes, sizeof value);
  shapes.emplace_back(value);
  want += ExpectedLine(value);
  return sizeof value;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  std::array<int, 2> ends{};
  if (pipe2(ends.data(), O_NONBLOCK) != 0 || dup2(ends[1], STDOUT_FILENO) < 0) {
    std::abort();
  }
  // Blocking writes, so that a short write would show as a mismatch.
  fcntl(STDOUT_FILENO, F_SETFL, 0);
  close(ends[1]);
  report_pipe = ends[0];
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i + sizeof(double) <= size; i += sizeof(double)) {
    const double value = ReadDouble(data + i);
    std::array<char, shape::internal::kAreaRoom> text{};
    char* end = shape::internal::FormatArea(value, text.data(), '\n');
    const std::string got(text.data(), end);
    const std::string want = ReferenceArea(value) + '\n';
    if (got != want) {
      Fail("FormatArea differs from %.2f", got, want);
    }
  }

  // Shapes: a kind byte, then the kind's fields; at most 64, so that every
  // line fits in the pipe before it is read.
  std::vector<shape::Shape> shapes;
  std::string want;
  for (std::size_t i = 0; i < size && shapes.size() < 64;) {
    const std::size_t kind = data[i++] % std::variant_size_v<shape::Shape::Kinds>;
    const std::size_t used = ReadShape(kind, data + i, size - i, shapes, want);
    if (used == 0) {
      break;
    }
    i += used;
  }
  shape::PrintShapeDetails(shapes);
  std::string got;
  std::array<char, 4096> buffer{};
  for (ssize_t n; (n = read(report_pipe, buffer.data(), buffer.size())) > 0;) {
    got.append(buffer.data(), static_cast<std::size_t>(n));
  }
  if (got != want) {
    Fail("PrintShapeDetails wrote other lines", got, want);
  }
  return 0;
}
