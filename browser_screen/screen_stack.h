#pragma once

#include "screen.h"

#include <gtkmm/stack.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tessaline {

// The application's navigation: an ordered list of screens of which only the top one is shown
// and receives input. Screens below keep living, unchanged, while they are covered.
class ScreenStack final : public Gtk::Stack {
 public:
  using Builder = std::function<std::unique_ptr<Screen>()>;

  ScreenStack();
  ~ScreenStack() override;

  void addRoute(const std::string& name, Builder builder);

  // Puts a new screen for the route on top. Unknown routes are a programming error and refused.
  void push(const std::string& route);

  // The platform's back action: the top screen decides; a granted request removes it, except the
  // last one, which stays as a desktop window's only page does.
  void requestBack();
  // The platform's forward action, for the top screen.
  void requestForward();

  std::size_t size() const { return screens_.size(); }
  Screen* top() const { return screens_.empty() ? nullptr : screens_.back().get(); }
  Screen* at(std::size_t index) const { return screens_.at(index).get(); }

 private:
  void pop(Screen* expectedTop);

  std::map<std::string, Builder> routes_;
  std::vector<std::unique_ptr<Screen>> screens_;
  // Answers to back requests may arrive after the asking screen is gone; this tells them so.
  std::shared_ptr<ScreenStack*> self_;
};

}  // namespace tessaline
