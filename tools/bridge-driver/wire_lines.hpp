// The bridge-driver's lines, written and read alike by the driver and by the Windows tests'
// stand-in web view runtime, which plays the same cases through the Windows program.
#pragma once

#include <cstring>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "common/bytes.hpp"
#include "common/json.hpp"
#include "common/utf8.hpp"

namespace valdrun::wire {

inline constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

inline std::string base64_encode(const Bytes& data) {
  std::string out;
  for (std::size_t i = 0; i < data.size(); i += 3) {
    std::uint32_t n = data[i] << 16 | (i + 1 < data.size() ? data[i + 1] << 8 : 0) |
                      (i + 2 < data.size() ? data[i + 2] : 0);
    out += kBase64[n >> 18 & 63];
    out += kBase64[n >> 12 & 63];
    out += i + 1 < data.size() ? kBase64[n >> 6 & 63] : '=';
    out += i + 2 < data.size() ? kBase64[n & 63] : '=';
  }
  return out;
}

inline Bytes base64_decode(std::string_view text) {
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
  if (count == 3)
    out.insert(out.end(), {static_cast<std::uint8_t>(bits >> 10), static_cast<std::uint8_t>(bits >> 2)});
  if (count == 2) out.push_back(static_cast<std::uint8_t>(bits >> 4));
  return out;
}

// "$KEY" stands for the run's invoke key in header values and messages.
inline std::string with_key(std::string text, const std::string& key) {
  for (auto at = text.find("$KEY"); at != std::string::npos; at = text.find("$KEY", at + key.size())) {
    text.replace(at, 4, key);
  }
  return text;
}

// The key as every page reads it: from the transport script among the document scripts.
inline std::string invoke_key(const std::vector<std::string>& document_scripts) {
  static const std::regex pattern(R"re(__HOST_INVOKE_KEY__ = "([^"]{20})")re");
  for (const auto& script : document_scripts) {
    std::smatch match;
    if (std::regex_search(script, match, pattern)) return match[1];
  }
  return {};
}

// Resource ids are random: "$RID" stands for the first one the host answered with (the
// first number of the first array it answered: a later number may be an exit code or an
// event id), in the lines read; a runner that compares printed lines with expected ones asks
// for it in those printed too (`out`).
class ResourceId {
 public:
  void learn(const Bytes& body) {
    if (!rid_.empty() || body.empty() || body.front() != '[') return;
    auto parsed = json::parse(as_text(body));
    if (parsed && parsed->is_array() && !parsed->get_array().empty() && parsed->get_array()[0].is_number())
      rid_ = json::write(parsed->get_array()[0]);
  }
  std::string in(std::string text) const {
    if (rid_.empty()) return text;
    for (auto at = text.find("$RID"); at != std::string::npos; at = text.find("$RID", at + rid_.size()))
      text.replace(at, 4, rid_);
    return text;
  }
  // Every whole number in text equal to the id, as "$RID": for comparing with expected lines,
  // never for a person or a script reading what the host answered.
  std::string out(const std::string& text) const {
    if (rid_.empty()) return text;
    return std::regex_replace(text, std::regex("\\b" + rid_ + "\\b"), "$$RID");
  }

 private:
  std::string rid_;
};

// One answer: {"status", "headers", "body"}, or "bodyBase64" for a body that is not text.
inline json::object response_line(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                                  const Bytes& body) {
  json::object names;
  for (const auto& [name, value] : headers) names[name] = value;
  json::object line{{"status", status}, {"headers", std::move(names)}};
  if (utf8::is_valid(as_text(body)))
    line["body"] = as_text(body);
  else
    line["bodyBase64"] = base64_encode(body);
  return line;
}

}  // namespace valdrun::wire
