#include "bridge/dispatcher.hpp"

#include <cstdio>

#include "bridge/origin.hpp"

namespace valdrun::bridge {

Dispatcher::Dispatcher(Host& host, const InvokeKey& key, AppCommandHandler app_handler)
    : host_(host),
      key_(key),
      app_handler_(std::move(app_handler)),
      app_origin_(host.platform().scheme_origin("host")) {}

void Dispatcher::add_family(std::string_view name, Family& family) { families_.push_back({name, &family}); }

config::CallOrigin Dispatcher::classify(std::string_view page_url) const {
  return classify_origin(page_url, host_.context(), app_origin_);
}

void Dispatcher::dispatch(InvokeRequest request, const CallSite& site, Responder responder) const {
  const auto& context = host_.context();
  config::CallOrigin origin = classify(request.origin);

  if (!key_.matches(request.invoke_key)) {
    // The expected key is never written anywhere; the caller gets no answer at all.
    std::fputs("dropped a page call that presented a wrong invoke key\n", stderr);
    responder.abandon();
    return;
  }

  constexpr std::string_view kPluginPrefix = "plugin:";
  const std::string& cmd = request.cmd;
  bool is_plugin = cmd.starts_with(kPluginPrefix);

  std::vector<config::CommandGrant> grants;
  if ((is_plugin || context.access->has_app_manifest()) && cmd != kChannelFetchCommand) {
    auto resolved = context.access->resolve_access(cmd, site.window, site.webview, origin);
    if (!resolved) {
      responder.fail("Command " + cmd + " not allowed by ACL");
      return;
    }
    grants = std::move(*resolved);
  }

  Call call{.command = {},
            .body = std::move(request.body),
            .headers = std::move(request.headers),
            .window_label = site.window,
            .webview_label = site.webview,
            .origin = std::move(origin),
            .document_origin = document_origin(request.origin),
            .grants = std::move(grants),
            .responder = responder};

  if (is_plugin) {
    std::string_view rest = std::string_view(cmd).substr(kPluginPrefix.size());
    auto bar = rest.find('|');
    std::string_view family_name = rest.substr(0, bar);
    std::string_view command;
    if (bar != std::string_view::npos) {
      command = rest.substr(bar + 1);
      command = command.substr(0, command.find('|'));
    }
    for (const auto& [name, family] : families_) {
      if (name != family_name) continue;
      call.command = std::string(command);
      if (!family->handle(call)) responder.fail("Command " + call.command + " not found");
      return;
    }
    responder.fail("plugin " + std::string(family_name) + " not found");
    return;
  }

  call.command = cmd;
  if (!app_handler_(call)) responder.fail("Command " + cmd + " not found");
}

}  // namespace valdrun::bridge
