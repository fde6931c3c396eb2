#include "bridge/origin.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "common/last_answer.hpp"
#include "common/url.hpp"

namespace valdrun::bridge {

namespace {

// The origins a page is compared with. They do not change during a run, so each thread
// reads them once instead of on every call.
struct References {
  std::string app_text;
  std::string frontend_text;
  std::optional<url::Origin> app;
  std::optional<url::Origin> frontend;
  // Whether the page URL asked about last is local, against these references.
  mutable LastAnswer<bool> last_page;
};

// One cache for every thread. (A thread-local one, being destroyed at thread exit, is freed
// twice by the mingw-w64 runtime's emulated thread-local storage.)
std::shared_ptr<const References> references(const config::Context& context, std::string_view app_origin) {
  static std::atomic<std::shared_ptr<const References>> cached;
  const auto* frontend_url = std::get_if<url::Url>(&context.build.frontend);
  std::string_view frontend_text = frontend_url ? std::string_view(frontend_url->href) : std::string_view();
  auto current = cached.load(std::memory_order_acquire);
  if (current && current->app_text == app_origin && current->frontend_text == frontend_text) return current;
  auto fresh = std::make_shared<References>();
  fresh->app_text = app_origin;
  fresh->frontend_text = frontend_text;
  fresh->app = url::read_origin(app_origin);
  fresh->frontend = url::read_origin(frontend_text);
  cached.store(fresh, std::memory_order_release);
  return fresh;
}

bool is_local(std::string_view page_url, const References& refs) {
  auto page = url::read_origin(page_url);
  if (!page) return false;

  // Pages of the application's own scheme. The port is not compared, and an address
  // (no domain) never names the application.
  const auto& app = refs.app;
  if (app && app->host_kind == url::HostKind::Domain && page->host_kind == url::HostKind::Domain &&
      page->scheme == app->scheme && page->host == app->host) {
    return true;
  }

  // Pages served from where the frontend is, when it is a URL: same scheme, host and port.
  // Path and query play no part.
  const auto& frontend = refs.frontend;
  if (frontend && page->scheme == frontend->scheme && page->host == frontend->host &&
      page->port == frontend->port) {
    return true;
  }

  // Pages on a scheme the application registered itself ("http://<scheme>.localhost")
  // would count too; the application registers none.
  return false;
}

std::string read_document_origin(std::string_view page_url) {
  auto origin = url::read_origin(page_url);
  if (!origin) return {};
  if (origin->is_tuple()) return origin->serialize();
  // A scheme the application registers with the engine (its own pages on "host") is opaque
  // by the URL standard, yet the desktop engine gives its documents the scheme and host as
  // their origin, and that is what the document's window.location.origin reads.
  if (origin->host.empty()) return {};
  std::string text = origin->scheme + "://" + origin->host;
  if (origin->port) text += ":" + std::to_string(*origin->port);
  return text;
}

}  // namespace

std::string document_origin(std::string_view page_url) {
  // Every call of a page names the same URL; it is read once.
  static LastAnswer<std::string> last;
  return last.get(page_url, read_document_origin);
}

config::CallOrigin classify_origin(std::string_view page_url, const config::Context& context,
                                   std::string_view app_origin) {
  auto refs = references(context, app_origin);
  bool local = refs->last_page.get(page_url, [&](std::string_view url) { return is_local(url, *refs); });
  if (local) return {config::CallOrigin::Kind::Local, {}};
  return {config::CallOrigin::Kind::Remote, std::string(page_url)};
}

}  // namespace valdrun::bridge
