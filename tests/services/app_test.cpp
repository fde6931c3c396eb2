// The `app` family as the page calls it.
#include "services/app.hpp"

#include <gtest/gtest.h>

#include "services/service_bridge.hpp"

namespace valdrun::services {
namespace {

using testing::error_text;

// Calls the `app` commands over the service bridge and compares their answers as JSON text, which
// is why the expected strings carry their own quotes. Commands that are not granted must be
// refused with the access-control message naming the full command.
TEST(App, AnswersNameAndVersions) {
  testing::ServiceBridge services;
  const std::pair<std::string, std::string> cases[] = {
      {"plugin:app|name", "\"Valdrun\""},
      {"plugin:app|version", "\"0.1.0\""},
      {"plugin:app|host_version", "\"2.0.6\""},
  };
  for (const auto& [cmd, expected] : cases) {
    auto answer = services.call(cmd, "null");
    EXPECT_TRUE(answer.ok) << cmd;
    EXPECT_EQ(json::write(answer.value), expected) << cmd;
  }
  for (std::string command : {"app_show", "app_hide", "default_window_icon", "set_app_theme"}) {
    EXPECT_EQ(error_text(services.call("plugin:app|" + command)),
              "Command plugin:app|" + command + " not allowed by ACL");
  }
}

}  // namespace
}  // namespace valdrun::services
