// What a failed load of the page shows, through a real WebKit view: the program's own French page,
// naming the host, at the address that failed, with a way to try again and none past a bad
// certificate.

#include "page_title.h"
#include "webkit_app_fixture.h"

#include <arpa/inet.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtkmm/image.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <filesystem>

namespace tessaline {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A server of one page titled "Servie" on 127.0.0.1, on the port asked for or any; with a
// certificate it speaks only HTTPS.
class LoopbackServer {
 public:
  explicit LoopbackServer(unsigned port = 0, GTlsCertificate* certificate = nullptr) {
    server_ = certificate ? soup_server_new("tls-certificate", certificate, nullptr) : soup_server_new(nullptr, nullptr);
    soup_server_add_handler(
        server_, nullptr,
        +[](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer self) {
          ++static_cast<LoopbackServer*>(self)->served;
          static const char page[] = "<!DOCTYPE html><title>Servie</title><p>Contenu du serveur";
          soup_server_message_set_status(message, 200, nullptr);
          soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, page, sizeof page - 1);
        },
        this, nullptr);
    GError* error = nullptr;
    const auto options = certificate ? SOUP_SERVER_LISTEN_HTTPS : SoupServerListenOptions(0);
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, port);
    if (!soup_server_listen(server_, address, options, &error)) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    }
    g_object_unref(address);
    g_object_unref(loopback);
    GSList* uris = soup_server_get_uris(server_);
    if (uris) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~LoopbackServer() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  unsigned port() const { return port_; }

  int served = 0;

 private:
  SoupServer* server_;
  unsigned port_ = 0;
};

class ErrorPages : public test::WebKitAppFixture {
 protected:
  void SetUp() override {
    start();
    ASSERT_TRUE(server.waitForBeacon("/app-home/"));
  }

  WebKitWebView* view() { return webViewOf(harness->top()); }
  std::string uri() {
    const char* current = webkit_web_view_get_uri(view());
    return current ? current : "";
  }
  // Runs a script in the page and answers its result as text.
  std::string evaluate(const std::string& script) { return test::evaluateScript(view(), script); }
  // Loads the address and waits for the page shown instead, titled with its heading.
  void loadAndExpect(const std::string& address, const std::string& heading) {
    webkit_web_view_load_uri(view(), address.c_str());
    ASSERT_TRUE(test::waitForPageTitle([this] { return view(); }, heading, 30s)) << address;
    EXPECT_EQ(uri(), address) << "the window shows the address that failed";
    EXPECT_EQ(evaluate("document.documentElement.lang"), "fr");
    EXPECT_EQ(evaluate("document.getElementById('retry').textContent"), "Réessayer");
    // Nothing else to press: no way past, whatever the failure.
    EXPECT_EQ(evaluate("document.querySelectorAll('button, a, input').length"), "1");
  }
  std::string sentence() { return evaluate("document.getElementById('what').textContent"); }
};

TEST_F(ErrorPages, ARefusedConnectionIsToldInFrenchKeepsTheHistoryAndTriesAgain) {
  const unsigned port = test::closedPort();
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/page";
  loadAndExpect(address, "Le site ne répond pas");
  EXPECT_EQ(sentence(), "Le serveur de 127.0.0.1 a refusé la connexion. Il est peut-être arrêté ou en maintenance.");

  // The bottom bar's reload asks again too, and is refused again.
  evaluate("document.title = 'avant'; true");
  harness->press("reload-button");
  ASSERT_TRUE(test::waitForPageTitle([this] { return view(); }, "Le site ne répond pas"));
  EXPECT_EQ(uri(), address);

  // The server comes up; the page's own button asks again.
  LoopbackServer back(port);
  ASSERT_EQ(back.port(), port);
  evaluate("document.getElementById('retry').click(); true");
  ASSERT_TRUE(test::waitForPageTitle([this] { return view(); }, "Servie"));
  EXPECT_EQ(uri(), address);

  // The failed address took one place in the history, as any page does.
  harness->press("back-button");
  EXPECT_TRUE(test::runUntil([&] { return uri() == server.url("/app-home/"); }));
}

TEST_F(ErrorPages, AnUnknownHostIsNamed) {
  // Whether the name is unknown or the lookup itself failed is the machine's resolver's answer.
  GError* lookup = nullptr;
  GList* found = g_resolver_lookup_by_name(g_resolver_get_default(), "nothing-here.invalid", nullptr, &lookup);
  ASSERT_EQ(found, nullptr);
  const bool unknown = g_error_matches(lookup, G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND);
  g_clear_error(&lookup);
  loadAndExpect("http://nothing-here.invalid/", unknown ? "Site introuvable" : "Impossible de charger la page");
  EXPECT_EQ(sentence(), unknown ? "Aucun site ne répond au nom nothing-here.invalid. L’adresse est peut-être mal "
                                  "écrite, ou le site n’existe plus."
                                : "La page de nothing-here.invalid n’a pas pu être chargée.");
}

TEST_F(ErrorPages, ABadCertificateIsRefusedWithNoWayPast) {
  // A certificate of its own making, which nothing trusts.
  gchar* folder = g_dir_make_tmp("error-pages-XXXXXX", nullptr);
  const fs::path key = fs::path(folder) / "key.pem", certificate = fs::path(folder) / "certificate.pem";
  const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " +
                              key.string() + " -out " + certificate.string();
  gint status = 0;
  ASSERT_TRUE(g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr));
  ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr));
  GError* error = nullptr;
  GTlsCertificate* tls = g_tls_certificate_new_from_files(certificate.c_str(), key.c_str(), &error);
  ASSERT_NE(tls, nullptr) << error->message;
  {
    LoopbackServer secure(0, tls);
    const std::string address = "https://127.0.0.1:" + std::to_string(secure.port()) + "/compte";
    loadAndExpect(address, "Connexion non sécurisée");
    EXPECT_EQ(sentence(),
              "L’identité de 127.0.0.1 n’a pas pu être vérifiée : son certificat n’est pas valable. La page n’a pas "
              "été ouverte, pour protéger vos données.");
    // Trying again refuses again.
    evaluate("document.title = 'avant'; document.getElementById('retry').click(); true");
    ASSERT_TRUE(test::waitForPageTitle([this] { return view(); }, "Connexion non sécurisée"));
    EXPECT_EQ(secure.served, 0) << "nothing was asked of a server that could not prove who it is";

    // The program's page for another site's refused certificate is named in the strip, with no
    // padlock: nothing on it came over a connection anyone could trust.
    const std::string elsewhere = "https://localhost:" + std::to_string(secure.port()) + "/compte";
    loadAndExpect(elsewhere, "Connexion non sécurisée");
    Gtk::Widget& strip = harness->named(harness->top(), "other-site-strip");
    ASSERT_TRUE(test::runUntil([&] { return strip.get_visible(); }));
    auto& icon = dynamic_cast<Gtk::Image&>(*test::findByName(strip, "other-site-icon"));
    EXPECT_NE(icon.get_icon_name(), "channel-secure-symbolic");
    EXPECT_TRUE(test::findByName(strip, "other-site-insecure")->get_visible());
  }
  g_object_unref(tls);
  fs::remove_all(folder);
  g_free(folder);
}

}  // namespace
}  // namespace tessaline
