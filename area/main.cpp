// area: prints the areas of a fixed triangle, rectangle and square.
#include <array>

#include "shape/shape.hpp"

int main() {
  const std::array<shape::Shape, 3> shapes{
      shape::Triangle{.Base = 15.5, .Height = 20.1},
      shape::Rectangle{.Length = 20, .Width = 10},
      shape::Square{.Side = 10},
  };
  shape::PrintShapeDetails(shapes);
}
