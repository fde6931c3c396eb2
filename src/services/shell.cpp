#include "services/shell.hpp"

#include <array>
#include <utility>

#include "bridge/args.hpp"
#include "common/ascii.hpp"

namespace valdrun::services {

namespace embedded {
extern const std::string_view link_interceptor;
}

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kPrograms{{
    {"open", "open"},
    {"start", "start"},
    {"xdg-open", "xdg-open"},
    {"gio", "gio"},
    {"gnome-open", "gnome-open"},
    {"kde-open", "kde-open"},
    {"wslview", "wslview"},
    {"firefox", "firefox"},
    {"chrome", "google-chrome"},
    {"google chrome", "google-chrome"},
    {"chromium", "chromium"},
    {"safari", "safari"},
}};

// The Unicode lower case of text when that is ASCII, which every name in the table is.
// Outside ASCII only U+212A KELVIN SIGN lower-cases into it (to "k"); every other character
// lower-cases to something that is not ASCII, so the name can match nothing.
std::optional<std::string> ascii_lower_case(std::string_view text) {
  constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += ascii::lower(static_cast<char>(c));
      ++i;
    } else if (text.substr(i).starts_with(kKelvinSign)) {
      out += 'k';
      i += kKelvinSign.size();
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// The library's \w under PCRE2_UCP is letters and numbers of every kind plus "_": it takes
// "²" and "½" and leaves out combining marks and "‿". The Unicode word character is written
// out instead, in and outside character classes; every other byte of the source stays.
constexpr std::string_view kWordMembers = R"(\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\x{200C}\x{200D})";

std::string with_unicode_word_class(std::string_view source) {
  std::string out;
  out.reserve(source.size() + 64);
  bool in_class = false;
  for (std::size_t i = 0; i < source.size(); ++i) {
    char c = source[i];
    if (c == '\\' && i + 1 < source.size()) {
      char next = source[++i];
      if (next == 'w') {
        out += in_class ? std::string(kWordMembers) : "[" + std::string(kWordMembers) + "]";
      } else if (next == 'W' && !in_class) {
        out += "[^" + std::string(kWordMembers) + "]";
      } else {
        out += c;
        out += next;
      }
      continue;
    }
    if (c == '[' && !in_class) {
      in_class = true;
      out += c;
      // A "]" right after the opening (or after "^") is a member, not the end.
      if (i + 1 < source.size() && source[i + 1] == '^') out += source[++i];
      if (i + 1 < source.size() && source[i + 1] == ']') out += source[++i];
      continue;
    }
    if (c == ']' && in_class) in_class = false;
    out += c;
  }
  return out;
}

std::string pattern_refusal() {
  return "Scoped command argument at position 0 was found, but failed regex validation " +
         std::string(kLinkPattern);
}

}  // namespace

std::optional<std::string_view> program_for(std::string_view name) {
  auto key = ascii_lower_case(name);
  if (!key) return std::nullopt;
  for (auto [known, program] : kPrograms) {
    if (known == *key) return program;
  }
  return std::nullopt;
}

platform::Result<> ShellExtension::setup(bridge::Host& host) {
  static const auto pattern = Regex::compile(with_unicode_word_class(kLinkPattern));
  if (!pattern) return std::unexpected("the link pattern does not compile: " + pattern.error());
  pattern_ = &*pattern;
  attach(host);
  return {};
}

bool ShellExtension::link_allowed(std::string_view path) const {
  return pattern_->matches(path);
}

std::string ShellExtension::init_script() const {
  return std::string(embedded::link_interceptor);
}

namespace {

bridge::Answer open(ShellExtension& shell, const bridge::Call& call, std::string path,
                    std::optional<std::string> with) {
  std::optional<std::string_view> program;
  if (with) {
    program = program_for(*with);
    if (!program) return std::unexpected(bridge::invalid_args(call.command, "with", "unknown program " + *with));
  }
  if (!shell.link_allowed(path)) return std::unexpected(pattern_refusal());
  auto opened = shell.host().platform().open_link(path, program);
  if (!opened) return std::unexpected("Scoped shell IO error: " + opened.error());
  return json::value(nullptr);
}

}  // namespace

// The opener may take a while to start; the loop does not wait for it.
std::span<const bridge::Command<ShellExtension>> ShellExtension::commands() {
  static constexpr auto kCommands = std::to_array<bridge::Command<ShellExtension>>({
      {"open", bridge::RunsOn::Workers, bridge::bound<open, "path", "with">},
  });
  return kCommands;
}

}  // namespace valdrun::services
