// Where a search in the page stands and what the find bar says about it.

#include "find_bar.h"
#include "find_requests.h"
#include "web_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaline {
namespace {

// Positions count from 1, and 0 means that no match is shown yet. From 0, next gives 1 and
// previous gives the last, so 0 of 3 goes to 3. With no matches the answer is 0 whatever the
// position was, and a position past the end wraps as if it stood on the last match.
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
    // FindStep is a scoped enum, so it is cast to a number before it can be streamed.
    SCOPED_TRACE(testing::Message() << c.current << " of " << c.matches << ", step " << static_cast<int>(c.step));
    EXPECT_EQ(nextMatchIndex(c.current, c.matches, c.step), c.expected);
  }
}

// The result holds the text, the total and then the position: 12 and 3 read as "3 sur 12". No
// matches gives a message if there is a text, and nothing if the text is empty. The last field
// says that counting stopped at the limit, which turns the total into "plus de".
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


// The engine's side of a search, as the finder sees it: requests go out, answers that name
// nothing come back, and a mark says that a request has had all it will get. Each case plays one
// order of these and checks what went to the engine and what the bar was told.
TEST(FindRequestOrder, EachAnswerIsCountedForTheTextItWasAskedForAndNoOther) {
  // An answer carries a count and no text, so the finder can tell whose it is just by the order of
  // events. That is why it keeps one request out at a time and sends the next after settle.
  enum class Do { find, stop, answer, settle };
  // text and step matter for find and matches for answer; the other events leave them at their
  // defaults.
  struct Event {
    Do what;
    std::string text = {};
    FindStep step = FindStep::first;
    unsigned matches = 0;
  };
  auto find = [](const char* text, FindStep step = FindStep::first) { return Event{Do::find, text, step}; };
  auto answer = [](unsigned matches) { return Event{Do::answer, {}, FindStep::first, matches}; };
  const Event stop{Do::stop}, settle{Do::settle};
  constexpr FindStep next = FindStep::next, previous = FindStep::previous;
  struct Case {
    const char* name;
    std::vector<Event> events;
    // What went to the engine, "text/step" each, in order.
    std::vector<std::string> sent;
    // What the bar was told, "text matches current" each, in order.
    std::vector<std::string> reported;
  };
  // In the case of the waiting steps, the first answer sets 3 matches at position 1. The three
  // steps then go out one per settle, and their answers of 1 do not change the total: the position
  // goes to 2, 3 and back to 2. In the first case "de" is never sent, because "des" replaces it
  // while "d" is out, and the 7 that answers "d" is not reported.
  const Case cases[] = {
      {"typing ahead of the engine asks only for the first and the last text",
       {find("d"), find("de"), find("des"), answer(7), settle, answer(3), settle},
       {"d/first", "des/first"},
       {"des 3 1"}},
      {"a text left while its answer is on the way is not counted for the next one",
       {find("des"), find(""), find("pièces"), answer(3), settle, answer(0), settle},
       {"des/first", "pièces/first"},
       {" 0 0", "pièces 0 0"}},
      {"an answer that comes after the search ended is dropped",
       {find("des"), stop, answer(3), settle},
       {"des/first"},
       {}},
      {"a second answer to one request is not taken for the next request's",
       {find("des"), answer(3), answer(5), settle, find("pièces"), answer(0), answer(3), settle},
       {"des/first", "pièces/first"},
       {"des 3 1", "pièces 0 0"}},
      {"an answer with nothing asked is dropped",
       {answer(4), settle, find("pomme"), answer(3), settle},
       {"pomme/first"},
       {"pomme 3 1"}},
      {"steps wait for the search they step through and move one by one",
       {find("pomme"), find("pomme", next), find("pomme", next), find("pomme", previous), answer(3), settle, answer(1),
        settle, answer(1), settle, answer(1), settle},
       {"pomme/first", "pomme/next", "pomme/next", "pomme/previous"},
       {"pomme 3 1", "pomme 3 2", "pomme 3 3", "pomme 3 2"}},
      {"a step of another text than the last starts over from the top",
       {find("pomme"), answer(3), settle, find("poire", next), answer(2), settle},
       {"pomme/first", "poire/first"},
       {"pomme 3 1", "poire 2 1"}},
      {"the same text asked from the top again drops the answer to the step before it",
       {find("pomme"), answer(3), settle, find("pomme", next), find("pomme"), answer(1), settle, answer(3), settle},
       {"pomme/first", "pomme/next", "pomme/first"},
       {"pomme 3 1", "pomme 3 1"}},
      {"a search the engine let go unanswered is asked once more, ahead of its steps",
       {find("pomme"), find("pomme", next), settle, answer(3), settle, answer(1), settle},
       {"pomme/first", "pomme/first", "pomme/next"},
       {"pomme 3 1", "pomme 3 2"}},
      {"an engine that never answers is not asked forever",
       {find("pomme"), settle, settle, settle},
       {"pomme/first", "pomme/first"},
       {}},
      {"a search for an earlier text that went unanswered is not asked again",
       {find("pom"), find("pomme"), settle, answer(3), settle},
       {"pom/first", "pomme/first"},
       {"pomme 3 1"}},
      {"a new search after the end of one starts once the old request has settled",
       {find("des"), stop, find("des"), answer(3), settle, answer(3), settle},
       {"des/first", "des/first"},
       {"des 3 1"}},
      {"more matches than are counted",
       {find("e"), answer(kMaxFindMatches + 1), settle, find("e", next), answer(1), settle},
       {"e/first", "e/next"},
       {"e 1000 1 plus", "e 1000 2 plus"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> sent, reported;
    // Indexed by the value of FindStep, so the names must stay in the order of the enumerators.
    const char* steps[] = {"first", "next", "previous"};
    // Sending just records the request. The answers come from the case's own events, so each order
    // of events is played exactly, with no engine and no waiting.
    FindRequests requests(
        [&](const FindRequest& r) { sent.push_back(r.text + "/" + steps[static_cast<int>(r.step)]); },
        [&](const FindResult& r) {
          // The total is reported as the finder keeps it: an answer of kMaxFindMatches + 1 comes
          // out as 1000 with "plus", and stays so for the steps that follow.
          reported.push_back(r.text + " " + std::to_string(r.matches) + " " + std::to_string(r.current) +
                             (r.more ? " plus" : ""));
        });
    // A new FindRequests per case means that no pending request or count passes from one case to
    // the next.
    for (const Event& e : c.events) {
      switch (e.what) {
        case Do::find: requests.find(e.text, e.step); break;
        case Do::stop: requests.stop(); break;
        case Do::answer: requests.answered(e.matches); break;
        case Do::settle: requests.settled(); break;
      }
    }
    // What was sent and what was reported are compared separately; how the two interleave is not
    // checked.
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(reported, c.reported);
  }
}

}  // namespace
}  // namespace tessaline
