#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tessaline {

// The desktop's notification service, org.freedesktop.Notifications on the session bus, as the
// program hands it what its pages show: under the program's name and desktop entry, with "Ouvrir"
// as the notification's default action, each notification taking the place of the one shown
// with the same tag. The desktop tells back which notification was clicked and which it closed.
// Nothing is waited for: the bus and the service are reached in the background, and a
// notification that cannot be shown is dropped with one log line.
class DesktopNotifications {
 public:
  struct Notification {
    // As the desktop shows them: the caller cuts them to size (see cutForDesktop()).
    std::string title;
    std::string body;
    // Empty for none.
    std::string tag;
    // The user clicked it on the desktop.
    std::function<void()> clicked;
    // It left the desktop by the desktop's doing or the user's there (not by withdraw()).
    std::function<void()> closed;
  };
  // A notification as the program knows it; never 0.
  using Key = std::uint64_t;

  DesktopNotifications();
  ~DesktopNotifications();
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  Key show(Notification notification);
  // Takes the notification off the desktop; neither of its callbacks is called after this.
  void withdraw(Key key);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tessaline
