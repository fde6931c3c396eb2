// A compiled Unicode regular expression over UTF-8 text (PCRE2), owned in one place.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace valdrun {

class Regex {
 public:
  // Compiles with Unicode properties for \p{...} and the class escapes, and a line feed
  // as the only newline whatever the library's built-in default. The error names what went
  // wrong and where.
  static std::expected<Regex, std::string> compile(std::string_view pattern);

  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  ~Regex();

  // Whether the pattern matches text. Text that is not UTF-8 never matches, so it is
  // refused like any other. Matching only reads the pattern: threads may share it.
  bool matches(std::string_view text) const;

 private:
  struct Code;
  explicit Regex(std::unique_ptr<Code> code);
  std::unique_ptr<Code> code_;
};

}  // namespace valdrun
