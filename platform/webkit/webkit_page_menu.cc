#include "webkit_page_menu.h"

#include "webkit_navigation.h"
#include "webkit_web_view_backend.h"

#include <webkit/webkit.h>

#include <string>

namespace tessaline {

WebKitPageMenu::WebKitPageMenu(WebKitWebViewBackend& owner, WebKitNavigation& navigation)
    : owner_(owner), navigation_(navigation) {
  g_signal_connect(owner_.view(), "context-menu", G_CALLBACK(onContextMenu), this);
}

WebKitPageMenu::~WebKitPageMenu() {
  *alive_ = false;
  g_signal_handlers_disconnect_by_data(owner_.view(), this);
}

namespace {

enum class MenuFate { keep, remove, openElsewhere, askWhereToSave };

// What becomes of each of WebKit's items in a window that shows one site. Its "open in a new
// window" items open what a link would open; its "save … as" items ask where; items for page
// authors, text styling, frames, and those WebKit adds without a stock action (which it does not
// translate) go.
MenuFate fateOf(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW: return MenuFate::openElsewhere;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK: return MenuFate::askWhereToSave;
    case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION:  // separators, tidied afterwards
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS:
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP:
    case WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE: return MenuFate::keep;
    default: return MenuFate::remove;
  }
}

// The program's own words for saving what the item stands for where the user says.
const char* saveLabel(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK: return "Enregistrer l’image sous…";
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK: return "Enregistrer la vidéo sous…";
    default: return "Enregistrer l’audio sous…";
  }
}

// The program's own words for opening what the item stands for, by where it goes.
const char* openLabel(WebKitContextMenuAction action, NavigationDecision decision) {
  const bool browser = decision == NavigationDecision::openInBrowser;
  switch (action) {
    // WebKit's own "open link" already loads a link as a click does.
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
      return browser ? "Ouvrir le lien dans le navigateur" : nullptr;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
      return browser ? "Ouvrir l’image dans le navigateur" : "Ouvrir l’image";
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
      return browser ? "Ouvrir la vidéo dans le navigateur" : "Ouvrir la vidéo";
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
      return browser ? "Ouvrir l’audio dans le navigateur" : "Ouvrir l’audio";
    default: return nullptr;
  }
}

const char* targetOf(WebKitContextMenuAction action, WebKitHitTestResult* hit) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW: return webkit_hit_test_result_get_link_uri(hit);
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK: return webkit_hit_test_result_get_image_uri(hit);
    default: return webkit_hit_test_result_get_media_uri(hit);
  }
}

bool isSeparator(WebKitContextMenuItem* item) { return webkit_context_menu_item_is_separator(item); }

// No separator first, last, or next to another, once items have gone.
void tidySeparators(WebKitContextMenu* menu) {
  bool previousWasSeparator = true;
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* entry = items; entry; entry = entry->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
    const bool separator = isSeparator(item);
    if (separator && previousWasSeparator) {
      webkit_context_menu_remove(menu, item);
      continue;
    }
    previousWasSeparator = separator;
  }
  g_list_free(items);
  const guint count = webkit_context_menu_get_n_items(menu);
  if (count > 0) {
    WebKitContextMenuItem* last = webkit_context_menu_get_item_at_position(menu, count - 1);
    if (isSeparator(last)) webkit_context_menu_remove(menu, last);
  }
}

}  // namespace

gboolean WebKitPageMenu::onContextMenu(WebKitWebView*, gpointer menuPointer, gpointer hitTestPointer, gpointer data) {
  auto* self = static_cast<WebKitPageMenu*>(data);
  auto* menu = static_cast<WebKitContextMenu*>(menuPointer);
  auto* hit = static_cast<WebKitHitTestResult*>(hitTestPointer);
  struct Target {
    std::weak_ptr<bool> alive;
    WebKitPageMenu* menu;
    NavigationDecision decision;
  };
  // Walked over a copy: items leave and arrive on the way.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* entry = items; entry; entry = entry->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    const MenuFate fate = fateOf(action);
    if (fate == MenuFate::keep) continue;
    const char* target = fate == MenuFate::remove ? nullptr : targetOf(action, hit);
    const gint position = g_list_index(webkit_context_menu_get_items(menu), item);
    webkit_context_menu_remove(menu, item);
    if (fate == MenuFate::askWhereToSave && target) {
      // In place of WebKit's item, whose activation not every WebKit tells of: the mark is made
      // when the user chooses the item, never as the menu opens, so that a download the page
      // starts later from the same address neither asks where nor escapes the page's limit.
      GSimpleAction* save = g_simple_action_new("save-as", G_VARIANT_TYPE_STRING);
      g_signal_connect_data(
          save, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* url, gpointer data) {
            auto* target = static_cast<Target*>(data);
            auto live = target->alive.lock();
            if (!live || !*live) return;
            WebKitWebViewBackend& owner = target->menu->owner_;
            const std::string address = g_variant_get_string(url, nullptr);
            owner.markSaveAs(address);
            g_object_unref(webkit_web_view_download_uri(owner.view(), address.c_str()));
          }),
          new Target{self->alive_, self, NavigationDecision::ignore},
          +[](gpointer data, GClosure*) { delete static_cast<Target*>(data); }, GConnectFlags(0));
      webkit_context_menu_insert(
          menu, webkit_context_menu_item_new_from_gaction(G_ACTION(save), saveLabel(action), g_variant_new_string(target)),
          position);
      g_object_unref(save);
      continue;
    }
    if (fate != MenuFate::openElsewhere || !target || !self->owner_.events().decideNavigation) continue;
    // WebKit's own item opens it as if a script had asked, so another site's address would become
    // a pop-up; ours treats it as a link to it, and says where it goes.
    const NavigationDecision decided =
        self->owner_.events().decideNavigation(NavigationRequest{target, NavigationKind::newWindow, true, true});
    const char* label = decided == NavigationDecision::openInBrowser || decided == NavigationDecision::loadHere
                            ? openLabel(action, decided)
                            : nullptr;
    if (!label) continue;
    GSimpleAction* open = g_simple_action_new("open-elsewhere", G_VARIANT_TYPE_STRING);
    g_signal_connect_data(
        open, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* url, gpointer data) {
          auto* target = static_cast<Target*>(data);
          if (auto live = target->alive.lock(); live && *live) {
            target->menu->navigation_.act(target->decision, g_variant_get_string(url, nullptr));
          }
        }),
        new Target{self->alive_, self, decided}, +[](gpointer data, GClosure*) { delete static_cast<Target*>(data); },
        GConnectFlags(0));
    webkit_context_menu_insert(menu, webkit_context_menu_item_new_from_gaction(G_ACTION(open), label, g_variant_new_string(target)),
                               position);
    g_object_unref(open);
  }
  g_list_free(items);
  tidySeparators(menu);
  // Nothing left to offer: no menu at all.
  return webkit_context_menu_get_n_items(menu) == 0;
}

}  // namespace tessaline
