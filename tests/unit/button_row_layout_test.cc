/*
 * Checks arrangeButtonRow as plain arithmetic on sizes, with no widgets involved. The tests pass
 * an available width, the children's sizes and a gap of 8, then compare the direction, the child
 * places and the total size that come back.
 */
#include "button_row_layout.h"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

struct RowCase {
  const char* name;
  int available;
  bool row;
  std::vector<ChildPlace> places;
};

// Three buttons of 36 x 34, 8 apart: the row needs 3 * 36 + 2 * 8 = 124 units.
TEST(ButtonRowLayout, RowWhenItFitsCentredWithGapsColumnOtherwiseAtTheStartWithout) {
  // At 420 the spare 420 - 124 = 296 units are halved, so the row starts at 148 and the next
  // button is 36 + 8 = 44 further on. At 125 the half unit is dropped and the row starts at 0.
  const std::vector<ChildSize> buttons{{36, 34}, {36, 34}, {36, 34}};
  const RowCase cases[] = {
      {"wide window", 420, true, {{148, 0, 36, 34}, {192, 0, 36, 34}, {236, 0, 36, 34}}},
      {"exactly the row", 124, true, {{0, 0, 36, 34}, {44, 0, 36, 34}, {88, 0, 36, 34}}},
      {"odd spare unit", 125, true, {{0, 0, 36, 34}, {44, 0, 36, 34}, {88, 0, 36, 34}}},
      {"one unit short", 123, false, {{0, 0, 36, 34}, {0, 34, 36, 34}, {0, 68, 36, 34}}},
      {"very narrow", 10, false, {{0, 0, 36, 34}, {0, 34, 36, 34}, {0, 68, 36, 34}}},
      {"nothing", 0, false, {{0, 0, 36, 34}, {0, 34, 36, 34}, {0, 68, 36, 34}}},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ButtonRowArrangement got = arrangeButtonRow(c.available, buttons, 8);
    EXPECT_EQ(got.row, c.row);
    ASSERT_EQ(got.places.size(), c.places.size());
    for (std::size_t i = 0; i < c.places.size(); ++i) {
      EXPECT_EQ(got.places[i].x, c.places[i].x) << "button " << i;
      EXPECT_EQ(got.places[i].y, c.places[i].y) << "button " << i;
      EXPECT_EQ(got.places[i].width, c.places[i].width);
      EXPECT_EQ(got.places[i].height, c.places[i].height);
    }
    EXPECT_EQ(got.width, c.row ? 124 : 36);
    EXPECT_EQ(got.height, c.row ? 34 : 102);
  }
}

TEST(ButtonRowLayout, UnequalButtonsAreCentredVerticallyInTheRowAndKeepTheirSizeInTheColumn) {
  // The row takes 40 + 8 + 20 = 68 units, so it starts at (100 - 68) / 2 = 16. The lower button
  // sits (40 - 30) / 2 = 5 down.
  const std::vector<ChildSize> buttons{{40, 30}, {20, 40}};
  const ButtonRowArrangement row = arrangeButtonRow(100, buttons, 8);
  ASSERT_TRUE(row.row);
  EXPECT_EQ(row.places[0].x, 16);
  EXPECT_EQ(row.places[0].y, 5);
  EXPECT_EQ(row.places[1].x, 64);
  EXPECT_EQ(row.places[1].y, 0);

  // 50 is less than 68, so the buttons stack without a gap: 30 + 40 = 70 high.
  const ButtonRowArrangement column = arrangeButtonRow(50, buttons, 8);
  ASSERT_FALSE(column.row);
  EXPECT_EQ(column.places[1].y, 30);
  EXPECT_EQ(column.width, 40);
  EXPECT_EQ(column.height, 70);
}

TEST(ButtonRowLayout, NoChildrenTakeNoSpace) {
  const ButtonRowArrangement none = arrangeButtonRow(100, {}, 8);
  EXPECT_TRUE(none.places.empty());
  EXPECT_EQ(none.width, 0);
  EXPECT_EQ(none.height, 0);
}

}  // namespace
}  // namespace tessaline
