// bridge-driver: the whole host over the headless backend, driven line by line.
//
// Each line on stdin is one JSON object, either a custom-scheme request
//   {"method": "POST", "path": "/greet", "headers": {"Host-Invoke-Key": "$KEY", ...},
//    "body": "{\"name\":\"Ada\"}"}            (or "bodyBase64": "...")
// or a page message
//   {"message": "{\"cmd\":\"greet\",...,\"__HOST_INVOKE_KEY__\":\"$KEY\"}", "url": "https://..."}
// "$KEY" anywhere in a header value or message text stands for this run's invoke key, which
// is never printed. Each answer is printed as one JSON line {"status", "headers", "body" or
// "bodyBase64"}, each script the host evaluates as {"script": "..."}, and at the end of input
// the window is closed as a user would and {"exit": code} is printed.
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
#include <regex>
#include <string>

#include "common/json.hpp"
#include "common/utf8.hpp"
#include "host_description.hpp"
#include "lib/run.hpp"
#include "platform/headless/headless.hpp"

namespace {

using namespace valdrun;
using platform::headless::HeadlessPlatform;
using platform::headless::HeadlessWebView;

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64_encode(const Bytes& data) {
  std::string out;
  for (std::size_t i = 0; i < data.size(); i += 3) {
    std::uint32_t n = data[i] << 16 | (i + 1 < data.size() ? data[i + 1] << 8 : 0) | (i + 2 < data.size() ? data[i + 2] : 0);
    out += kBase64[n >> 18 & 63];
    out += kBase64[n >> 12 & 63];
    out += i + 1 < data.size() ? kBase64[n >> 6 & 63] : '=';
    out += i + 2 < data.size() ? kBase64[n & 63] : '=';
  }
  return out;
}

Bytes base64_decode(std::string_view text) {
  Bytes out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const char* at = std::strchr(kBase64, c);
    if (c == '=' || c == '\0' || at == nullptr) continue;
    bits = bits << 6 | static_cast<std::uint32_t>(at - kBase64);
    if (++count == 4) {
      out.insert(out.end(), {static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 8),
                             static_cast<std::uint8_t>(bits)});
      bits = 0, count = 0;
    }
  }
  if (count == 3) out.insert(out.end(), {static_cast<std::uint8_t>(bits >> 10), static_cast<std::uint8_t>(bits >> 2)});
  if (count == 2) out.push_back(static_cast<std::uint8_t>(bits >> 4));
  return out;
}

std::string with_key(std::string text, const std::string& key) {
  for (auto at = text.find("$KEY"); at != std::string::npos; at = text.find("$KEY", at + key.size())) {
    text.replace(at, 4, key);
  }
  return text;
}

// The key as every page reads it: from the transport script.
std::string invoke_key(const HeadlessWebView& webview) {
  static const std::regex pattern(R"re(__HOST_INVOKE_KEY__ = "([^"]{20})")re");
  for (const auto& script : webview.settings().document_scripts) {
    std::smatch match;
    if (std::regex_search(script, match, pattern)) return match[1];
  }
  return {};
}

void print(const json::value& line) { std::cout << json::write(line) << std::endl; }

void print_response(const platform::SchemeResponse& response) {
  json::object headers;
  for (const auto& [name, value] : response.headers.entries()) headers[name] = value;
  json::object line{{"status", response.status}, {"headers", std::move(headers)}};
  if (utf8::is_valid(as_text(response.body))) line["body"] = as_text(response.body);
  else line["bodyBase64"] = base64_encode(response.body);
  print(line);
}

}  // namespace

int main() {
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
      webview->message(with_key(std::string(text->get_string()), key),
                       url && url->is_string() ? std::string(url->get_string()) : webview->url());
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
        if (value.is_string()) request.headers.add(std::string(name), with_key(std::string(value.get_string()), key));
      }
    }
    if (const auto* b64 = o.if_contains("bodyBase64"); b64 && b64->is_string()) request.body = base64_decode(b64->get_string());
    else request.body = to_bytes(string_field("body", ""));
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
