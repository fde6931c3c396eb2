// Link opening: what the link pattern lets through, the `with` programs, the failures as the
// page reads them, and the extension's place in the assembled program.
#include "services/shell.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "services/service_bridge.hpp"
#include "support/app_harness.hpp"

namespace valdrun::services {
namespace {

using testing::error_text;
using testing::ServiceBridge;
using Opened = std::vector<std::pair<std::string, std::string>>;

const std::string kRefusal =
    "Scoped command argument at position 0 was found, but failed regex validation "
    "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+";

std::string open_body(std::string_view path) {
  return "{\"path\":" + json::quote(path) + "}";
}

TEST(Shell, OpensOnlyWhatTheLinkPatternAccepts) {
  const std::pair<std::string, bool> cases[] = {
      {"https://example.com/a?b#c", true},
      {"http://ab", true},
      {"https://a", false},  // a word character and at least one more after the prefix
      {"mailto:ab", true},
      {"mailto:a", false},
      {"mailto:.ab", false},
      {"tel:0123", true},
      {"tel:+49123", false},
      {"https://\xC3\xA9t\xC3\xA9.fr", true},  // word characters are Unicode ones
      {"tel:\xD9\xA3\xD9\xA3", true},
      // The Unicode word character: letters, marks, decimal digits, connector punctuation
      // and the joiners; not other numbers.
      {"tel:\xCC\x81\xCC\x81", true},          // U+0301 COMBINING ACUTE ACCENT, a mark
      {"tel:\xE2\x80\xBF\xE2\x80\xBF", true},  // U+203F UNDERTIE, connector punctuation
      {"tel:\xE2\x80\x8C\xE2\x80\x8D", true},  // U+200C, U+200D joiners
      {"tel:__", true},
      {"tel:\xC2\xB2\xC2\xB2", false},  // U+00B2 SUPERSCRIPT TWO is a number, not a digit
      {"tel:\xC2\xBD\xC2\xBD", false},  // U+00BD VULGAR FRACTION ONE HALF
      {"https://\xE2\x85\xA0x", true},  // U+2160 ROMAN NUMERAL ONE is alphabetic
      {"https://ab\n", true},   // no end anchor: "b" is the "anything more"
      {"https://a\nb", false},  // but "." stops at a line feed
      {"HTTPS://example.com", false},
      {"Mailto:ab", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)//https://x", false},
      {"/usr/bin/xterm", false},
      {"C:\\Windows\\notepad.exe", false},
      {" https://example.com", false},
      {"", false},
  };
  ServiceBridge services;
  Opened expected;
  for (const auto& [path, opens] : cases) {
    auto answer = services.call("plugin:shell|open", open_body(path));
    if (opens) {
      EXPECT_TRUE(answer.ok && answer.value.is_null()) << path << ": " << json::write(answer.value);
      expected.emplace_back(path, "");
    } else {
      EXPECT_EQ(error_text(answer), kRefusal) << path;
    }
  }
  EXPECT_EQ(services.platform().opened_links(), expected);
}

TEST(Shell, WithNamesAProgramFromTheTableInAnyLetterCase) {
  const std::string kKelvinSign = "\xE2\x84\xAA";
  const std::pair<std::string, std::string> cases[] = {
      {"firefox", "firefox"},
      {"FireFox", "firefox"},
      {"FIREFOX", "firefox"},
      {"chrome", "google-chrome"},
      {"Google Chrome", "google-chrome"},
      {"xdg-open", "xdg-open"},
      {kKelvinSign + "DE-open", "kde-open"},  // lower-cased, the sign is a "k"
      {"Safari", "safari"},
  };
  ServiceBridge services;
  Opened expected;
  for (const auto& [with, program] : cases) {
    auto answer = services.call("plugin:shell|open",
                                R"({"path":"https://example.com","with":)" + json::quote(with) + "}");
    EXPECT_TRUE(answer.ok) << with << ": " << json::write(answer.value);
    expected.emplace_back("https://example.com", program);
  }
  EXPECT_TRUE(services.call("plugin:shell|open", R"({"path":"tel:12","with":null})").ok);
  expected.emplace_back("tel:12", "");
  EXPECT_EQ(services.platform().opened_links(), expected);
}

TEST(Shell, RefusesBadArgumentsBeforeTheLinkAndOpensNothing) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"path":"https://example.com","with":"Opera"})",
       "invalid args `with` for command `open`: unknown program Opera"},
      // Lower-cased for the lookup only; the text names it as given.
      {R"({"path":"https://example.com","with":"F\u0130refox"})",
       "invalid args `with` for command `open`: unknown program F\xC4\xB0refox"},
      {R"({"path":"https://example.com","with":"google-chrome"})",
       "invalid args `with` for command `open`: unknown program google-chrome"},
      {R"({"path":"file:///x","with":"nope"})",
       "invalid args `with` for command `open`: unknown program nope"},
      {R"({"path":"https://example.com","with":5})",
       "invalid args `with` for command `open`: invalid type: integer `5`, expected a string"},
      {R"({"path":"file:///x","with":"firefox"})", kRefusal},
      {R"({"with":"firefox"})",
       "invalid args `path` for command `open`: command open missing required key path"},
      {R"({"path":["https://example.com"]})",
       "invalid args `path` for command `open`: invalid type: sequence, expected a string"},
  };
  ServiceBridge services;
  for (const auto& [body, expected] : cases) {
    EXPECT_EQ(error_text(services.call("plugin:shell|open", body)), expected) << body;
  }
  EXPECT_THAT(services.platform().opened_links(), ::testing::IsEmpty());
}

