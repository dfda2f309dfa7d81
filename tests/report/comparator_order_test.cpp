// The comparator is a consistent order over any lines, in both styles, so that the
// sort and its merges agree on it: antisymmetric, equal to itself, and transitive.
#include <gtest/gtest.h>

#include <string>

#include "report/report.h"

namespace pd::report {
namespace {

std::string pad(std::string s, std::size_t width) {
  s.resize(width, ' ');
  return s;
}
// A line with place, date and name columns at their positions.
std::string line(const std::string& place, const std::string& date, char letter, const std::string& name) {
  return pad(place, 34) + " " + pad(date, 12) + " " + letter + " " + pad(name, 24) + " 1";
}

struct OrderCase {
  const char* name;
  std::string a, b, c;
};
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

int sign(int v) { return (v > 0) - (v < 0); }
int compare(const std::string& x, const std::string& y) {
  const char* px = x.c_str();
  const char* py = y.c_str();
  return sign(compareEventLines(&px, &py));
}

class ComparatorOrder : public ::testing::TestWithParam<OrderCase> {
 protected:
  void TearDown() override { options().alternateSort = 0; }
};

TEST_P(ComparatorOrder, IsConsistentInBothStyles) {
  const OrderCase& c = GetParam();
  const std::string* lines[3] = {&c.a, &c.b, &c.c};
  for (int style : {0, 1}) {
    options().alternateSort = static_cast<std::int16_t>(style);
    for (const std::string* x : lines) {
      EXPECT_EQ(compare(*x, *x), 0) << "style " << style;
      for (const std::string* y : lines) {
        EXPECT_EQ(compare(*x, *y), -compare(*y, *x)) << "style " << style;
        for (const std::string* z : lines) {
          if (compare(*x, *y) <= 0 && compare(*y, *z) <= 0) {
            EXPECT_LE(compare(*x, *z), 0) << "style " << style << ": " << *x << " | " << *y << " | " << *z;
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ComparatorOrder,
    ::testing::Values(
        OrderCase{"surnames_and_dates",
                  line("Boston", "1900", 'B', "Smithson Al"), line("Boston", "1800", 'B', "Smith John"),
                  line("boston", "1850", 'D', "SMITH Ann")},
        OrderCase{"no_surname_and_places_in_other_case",
                  line("Salem", "1900", 'B', " John"), line("SALEM", "1700", 'M', "Adams Eve"),
                  line("salem", "", 'D', "adams")},
        // A line that ends before the name column, between two that do not.
        OrderCase{"line_shorter_than_the_name_column", pad("", 34) + " 1850",
                  line("", "1900", 'B', "Adams"), line("", "1800", 'B', "Zorn")},
        OrderCase{"lines_shorter_than_the_place", "Bos", "Boston", "boston x"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pd::report
