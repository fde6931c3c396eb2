// bridge-driver: the whole host over the headless backend, driven line by line.
//
// Each line on stdin is one JSON object, either a custom-scheme request
//   {"method": "POST", "path": "/greet", "headers": {"Host-Invoke-Key": "$KEY", ...},
//    "body": "{\"name\":\"Ada\"}"}            (or "bodyBase64": "...")
// or a page message
//   {"message": "{\"cmd\":\"greet\",...,\"__HOST_INVOKE_KEY__\":\"$KEY\"}", "url": "https://..."}
// or the user's click on an item of the window's menu bar, by its text without "&" marks
//   {"click": "Open"}
// or a new document committed in the web view (a reload or a navigation)
//   {"newDocument": true}
// "$KEY" anywhere in a header value or message text stands for this run's invoke key, which
// is never printed; "$RID" stands for the first resource id the host answered with, in the
// lines read. Each answer is printed as one JSON line {"status", "headers", "body" or
// "bodyBase64"}, each script the host evaluates as {"script": "..."}, and at the end of input
// the window is closed as a user would and {"exit": code} is printed. Lines are printed as
// the host wrote them; with --rid-placeholder, the option the wire-case runner gives, every
// whole number equal to that id is printed as "$RID", so that runs compare alike.
//
// The host is the headless one: POSIX paths, Linux, fixed folders. The variable
// VALDRUN_DRIVER_HOST describes another as a JSON object, every key optional (a key left
// out keeps that default):
//   "flavour": "windows" or "posix"        how the host writes paths
//   "os": "windows"                        the OS name the page is told (with "windows",
//       the application scheme is reached as http://<scheme>.localhost)
//   "folders": {"Profile": "C:\\Users\\p", ...}  known folders by the seam's names (Music,
//       LocalAppData, RoamingAppData, Documents, Downloads, Pictures, Public, Videos,
//       Desktop, Profile, Templates, Cache, Runtime); one left out is one the host lacks
//   "temp", "exe": a path, or null for none
//   "cwd": a path, or {"error": "text"} for a current directory that cannot be read
// A description that is not such an object stops the driver at start with a message.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/utf8.hpp"
#include "host_description.hpp"
#include "lib/run.hpp"
#include "platform/headless/headless.hpp"
#include "wire_lines.hpp"

namespace {

using namespace valdrun;
using platform::headless::HeadlessPlatform;
using platform::headless::HeadlessWebView;

// The key as every page reads it: from the transport script.
std::string invoke_key(const HeadlessWebView& webview) {
  return wire::invoke_key(webview.settings().document_scripts);
}

wire::ResourceId rid;
bool rid_placeholder = false;

void print(const json::value& line) {
  std::string text = json::write(line);
  std::cout << (rid_placeholder ? rid.out(text) : text) << std::endl;
}

// An item of a menu or of its submenus, by its text without "&" marks.
platform::headless::HeadlessMenuItem* find_item(const platform::headless::HeadlessMenu& menu, std::string_view text) {
  if (auto* found = menu.find(text)) return found;
  for (auto* item : menu.items()) {
    if (auto* list = item->list()) {
      if (auto* found = find_item(*list, text)) return found;
    }
  }
  return nullptr;
}

void print_response(const platform::SchemeResponse& response) {
  rid.learn(response.body);
  print(wire::response_line(response.status, response.headers.entries(), response.body));
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rid-placeholder") == 0) {
      rid_placeholder = true;
    } else {
      std::fprintf(stderr, "bridge-driver: unknown option %s (the one option is --rid-placeholder)\n", argv[i]);
      return 2;
    }
  }
  platform::headless::Options options;
  if (const char* description = std::getenv("VALDRUN_DRIVER_HOST")) {
    auto described = tools::host_options(description);
    if (!described) {
      std::fprintf(stderr, "bridge-driver: VALDRUN_DRIVER_HOST: %s\n", described.error().c_str());
      return 2;
    }
    options = std::move(*described);
  }
  HeadlessPlatform platform(std::move(options));
  auto exit_code = std::async(std::launch::async, [&] { return run(platform); });
  HeadlessWebView* webview = platform.wait_for_webview("main");
  if (!webview) {
    std::fprintf(stderr, "bridge-driver: the host did not start (exit %d)\n", exit_code.get());
    return 1;
  }
  const std::string key = invoke_key(*webview);
  std::size_t printed_scripts = 0;
  auto print_new_scripts = [&](std::chrono::milliseconds wait) {
    webview->wait_for_scripts(printed_scripts + 1, wait);
    auto scripts = webview->scripts();
    for (; printed_scripts < scripts.size(); ++printed_scripts) print(json::object{{"script", scripts[printed_scripts]}});
  };

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto input = json::parse(line);
    if (!input || !input->is_object()) {
      print(json::object{{"error", "not a JSON object: " + (input ? std::string("wrong type") : input.error())}});
      continue;
    }
    const auto& o = input->get_object();
    if (const auto* text = o.if_contains("message"); text && text->is_string()) {
      const auto* url = o.if_contains("url");
      webview->message(rid.in(wire::with_key(std::string(text->get_string()), key)),
                       url && url->is_string() ? std::string(url->get_string()) : webview->url());
      print_new_scripts(std::chrono::milliseconds(500));
      continue;
    }
    if (o.contains("newDocument")) {
      platform.post([webview] {
        if (const auto& committed = webview->settings().on_new_document) committed();
      });
      print_new_scripts(std::chrono::milliseconds(50));
      continue;
    }
    if (const auto* click = o.if_contains("click"); click && click->is_string()) {
      platform.post([&platform, text = std::string(click->get_string())] {
        auto* window = platform.window("main");
        auto* item = window && window->menu_bar() ? find_item(*window->menu_bar(), text) : nullptr;
        if (item) window->choose(*item);
      });
      print_new_scripts(std::chrono::milliseconds(500));
      continue;
    }
    platform::SchemeRequest request;
    auto string_field = [&](std::string_view name, std::string fallback) {
      const auto* v = o.if_contains(name);
      return v && v->is_string() ? std::string(v->get_string()) : fallback;
    };
    request.method = string_field("method", "POST");
    request.path = string_field("path", "/");
    if (const auto* headers = o.if_contains("headers"); headers && headers->is_object()) {
      for (const auto& [name, value] : headers->get_object()) {
        if (value.is_string()) request.headers.add(std::string(name), rid.in(wire::with_key(std::string(value.get_string()), key)));
      }
    }
    if (const auto* b64 = o.if_contains("bodyBase64"); b64 && b64->is_string()) request.body = wire::base64_decode(b64->get_string());
    else request.body = to_bytes(rid.in(string_field("body", "")));
    auto answer = webview->request(string_field("scheme", "ipc"), std::move(request));
    std::optional<platform::SchemeResponse> response;
    if (answer.wait_for(std::chrono::seconds(2)) == std::future_status::ready) {
      // A call the host drops (a wrong invoke key) gives up its answer without one.
      try {
        response = answer.get();
      } catch (const std::future_error&) {
      }
    }
    if (response) {
      print_response(*response);
    } else {
      print(json::object{{"status", nullptr}, {"note", "no answer"}});
    }
    print_new_scripts(std::chrono::milliseconds(50));
  }
  platform.request_close("main");
  int code = exit_code.get();
  print(json::object{{"exit", code}});
  return 0;
}
