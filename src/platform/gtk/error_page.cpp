/*
 * Decides whether a failed load gets the program's own page, names the problem for the player and
 * renders that page as one HTML string. The two functions that take a GError only read it, and
 * both accept null. error_page_html turns a FailedLoad into the page: it escapes the outside texts
 * first, then picks the wording, then has fill put everything into the embedded template. That
 * order matters because fill writes values in raw. No state is kept between calls.
 */
#include "platform/gtk/error_page.hpp"

#include <webkit2/webkit2.h>

#include <initializer_list>
#include <utility>

namespace valdrun::platform::gtk {

// The page and the product icon, embedded at build time.
namespace embedded {
extern const std::string_view error_page, error_icon;
}

namespace {

// Each input character is looked at once, so the ampersand of a replacement is never escaped
// again: a<b becomes a&lt;b. Both kinds of quote are replaced too, which lets the result stand
// inside a quoted attribute as well as in text.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// One pass over the page, so that a value is never searched for placeholders itself. Values
// are written in as they are: callers escape what comes from outside.
std::string fill(std::string_view source,
                 std::initializer_list<std::pair<std::string_view, std::string>> values) {
  constexpr std::string_view kOpen = "__TEMPLATE_";
  std::string out;
  std::size_t at = 0;
  // With PRODUCT set to X, "Hi __TEMPLATE_PRODUCT__!" is found at 3: "Hi " is copied, at moves
  // past the 11-character opener to 14, X is written, and at moves 7 + 2 further to 23. The append
  // after the loop then adds the "!".
  for (auto found = source.find(kOpen); found != std::string_view::npos; found = source.find(kOpen, at)) {
    out.append(source, at, found - at);
    at = found + kOpen.size();
    auto value = values.begin();
    for (; value != values.end(); ++value) {
      // The closing underscores are part of the match, so a name that merely begins like a longer
      // one (HINT against HINTS) does not take its place.
      if (source.substr(at).starts_with(std::string(value->first) + "__")) break;
    }
    // An unknown name stays in the page as it was written: the opener is put back and the search
    // goes on right behind it.
    if (value == values.end()) {
      out += kOpen;
      continue;
    }
    out += value->second;
    at += value->first.size() + 2;
  }
  out.append(source, at);
  return out;
}

std::string icon_data_url() {
  gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(embedded::error_icon.data()),
                                  embedded::error_icon.size());
  // The encoded text is GLib's allocation, so it is copied into the string before it is freed.
  std::string url = std::string("data:image/png;base64,") + base64;
  g_free(base64);
  return url;
}

struct Wording {
  std::string heading;
  std::string message;
};

// The product name goes into the sentences as it is, and fill does not escape them later, so it
// must arrive already escaped.
Wording wording(LoadProblem problem, const std::string& product) {
  switch (problem) {
    case LoadProblem::Offline:
      return {"You're offline", "This computer isn't connected to a network. Check your Wi-Fi or cable: " +
                                    product + " connects again as soon as the network is back."};
    case LoadProblem::NotSecure:
      return {"The connection isn't secure",
              product +
                  " can't confirm that it is talking to the real service, so it stopped before sending "
                  "anything. Your network may be intercepting the connection, or this computer's date and "
                  "time may be wrong."};
    case LoadProblem::Stopped:
      return {"The page stopped", "The page ended unexpectedly several times in a row, so " + product +
                                      " stopped loading it again by itself. Try again starts it afresh."};
    case LoadProblem::Unreachable: break;
  }
  return {product + " can't be reached",
          "The service isn't answering right now. It may be down for a moment, or your network may be "
          "blocking it."};
}

}  // namespace

bool is_connection_failure(std::string_view address, const GError* error) {
  if (!address.starts_with("http://") && !address.starts_with("https://")) return false;
  if (!error) return false;
  if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR ||
      error->domain == WEBKIT_DOWNLOAD_ERROR) {
    return false;
  }
  // A cancelled load can be reported in WebKit's own error domain or in GIO's, so both are
  // checked. Whatever is not ruled out here counts as a connection failure, TLS errors included.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    return false;
  }
  return true;
}

LoadProblem problem_of(const GError* error, bool network_available) {
  // Being offline is tested first and wins over the error: a TLS error with no network available
  // is still Offline. g_error_matches is false for a null error, which therefore ends as
  // Unreachable while the network is there.
  if (!network_available || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE)) {
    return LoadProblem::Offline;
  }
  if (error && error->domain == G_TLS_ERROR) return LoadProblem::NotSecure;
  return LoadProblem::Unreachable;
}

// Several flags can be set at once, and the reasons follow the table's order. An expired
// certificate for another host gives "TLS error: the certificate does not match the address; the
// certificate has expired". Without a listed flag only "TLS error" remains.
std::string tls_reason(GTlsCertificateFlags errors) {
  static constexpr std::pair<GTlsCertificateFlags, const char*> kReasons[] = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA, "the certificate is not signed by a known authority"},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, "the certificate does not match the address"},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, "the certificate is not valid yet"},
      {G_TLS_CERTIFICATE_EXPIRED, "the certificate has expired"},
      {G_TLS_CERTIFICATE_REVOKED, "the certificate has been revoked"},
      {G_TLS_CERTIFICATE_INSECURE, "the certificate uses an insecure algorithm"},
      {G_TLS_CERTIFICATE_GENERIC_ERROR, "the certificate could not be checked"},
  };
  std::string reason;
  for (auto [flag, text] : kReasons) {
    if ((errors & flag) == 0) continue;
    reason += reason.empty() ? "TLS error: " : "; ";
    reason += text;
  }
  return reason.empty() ? "TLS error" : reason;
}

std::string error_page_html(const FailedLoad& load, std::string_view product, std::chrono::seconds retry_in) {
  // Escaped once here and used for the wording, the hint and the PRODUCT value alike; a second
  // escape would show the player entities instead of characters.
  std::string name = escape_html(product);
  Wording words = wording(load.problem, name);
  std::string seconds = std::to_string(retry_in.count());
  // The hint carries its own markup, so it must not be escaped. A delay of zero or less leaves it
  // empty, while RETRY_SECONDS still receives the number.
  std::string hint =
      retry_in.count() > 0
          ? name + " keeps trying by itself: next attempt in <span id=\"left\">" + seconds + "</span> s."
          : "";
  return fill(embedded::error_page, {{"PRODUCT", name},
                                     {"ICON", icon_data_url()},
                                     {"HEADING", words.heading},
                                     {"MESSAGE", words.message},
                                     {"REASON", escape_html(load.reason)},
                                     {"ADDRESS", escape_html(load.address)},
                                     {"HINT", hint},
                                     {"RETRY_SECONDS", seconds}});
}

}  // namespace valdrun::platform::gtk
