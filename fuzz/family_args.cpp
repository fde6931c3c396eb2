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

constexpr std::string_view kLast = "$LAST";

std::string percent_encoded_command(std::string_view cmd) {
  std::string path;
  path.reserve(cmd.size() + 5);
  path += '/';
  for (char c : cmd) {
    if (c == ':') path += "%3A";
    else if (c == '|') path += "%7C";
    else path += c;
  }
  return path;
}

// The body as bytes, each "$LAST" replaced by the last answer's id, written once.
valdrun::Bytes body_with_last(std::string_view body, std::string_view rid) {
  valdrun::Bytes out;
  out.reserve(body.size() + 16);
  for (auto at = body.find(kLast); at != std::string_view::npos; at = body.find(kLast)) {
    out.insert(out.end(), body.begin(), body.begin() + static_cast<std::ptrdiff_t>(at));
    out.insert(out.end(), rid.begin(), rid.end());
    body.remove_prefix(at + kLast.size());
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

bool is_number_text(std::string_view text) {
  return !text.empty() && text.find_first_not_of("-+.eE0123456789") == std::string_view::npos;
}

// The id an answer carries, as the host wrote it, if it carries one. The host writes numbers
// in their one canonical form and no spaces, so most answers need no parse: a number, or an
// array whose first member is one.
std::optional<std::string> answered_id(std::string_view body) {
  using namespace valdrun;
  if (body.empty()) return std::nullopt;
  if (body.front() == '[') {
    auto end = body.find_first_of(",]");
    if (end == std::string_view::npos) return std::nullopt;
    auto first = body.substr(1, end - 1);
    return is_number_text(first) ? std::optional<std::string>(first) : std::nullopt;
  }
  if (body.front() != '{') return is_number_text(body) ? std::optional<std::string>(body) : std::nullopt;
  auto value = json::parse(body);
  if (!value || !value->is_object()) return std::nullopt;
  const auto* id = value->get_object().if_contains("rid");
  if (!id || !id->is_number()) return std::nullopt;
  return json::write(*id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace valdrun;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzz::FuzzHost host;
  // The headers every call sends, made once.
  platform::Headers headers;
  headers.add("Content-Type", "application/json");
  headers.add("Host-Invoke-Key", host.invoke_key());
  headers.add("Origin", "https://play.valdrun.com");
  headers.add("Host-Callback", "1");
  headers.add("Host-Error", "2");
  std::string rid = "0";
  for (int calls = 0; !input.empty() && calls < 64; ++calls) {
    auto [line, rest] = fuzz::first_line(input);
    input = rest;
    auto space = line.find(' ');
    std::string_view body = space == std::string_view::npos ? std::string_view("{}") : line.substr(space + 1);
    auto response = host.request({.method = "POST",
                                  .path = percent_encoded_command(line.substr(0, space)),
                                  .headers = headers,
                                  .body = body_with_last(body, rid)});
    if (auto id = answered_id(as_text(response.body))) rid = std::move(*id);
  }
  host.settle();
  return 0;
}
