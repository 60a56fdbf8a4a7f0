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
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "shape/internal/format.hpp"
#include "shape/shape.hpp"
#include "test/support.hpp"

namespace {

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
    char* end = shape::internal::FormatArea(value, text.data());
    const std::string got(text.data(), end + 1);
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
    const unsigned kind = data[i++] % 3;
    const std::size_t fields = kind == 0 ? 1 : 2;
    if (i + fields * sizeof(double) > size) {
      break;
    }
    const double a = ReadDouble(data + i);
    const double b = fields == 2 ? ReadDouble(data + i + sizeof(double)) : 0;
    i += fields * sizeof(double);
    switch (kind) {
      case 0:
        shapes.emplace_back(shape::Square{a});
        want += "The area of Square is: " + ReferenceArea(a * a) + "\n";
        break;
      case 1:
        shapes.emplace_back(shape::Rectangle{a, b});
        want += "The area of Rectangle is: " + ReferenceArea(a * b) + "\n";
        break;
      default:
        shapes.emplace_back(shape::Triangle{a, b});
        want += "The area of Triangle is: " + ReferenceArea((a * b) * 0.5) + "\n";
        break;
    }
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
