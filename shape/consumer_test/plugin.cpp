// A plugin: a shared object built over the library with hidden visibility. It
// exports its own entry point and, over a static libshape, nothing of the
// library (check.sh reads its dynamic symbols).
#include <array>

#include <shape/shape.hpp>

extern "C" __attribute__((visibility("default"))) void plugin_report() {
  const std::array<shape::Shape, 1> shapes{shape::Square{0.5}};
  shape::PrintShapeDetails(shapes);
}
