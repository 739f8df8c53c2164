/*
 * Turns the GError of a failed page load into a LoadFailure, and that into the HTML page the user
 * reads. loadFailureOf() sorts the error by domain first and code second, since code numbers mean
 * something only within their domain. loadFailurePage() then takes the host from the address, has
 * describeLoadFailure() word the heading and sentence, and escapes both as it places them in the
 * markup. Nothing is kept between calls.
 */
#include "load_failure.h"

#include "navigation_policy.h"

#include <gio/gio.h>
#include <webkit/webkit.h>

namespace tessaline {

namespace {

// The -1 tells GLib that the text ends at its nul. The escaped string is a new allocation, so it
// is copied into the result before g_free() releases it.
std::string escaped(const std::string& text) {
  gchar* markup = g_markup_escape_text(text.c_str(), -1);
  std::string result(markup);
  g_free(markup);
  return result;
}

}  // namespace

std::optional<LoadFailure> loadFailureOf(const GError* error) {
  if (!error) return std::nullopt;
  if (error->domain == WEBKIT_NETWORK_ERROR) {
    if (error->code == WEBKIT_NETWORK_ERROR_CANCELLED) return std::nullopt;
    if (error->code == WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL) return LoadFailure::cannotShow;
    return LoadFailure::other;
  }
  if (error->domain == WEBKIT_POLICY_ERROR) {
    // The load went on as a download, or the navigation policy took it elsewhere.
    if (error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) return std::nullopt;
    return LoadFailure::cannotShow;
  }
  // The media player takes the load over.
  if (error->domain == WEBKIT_MEDIA_ERROR) return std::nullopt;
  if (error->domain == G_TLS_ERROR) return LoadFailure::insecure;
  if (error->domain == G_RESOLVER_ERROR) {
    // Other resolver errors, such as a temporary failure of the name server, do not prove that the
    // name is unknown, so they get the general message.
    return error->code == G_RESOLVER_ERROR_NOT_FOUND ? LoadFailure::unknownHost : LoadFailure::other;
  }
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CANCELLED: return std::nullopt;
      case G_IO_ERROR_CONNECTION_REFUSED: return LoadFailure::refused;
      case G_IO_ERROR_HOST_NOT_FOUND: return LoadFailure::unknownHost;
      case G_IO_ERROR_TIMED_OUT: return LoadFailure::timedOut;
      // These all tell the user the same thing, that the connection is gone.
      // G_IO_ERROR_CONNECTION_CLOSED has the same value as G_IO_ERROR_BROKEN_PIPE, so a broken
      // pipe lands here too, and a separate case for it would not compile.
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_NOT_CONNECTED:
      case G_IO_ERROR_CONNECTION_CLOSED:
      case G_IO_ERROR_PARTIAL_INPUT: return LoadFailure::connectionLost;
      default: return LoadFailure::other;
    }
  }
  return LoadFailure::other;
}

// The host goes into the sentence as plain text; escaping it here as well would show entities to
// the user, because loadFailurePage() escapes the whole sentence.
LoadFailureText describeLoadFailure(LoadFailure failure, const std::string& host) {
  const std::string site = host.empty() ? "cette adresse" : host;
  switch (failure) {
    case LoadFailure::refused:
      return {"Le site ne répond pas",
              "Le serveur de " + site + " a refusé la connexion. Il est peut-être arrêté ou en maintenance."};
    case LoadFailure::unknownHost:
      return {"Site introuvable",
              "Aucun site ne répond au nom " + site + ". L’adresse est peut-être mal écrite, ou le site n’existe plus."};
    case LoadFailure::timedOut:
      return {"Le site met trop de temps à répondre", site + " n’a pas répondu à temps. Il est peut-être surchargé."};
    case LoadFailure::connectionLost:
      return {"Connexion interrompue", "La connexion avec " + site + " a été coupée avant la fin du chargement."};
    case LoadFailure::insecure:
      return {"Connexion non sécurisée",
              "L’identité de " + site +
                  " n’a pas pu être vérifiée : son certificat n’est pas valable. La page n’a pas été ouverte, pour "
                  "protéger vos données."};
    case LoadFailure::cannotShow:
      return {"Impossible d’afficher cette page", "La page de " + site + " ne peut pas être affichée ici."};
    // Leaves the switch for the general wording below. Without a default label, the compiler can
    // warn when a new LoadFailure has no case here.
    case LoadFailure::other: break;
  }
  return {"Impossible de charger la page", "La page de " + site + " n’a pas pu être chargée."};
}

std::string loadFailurePage(LoadFailure failure, const std::string& url) {
  // An address without a host gives an empty string, which describeLoadFailure() words as "cette
  // adresse".
  const LoadFailureText text = describeLoadFailure(failure, hostOf(url).value_or(""));
  // Shown in place of the page at its own address, so that a reload, the button included, asks
  // for that address again.
  return "<!DOCTYPE html><html lang=\"fr\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width\">"
         "<title>" + escaped(text.heading) + "</title><style>"
         "body{font-family:sans-serif;color:#2e3436;background:#fff;margin:0;min-height:100vh;display:flex;"
         "flex-direction:column;align-items:center;justify-content:center;text-align:center;padding:0 24px;"
         "box-sizing:border-box}"
         "h1{font-size:1.25em;margin:0 0 .5em}p{margin:0 0 1.5em;max-width:30em;line-height:1.4}"
         "button{font:inherit;padding:.5em 1.5em;border-radius:6px;border:1px solid #c0bfbc;background:#f6f5f4}"
         "</style></head><body><h1>" + escaped(text.heading) + "</h1><p id=\"what\">" + escaped(text.sentence) +
         "</p><button id=\"retry\" type=\"button\" onclick=\"location.reload()\">Réessayer</button></body></html>";
}

}  // namespace tessaline
