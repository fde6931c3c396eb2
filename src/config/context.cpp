#include "config/context.hpp"

#include <charconv>
#include <stdexcept>

namespace valdrun::config {

// Provided by the compiled-data library the executable links: the embedded icon and the
// assets of a folder frontend.
Icon compiled_default_icon();
const AssetTable& compiled_assets();

namespace {

std::uint64_t parse_number(std::string_view part, std::string_view whole) {
  std::uint64_t value = 0;
  bool leading_zero = part.size() > 1 && part.front() == '0';
  auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // from_chars stops at the first non-digit, so without the ptr check `1x` would pass as 1. Values
  // beyond 64 bits are reported through ec. `0` is accepted, `01` is not.
  if (part.empty() || leading_zero || ec != std::errc{} || ptr != part.data() + part.size()) {
    throw std::invalid_argument("invalid semantic version `" + std::string(whole) + "`");
  }
  return value;
}

url::Url parse_url_literal(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed) {
    throw std::invalid_argument("invalid URL `" + std::string(text) + "`: " + parsed.error());
  }
  return *parsed;
}

WindowConfig main_window(const Identity& identity) {
  WindowConfig window;
  window.label = "main";
  window.url = AppPath{"index.html"};
  window.title = identity.product_name;
  return window;
}

}  // namespace

SemVer parse_semver(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  // Build metadata comes off before the dash is searched for, as it may contain dashes:
  // `1.2.3+a-b` has the build `a-b` and no pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
    if (v.build.empty()) throw std::invalid_argument("invalid semantic version `" + std::string(text) + "`");
  }
  // Splits at the first dash, so `1.0.0-rc-1` keeps `rc-1` whole.
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    rest = rest.substr(0, dash);
    if (v.pre.empty()) throw std::invalid_argument("invalid semantic version `" + std::string(text) + "`");
  }
  auto dot1 = rest.find('.');
  auto dot2 = dot1 == std::string_view::npos ? dot1 : rest.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) {
    throw std::invalid_argument("invalid semantic version `" + std::string(text) + "`");
  }
  v.major = parse_number(rest.substr(0, dot1), text);
  v.minor = parse_number(rest.substr(dot1 + 1, dot2 - dot1 - 1), text);
  v.patch = parse_number(rest.substr(dot2 + 1), text);
  return v;
}

std::string to_string(const SemVer& v) {
  std::string out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre.empty()) out += "-" + v.pre;
  if (!v.build.empty()) out += "+" + v.build;
  return out;
}

Context build_context(const Literals& literals) {
  Context ctx;
  ctx.identity = {.product_name = "Valdrun", .version = literals.version, .identifier = "com.valdrun.app"};
  ctx.windows.push_back(main_window(ctx.identity));

  ctx.build.dev_url = parse_url_literal(literals.dev_url);
  constexpr std::string_view kFolderPrefix = "dist:";
  if (literals.frontend.starts_with(kFolderPrefix)) {
    ctx.build.frontend = FrontendFolder{literals.frontend.substr(kFolderPrefix.size())};
    ctx.assets = compiled_assets();
  } else {
    ctx.build.frontend = parse_url_literal(literals.frontend);
  }

  ctx.packaging.icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                              "icons/icon.icns", "icons/icon.ico"};
  ctx.package = {.name = "Valdrun",
                 .version = parse_semver(literals.version),
                 .authors = "you",
                 .description = "A Host App",
                 .crate_name = "Valdrun"};
  ctx.default_window_icon = compiled_default_icon();
  ctx.access = std::make_shared<AccessAuthority>(compiled_access_data());
  ctx.mock_capture_devices = literals.mock_capture_devices;
  return ctx;
}

std::string start_page_url(const WindowConfig& window, const Frontend& frontend,
                           std::string_view app_origin) {
  if (const auto* external = std::get_if<ExternalUrl>(&window.url)) return external->url;
  const auto& path = std::get<AppPath>(window.url).path;

  std::string base;
  if (const auto* frontend_url = std::get_if<url::Url>(&frontend)) {
    base = frontend_url->href;
  } else {
    // The trailing slash gives the base a root path, beneath which relative paths resolve.
    base = std::string(app_origin) + "/";
  }
  // The index page is addressed by the base itself, without its file name.
  if (path == "index.html") return base;
  auto parsed_base = url::parse(base);
  if (!parsed_base) return base;
  auto resolved = url::resolve(*parsed_base, path);
  return resolved ? resolved->href : base;
}

}  // namespace valdrun::config
