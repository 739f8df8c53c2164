/*
 * Shows notifications through the desktop's notification service over D-Bus, and passes its clicks
 * and closings back to their handlers. The first show() connects to the session bus, subscribes to
 * the service's signals and asks for its capabilities; until that answer comes, keys queue in
 * `waiting`, and afterwards they go straight to send(). Each notification has the program's key
 * from the start and the desktop's id only once Notify has answered, so withdrawing and replacing
 * both have to cope with an id of 0. Asynchronous callbacks hold weak pointers to the shared state
 * and do nothing once it has gone.
 */
#include "desktop_notifications.h"

#include <gio/gio.h>
#include <glibmm/main.h>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace tessaline {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// The desktop finds the program's entry, and so its name and icon, by the application's id.
std::string desktopEntry() {
  GApplication* application = g_application_get_default();
  const char* id = application ? g_application_get_application_id(application) : nullptr;
  if (id) return id;
  return g_get_prgname() ? g_get_prgname() : "";
}

// D-Bus carries UTF-8 only; a page's text should be, and is made so if not.
std::string valid(const std::string& text) {
  // With the length given, a zero byte inside the text counts as invalid too. Each invalid byte
  // becomes U+FFFD, so the bytes 61 FF 62 turn into "a", the replacement character and "b".
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* made = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result(made);
  g_free(made);
  return result;
}

}  // namespace

// The state lives in a shared_ptr so that callbacks can tell whether it still exists. An entry
// stays in `shown` from show() until it is closed, replaced, withdrawn or refused; `byTag` names
// the latest key sent for each tag and is filled only by send().
struct DesktopNotifications::State : std::enable_shared_from_this<State> {
  struct Shown {
    Notification notification;
    std::uint32_t id = 0;  // the desktop's, once it has answered
    bool withdrawn = false;
  };

  GCancellable* cancellable = g_cancellable_new();
  GDBusConnection* bus = nullptr;
  guint actionWatch = 0;
  guint closedWatch = 0;
  bool connecting = false;
  bool failed = false;
  // Whether the service reads the body as markup, as most do; known once it has answered.
  std::optional<bool> bodyMarkup;
  // Shown before the bus and the service's capabilities were known.
  std::vector<Key> waiting;
  std::map<Key, Shown> shown;
  std::map<std::string, Key> byTag;
  // Starts at 1 because show() returns 0 for a notification that cannot be shown.
  Key next = 1;

  ~State() {
    // Calls still under way finish with an error after this; their callbacks find the weak pointer
    // expired and only free what they were given.
    g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
    if (bus) {
      if (actionWatch) g_dbus_connection_signal_unsubscribe(bus, actionWatch);
      if (closedWatch) g_dbus_connection_signal_unsubscribe(bus, closedWatch);
      g_object_unref(bus);
    }
  }

  using Weak = std::weak_ptr<State>;
  // Each callback gets a heap copy of its own: a one-time callback deletes it when it runs, a
  // signal subscription when it is removed.
  static Weak* weak(const std::shared_ptr<State>& self) { return new Weak(self); }

  void connect() {
    connecting = true;
    g_bus_get(
        G_BUS_TYPE_SESSION, cancellable,
        +[](GObject*, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Weak> weak(static_cast<Weak*>(data));
          GError* error = nullptr;
          GDBusConnection* bus = g_bus_get_finish(result, &error);
          auto self = weak->lock();
          if (!self) {
            if (bus) g_object_unref(bus);
            if (error) g_error_free(error);
            return;
          }
          if (!bus) {
            self->fail(error->message);
            g_error_free(error);
            return;
          }
          self->connected(bus);
        },
        weak(shared_from_this()));
  }

  void fail(const char* why) {
    g_message("Cannot show notifications on the desktop: %s", why);
    // Final for this object: `connecting` stays true and show() refuses from here on. The queued
    // entries go without their closed handlers being called, and `byTag` needs no tidying since
    // none of them was sent.
    failed = true;
    for (Key key : std::exchange(waiting, {})) shown.erase(key);
  }

