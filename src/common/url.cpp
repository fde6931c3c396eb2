#include "common/url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "common/ascii.hpp"

namespace valdrun::url {

namespace {

using ascii::lower;

std::expected<Url, std::string> from_boost(const boost::urls::url_view& u) {
  // The parser ends a dotted-quad host early and keeps the rest as a path
  // ("https://127.0.0.1.evil.com/" gives host 127.0.0.1, path ".evil.com/"); a path after
  // an authority always starts with "/".
  if (u.has_authority() && !u.encoded_path().empty() && !u.encoded_path().starts_with('/')) {
    return std::unexpected("ambiguous authority");
  }
  Url out;
  out.scheme = lower(u.scheme());
  out.has_authority = u.has_authority();
  out.host = lower(u.encoded_host_address());
  if (u.has_port() && !u.port().empty()) {
    auto number = u.port_number();
    if (number != 0 || u.port() == "0") {
      if (default_port(out.scheme) != number) out.port = number;
    } else {
      return std::unexpected("invalid port");
    }
  }
  out.path = std::string(u.encoded_path());
  if (u.has_query()) out.query = std::string(u.encoded_query());
  out.href = std::string(u.buffer());
  return out;
}

// RFC 3986 section 5.2.4; segments that would climb above the root are dropped, as a
// browser drops them.
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> kept;
  bool absolute = path.starts_with('/');
  std::string_view rest = absolute ? path.substr(1) : path;
  bool trailing_slash = false;
  while (true) {
    auto slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    bool last = slash == std::string_view::npos;
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      trailing_slash = true;
    } else if (segment == ".") {
      trailing_slash = true;
    } else {
      kept.push_back(segment);
      trailing_slash = false;
    }
    if (last) break;
    rest = rest.substr(slash + 1);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  if (trailing_slash && !out.ends_with('/')) out += '/';
  return out;
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
template <typename Pred>
bool all_of(std::string_view s, Pred pred) {
  return std::ranges::all_of(s, pred);
}

bool is_tuple_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

// A browser reads a host whose last label looks like a number (decimal, octal or "0x"
// hex) as an IPv4 address in any of its shorthand forms, or fails on it.
bool ends_in_number(std::string_view host) {
  auto dot = host.rfind('.');
  std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (!last.empty() && all_of(last, is_digit)) return true;
  return (last.starts_with("0x") || last.starts_with("0X")) && all_of(last.substr(2), is_hex_digit);
}

// Four decimal parts of 0 to 255 without leading zeros: the only IPv4 form that every
// reader agrees on and that a browser writes back unchanged.
bool is_canonical_ipv4(std::string_view host) {
  int parts = 0;
  while (true) {
    auto dot = host.find('.');
    std::string_view part = host.substr(0, dot);
    if (part.empty() || part.size() > 3 || !all_of(part, is_digit)) return false;
    if (part.size() > 1 && part.front() == '0') return false;
    int value = 0;
    for (char c : part) value = value * 10 + (c - '0');
    if (value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    host = host.substr(dot + 1);
  }
  return parts == 4;
}

// Labels of letters, digits, "-" and "_", none empty. A browser maps such a name to
// itself in lower case, except "xn--" labels, which it decodes and may reject.
bool is_plain_domain(std::string_view host) {
  while (true) {
    auto dot = host.find('.');
    std::string_view label = host.substr(0, dot);
    if (label.empty()) return false;
    auto plain = [](char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '_'; };
    if (!all_of(label, plain)) return false;
    if (label.size() >= 4 && lower(label[0]) == 'x' && lower(label[1]) == 'n' &&
        label.substr(2, 2) == "--") {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    host = host.substr(dot + 1);
  }
}

// The browser's way of writing an IPv6 address: lower-case hex pieces without leading
// zeros, the first longest run of two or more zero pieces written as "::".
std::string write_ipv6(const std::array<unsigned char, 16>& bytes) {
  std::array<std::uint16_t, 8> pieces{};
  for (int i = 0; i < 8; ++i) pieces[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  int best = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_length) best = i, best_length = j - i;
    i = j == i ? i + 1 : j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    char buffer[4];
    auto [end, ec] = std::to_chars(buffer, buffer + 4, pieces[i], 16);
    out.append(buffer, end);
    if (i != 7) out += ':';
  }
  return out;
}

// The scheme at the start of a URL, up to its colon; none when the text does not start with
// one.
std::optional<std::string_view> scheme_text(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
  std::string_view scheme = text.substr(0, colon);
  if (!all_of(scheme, [](char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; })) {
    return std::nullopt;
  }
  return scheme;
}

// An authority (without userinfo) split into its host, an IPv6 address in brackets
// included, and the port text after the colon, if any. None when a bracket is not closed or
// is followed by anything but a port.
struct HostAndPort {
  std::string_view host;
  std::optional<std::string_view> port;
};
std::optional<HostAndPort> split_authority(std::string_view authority) {
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view after = authority.substr(close + 1);
    if (after.empty()) return HostAndPort{authority.substr(0, close + 1), std::nullopt};
    if (after.front() != ':') return std::nullopt;
    return HostAndPort{authority.substr(0, close + 1), after.substr(1)};
  }
  auto colon = authority.find(':');
  if (colon == std::string_view::npos) return HostAndPort{authority, std::nullopt};
  return HostAndPort{authority.substr(0, colon), authority.substr(colon + 1)};
}

// The number a port's text names: digits only, at most 65535. None otherwise.
std::optional<std::uint16_t> port_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint32_t number = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    number = number * 10 + static_cast<std::uint32_t>(c - '0');
    if (number > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(number);
}

}  // namespace

bool Origin::is_tuple() const {
  return is_tuple_scheme(scheme);
}

std::string Origin::serialize() const {
  if (!is_tuple()) return "null";
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::optional<Origin> read_origin(std::string_view text) {
  auto scheme = scheme_text(text);
  if (!scheme) return std::nullopt;
  auto colon = scheme->size();
  Origin out;
  out.scheme = lower(*scheme);
  // File URLs have opaque origins, and their hosts follow rules of their own.
  if (out.scheme == "file") return std::nullopt;
  // A browser takes any number of slashes (or none) after a special scheme, RFC 3986 takes
  // exactly two; only the form both read alike is accepted (more leave an empty host).
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(
      0, std::ranges::find_if(rest, [](char c) { return c == '/' || c == '?' || c == '#'; }) - rest.begin());
  // A browser strips surrounding spaces, drops tabs and newlines anywhere, reads a
  // backslash as "/" and maps non-ASCII text: none of that is guessed at in the authority.
  // What follows it (path, query, fragment) a browser encodes, and it never names the origin.
  // Browsers split userinfo at the last "@", RFC 3986 parsers at the first; and a percent
  // sign in a host is decoded by one and kept by the other.
  if (!std::ranges::all_of(authority,
                           [](char c) { return c > ' ' && c < 0x7F && c != '\\' && c != '@' && c != '%'; })) {
    return std::nullopt;
  }

  auto parts = split_authority(authority);
  if (!parts) return std::nullopt;
  auto [host, port_text] = *parts;
  if (port_text && !port_text->empty()) {
    auto number = port_number(*port_text);
    if (!number) return std::nullopt;
    if (default_port(out.scheme) != number) out.port = number;
  }

  // The RFC 3986 parser must see the same host and port; where it does not, one of the two
  // readings is wrong and neither is trusted.
  auto checked = boost::urls::parse_uri(text.substr(0, colon + 3 + authority.size()));
  if (!checked || checked->has_port() != port_text.has_value()) return std::nullopt;
  if (port_text && checked->port() != *port_text) return std::nullopt;

  out.host = lower(host);
  if (host.starts_with('[')) {
    if (checked->host_type() != boost::urls::host_type::ipv6) return std::nullopt;
    std::string shortest = "[" + write_ipv6(checked->host_ipv6_address().to_bytes()) + "]";
    if (shortest != out.host) return std::nullopt;
    out.host_kind = HostKind::IPv6;
    return out;
  }
  if (!is_plain_domain(host)) return std::nullopt;
  // Non-special schemes keep the host as written, so upper case would compare unequal.
  if (!out.is_tuple() && out.host != host) return std::nullopt;
  if (ends_in_number(host)) {
    if (!out.is_tuple() || !is_canonical_ipv4(host)) return std::nullopt;
    if (checked->host_type() != boost::urls::host_type::ipv4) return std::nullopt;
    out.host_kind = HostKind::IPv4;
  } else if (checked->host_type() != boost::urls::host_type::name) {
    return std::nullopt;
  }
  std::string_view seen = checked->encoded_host();
  if (!std::ranges::equal(seen, out.host, {}, [](char c) { return lower(c); })) return std::nullopt;
  return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

namespace {

// A browser reads a host that ends in a number as an IPv4 address: one to four parts of
// decimal, octal ("0" first) or hex ("0x"), a trailing dot allowed, each part but the last
// below 256 and the last filling the bytes left. Anything else ending in a number fails.
bool is_browser_ipv4(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  std::vector<std::uint64_t> parts;
  while (true) {
    auto dot = host.find('.');
    std::string_view part = host.substr(0, dot);
    if (part.empty()) return false;
    int base = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
      base = 16;
      part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
      base = 8;
      part.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : part) {
      int digit = is_digit(c) ? c - '0' : is_hex_digit(c) ? (lower(c) - 'a' + 10) : 99;
      if (digit >= base) return false;
      // Anything this large fails below; stop counting before the value overflows.
      value = std::min<std::uint64_t>(value * base + digit, std::uint64_t{1} << 40);
    }
    parts.push_back(value);
    if (parts.size() > 4) return false;
    if (dot == std::string_view::npos) break;
    host = host.substr(dot + 1);
  }
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] > 255) return false;
  }
  return parts.back() < (std::uint64_t{1} << (8 * (5 - parts.size())));
}

