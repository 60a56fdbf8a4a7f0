/*
 * Checks what PrintShapeDetails writes to file descriptor 1, and what Shape allows from outside.
 * Report hands the shapes to CaptureWrites, which points stdout at a socket that keeps the
 * boundaries between writes, runs the print and reads the messages back as a vector. The tests
 * compare that vector with the expected lines, so a line split over two writes fails just as a
 * wrong digit does. Access, conversions and copying are checked at compile time.
 */
#include "shape/shape.hpp"

#include <array>
#include <cfloat>
#include <clocale>
#include <functional>
#include <limits>
#include <locale>
#include <string>
#include <type_traits>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "area/shapes.hpp"
#include "test/support.hpp"

namespace shape {
namespace {

using test_support::Line;
using test_support::StdoutRedirect;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// What the outside can and cannot do with a Shape.
template <class T>
concept HasArea = requires(const T& t) {
  t.area();
};
template <class T>
concept HasName = requires(const T& t) {
  t.name();
};
// Shape does define area() and name(), but access is checked as part of a requires-expression, so
// a member that outside code may not call makes the concept false instead of stopping the build.
static_assert(!HasArea<Shape> && !HasName<Shape>);
static_assert(std::is_convertible_v<Square, Shape> && std::is_convertible_v<Rectangle, Shape> &&
              std::is_convertible_v<Triangle, Shape>);
// Copy assignment is asserted apart, since a type whose assignment is deleted can still be
// trivially copyable.
static_assert(std::is_trivially_copyable_v<Shape> && std::is_copy_assignable_v<Shape>);
static_assert(std::is_aggregate_v<Square> && std::is_aggregate_v<Rectangle> && std::is_aggregate_v<Triangle>);

// Runs `print` with file descriptor 1 on a SOCK_SEQPACKET socket, where each
// write(2) arrives as one message, and returns those messages in order.
void CaptureWrites(const std::function<void()>& print, std::vector<std::string>& writes) {
  std::array<int, 2> ends{};
  // ASSERT_EQ returns from the function on failure, which compiles only where the function returns
  // void; hence the messages come back through `writes`.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends.data()), 0);
  {
    const StdoutRedirect redirect(ends[1]);
    // Descriptor 1 is now the one writing end left here; with this copy still open, the reads
    // below would wait for an end that never comes.
    close(ends[1]);
    print();
  }  // the last writing end closes here, so the reads below end
  // Nothing reads until `print` has returned, so what it writes has to fit in the socket's buffer,
  // or it would block.
  writes = test_support::ReadMessages(ends[0]);
  close(ends[0]);
}

// The writes of one report; empty, and the test failed, if it could not be
// captured.
std::vector<std::string> Report(std::span<const Shape> shapes) {
  std::vector<std::string> writes;
  CaptureWrites([shapes] { PrintShapeDetails(shapes); }, writes);
  return writes;
}

struct LineCase {
  const char* label;
  Shape shape;
  std::string line;
  friend void PrintTo(const LineCase& c, std::ostream* out) { *out << c.label; }
};

class ReportLine : public testing::TestWithParam<LineCase> {};

TEST_P(ReportLine, IsOneExactWrite) {
  const std::array<Shape, 1> shapes{GetParam().shape};
  EXPECT_EQ(Report(shapes), std::vector<std::string>{GetParam().line});
}

const std::string kDblMaxDigits =
    "17976931348623157081452742373170435679807056752584499659891747680315726078002853876058955863276687"
    "81715404589535143824642343213268894641827684675467035375169860499105765512820762454900903893289440"
    "75868508455133942304583236903222948165808559332123348274797826204144723168738177180919299881250404"
    "026184124858368";

// The labels become test names through kByLabel, so they have to be unique and hold only letters,
// digits and underscores. An area exactly halfway in binary goes to the even digit: 0.125 gives
// 0.12, 0.375 gives 0.38, and 5 * 0.25 * 0.5 = 0.625 gives 0.62. In Triangle{DBL_MAX, 2} the
// product is infinite before it is halved; halving first would give a finite area.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ReportLine,
    testing::Values(
        LineCase{"square", Square{10}, Line("Square", "100.00")},
        LineCase{"rectangle", Rectangle{20, 10}, Line("Rectangle", "200.00")},
        // 20.1 is stored just above 20.1, so the area lies just above 155.775.
        LineCase{"triangle", Triangle{15.5, 20.1}, Line("Triangle", "155.78")},
        LineCase{"negative", Rectangle{-2, 3}, Line("Rectangle", "-6.00")},
        LineCase{"negative_side_squared", Square{-3}, Line("Square", "9.00")},
        LineCase{"zero_height", Triangle{4, 0}, Line("Triangle", "0.00")},
        LineCase{"negative_zero", Rectangle{-0.0, 5}, Line("Rectangle", "-0.00")},
        // Every field defaults to 0: the one given times 0 is 0.
        LineCase{"defaults_are_zero", Rectangle{}, Line("Rectangle", "0.00")},
        LineCase{"square_default", Square{}, Line("Square", "0.00")},
        LineCase{"rectangle_default_width", Rectangle{.Length = 5}, Line("Rectangle", "0.00")},
        LineCase{"rectangle_default_length", Rectangle{.Width = 5}, Line("Rectangle", "0.00")},
        LineCase{"triangle_default_height", Triangle{.Base = 4}, Line("Triangle", "0.00")},
        LineCase{"triangle_default_base", Triangle{.Height = 4}, Line("Triangle", "0.00")},
        LineCase{"below_one", Square{0.5}, Line("Square", "0.25")},
        LineCase{"tie_down_to_even", Rectangle{0.125, 1}, Line("Rectangle", "0.12")},
        LineCase{"tie_up_to_even", Rectangle{0.375, 1}, Line("Rectangle", "0.38")},
        LineCase{"triangle_tie", Triangle{5, 0.25}, Line("Triangle", "0.62")},
        // The triangle's product is rounded before it is halved,
        // and no fused multiply-add touches the sign of zero.
        LineCase{"triangle_product_overflows", Triangle{DBL_MAX, 2}, Line("Triangle", "+Inf")},
        LineCase{"triangle_negative_zero", Triangle{-4, 0}, Line("Triangle", "-0.00")},
        // Decimal ties that are not binary ties round by the stored value.
        LineCase{"stored_above_tie", Rectangle{0.005, 1}, Line("Rectangle", "0.01")},
        LineCase{"stored_below_tie", Rectangle{2.675, 1}, Line("Rectangle", "2.67")},
        LineCase{"smallest_negative", Rectangle{-DBL_TRUE_MIN, 1}, Line("Rectangle", "-0.00")},
        LineCase{"no_exponent_form", Square{1e20},
                 Line("Square", "10000000000000000303786028427003666890752.00")},
        LineCase{"largest_finite", Rectangle{DBL_MAX, 1}, Line("Rectangle", kDblMaxDigits + ".00")},
        LineCase{"largest_negative", Rectangle{-DBL_MAX, 1}, Line("Rectangle", "-" + kDblMaxDigits + ".00")},
        LineCase{"overflow", Square{DBL_MAX}, Line("Square", "+Inf")},
        LineCase{"infinite", Square{kInf}, Line("Square", "+Inf")},
        LineCase{"negative_infinite", Rectangle{-kInf, 1}, Line("Rectangle", "-Inf")},
        LineCase{"infinity_times_zero", Rectangle{kInf, 0}, Line("Rectangle", "NaN")},
        LineCase{"nan", Triangle{kNaN, 1}, Line("Triangle", "NaN")},
        LineCase{"negative_nan", Square{-kNaN}, Line("Square", "NaN")}),
    test_support::kByLabel);

TEST(PrintShapeDetails, EmptyListWritesNothing) { EXPECT_TRUE(Report({}).empty()); }

TEST(PrintShapeDetails, WritesOneLinePerShapeInOrder) {
  const auto shapes = area::Shapes();  // the program's, whose report is area/report.txt
  EXPECT_EQ(Report(shapes),
            std::vector<std::string>(test_support::kReportLines.begin(), test_support::kReportLines.end()));
}

TEST(PrintShapeDetails, SameShapeTwiceGivesTwoIdenticalLines) {
  const Shape square = Square{0.5};
  const std::array<Shape, 2> shapes{square, square};
  EXPECT_EQ(Report(shapes), std::vector<std::string>(2, Line("Square", "0.25")));
}

TEST(Shape, KeepsItsOwnCopyOfTheKind) {
  Square square{10};
  Triangle triangle{4, 5};
  const std::array<Shape, 2> shapes{square, triangle};
  // Both changes come after the shapes were built: had a Shape kept a reference, the square would
  // read 9.00 and the triangle NaN, not 10 * 10 = 100.00 and 4 * 5 / 2 = 10.00.
  square.Side = 3;
  triangle.Height = kNaN;
  EXPECT_EQ(Report(shapes), (std::vector<std::string>{Line("Square", "100.00"), Line("Triangle", "10.00")}));
}

TEST(Shape, AssignmentReplacesTheKind) {
  Shape shape = Square{2};
  const Shape other = Rectangle{2, 3};
  // The assignment has to switch the held kind as well as the numbers: Square{2} would print 4.00,
  // while Rectangle{2, 3} prints 6.00 under its own name.
  shape = other;
  const std::array<Shape, 1> shapes{shape};
  EXPECT_EQ(Report(shapes), std::vector<std::string>{Line("Rectangle", "6.00")});
}

TEST(PrintShapeDetails, UsesAFullStopWhateverTheLocale) {
  // setlocale reports a missing locale with a null pointer, whereas the std::locale constructor
  // below throws, so this check comes first.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  }
  const std::locale previous = std::locale::global(std::locale("de_DE.UTF-8"));
  const std::array<Shape, 1> shapes{Rectangle{0.5, 3}};
  // With the German locale set for C and C++ alike, locale-aware formatting would write 0.5 * 3 as
  // 1,50.
  const auto writes = Report(shapes);
  // Both locales go back before the comparison, so that later tests in this process do not inherit
  // the decimal comma.
  std::locale::global(previous);
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(writes, std::vector<std::string>{Line("Rectangle", "1.50")});
}

}  // namespace
}  // namespace shape