  void connected(GDBusConnection* connection) {
    bus = connection;
    // The signals come from the service's unique name, which changes if it starts again.
    actionWatch = g_dbus_connection_signal_subscribe(
        bus, nullptr, kInterface, "ActionInvoked", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
            gpointer data) {
          // The locked pointer keeps the state alive until the handler returns, even if the
          // handler destroys the DesktopNotifications that owns it.
          if (auto self = static_cast<Weak*>(data)->lock()) self->actionInvoked(parameters);
        },
        weak(shared_from_this()), +[](gpointer data) { delete static_cast<Weak*>(data); });
    closedWatch = g_dbus_connection_signal_subscribe(
        bus, nullptr, kInterface, "NotificationClosed", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
            gpointer data) {
          if (auto self = static_cast<Weak*>(data)->lock()) self->closed(parameters);
        },
        weak(shared_from_this()), +[](gpointer data) { delete static_cast<Weak*>(data); });
    g_dbus_connection_call(
        bus, kService, kPath, kInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
        G_DBUS_CALL_FLAGS_NONE, -1, cancellable,
        +[](GObject* bus, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Weak> weak(static_cast<Weak*>(data));
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
          auto self = weak->lock();
          if (!self) {
            if (reply) g_variant_unref(reply);
            if (error) g_error_free(error);
            return;
          }
          bool markup = true;
          if (reply) {
            const gchar** capabilities = nullptr;
            g_variant_get(reply, "(^a&s)", &capabilities);
            markup = capabilities && g_strv_contains(capabilities, "body-markup");
            // Only the array is freed: its strings belong to the reply, which must therefore be
            // released after they have been searched.
            g_free(capabilities);
            g_variant_unref(reply);
          } else {
            // Notify will say what is wrong, if anything; markup is what most services read.
            g_error_free(error);
          }
          // Set before the queue is sent, as send() reads it to decide on escaping. From now on
          // show() no longer queues, and its test of this field also tells it that the bus is
          // there.
          self->bodyMarkup = markup;
          for (Key key : std::exchange(self->waiting, {})) self->send(key);
        },
        weak(shared_from_this()));
  }

  void send(Key key) {
    auto found = shown.find(key);
    if (found == shown.end()) return;
    // This reference outlasts the erase below, since erasing another entry of a std::map leaves it
    // valid and the earlier key is never this one.
    const Notification& notification = found->second.notification;
    std::uint32_t replaces = 0;
    if (!notification.tag.empty()) {
      // The one shown with this tag, or just withdrawn, gives its place to this one and goes from
      // the program's books.
      if (auto earlier = byTag.find(notification.tag); earlier != byTag.end() && earlier->second != key) {
        // Example: keys 1 and 2 share a tag and are sent in a row. Key 1 still has id 0, so it is
        // marked withdrawn and key 2 goes out as a new notification; when 1 is answered with id
        // 40, 40 is closed. Had 1 already been answered, key 2 would be sent with 40 as the id to
        // replace, and 1 dropped at once.
        if (auto old = shown.find(earlier->second); old != shown.end()) {
          replaces = old->second.id;
          old->second.notification.clicked = {};
          old->second.notification.closed = {};
          if (replaces == 0) {
            // Not answered yet: it is taken off once it is.
            old->second.withdrawn = true;
          } else {
            shown.erase(old);
          }
        }
      }
      byTag[notification.tag] = key;
    }
    std::string body = valid(notification.body);
    // Without escaping, a body such as "a<b" would be read as broken markup; it is sent as
    // "a&lt;b". A service without markup would show the escapes themselves, so it gets the plain
    // text.
    if (bodyMarkup.value_or(true)) {
      gchar* escaped = g_markup_escape_text(body.c_str(), -1);
      body = escaped;
      g_free(escaped);
    }
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE_STRING_ARRAY);
    // Actions are a flat list of pairs, an identifier and then its label. "default" is the one a
    // click on the notification itself invokes, and the one actionInvoked() looks for.
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Ouvrir");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
    const std::string entry = desktopEntry();
    if (!entry.empty())
      g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(entry.c_str()));
    const char* name = g_get_application_name();
    struct Call {
      Weak state;
      Key key;
    };
    // The message takes over both builders. The final -1 leaves it to the service when the
    // notification expires.
    g_dbus_connection_call(
        bus, kService, kPath, kInterface, "Notify",
        g_variant_new("(susssasa{sv}i)", name ? name : "", replaces, "", valid(notification.title).c_str(),
                      body.c_str(), &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable,
        +[](GObject* bus, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Call> call(static_cast<Call*>(data));
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
          auto self = call->state.lock();
          if (!reply) {
            if (self) g_message("The desktop did not show a notification: %s", error->message);
            g_error_free(error);
            // A refused notification is forgotten without calling its closed handler, as it was
            // never on screen.
            if (self) self->forget(call->key);
            return;
          }
          std::uint32_t id = 0;
          g_variant_get(reply, "(u)", &id);
          g_variant_unref(reply);
          if (self) self->answered(call->key, id);
        },
        new Call{weak_from_this(), key});
  }

  void answered(Key key, std::uint32_t id) {
    auto found = shown.find(key);
    if (found == shown.end()) return;
    found->second.id = id;
    // Withdrawn or replaced while the call was under way: only now is there an id to close it by.
    if (found->second.withdrawn) {
      close(id);
      forget(key);
    }
  }

  void close(std::uint32_t id) {
    // No cancellable, so the destructor does not call this request off, and no callback, since
    // nothing depends on the answer.
    g_dbus_connection_call(bus, kService, kPath, kInterface, "CloseNotification", g_variant_new("(u)", id),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  // A page's notification with a tag is withdrawn just before the next one with the same tag
  // comes, which then takes its place on the desktop instead of showing anew; one that nothing
  // replaces leaves the desktop once the program is idle.
  void withdrawSoon(Key key) {
    Glib::signal_idle().connect_once([weak = weak_from_this(), key] {
      auto self = weak.lock();
      if (!self) return;
      auto found = self->shown.find(key);
      // If send() has reused the place in the meantime, the entry is gone and nothing may be
      // closed: the id now belongs to the newer notification.
      if (found == self->shown.end() || found->second.id == 0) return;
      self->close(found->second.id);
      self->forget(key);
    });
  }

  void forget(Key key) {
    shown.erase(key);
    // Looked up by key, not by tag: the tag may already belong to a newer notification, whose
    // entry must stay.
    std::erase_if(byTag, [key](const auto& entry) { return entry.second == key; });
  }

  std::optional<Key> keyOf(std::uint32_t id) const {
    for (const auto& [key, entry] : shown) {
      // Withdrawn entries are passed over, so a late signal about one of them reaches no handler.
      if (entry.id == id && !entry.withdrawn) return key;
    }
    return std::nullopt;
  }

  void actionInvoked(GVariant* parameters) {
    // The subscription accepts any sender, so the shape is checked before g_variant_get(), which
    // requires a matching type.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
    std::uint32_t id = 0;
    const char* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    const auto key = keyOf(id);
    if (!key || g_strcmp0(action, "default") != 0) return;
    // The handler may show or withdraw notifications.
    auto clicked = shown[*key].notification.clicked;
    if (clicked) clicked();
  }

  void closed(GVariant* parameters) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
    std::uint32_t id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    const auto key = keyOf(id);
    if (!key) return;
    // The handler is moved out and the entry forgotten before the call, so the handler can show or
    // withdraw notifications without meeting the closed one.
    auto closed = std::move(shown[*key].notification.closed);
    forget(*key);
    if (closed) closed();
  }
};

