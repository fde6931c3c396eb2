#include "bridge/origin.hpp"

namespace valdrun::bridge {

config::CallOrigin classify_origin(std::string_view page_url, const config::Context&,
                                   std::string_view) {
  return {config::CallOrigin::Kind::Remote, std::string(page_url)};
}

}  // namespace valdrun::bridge