TEST(Shell, ASystemFailureIsAScopedShellIoError) {
  ServiceBridge services({.fail_open_link = "No such file or directory (os error 2)"});
  EXPECT_EQ(error_text(services.call("plugin:shell|open", open_body("https://example.com"))),
            "Scoped shell IO error: No such file or directory (os error 2)");
}

TEST(Shell, TheGateRefusesEverythingButOpenFromTheAppsOwnPage) {
  ServiceBridge services;
  for (std::string command : {"execute", "spawn", "kill", "stdin_write"}) {
    EXPECT_EQ(error_text(services.call("plugin:shell|" + command, R"({"program":"sh","args":[]})")),
              "Command plugin:shell|" + command + " not allowed by ACL");
  }
  EXPECT_EQ(error_text(services.call("plugin:shell|open", open_body("https://example.com"),
                                     "https://elsewhere.example")),
            "Command plugin:shell|open not allowed by ACL");
  EXPECT_THAT(services.platform().opened_links(), ::testing::IsEmpty());
}

TEST(Shell, TheRunningProgramInstallsTheInterceptorAndOpensFromAWorker) {
  valdrun::testing::AppHarness app;
  auto& webview = app.webview();
  const auto& scripts = webview.settings().document_scripts;
  // The bridge's four scripts, then the extension's, wrapped as the bridge wraps them.
  ASSERT_GE(scripts.size(), 5u);
  EXPECT_THAT(scripts[4], ::testing::StartsWith("(function () {\n"));
  EXPECT_THAT(scripts[4], ::testing::HasSubstr("\"plugin:shell|open\""));

  auto key = scripts[1].substr(scripts[1].find("__HOST_INVOKE_KEY__ = ") + 22, 22);
  auto answer =
      webview.request("ipc", testing::ipc_request("plugin:shell|open", open_body("mailto:player@example.com"),
                                                  json::parse(key).value().get_string()));
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(testing::read_answer(answer.get()).ok);
  EXPECT_EQ(app.platform().opened_links(), (Opened{{"mailto:player@example.com", ""}}));
}

TEST(Shell, ProgramLookupLowerCasesAsUnicodeText) {
  EXPECT_EQ(program_for("Chromium"), "chromium");
  EXPECT_EQ(program_for("GOOGLE CHROME"), "google-chrome");
  EXPECT_EQ(program_for("google  chrome"), std::nullopt);
  EXPECT_EQ(program_for("\xC4\xB0"), std::nullopt);  // İ lower-cases to "i" and a combining dot
  EXPECT_EQ(program_for(""), std::nullopt);
}

}  // namespace
}  // namespace valdrun::services
