// Reads one JSON string per line and prints, per line, the origin the URL module reads
// from it as a JSON object, or {"refused":true}, and whether the module takes it for a URL
// at all ("valid"). Driven by url_origin_whatwg.mjs.
#include <iostream>
#include <string>

#include "common/json.hpp"
#include "common/url.hpp"

int main() {
  using namespace valdrun;
  std::string line;
  while (std::getline(std::cin, line)) {
    auto input = json::parse(line);
    if (!input || !input->is_string()) {
      std::cerr << "not a JSON string: " << line << "\n";
      return 2;
    }
    json::object out;
    out["valid"] = url::is_absolute_url(input->get_string());
    if (auto origin = url::read_origin(input->get_string())) {
      out["origin"] = origin->serialize();
      out["scheme"] = origin->scheme;
      out["host"] = origin->host;
      out["port"] = origin->port ? std::to_string(*origin->port) : "";
    } else {
      out["refused"] = true;
    }
    std::cout << json::write(out) << "\n";
  }
}
