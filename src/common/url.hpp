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
  std::string href;                   // the serialized URL
  std::string scheme;                 // lower case
  std::string host;                   // lower case; empty for URLs without an authority
  std::optional<std::uint16_t> port;  // explicit non-default port only
  std::string path;
  std::optional<std::string> query;
  bool has_authority = false;

  bool operator==(const Url&) const = default;
};

// "%XX" with two hex digits as the byte it names; every other byte, and a "%" not followed
// by two hex digits, as it stands.
std::string percent_decode(std::string_view text);

// Whether the text is an absolute URL at all. Unlike parse(), it accepts the forms whose
// parts the parser may misread: a browser would send them, and what they mean is decided
// elsewhere (they never count as a known origin).
bool is_absolute_url(std::string_view text);

// Parses an absolute URL. Fails with a description when the text is not one.
std::expected<Url, std::string> parse(std::string_view text);

// Resolves a reference against a base by the ordinary reference-resolution rules, removing
// dot segments from the result.
std::expected<Url, std::string> resolve(const Url& base, std::string_view reference);

// The port a scheme uses when none is written, if it has one.
std::optional<std::uint16_t> default_port(std::string_view scheme);

enum class HostKind { Domain, IPv4, IPv6 };

// The scheme, host and port of a URL as a browser reads them. For http, https, ws, wss and
// ftp they are the URL's origin. A browser gives every other scheme an opaque origin
// ("null"), yet scheme and host still name the page: the application scheme is one of them
// on some platforms.
struct Origin {
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 address in brackets, in its shortest form
  HostKind host_kind = HostKind::Domain;
  std::optional<std::uint16_t> port;  // written and not the scheme's default

  // Whether a browser gives the URL this tuple as its origin (instead of an opaque one).
  bool is_tuple() const;
  // "scheme://host[:port]", or "null" when the browser's origin is opaque.
  std::string serialize() const;

  bool operator==(const Origin&) const = default;
};

// Reads the origin of an absolute URL with an authority. Whatever a browser could read
// differently from us, or that is not written the way a browser writes it, gives none:
// the caller treats it as no known origin. Refused, among others: characters outside
// printable ASCII, spaces and backslashes before the path; a scheme not followed by exactly "//";
// userinfo; percent signs in the authority; empty, dotted-away or trailing-dot labels;
// internationalized labels; a host whose last label is numeric unless it is a dotted-quad
// IPv4 address written in its canonical form; an IPv6 address not in its shortest form;
// upper case in the host of a scheme whose hosts a browser keeps as written; file URLs.
std::optional<Origin> read_origin(std::string_view text);

}  // namespace valdrun::url
