// A message-channel message through the whole host. Input:
//   the sending document's URL
//   the message text ("$KEY" stands for the run's invoke key)
// The answer comes back as scripts the host evaluates; the next turns of the loop run them.
#include <cstdint>
#include <string>

#include "fuzz_host.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace valdrun;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzz::FuzzHost host;
  auto [url, text] = fuzz::first_line(input);
  host.webview().message(host.with_key(std::string(text)), std::string(url));
  host.settle();
  host.settle();
  return 0;
}
