// Where a search in the page stands and what the find bar says about it.

#include "find_bar.h"
#include "web_view.h"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

TEST(FindSteps, StepsMoveByOneAndWrapAtBothEndsAndNothingIsShownWithoutMatches) {
  struct Case {
    unsigned current, matches;
    FindStep step;
    unsigned expected;
  };
  const Case cases[] = {
      {0, 3, FindStep::first, 1},    {2, 3, FindStep::first, 1},    {1, 3, FindStep::next, 2},
      {3, 3, FindStep::next, 1},     {0, 3, FindStep::next, 1},     {2, 3, FindStep::previous, 1},
      {1, 3, FindStep::previous, 3}, {0, 3, FindStep::previous, 3}, {1, 1, FindStep::next, 1},
      {1, 1, FindStep::previous, 1}, {2, 0, FindStep::next, 0},     {0, 0, FindStep::first, 0},
      // The page changed under the search and has fewer matches than the one shown.
      {5, 3, FindStep::next, 1},     {5, 3, FindStep::previous, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.current << " of " << c.matches << ", step " << static_cast<int>(c.step));
    EXPECT_EQ(nextMatchIndex(c.current, c.matches, c.step), c.expected);
  }
}

TEST(FindSteps, CountTextIsFrenchAndEmptyWithoutAText) {
  struct Case {
    FindResult result;
    const char* expected;
  };
  const Case cases[] = {
      {{"pomme", 12, 3, false}, "3 sur 12"},
      {{"pomme", 1, 1, false}, "1 sur 1"},
      {{"kiwi", 0, 0, false}, "Aucun résultat"},
      {{"", 0, 0, false}, ""},
      {{"a", kMaxFindMatches, 7, true}, "7 sur plus de 1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(findCountText(c.result), c.expected);
  }
}

}  // namespace
}  // namespace tessaline
