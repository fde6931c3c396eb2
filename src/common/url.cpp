#include "common/url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <cctype>
#include <vector>

namespace valdrun::url {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::expected<Url, std::string> from_boost(const boost::urls::url_view& u) {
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

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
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
