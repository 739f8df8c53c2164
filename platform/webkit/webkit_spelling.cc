#include "webkit_spelling.h"

#include <glibmm/main.h>

#include <string>
#include <vector>

#include "spelling_languages.h"

namespace tessaline {

namespace {

// Not the page's world: its scripts see neither the listener nor the message handler.
constexpr char kWorld[] = "tessaline-spelling";
constexpr char kHandler[] = "typing";

// In every frame, before the page's own scripts: autofocus and a field in a frame from another
// site count as much as a click. Only the focus the engine itself gives counts (isTrusted), and
// only a field spelling applies to: a password, a checkbox or a read-only text loads nothing. The
// listener goes after its one message.
constexpr char kWatch[] = R"JS((() => {
  function takesText(node) {
    if (!node || node.nodeType !== Node.ELEMENT_NODE) return false;
    if (node.isContentEditable) return true;
    if (node.readOnly || node.disabled) return false;
    if (node.localName === 'textarea') return true;
    return node.localName === 'input' && (node.type === 'text' || node.type === 'search');
  }
  function focused(event) {
    if (!event.isTrusted || !takesText(event.composedPath()[0])) return;
    document.removeEventListener('focusin', focused, true);
    try { window.webkit.messageHandlers.typing.postMessage(null); } catch (e) {}
  }
  document.addEventListener('focusin', focused, true);
})();)JS";

bool started = false;

void startSpellChecking() {
  std::vector<std::string> names;
  for (const gchar* const* name = g_get_language_names(); *name; ++name) names.emplace_back(*name);
  const std::vector<std::string> wanted = spellingLanguages(names);
  std::vector<const gchar*> languages;
  for (const std::string& language : wanted) languages.push_back(language.c_str());
  languages.push_back(nullptr);

  // Every view of the program uses the default context. WebKit leaves out the languages it has
  // no dictionary for and answers with those it loaded.
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_set_spell_checking_languages(context, languages.data());
  webkit_web_context_set_spell_checking_enabled(context, TRUE);

  const gchar* const* loaded = webkit_web_context_get_spell_checking_languages(context);
  if (!loaded || !*loaded) {
    gchar* asked = g_strjoinv(", ", const_cast<gchar**>(languages.data()));
    g_message("No spelling dictionary found for %s; text fields are not checked", asked);
    g_free(asked);
    return;
  }
  gchar* found = g_strjoinv(", ", const_cast<gchar**>(loaded));
  g_debug("Checking spelling in %s", found);
  g_free(found);
}

WebKitUserScript* watch() {
  static WebKitUserScript* script =
      webkit_user_script_new_for_world(kWatch, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr, nullptr);
  return script;
}

void onTyping(WebKitUserContentManager* manager, JSCValue*, gpointer) {
  // The message says nothing the program reads: whatever sent it, it can only ask for this once.
  // This view's pages stop watching; another view's stop at their own first message.
  g_signal_handlers_disconnect_by_func(manager, reinterpret_cast<gpointer>(&onTyping), nullptr);
  webkit_user_content_manager_remove_script(manager, watch());
  webkit_user_content_manager_unregister_script_message_handler(manager, kHandler, kWorld);
  if (started) return;
  started = true;
  // The field already has the focus: the dictionaries load once the engine's own messages about
  // it are answered and the field is drawn focused. Keys typed within that good part of a second
  // wait for the load, but are not lost.
  Glib::signal_idle().connect_once(&startSpellChecking, Glib::PRIORITY_LOW);
}

}  // namespace

void checkSpellingOnceTyped(WebKitWebView* view) {
  if (started) return;
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  // A manager shared with a view made earlier watches already, and WebKit refuses the name twice.
  if (!webkit_user_content_manager_register_script_message_handler(manager, kHandler, kWorld)) return;
  g_signal_connect(manager, (std::string("script-message-received::") + kHandler).c_str(), G_CALLBACK(onTyping),
                   nullptr);
  webkit_user_content_manager_add_script(manager, watch());
}

}  // namespace tessaline
