// Reads one JSON array per line and prints, per line, the script the host would evaluate for
// it, as a JSON string:
//   ["listen", name, target, id, handler]   ["unlisten", name, id]   ["emit", name, payload, [ids]]
//   ["callback", id, value]
// Driven by bridge/scripts/host_event_scripts_test.js, which runs the scripts against the page's
// dispatch function.
#include <iostream>
#include <string>
#include <vector>

#include "bridge/events.hpp"
#include "bridge/page_scripts.hpp"

int main() {
  using namespace valdrun;
  std::string line;
  while (std::getline(std::cin, line)) {
    auto input = json::parse(line);
    if (!input || !input->is_array() || input->get_array().empty()) {
      std::cerr << "not a JSON array: " << line << "\n";
      return 2;
    }
    const auto& a = input->get_array();
    std::string_view what = a[0].as_string();
    std::string script;
    if (what == "listen") {
      auto target = bridge::ArgType<bridge::EventTarget>::from(a.at(2));
      if (!target) {
        std::cerr << target.error() << "\n";
        return 2;
      }
      script = bridge::listen_script(a.at(1).as_string(), *target,
                                     static_cast<std::uint32_t>(a.at(3).to_number<double>()),
                                     static_cast<std::uint32_t>(a.at(4).to_number<double>()));
    } else if (what == "unlisten") {
      script = bridge::unlisten_script(a.at(1).as_string(),
                                       static_cast<std::uint32_t>(a.at(2).to_number<double>()));
    } else if (what == "emit") {
      std::vector<std::uint32_t> ids;
      for (const auto& id : a.at(3).as_array())
        ids.push_back(static_cast<std::uint32_t>(id.to_number<double>()));
      script = bridge::emit_script(json::quote(a.at(1).as_string()), json::write(a.at(2)), ids);
    } else if (what == "callback") {
      script = bridge::callback_script(static_cast<std::uint32_t>(a.at(1).to_number<double>()), json::write(a.at(2)));
    } else {
      std::cerr << "unknown script: " << what << "\n";
      return 2;
    }
    std::cout << json::quote(script) << "\n";
  }
}
