// shape/version.hpp: the shape library's version, included by shape/shape.hpp.
// Written here alone: the build takes the project's version from these lines.
#pragma once

#define SHAPE_VERSION_MAJOR 1
#define SHAPE_VERSION_MINOR 2
#define SHAPE_VERSION_PATCH 0
// One number to compare, major * 10000 + minor * 100 + patch: 10200 is 1.2.0.
#define SHAPE_VERSION (SHAPE_VERSION_MAJOR * 10000 + SHAPE_VERSION_MINOR * 100 + SHAPE_VERSION_PATCH)
