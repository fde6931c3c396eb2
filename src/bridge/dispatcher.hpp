// Routes a parsed call: invoke key, access gate, then the family or the application handler.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bridge/family.hpp"
#include "bridge/host.hpp"
#include "bridge/invocation.hpp"
#include "bridge/invoke_key.hpp"

namespace valdrun::bridge {

// The names of the window and web view a call came from.
struct CallSite {
  std::string window;
  std::string webview;
};

inline constexpr std::string_view kChannelFetchCommand = "plugin:__HOST_CHANNEL__|fetch";

class Dispatcher {
 public:
  Dispatcher(Host& host, const InvokeKey& key, AppCommandHandler app_handler);

  // A family and the name calls reach it by; families are searched in registration order.
  struct Registered {
    std::string_view name;
    Family* family;
  };
  void add_family(std::string_view name, Family& family);
  void add_family(Family& family) { add_family(family.name(), family); }
  const std::vector<Registered>& families() const { return families_; }

  void dispatch(InvokeRequest request, const CallSite& site, Responder responder) const;
  // Local or Remote: the class of the page at this URL.
  config::CallOrigin classify(std::string_view page_url) const;

 private:
  Host& host_;
  const InvokeKey& key_;
  AppCommandHandler app_handler_;
  std::vector<Registered> families_;
  std::string app_origin_;
};

}  // namespace valdrun::bridge
