// Calls of every family in a row, as the start page makes them, so that what one call
// answers (a resource id) flows into the next. Input, one call per line:
//   plugin:image|new {"rgba":[1,2,3,4],"width":1,"height":1}
//   plugin:image|size {"rid":$LAST}
// "$LAST" stands for the last number a call answered, the "rid" of the last object, or the
// first member of the last array (a menu object's handle is [rid, id]).
#include <cstdint>
#include <string>

#include "common/json.hpp"
#include "fuzz_host.hpp"

namespace {

std::string percent_encoded_command(std::string_view cmd) {
  std::string path = "/";
  for (char c : cmd) {
    if (c == ':') path += "%3A";
    else if (c == '|') path += "%7C";
    else path += c;
  }
  return path;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace valdrun;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzz::FuzzHost host;
  std::string rid = "0";
  for (int calls = 0; !input.empty() && calls < 64; ++calls) {
    auto [line, rest] = fuzz::first_line(input);
    input = rest;
    auto space = line.find(' ');
    std::string cmd(line.substr(0, space));
    std::string body = space == std::string_view::npos ? "{}" : std::string(line.substr(space + 1));
    replace_all(body, "$LAST", rid);

    platform::SchemeRequest request{.method = "POST", .path = percent_encoded_command(cmd), .headers = {},
                                    .body = to_bytes(body)};
    request.headers.add("Content-Type", "application/json");
    request.headers.add("Host-Invoke-Key", host.with_key("$KEY"));
    request.headers.add("Origin", "https://play.valdrun.com");
    request.headers.add("Host-Callback", "1");
    request.headers.add("Host-Error", "2");
    auto response = host.request(std::move(request));

    auto value = json::parse(as_text(response.body));
    if (!value) continue;
    if (value->is_number()) {
      rid = json::write(*value);
    } else if (const auto* object = value->if_object()) {
      if (const auto* id = object->if_contains("rid"); id && id->is_number()) rid = json::write(*id);
    } else if (const auto* handle = value->if_array(); handle && !handle->empty() && handle->front().is_number()) {
      rid = json::write(handle->front());  // a menu object's [rid, id]
    }
  }
  host.settle();
  return 0;
}
