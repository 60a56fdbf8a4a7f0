// One report of 100,000 shapes of one kind (square, rectangle or triangle,
// the first argument), sides random in [0, 1000), for bench/line_cost.sh to
// count under callgrind.
#include <cstdio>
#include <random>
#include <string_view>
#include <vector>

#include "shape/shape.hpp"

int main(int argc, char** argv) {
  const std::string_view kind = argc == 2 ? argv[1] : "";
  if (kind != "square" && kind != "rectangle" && kind != "triangle") {
    std::fprintf(stderr, "usage: line_cost square|rectangle|triangle\n");
    return 2;
  }
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> side(0, 1000);
  std::vector<shape::Shape> shapes;
  for (int i = 0; i < 100'000; ++i) {
    if (kind == "square") {
      shapes.emplace_back(shape::Square{side(random)});
    } else if (kind == "rectangle") {
      shapes.emplace_back(shape::Rectangle{side(random), side(random)});
    } else {
      shapes.emplace_back(shape::Triangle{side(random), side(random)});
    }
  }
  shape::PrintShapeDetails(shapes);
}
