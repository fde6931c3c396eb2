// The one place that parses URLs. Wraps an RFC 3986 parser and adds what the host needs of
// the WHATWG rules: canonical origins for comparison, and reference resolution with dot
// segments removed. Anything it cannot read for certain is reported as unparsable.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace valdrun::url {

struct Url {
  std::string href;    // the serialized URL
  std::string scheme;  // lower case
  std::string host;    // lower case; empty for URLs without an authority
  std::optional<std::uint16_t> port;  // explicit non-default port only
  std::string path;
  std::optional<std::string> query;
  bool has_authority = false;

  bool operator==(const Url&) const = default;
};

// Parses an absolute URL. Fails with a description when the text is not one.
std::expected<Url, std::string> parse(std::string_view text);

// Resolves a reference against a base by the ordinary reference-resolution rules, removing
// dot segments from the result.
std::expected<Url, std::string> resolve(const Url& base, std::string_view reference);

// The port a scheme uses when none is written, if it has one.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace valdrun::url
