#include <vector>

#include <shape/shape.hpp>

int main() {
  std::vector<shape::Shape> shapes{shape::Square{0.5}, shape::Rectangle{-2, 3}};
  shape::Triangle triangle;
  triangle.Base = 3;
  triangle.Height = 0.25;
  shapes.push_back(triangle);
  shape::PrintShapeDetails(shapes);
}
