#include <vector>

#include <shape/shape.hpp>

// The version comes with the header, however the library was found.
static_assert(SHAPE_VERSION == SHAPE_VERSION_MAJOR * 10000 + SHAPE_VERSION_MINOR * 100 + SHAPE_VERSION_PATCH);
static_assert(SHAPE_VERSION >= 10100, "Shape::Kinds came with 1.1.0");

int main() {
  std::vector<shape::Shape> shapes{shape::Square{0.5}, shape::Rectangle{-2, 3}};
  shape::Triangle triangle;
  triangle.Base = 3;
  triangle.Height = 0.25;
  shapes.push_back(triangle);
  shape::PrintShapeDetails(shapes);
}
