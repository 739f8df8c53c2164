#pragma once

#include "page_requests.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

namespace tessaline {

// The page's requests a bar or card waits to show, in the order they came; the front one is
// shown. A request its page withdraws (by navigating away, or as its view goes) leaves by
// itself, and `frontLeft` is called if it was the one shown.
template <typename Request>
class PageRequestQueue {
 public:
  explicit PageRequestQueue(std::function<void()> frontLeft) : frontLeft_(std::move(frontLeft)) {}
  PageRequestQueue(const PageRequestQueue&) = delete;
  PageRequestQueue& operator=(const PageRequestQueue&) = delete;

  // True when the request is the front one now, the queue having been empty.
  bool push(std::shared_ptr<Request> request) {
    Request* raw = request.get();
    request->onDismissed([this, raw] { forget(raw); });
    requests_.push_back(std::move(request));
    return requests_.size() == 1;
  }

  std::shared_ptr<Request> popFront() {
    auto front = std::move(requests_.front());
    requests_.pop_front();
    return front;
  }

  // Empties the queue. The caller answers what it takes; an answer may add to the queue again.
  std::deque<std::shared_ptr<Request>> takeAll() { return std::exchange(requests_, {}); }

  bool empty() const { return requests_.empty(); }
  Request& front() const { return *requests_.front(); }

 private:
  void forget(Request* request) {
    const bool wasFront = !requests_.empty() && requests_.front().get() == request;
    std::erase_if(requests_,
                  [request](const std::shared_ptr<Request>& queued) { return queued.get() == request; });
    if (wasFront) frontLeft_();
  }

  std::function<void()> frontLeft_;
  std::deque<std::shared_ptr<Request>> requests_;
};

}  // namespace tessaline
