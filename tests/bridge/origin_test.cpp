#include "bridge/origin.hpp"

#include <gtest/gtest.h>

namespace valdrun::bridge {
namespace {

using Kind = config::CallOrigin::Kind;

// Changes the frontend and leaves the other literals as compiled in, so a test depends on the
// start page it names.
config::Context context_with_frontend(std::string frontend) {
  config::Literals literals = config::compiled_literals();
  literals.frontend = std::move(frontend);
  return config::build_context(literals);
}

// The application origin is passed as an argument, so both spellings are tested on whichever
// system runs the tests.
constexpr std::string_view kLinuxApp = "host://localhost";
constexpr std::string_view kWindowsApp = "http://host.localhost";

struct Case {
  const char* page;
  Kind expected;
};

void expect_classified(const config::Context& context, std::string_view app_origin,
                       std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    config::CallOrigin origin = classify_origin(c.page, context, app_origin);
    EXPECT_EQ(origin.kind, c.expected) << c.page << " with application origin " << app_origin;
    // A remote page travels with the URL exactly as it arrived.
    EXPECT_EQ(origin.url, c.expected == Kind::Remote ? c.page : "") << c.page;
  }
}

TEST(ClassifyOrigin, TheStartPageHostIsLocal) {
  // Scheme, host and port decide; path, query and fragment do not. Port 443 is the https default,
  // so naming it changes nothing, while 80 and 8443 differ. Hosts must be equal as a whole: a
  // subdomain, the parent domain and a trailing dot are all remote. Where @ follows the start
  // page's host, that part is user information and the real host comes after it.
  auto context = context_with_frontend("https://play.valdrun.com/yun.html?pub_id=valdrun_orbis");
  expect_classified(context, kLinuxApp,
                    {
                        {"https://play.valdrun.com", Kind::Local},
                        {"https://play.valdrun.com/yun.html?pub_id=valdrun_orbis", Kind::Local},
                        {"https://play.valdrun.com/other/page.html?x=1#top", Kind::Local},
                        // What follows the host and port is the browser's to encode.
                        {"https://play.valdrun.com/a b", Kind::Local},
                        {"https://play.valdrun.com/a%20b", Kind::Local},
                        {"https://play.valdrun.com/a\\b?q=\"x y\"#\tz", Kind::Local},
                        {"https://play.valdrun.com/caf\xC3\xA9", Kind::Local},
                        {"https://play.valdrun.com /", Kind::Remote},
                        {"https://play.valdrun.com\t/", Kind::Remote},
                        {"https://play.valdrun.com:443/", Kind::Local},
                        {"HTTPS://Play.Valdrun.COM/", Kind::Local},
                        {"http://play.valdrun.com/", Kind::Remote},
                        {"https://play.valdrun.com:8443/", Kind::Remote},
                        {"https://play.valdrun.com:80/", Kind::Remote},
                        {"wss://play.valdrun.com/", Kind::Remote},
                        {"https://eu.play.valdrun.com/", Kind::Remote},
                        {"https://valdrun.com/", Kind::Remote},
                        {"https://play.valdrun.com.evil.example/", Kind::Remote},
                        {"https://play.valdrun.com./", Kind::Remote},
                        {"https://evil.example/?https://play.valdrun.com", Kind::Remote},
                        {"https://play.valdrun.com@evil.example/", Kind::Remote},
                        {"https://evil.example\\@play.valdrun.com/", Kind::Remote},
                        {"https:\\\\play.valdrun.com", Kind::Remote},
                        {"https://play%2Evaldrun.com/", Kind::Remote},
                        {" https://play.valdrun.com", Kind::Remote},
                        {"null", Kind::Remote},
                        {"", Kind::Remote},
                    });
}

TEST(ClassifyOrigin, TheApplicationSchemeIsLocalOnAnyPort) {
  auto context = context_with_frontend("https://play.valdrun.com/yun.html?pub_id=valdrun_orbis");
  expect_classified(context, kLinuxApp,
                    {
                        {"host://localhost", Kind::Local},
                        {"host://localhost:8080/index.html", Kind::Local},
                        {"host://LOCALHOST/", Kind::Remote},
                        {"host://localhost.evil.example/", Kind::Remote},
                        {"http://host.localhost/", Kind::Remote},
                        {"http://localhost/", Kind::Remote},
                    });
  expect_classified(context, kWindowsApp,
                    {
                        {"http://host.localhost", Kind::Local},
                        {"http://HOST.localhost:1234/index.html", Kind::Local},
                        {"https://host.localhost/", Kind::Remote},
                        {"http://sub.host.localhost/", Kind::Remote},
                        {"http://host.localhost./", Kind::Remote},
                        {"host://localhost", Kind::Remote},
                        {"https://play.valdrun.com/", Kind::Local},
                    });
  // An address has no domain, so it never names the application scheme.
  expect_classified(context, "http://127.0.0.1", {{"http://127.0.0.1/", Kind::Remote}});
}

TEST(ClassifyOrigin, FrontendOnALoopbackPort) {
  // The start page's port has to match: an http URL without one means 80 and is remote. localhost
  // is not resolved, and other spellings of the address, such as 127.1, are not taken as equal.
  auto context = context_with_frontend("http://127.0.0.1:8123/index.html");
  expect_classified(context, kLinuxApp,
                    {
                        {"http://127.0.0.1:8123", Kind::Local},
                        {"http://127.0.0.1:8124/", Kind::Remote},
                        {"http://127.0.0.1/", Kind::Remote},
                        {"http://localhost:8123/", Kind::Remote},
                        {"http://127.1:8123/", Kind::Remote},
                        {"http://0x7f.0.0.1:8123/", Kind::Remote},
                    });
}

TEST(ClassifyOrigin, AFolderFrontendHasNoHostOfItsOwn) {
  // With a folder there is no web host to match, so the start page that was local in the tests
  // above is remote, while the application origin stays local.
  auto context = context_with_frontend("dist:/nonexistent");
  expect_classified(context, kLinuxApp,
                    {
                        {"https://play.valdrun.com/", Kind::Remote},
                        {"host://localhost/index.html", Kind::Local},
                    });
}

// Pages send the same origin with every call, and the answer for the last one is kept: it
// must follow both the page and the context it was given for.
// The origin the host's scripts for a document test window.location.origin against: as a
// browser serializes it, and none for a page URL without a comparable origin.
TEST(DocumentOrigin, IsTheSerializedOriginOrNone) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://play.valdrun.com/yun.html?pub_id=valdrun_orbis#x", "https://play.valdrun.com"},
      {"https://play.valdrun.com:443/a", "https://play.valdrun.com"},
      {"HTTP://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://localhost:8080/a", "http://localhost:8080"},
      // The application's own pages on the desktop, as the engine serializes their origin.
      {"host://localhost/index.html", "host://localhost"},
      {"host://localhost", "host://localhost"},
      {"null", ""},
      {"data:text/html,x", ""},
      {"", ""},
  };
  for (const auto& [page, origin] : cases) EXPECT_EQ(document_origin(page), origin) << page;
}

// Pages send the same origin with every call, and the answer for the last one is kept: it
// must follow both the page and the context it was given for.
TEST(ClassifyOrigin, RepeatedPagesAndContextsKeepTheirOwnAnswers) {
  auto start_page = context_with_frontend("https://play.valdrun.com/yun.html");
  auto loopback = context_with_frontend("http://127.0.0.1:8123/index.html");
  const std::string_view pages[] = {"https://play.valdrun.com", "https://play.valdrun.com", "http://127.0.0.1:8123",
                                    "http://127.0.0.1:8123", "https://play.valdrun.com"};
  for (int pass = 0; pass < 2; ++pass) {
    for (std::string_view page : pages) {
      bool local_start = page.starts_with("https://play");
      EXPECT_EQ(classify_origin(page, start_page, kLinuxApp).kind, local_start ? Kind::Local : Kind::Remote) << page;
      // Same page, other context, directly after the call above: an answer kept by page alone
      // would return the wrong kind here.
      EXPECT_EQ(classify_origin(page, loopback, kLinuxApp).kind, local_start ? Kind::Remote : Kind::Local) << page;
    }
  }
}

}  // namespace
}  // namespace valdrun::bridge
