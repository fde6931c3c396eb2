#include "common/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <mutex>

namespace valdrun {

namespace {

using MatchData = std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)>;

}  // namespace

struct Regex::Code {
  explicit Code(pcre2_code* c) : code(c) {}
  ~Code() { pcre2_code_free(code); }
  Code(const Code&) = delete;
  Code& operator=(const Code&) = delete;
  pcre2_code* code;
  // A match works in its match data and in frames it grows on the heap beside them (tens of
  // kilobytes); made afresh for each match they cost more than most matches. One is kept
  // between matches for the next; a match that finds it taken makes its own.
  std::mutex spare_mutex;
  MatchData spare{nullptr, &pcre2_match_data_free};

  MatchData take() {
    {
      std::lock_guard lock(spare_mutex);
      if (spare) return std::move(spare);
    }
    return MatchData(pcre2_match_data_create(1, nullptr), &pcre2_match_data_free);
  }
  void give_back(MatchData data) {
    std::lock_guard lock(spare_mutex);
    if (!spare) spare = std::move(data);
  }
};

Regex::Regex(std::unique_ptr<Code> code) : code_(std::move(code)) {}
// Defaulted here because unique_ptr needs Code complete to delete it; a moved-from Regex holds
// null, so matches() must not follow.
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

std::expected<Regex, std::string> Regex::compile(std::string_view pattern) {
  std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> context(
      pcre2_compile_context_create(nullptr), &pcre2_compile_context_free);
  if (!context) return std::unexpected("out of memory");
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
  int error = 0;
  // Counted in code units, here bytes, so "é(" places its end at 3.
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP, &error, &offset, context.get());
  if (!code) {
    std::array<PCRE2_UCHAR, 256> message{};
    pcre2_get_error_message(error, message.data(), message.size());
    return std::unexpected(std::string(reinterpret_cast<const char*>(message.data())) + " at offset " +
                           std::to_string(offset));
  }
  return Regex(std::make_unique<Code>(code));
}

bool Regex::matches(std::string_view text) const {
  MatchData data = code_->take();
  if (!data) return false;
  // Without PCRE2_NO_UTF_CHECK, text that is not UTF-8 fails to match instead of misreading.
  bool matched = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                             data.get(), nullptr) >= 0;
  code_->give_back(std::move(data));
  return matched;
}

}  // namespace valdrun
