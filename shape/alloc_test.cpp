// Counts every C++ heap allocation in this test program, to show that the
// report makes none, whatever it prints.
#include <array>
#include <atomic>
#include <cfloat>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "shape/shape.hpp"
#include "test/support.hpp"

namespace {
// Relaxed order is enough for the updates, since the counter guards no other data and only its
// total matters.
std::atomic<long> allocations{0};

void* Allocate(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like a failure here, while operator new must
  // return a non-null pointer. Hence at least one byte is requested.
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
// Counts for itself instead of calling Allocate, because this form reports failure by returning
// null, not by throwing.
void* operator new(std::size_t size, const std::nothrow_t& /*unused*/) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// The replaced operator new takes its memory from malloc, so each form of delete must hand it back
// with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t /*unused*/) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t /*unused*/) noexcept { std::free(p); }

namespace shape {
namespace {

TEST(PrintShapeDetails, AllocatesNothing) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Built before the first reading of the counter, so the vector's own allocation is not counted.
  // The values include negative, huge, infinite, subnormal and negative zero areas, and infinity
  // times 0 gives NaN.
  const std::vector<Shape> shapes{
      Triangle{15.5, 20.1},  Rectangle{20, 10},  Square{10},          Rectangle{-DBL_MAX, 1},
      Rectangle{DBL_MAX, 1}, Square{1e20},       Square{kInf},        Rectangle{kInf, 0},
      Square{DBL_TRUE_MIN},  Rectangle{-0.0, 1}, Triangle{0x1p70, 3},
  };
  long during = 0;
  {
    const test_support::StdoutToDevNull null;
    const long before = allocations.load();
    PrintShapeDetails(shapes);
    // Read while `null` is still alive, so neither its setup, its teardown nor the assertion below
    // can add to the count.
    during = allocations.load() - before;
  }
  EXPECT_EQ(during, 0);
}

// Without this check, the test above would also pass if the replaced operators were never called
// and the counter stayed at 0.
TEST(PrintShapeDetails, AllocationCounterWorks) {
  const long before = allocations.load();
  const auto* p = new std::vector<int>(100);
  EXPECT_GT(allocations.load(), before);
  delete p;
}

}  // namespace
}  // namespace shape
