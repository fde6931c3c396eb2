// A bare WebKitGTK window for the engine bench's floors.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace bench {

struct Answer {
  std::string content_type;
  std::string body;
  bool close = false;  // close the window once answered
};
using ServeScheme = std::function<Answer(std::string_view scheme, std::string_view path, std::string_view body)>;

// Shows the page at url in a bare window until an answer closes it.
int run_bare_window(const std::string& url, const std::string& data_folder, ServeScheme serve);

}  // namespace bench
