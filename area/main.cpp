// area: prints the areas of a fixed triangle, rectangle and square.
#include "area/shapes.hpp"

int main() {
  const auto shapes = area::Shapes();
  shape::PrintShapeDetails(shapes);
}
