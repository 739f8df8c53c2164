#include "find_requests.h"

namespace tessaline {

FindRequests::FindRequests(std::function<void(const FindRequest&)> send,
                           std::function<void(const FindResult&)> report)
    : send_(std::move(send)), report_(std::move(report)) {}

void FindRequests::find(const std::string& text, FindStep step) {
  if (text.empty()) {
    stop();
    if (report_) report_(FindResult{});
    return;
  }
  // Stepping through the matches of an earlier text would count from the wrong place.
  if (text != text_) step = FindStep::first;
  if (step == FindStep::first) {
    // Whatever waits was asked for a text that is no longer wanted, or for steps that the search
    // from the top makes moot: only the latest text is worth the engine's time while the user types.
    ++search_;
    waiting_.clear();
    text_ = text;
  }
  waiting_.push_back(Pending{{text, step}, search_});
  if (!out_) sendNext();
}

void FindRequests::stop() {
  ++search_;
  waiting_.clear();
  text_.clear();
  matches_ = current_ = 0;
  more_ = false;
}

void FindRequests::answered(unsigned matches) {
  // Nothing asked, or more than one answer to one request: neither is known to be about the text
  // in the field.
  if (!out_ || out_->answered) return;
  out_->answered = true;
  if (out_->search == search_) apply(*out_, matches);
}

void FindRequests::settled() {
  if (!out_) return;
  Pending done = std::move(*out_);
  out_.reset();
  // The engine let a request go unanswered (a page going away takes its search with it). Asked
  // once more, ahead of the steps that count on it, if it is still about the current search, so
  // that the count does not stay unknown; never twice, so that an engine that cannot answer is not
  // asked forever.
  if (!done.answered && done.search == search_ && !done.retried) {
    done.retried = true;
    waiting_.push_front(std::move(done));
  }
  sendNext();
}

void FindRequests::sendNext() {
  if (waiting_.empty()) return;
  out_ = std::move(waiting_.front());
  waiting_.pop_front();
  if (send_) send_(out_->request);
}

void FindRequests::apply(const Pending& done, unsigned matches) {
  // Only a new search counts the matches; a step reports finding one.
  if (done.request.step == FindStep::first || matches == 0) {
    more_ = matches > kMaxFindMatches;
    matches_ = more_ ? kMaxFindMatches : matches;
  } else if (matches_ == 0) {
    matches_ = matches;
  }
  current_ = nextMatchIndex(current_, matches_, done.request.step);
  FindResult result;
  result.text = done.request.text;
  result.matches = matches_;
  result.current = current_;
  result.more = more_;
  if (report_) report_(result);
}

}  // namespace tessaline
