// area/shapes.hpp: the shapes the area program reports, in one place (its
// report, line by line, is area/report.txt). The program and the tests that
// check its report take them from here.
#pragma once

#include <array>

#include "shape/shape.hpp"

namespace area {

inline std::array<shape::Shape, 3> Shapes() noexcept {
  return {
      shape::Triangle{.Base = 15.5, .Height = 20.1},
      shape::Rectangle{.Length = 20, .Width = 10},
      shape::Square{.Side = 10},
  };
}

}  // namespace area