int hex_value(char c) {
  return is_digit(c) ? c - '0' : lower(c) - 'a' + 10;
}


// The code points no host may hold; a domain may hold neither controls nor "%" either.
bool forbidden_in_host(unsigned char c) {
  constexpr std::string_view kForbidden{"\0\t\n\r #/:<>?@[\\]^|", 17};
  return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}
bool forbidden_in_domain(unsigned char c) {
  return forbidden_in_host(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// The host part of an authority, as a browser reads it for a special scheme (a domain or an
// IPv4 address) or for another one (an opaque host). Names outside ASCII are taken as the
// browser's mapping would take most of them.
bool is_browser_host(std::string_view host, bool special) {
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return false;
    return boost::urls::parse_ipv6_address(host.substr(1, host.size() - 2)).has_value();
  }
  if (!special) return std::ranges::none_of(host, [](char c) { return forbidden_in_host(c); });
  std::string domain = lower(percent_decode(host));
  if (domain.empty() || std::ranges::any_of(domain, [](char c) { return forbidden_in_domain(c); })) return false;
  std::string_view trimmed = domain;
  if (trimmed.ends_with('.')) trimmed.remove_suffix(1);
  return !ends_in_number(trimmed) || is_browser_ipv4(domain);
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) && is_hex_digit(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) << 4 | hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool is_absolute_url(std::string_view raw) {
  // What a browser drops before it reads: C0 controls and spaces around, tabs and line
  // breaks anywhere.
  auto outside = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!raw.empty() && outside(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && outside(raw.back())) raw.remove_suffix(1);
  std::string text;
  text.reserve(raw.size());
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  }

  auto written = scheme_text(text);
  if (!written) return false;
  auto colon = written->size();
  std::string scheme = lower(*written);
  bool special = is_tuple_scheme(scheme) || scheme == "file";
  auto slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  std::string_view rest = std::string_view(text).substr(colon + 1);

  // Special schemes take any number of slashes before the authority, others exactly two or
  // have no authority at all. Path, query and fragment never fail: a browser encodes them.
  if (special) {
    std::size_t slashes = 0;
    while (slashes < rest.size() && slash(rest[slashes])) ++slashes;
    // A file URL's host comes after exactly two of them ("file:///x" has none).
    if (scheme == "file") {
      if (slashes < 2) return true;
      slashes = 2;
    }
    rest.remove_prefix(slashes);
  } else {
    if (!rest.starts_with("//")) return true;
    rest.remove_prefix(2);
  }
  std::string_view authority =
      rest.substr(0, std::ranges::find_if(rest, [&](char c) { return slash(c) || c == '?' || c == '#'; }) - rest.begin());

  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    if (authority.empty()) return false;  // credentials with no host
  }
  auto parts = split_authority(authority);
  if (!parts) return false;
  auto [host, port] = *parts;

  if (scheme == "file") {
    // "file://c:/x" names a drive, not a host; a file host may be empty and has no port.
    if (host.size() == 2 && is_alpha(host[0]) && (host[1] == ':' || host[1] == '|')) return true;
    if (port) return false;
    return host.empty() || is_browser_host(host, true);
  }
  if (host.empty()) return !special && !port;
  if (port && !port->empty() && !port_number(*port)) return false;
  return is_browser_host(host, special);
}

std::expected<Url, std::string> parse(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::unexpected(parsed.error().message());
  return from_boost(*parsed);
}

std::expected<Url, std::string> resolve(const Url& base, std::string_view reference) {
  auto b = boost::urls::parse_uri(base.href);
  auto r = boost::urls::parse_uri_reference(reference);
  if (!b) return std::unexpected(b.error().message());
  if (!r) return std::unexpected(r.error().message());
  boost::urls::url out;
  auto ok = boost::urls::resolve(*b, *r, out);
  if (!ok) return std::unexpected(ok.error().message());
  // The parser keeps ".." that climbs above the root; a browser drops it.
  out.set_encoded_path(remove_dot_segments(out.encoded_path()));
  return from_boost(out);
}

}  // namespace valdrun::url
