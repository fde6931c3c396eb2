#pragma once

#include "bridge/family.hpp"
#include "bridge/host.hpp"

namespace valdrun::bridge {

// A family registered on the builder before the application exists, and set up once the
// application is built.
class Extension : public Family {
 public:
  virtual platform::Result<> setup(Host& host) = 0;
};

}  // namespace valdrun::bridge
