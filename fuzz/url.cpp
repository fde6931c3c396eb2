// The URL module on any text: reading an origin, parsing and resolving. An origin it reads
// serializes to a text it reads back to the same origin, and a text it reads an origin from
// is a URL.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace valdrun;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Half the input is a reference resolved against the other half.
  auto [base_text, reference] = [&] {
    auto end = input.find('\n');
    if (end == std::string_view::npos) return std::pair{input, std::string_view{}};
    return std::pair{input.substr(0, end), input.substr(end + 1)};
  }();

  bool absolute = url::is_absolute_url(base_text);
  if (auto origin = url::read_origin(base_text)) {
    if (!absolute) std::abort();
    if (origin->is_tuple()) {
      auto again = url::read_origin(origin->serialize());
      if (!again || *again != *origin) std::abort();
    }
  }
  if (auto base = url::parse(base_text)) {
    if (auto resolved = url::resolve(*base, reference)) {
      auto reread = url::parse(resolved->href);
      if (!reread) std::abort();
    }
  }
  return 0;
}