DesktopNotifications::DesktopNotifications() : state_(std::make_shared<State>()) {}

// Releasing the state ends the subscriptions and pending calls. Notifications already on the
// desktop are not closed; their clicks are simply no longer heard.
DesktopNotifications::~DesktopNotifications() = default;

DesktopNotifications::Key DesktopNotifications::show(Notification notification) {
  if (state_->failed) return 0;
  const Key key = state_->next++;
  state_->shown[key].notification = std::move(notification);
  if (state_->bodyMarkup) {
    state_->send(key);
    return key;
  }
  state_->waiting.push_back(key);
  // Connected at the first notification: most runs show none.
  if (!state_->connecting) state_->connect();
  return key;
}

// Acts by how far the notification has come: still queued, it is never sent; sent but unanswered,
// it is closed by answered(); on the desktop, it is closed now, or when idle if it has a tag. The
// handlers are emptied first, so none of these paths reports back. An unknown key, 0 included,
// does nothing.
void DesktopNotifications::withdraw(Key key) {
  auto found = state_->shown.find(key);
  if (found == state_->shown.end()) return;
  Notification& notification = found->second.notification;
  notification.clicked = {};
  notification.closed = {};
  if (std::erase(state_->waiting, key) > 0) {
    state_->forget(key);
    return;
  }
  // Has to be set before the id is checked, because answered() relies on it to close a
  // notification whose id comes later.
  found->second.withdrawn = true;
  // On its way: taken off once the desktop has answered with its id.
  if (found->second.id == 0) return;
  if (!notification.tag.empty()) {
    state_->withdrawSoon(key);
    return;
  }
  state_->close(found->second.id);
  state_->forget(key);
}

}  // namespace tessaline
