// A test fixture: reports an empty list between two one-byte writes, so that a
// trace of it shows what the report itself calls (nothing).
#include <unistd.h>

#include "shape/shape.hpp"

int main() {
  (void)!write(STDOUT_FILENO, "[", 1);
  shape::PrintShapeDetails({});
  (void)!write(STDOUT_FILENO, "]", 1);
}
