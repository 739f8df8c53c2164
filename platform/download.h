#pragma once

#include <sigc++/signal.h>

#include <functional>
#include <string>
#include <utility>

namespace tessaline {

// One download as the window shows it. The platform fills it in and emits `changed` at every
// step; the window reads it and may cancel it. A handle may outlive its download: cancelling
// then does nothing.
class Download {
 public:
  enum class State { running, finished, failed, cancelled };

  // The name the file has, or will have, in the download folder.
  const std::string& fileName() const { return fileName_; }
  // The finished file; empty until then.
  const std::string& path() const { return path_; }
  // Between 0 and 1, or negative while the size is unknown.
  double progress() const { return progress_; }
  State state() const { return state_; }
  // Why it failed, in words for the user.
  const std::string& failure() const { return failure_; }

  void cancel() {
    if (state_ == State::running && cancel_) cancel_();
  }
  // A download that failed may be started again from the same address, as a new download.
  bool canRetry() const { return state_ == State::failed && static_cast<bool>(retry_); }
  void retry() {
    if (canRetry()) std::exchange(retry_, {})();
  }
  sigc::signal<void()>& signalChanged() { return changed_; }

  // The platform's side.
  void setCancel(std::function<void()> cancel) { cancel_ = std::move(cancel); }
  void setRetry(std::function<void()> retry) { retry_ = std::move(retry); }
  void setFileName(std::string name) { fileName_ = std::move(name); changed_.emit(); }
  void setProgress(double progress) { progress_ = progress; changed_.emit(); }
  void finish(std::string path, std::string name) {
    state_ = State::finished; path_ = std::move(path); fileName_ = std::move(name); progress_ = 1.0; cancel_ = {};
    changed_.emit();
  }
  void fail(State state, std::string reason) {
    state_ = state; failure_ = std::move(reason); cancel_ = {};
    changed_.emit();
  }

 private:
  std::string fileName_;
  std::string path_;
  double progress_ = -1.0;
  State state_ = State::running;
  std::string failure_;
  std::function<void()> cancel_;
  std::function<void()> retry_;
  sigc::signal<void()> changed_;
};

}  // namespace tessaline
