// A custom-scheme request through the whole host. Input:
//   METHOD PATH
//   Header-Name: value        (any number; "$KEY" stands for the run's invoke key)
//                             (an empty line)
//   body bytes
#include <cstdint>
#include <string>

#include "fuzz_host.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace valdrun;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzz::FuzzHost host;

  platform::SchemeRequest request;
  auto [start, rest] = fuzz::first_line(input);
  auto space = start.find(' ');
  request.method = std::string(start.substr(0, space));
  request.path = space == std::string_view::npos ? "/" : std::string(start.substr(space + 1));
  while (!rest.empty()) {
    auto [line, after] = fuzz::first_line(rest);
    rest = after;
    if (line.empty()) break;
    auto colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    request.headers.add(std::string(name), host.with_key(std::string(value)));
  }
  request.body = to_bytes(rest);
  (void)host.request(std::move(request));
  host.settle();
  return 0;
}
