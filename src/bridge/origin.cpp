#include "bridge/origin.hpp"

#include <variant>

#include "common/url.hpp"

namespace valdrun::bridge {

namespace {

bool is_local(std::string_view page_url, const config::Context& context, std::string_view app_origin) {
  auto page = url::read_origin(page_url);
  if (!page) return false;

  // Pages of the application's own scheme. The port is not compared, and an address
  // (no domain) never names the application.
  auto app = url::read_origin(app_origin);
  if (app && app->host_kind == url::HostKind::Domain && page->host_kind == url::HostKind::Domain &&
      page->scheme == app->scheme && page->host == app->host) {
    return true;
  }

  // Pages served from where the frontend is: same scheme, host and port. Path and query
  // play no part.
  if (const auto* frontend_url = std::get_if<url::Url>(&context.build.frontend)) {
    auto frontend = url::read_origin(frontend_url->href);
    if (frontend && page->scheme == frontend->scheme && page->host == frontend->host &&
        page->port == frontend->port) {
      return true;
    }
  }

  // Pages on a scheme the application registered itself ("http://<scheme>.localhost")
  // would count too; the application registers none.
  return false;
}

}  // namespace

config::CallOrigin classify_origin(std::string_view page_url, const config::Context& context,
                                   std::string_view app_origin) {
  if (is_local(page_url, context, app_origin)) return {config::CallOrigin::Kind::Local, {}};
  return {config::CallOrigin::Kind::Remote, std::string(page_url)};
}

}  // namespace valdrun::bridge
