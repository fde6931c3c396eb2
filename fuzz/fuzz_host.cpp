#include "fuzz_host.hpp"

namespace valdrun::fuzz {

std::pair<std::string_view, std::string_view> first_line(std::string_view input) {
  auto end = input.find('\n');
  if (end == std::string_view::npos) return {input, {}};
  return {input.substr(0, end), input.substr(end + 1)};
}

}  // namespace valdrun::fuzz
