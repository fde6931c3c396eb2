#include "services/shell.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <utility>

#include "bridge/args.hpp"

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
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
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

// The compiled link pattern. Matching only reads it, so workers share it.
class ShellExtension::Pattern {
 public:
  static platform::Result<std::unique_ptr<Pattern>> compile(std::string_view source) {
    std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> context(
        pcre2_compile_context_create(nullptr), &pcre2_compile_context_free);
    if (!context) return std::unexpected("out of memory compiling the link pattern");
    // "." must stop at a line feed whatever the library's built-in default.
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                                     PCRE2_UTF | PCRE2_UCP, &error, &offset, context.get());
    if (!code) {
      std::array<PCRE2_UCHAR, 256> message{};
      pcre2_get_error_message(error, message.data(), message.size());
      return std::unexpected(
          "the link pattern does not compile: " + std::string(reinterpret_cast<const char*>(message.data())) +
          " at offset " + std::to_string(offset));
    }
    return std::unique_ptr<Pattern>(new Pattern(code));
  }
  ~Pattern() { pcre2_code_free(code_); }

  bool matches(std::string_view subject) const {
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(code_, nullptr), &pcre2_match_data_free);
    if (!data) return false;
    // Text that is not UTF-8 fails the match, so it is refused like any other.
    int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                         data.get(), nullptr);
    return rc >= 0;
  }

 private:
  explicit Pattern(pcre2_code* code) : code_(code) {}
  pcre2_code* code_;
};

ShellExtension::ShellExtension() = default;
ShellExtension::~ShellExtension() = default;

platform::Result<> ShellExtension::setup(bridge::Host& host) {
  auto pattern = Pattern::compile(with_unicode_word_class(kLinkPattern));
  if (!pattern) return std::unexpected(pattern.error());
  pattern_ = std::move(*pattern);
  host_ = &host;
  return {};
}

bool ShellExtension::link_allowed(std::string_view path) const {
  return pattern_->matches(path);
}

std::string ShellExtension::init_script() const {
  return std::string(embedded::link_interceptor);
}

bool ShellExtension::handle(bridge::Call& call) {
  if (call.command != "open") return false;
  bridge::Args args(call);
  auto path = args.get<std::string>("path");
  if (!path) return call.responder.fail(path.error()), true;
  auto with = args.get_optional<std::string>("with");
  if (!with) return call.responder.fail(with.error()), true;
  std::optional<std::string_view> program;
  if (*with) {
    program = program_for(**with);
    if (!program) return call.responder.fail(args.wrap("with", "unknown program " + **with)), true;
  }
  // The opener may take a while to start; the main thread does not wait for it.
  host_->spawn([this, responder = call.responder, path = std::move(*path), program] {
    if (!link_allowed(path)) return responder.fail(pattern_refusal());
    auto opened = host_->platform().open_link(path, program);
    if (!opened) return responder.fail("Scoped shell IO error: " + opened.error());
    responder.ok(nullptr);
  });
  return true;
}

}  // namespace valdrun::services
