// What a page may start by itself: its downloads, its desktop notifications and how much of their
// text reaches the desktop.

#include "download_admission.h"
#include "notification_budget.h"
#include "notification_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaline {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A download the user asked for starts whatever the count or the stored answer: {true, 5, false}
// still starts. An unasked one starts while the count before it is 0, even against a "no". After
// that the answer decides: yes starts it, no refuses it, and no answer means asking, so {false, 3,
// false} is refused and {false, 49, nullopt} asks.
TEST(DownloadAdmissions, OnlyTheFirstUnaskedDownloadOfAPageLoadGoesAheadWithoutTheUser) {
  using A = DownloadAdmission;
  const struct {
    bool byUser;
    unsigned unasked;
    std::optional<bool> answer;
    A expected;
  } cases[] = {
      {false, 0, std::nullopt, A::start},  {false, 1, std::nullopt, A::ask},   {false, 49, std::nullopt, A::ask},
      {true, 1, std::nullopt, A::start},   {true, 5, false, A::start},         {false, 1, true, A::start},
      {false, 3, false, A::refuse},        {false, 0, false, A::start},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(admitDownload(c.byUser, c.unasked, c.answer), c.expected)
        << (c.byUser ? "by the user, " : "") << c.unasked << " before, answer "
        << (c.answer ? (*c.answer ? "yes" : "no") : "none");
  }
}

TEST(NotificationBudgets, ABurstThenOneEveryFewSeconds) {
  const Clock::time_point start{};
  // Taken from the constant so that the second row follows it if it changes; the 10s and 60s rows
  // are fixed and have to be checked again by hand.
  const auto interval = NotificationBudget::kInterval;
  const struct {
    const char* what;
    std::vector<Clock::duration> at;  // when each notification comes
    std::vector<bool> shown;
  } cases[] = {
      {"a loop", std::vector<Clock::duration>(8, 0s),
       {true, true, true, true, true, false, false, false}},
      {"after the burst, one per interval",
       {0s, 0s, 0s, 0s, 0s, interval - 1s, interval, interval + 1s, 2 * interval},
       {true, true, true, true, true, false, true, false, true}},
      {"a quiet site gets its burst back",
       {0s, 0s, 0s, 0s, 0s, 60s, 60s, 60s, 60s, 60s, 60s},
       {true, true, true, true, true, true, true, true, true, true, false}},
      {"a steady trickle is never held", {0s, 10s, 20s, 30s, 40s, 50s, 60s, 70s},
       {true, true, true, true, true, true, true, true}},
  };
  // Five go out at 0s. The one at interval - 1s is held and costs nothing, since the one at
  // interval still shows; interval + 1s is held and 2 * interval shows. After 60 quiet seconds
  // five more go out and the sixth is held, so waiting never saves up more than one burst.
  for (const auto& c : cases) {
    // spendNotification() changes the budget it is given, so each row needs a fresh one, and its
    // times must be fed in order.
    NotificationBudget budget;
    std::vector<bool> shown;
    for (auto at : c.at) shown.push_back(spendNotification(budget, start + at));
    EXPECT_EQ(shown, c.shown) << c.what;
  }
}

// The ellipsis counts towards the limit: "abcdef" with 5 keeps four letters and adds it, while
// "abcde" is left whole. White space at the cut is dropped afterwards: with 13, the first twelve
// characters are "Un message" and two spaces, and the spaces go. Invalid bytes are kept as they
// are, one character each.
TEST(NotificationTexts, ALongTextIsCutAtACharacterAndSaysSo) {
  const std::string huge(2 * 1024 * 1024, 'x');
  const struct {
    const char* what;
    std::string text;
    std::size_t characters;
    std::string shown;
  } cases[] = {
      {"short enough", "Nouveau message", 20, "Nouveau message"},
      {"exactly the limit", "abcde", 5, "abcde"},
      {"one too many", "abcdef", 5, "abcd…"},
      {"empty", "", 5, ""},
      // Counted in characters, not bytes: five two-byte letters fit in five.
      {"accents fit by characters", "éèêëà", 5, "éèêëà"},
      {"never inside a two-byte letter", "ééééééé", 4, "ééé…"},
      {"never inside a four-byte one", "a😀😀😀😀", 3, "a😀…"},
      {"no space left before the ellipsis", "Un message   très long", 13, "Un message…"},
      {"nor a line end", "Bonjour\n\nà vous", 10, "Bonjour…"},
      {"a limit of one", "abc", 1, "…"},
      {"bytes that are not UTF-8 count one each", "\xff\xfe\xfd\xfc", 3, "\xff\xfe…"},
      {"a stray continuation byte is a character", "a\x80" "bcdef", 4, "a\x80" "b…"},
      {"megabytes", huge, 400, std::string(399, 'x') + "…"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cutForDesktop(c.text, c.characters), c.shown) << c.what;
  }
}

// The calls span 999 ms, so the count equals kBurst only while kInterval is longer than that; a
// shorter one would give credit back during the loop.
TEST(NotificationBudgets, AThousandInALoopShowAFew) {
  NotificationBudget budget;
  const Clock::time_point now{};
  int shown = 0;
  for (int i = 0; i < 1000; ++i) shown += spendNotification(budget, now + i * 1ms);
  EXPECT_EQ(shown, NotificationBudget::kBurst);
}

}  // namespace
}  // namespace tessaline
