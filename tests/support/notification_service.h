#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

namespace tessaline::test {

// python-dbusmock's notification daemon on the session bus (the test's private one), running
// while the object lives.
class NotificationService {
 public:
  // One Notify call as the service received it.
  struct Notification {
    std::string appName;
    unsigned replacesId = 0;  // the earlier notification this one takes the place of, 0 for none
    std::string appIcon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::string desktopEntry;  // the "desktop-entry" hint, empty without one
  };

  NotificationService();
  ~NotificationService();
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;

  // The mock owns its name once it has set up its objects.
  bool waitUntilReady();
  // The Notify calls so far, oldest first.
  std::vector<Notification> notifications();
  // The notifications the program took back (CloseNotification), by id, oldest first.
  std::vector<unsigned> closed();
  // What the desktop sends when the user clicks notification `id` (the template numbers them
  // from 1 in order).
  void click(unsigned id);
  // What the desktop sends when the user closes notification `id` there.
  void dismiss(unsigned id);

 private:
  GSubprocess* process_ = nullptr;
};

}  // namespace tessaline::test
