#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "web_view.h"

namespace tessaline {

// One search or step asked of the page's engine.
struct FindRequest {
  std::string text;
  FindStep step = FindStep::first;
};

// Puts the page's search to the engine one request at a time and tells which text each answer is
// for. The engine's answers name neither the text nor the request, and a search that has ended
// may still answer; so only one request is out at a time, the next waits until the engine has
// said all it will about it, and an answer for a text no longer searched for is dropped. The
// engine tells the matches but not which one it shows: a new search shows the first, each step
// moves by one and wraps.
class FindRequests {
 public:
  // `send` puts one request to the engine; `report` tells where the search of the current text
  // stands, once per answer for it.
  FindRequests(std::function<void(const FindRequest&)> send, std::function<void(const FindResult&)> report);

  // Searches for the text (a step of another text than the last starts over); an empty text ends
  // the search and reports that nothing is looked for.
  void find(const std::string& text, FindStep step);
  // Ends the search; answers still on their way are dropped.
  void stop();

  // The engine's answer to the request out: how many matches, 0 when there is none.
  void answered(unsigned matches);
  // The engine has said all it will about the request out, answer or not.
  void settled();

 private:
  struct Pending {
    FindRequest request;
    // Which search of the user's the request belongs to: a new text, or the same text from the
    // top, is another one, and an answer for an earlier search is dropped.
    std::uint64_t search = 0;
    bool answered = false;
    bool retried = false;
  };
  void sendNext();
  void apply(const Pending& done, unsigned matches);

  std::function<void(const FindRequest&)> send_;
  std::function<void(const FindResult&)> report_;
  std::string text_;
  std::uint64_t search_ = 0;
  std::optional<Pending> out_;
  std::deque<Pending> waiting_;
  unsigned matches_ = 0;
  unsigned current_ = 0;
  bool more_ = false;
};

}  // namespace tessaline
