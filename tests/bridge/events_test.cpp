// The event family over a fake host: argument binding, the registry, which listeners an
// emission reaches, and the scripts each step leaves in the page.
#include "bridge/events.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/page_scripts.hpp"
#include "support/fake_host.hpp"

namespace valdrun::bridge {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kBadName = "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
const std::string kStartPage = "https://play.valdrun.com";

class EventsTest : public ::testing::Test {
 protected:
  // Declared before family, which is built from it: members are constructed in this order and
  // destroyed in reverse, so the host outlives the family.
  testing::FakeHost host;
  EventFamily family{host};

  // One command as web view main calls it: the answer's JSON text, or the error text.
  std::expected<std::string, std::string> call(std::string command, std::string_view body,
                                               std::string document = kStartPage) {
    std::optional<InvokeResponse> out;
    Call c{.command = std::move(command),
           .body = json::parse(body).value(),
           .headers = {},
           .window_label = "main",
           .webview_label = "main",
           .origin = {},
           .document_origin = std::move(document),
           .grants = {},
           .responder = Responder([&](InvokeResponse r) { out = std::move(r); })};
    EXPECT_TRUE(family.handle(c));
    if (!out) return std::unexpected("<no answer>");
    if (auto* text = std::get_if<JsonText>(&*out)) return text->text;
    const auto& error = std::get<ErrorValue>(*out).value;
    return std::unexpected(error.is_string() ? std::string(error.get_string()) : json::write(error));
  }

  std::uint32_t listen(std::string_view event, std::string_view target, std::uint32_t handler = 7) {
    auto id = call("listen", R"({"event":)" + json::quote(event) + R"(,"target":)" + std::string(target) +
                                 R"(,"handler":)" + std::to_string(handler) + "}");
    // id.error() is evaluated only when the check fails, since the macro streams its message on
    // that branch alone; calling error() on a successful result would be undefined.
    EXPECT_TRUE(id.has_value()) << id.error();
    // Drops the registration script. delivered() expects a single script, so one left behind would
    // fail its size check.
    host.take();
    return id ? static_cast<std::uint32_t>(std::stoul(*id)) : 0;
  }

  // The ids of the one emission script the last steps evaluated; none when there was none.
  std::vector<std::uint32_t> delivered(std::string_view event, std::string_view payload = "null") {
    auto scripts = host.take();
    if (scripts.empty()) return {};
    EXPECT_EQ(scripts.size(), 1u);
    auto open = scripts[0].rfind('[');
    std::vector<std::uint32_t> ids;
    for (auto part = scripts[0].c_str() + open + 1; *part != ']';) {
      char* end = nullptr;
      ids.push_back(static_cast<std::uint32_t>(std::strtoul(part, &end, 10)));
      part = *end == ',' ? end + 1 : end;
    }
    EXPECT_EQ(scripts[0], for_documents_of(kStartPage, emit_script(json::quote(event), payload, ids)));
    return ids;
  }
};

TEST_F(EventsTest, EachEmissionReachesTheListenersItAddresses) {
  const char* targets[] = {
      R"({"kind":"Any"})",
      R"({"kind":"AnyLabel","label":"main"})",
      R"({"kind":"App"})",
      R"({"kind":"Window","label":"main"})",
      R"({"kind":"Webview","label":"main"})",
      R"({"kind":"WebviewWindow","label":"main"})",
      R"({"kind":"Window","label":"other"})",
      R"({"kind":"AnyLabel","label":"other"})",
  };
  // Registers in table order, so an id is also the index into targets, and the id lists below can
  // be read against that table.
  for (std::uint32_t i = 0; i < std::size(targets); ++i) {
    EXPECT_EQ(listen("tick", targets[i]), i) << "ids count up from 0, one per listener";
  }

  const std::vector<std::uint32_t> all{0, 1, 2, 3, 4, 5, 6, 7};
  // Listener 0 is of kind Any and hears every row. An AnyLabel emission reaches Window, Webview
  // and WebviewWindow listeners with its label, yet not AnyLabel listener 1. App, Window, Webview
  // and WebviewWindow emissions need the same kind, and the same label where there is one, so
  // Window main reaches 3 but not 5. Listeners 1 and 7 hear the Any row alone.
  const std::pair<std::string, std::vector<std::uint32_t>> emit_to[] = {
      {R"({"kind":"Any"})", all},
      {R"({"kind":"AnyLabel","label":"main"})", {0, 3, 4, 5}},
      {R"({"kind":"App"})", {0, 2}},
      {R"({"kind":"Window","label":"main"})", {0, 3}},
      {R"({"kind":"Webview","label":"main"})", {0, 4}},
      {R"({"kind":"WebviewWindow","label":"main"})", {0, 5}},
      {R"({"kind":"Window","label":"other"})", {0, 6}},
      {R"({"kind":"AnyLabel","label":"other"})", {0, 6}},
      {R"({"kind":"Webview","label":"other"})", {0}},
  };
  for (const auto& [target, ids] : emit_to) {
    EXPECT_EQ(call("emit_to", R"({"event":"tick","target":)" + target + "}"), "null");
    EXPECT_EQ(delivered("tick"), ids) << target;
  }

  EXPECT_EQ(call("emit", R"({"event":"tick"})"), "null");
  EXPECT_EQ(delivered("tick"), all);
  // A window's own events: a listener for its web view alone does not hear them.
  ASSERT_TRUE(host.events().emit("tick", nullptr, Audience::window("main")));
  // Listener 5, a WebviewWindow, is reached here, although emit_to with the Window target stopped
  // at 0 and 3: Audience::window is wider than that target.
  EXPECT_EQ(delivered("tick"), (std::vector<std::uint32_t>{0, 3, 5}));
  EXPECT_EQ(call("emit", R"({"event":"tock"})"), "null");
  EXPECT_THAT(host.take(), IsEmpty()) << "a name nobody listens to evaluates nothing";
}

TEST_F(EventsTest, PayloadsTravelAsGivenAndDefaultToNull) {
  listen("data", R"({"kind":"Any"})");
  EXPECT_EQ(call("emit", R"({"event":"data","payload":null})"), "null");
  EXPECT_THAT(delivered("data", "null"), ElementsAre(0));
  const std::string payload = R"({"a":[1,2.5,"\u00e9\"q"],"b":{}})";
  EXPECT_EQ(call("emit_to", R"({"target":{"kind":"Any"},"event":"data","payload":)" + payload + "}"), "null");
  // The expected text is parsed and written again rather than taken from the literal, because the
  // writer may spell the escaped character differently.
  EXPECT_THAT(delivered("data", json::write(json::parse(payload).value())), ElementsAre(0));
}

TEST_F(EventsTest, RegistrationPutsTheListenerInThePageStore) {
  auto id =
      call("listen", R"({"event":"a:b","target":{"kind":"Window","label":"main","extra":1},"handler":42})");
  ASSERT_EQ(id, "0");
  auto scripts = host.take();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0], for_documents_of(kStartPage, listen_script("a:b", {EventTarget::Kind::Window, "main"}, 0, 42)));
  EXPECT_THAT(scripts[0], ::testing::HasSubstr(
                              R"({ target: {"kind":"Window","label":"main"}, handler: window["_42"] })"));

  EXPECT_EQ(call("unlisten", R"({"event":"a:b","eventId":0})"), "null");
  EXPECT_THAT(host.take(), ElementsAre(for_documents_of(kStartPage, unlisten_script("a:b", 0))));
  EXPECT_EQ(call("emit", R"({"event":"a:b"})"), "null");
  EXPECT_THAT(host.take(), IsEmpty()) << "the registry lost the entry";
}

// The engine evaluates in the top document, which need not be the one that listened: each
// origin's listeners get a script that runs only in a document of that origin.
TEST_F(EventsTest, EachOriginsListenersAreReachedOnlyInItsDocuments) {
  const std::string frame = "https://frame.example";
  const std::string body = R"({"event":"x","target":{"kind":"Any"},"handler":7})";
  ASSERT_EQ(call("listen", body), "0");
  ASSERT_EQ(call("listen", body, frame), "1");
  ASSERT_EQ(call("listen", body), "2");
  auto registered = host.take();
  ASSERT_EQ(registered.size(), 3u);
  EXPECT_EQ(registered[1], for_documents_of(frame, listen_script("x", {EventTarget::Kind::Any, ""}, 1, 7)));
  EXPECT_TRUE(registered[1].starts_with(R"(if (window.location.origin === "https://frame.example") { )"));

  EXPECT_EQ(call("emit", R"({"event":"x","payload":5})", frame), "null");
  const std::uint32_t start_ids[] = {0, 2}, frame_ids[] = {1};
  EXPECT_THAT(host.take(), ElementsAre(for_documents_of(kStartPage, emit_script("\"x\"", "5", start_ids)),
                                       for_documents_of(frame, emit_script("\"x\"", "5", frame_ids))));
  EXPECT_EQ(call("unlisten", R"({"event":"x","eventId":2})", frame), "null");
  EXPECT_THAT(host.take(), ElementsAre(for_documents_of(frame, unlisten_script("x", 2))));
}

TEST_F(EventsTest, UnlistenRemovesOnlyThatIdAndIgnoresUnknownOnes) {
  listen("x", R"({"kind":"Any"})");
  listen("x", R"({"kind":"Any"})");
  listen("y", R"({"kind":"Any"})");
  EXPECT_EQ(call("unlisten", R"({"event":"x","eventId":0})"), "null");
  // 4000000000 is above the signed 32-bit maximum of 2147483647 but fits an unsigned 32-bit id, so
  // it binds and merely finds nothing.
  EXPECT_EQ(call("unlisten", R"({"event":"x","eventId":4000000000})"), "null");
  EXPECT_EQ(call("unlisten", R"({"event":"never","eventId":1})"), "null");
  EXPECT_EQ(call("unlisten", R"({"event":"y","eventId":1})"), "null") << "id 1 is not a listener of y";
  host.take();
  call("emit", R"({"event":"x"})");
  EXPECT_THAT(delivered("x"), ElementsAre(1));
  call("emit", R"({"event":"y"})");
  EXPECT_THAT(delivered("y"), ElementsAre(2));
}

TEST_F(EventsTest, EventNamesFollowTheNameRule) {
  for (std::string name :
       {"", "host://drag-drop", "a-b/c:d_e", "\xe3\x82\xa4\xe3\x83\x99\xe3\x83\xb3\xe3\x83\x88",
        "\xc3\xa9v\xc3\xa9nement", "\xd9\xa1\xd9\xa2\xd9\xa3", "\xd0\x9a\xd0\xbb\xd0\xb8\xd0\xba",
        "\u0939\u093f\u0902\u0926\u0940", "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35"}) {
    EXPECT_TRUE(
        call("listen", R"({"event":)" + json::quote(name) + R"(,"target":{"kind":"Any"},"handler":1})"))
        << name;
  }
  for (std::string name : {"a b", "a.b", "click\n", "tab\t", "a!", "\xf0\x9f\x8e\xae", "\\"}) {
    // One body serves four commands because keys a command does not use are ignored. The target is
    // valid, so emit_to, which binds it first, still fails on the event.
    for (std::string command : {"listen", "unlisten", "emit", "emit_to"}) {
      auto answer = call(command, R"({"event":)" + json::quote(name) +
                                      R"(,"target":{"kind":"Any"},"handler":1,"eventId":0})");
      EXPECT_EQ(answer, std::unexpected("invalid args `event` for command `" + command + "`: " + kBadName))
          << name << " " << command;
    }
  }
  // The host's own emit applies the name rule too. Nobody listens to this name, but that alone is
  // no failure, as the emission of tock shows for the command.
  EXPECT_FALSE(host.events().emit("a b", nullptr, Audience::everyone()));
}

TEST_F(EventsTest, BindingErrorsNameTheArgument) {
  // Arguments bind in the order event, target, handler, and the first failure is the answer: the
  // third case is wrong in all three places and reports the event alone. Kinds are case-sensitive,
  // and label is required for Webview but not for App.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"target":{"kind":"Any"},"handler":1})",
       "invalid args `event` for command `listen`: command listen missing required key event"},
      {R"({"event":5,"target":{"kind":"Any"},"handler":1})",
       "invalid args `event` for command `listen`: invalid type: integer `5`, expected a string"},
      {R"({"event":"a b","target":"nope","handler":-1})",
       "invalid args `event` for command `listen`: " + kBadName},
      {R"({"event":"e","target":{"kind":"Nope"},"handler":1})",
       "invalid args `target` for command `listen`: unknown variant `Nope`, expected one of `Any`, "
       "`AnyLabel`, "
       "`App`, `Window`, `Webview`, `WebviewWindow`"},
      {R"({"event":"e","target":{"kind":"any"},"handler":1})",
       "invalid args `target` for command `listen`: unknown variant `any`, expected one of `Any`, "
       "`AnyLabel`, "
       "`App`, `Window`, `Webview`, `WebviewWindow`"},
      {R"({"event":"e","target":{"kind":"Webview"},"handler":1})",
       "invalid args `target` for command `listen`: missing field `label`"},
      {R"({"event":"e","target":{"kind":"AnyLabel","label":null},"handler":1})",
       "invalid args `target` for command `listen`: invalid type: null, expected a string"},
      {R"({"event":"e","target":{"label":"main"},"handler":1})",
       "invalid args `target` for command `listen`: missing field `kind`"},
      {R"({"event":"e","target":"main","handler":1})",
       "invalid args `target` for command `listen`: invalid type: string \"main\", expected an event target"},
      {R"({"event":"e","target":{"kind":"App"},"handler":-1})",
       "invalid args `handler` for command `listen`: invalid value: integer `-1`, expected u32"},
      {R"({"event":"e","target":{"kind":"App"}})",
       "invalid args `handler` for command `listen`: command listen missing required key handler"},
  };
  for (const auto& [body, expected] : cases)
    EXPECT_EQ(call("listen", body), std::unexpected(expected)) << body;
  EXPECT_EQ(call("emit_to", R"({"event":"a b"})"),
            std::unexpected(
                "invalid args `target` for command `emit_to`: command emit_to missing required key target"))
      << "emit_to binds its target first";
  EXPECT_EQ(call("unlisten", R"({"event":"e","eventId":"1"})"),
            std::unexpected(
                "invalid args `eventId` for command `unlisten`: invalid type: string \"1\", expected u32"));
  EXPECT_THAT(host.take(), IsEmpty()) << "nothing reaches the page";
  EXPECT_EQ(call("listen", R"({"event":"e","target":{"kind":"App"},"handler":1})"), "0")
      << "refused calls spend no id";
}

TEST_F(EventsTest, AFailedEvaluationAnswersItsErrorAndLeavesTheRegistry) {
  listen("host://close-requested", R"({"kind":"Window","label":"main"})");
  host.remove_webview();
  // The registry follows the page: a failed evaluation leaves it as it was, so this call keeps the
  // old entry and the failed listen below adds none.
  EXPECT_EQ(call("unlisten", R"({"event":"host://close-requested","eventId":0})"),
            std::unexpected("webview not found"));
  EXPECT_TRUE(host.events().window_listens("host://close-requested", "main"));
  EXPECT_EQ(call("listen", R"({"event":"other","target":{"kind":"Window","label":"main"},"handler":1})"),
            std::unexpected("webview not found"));
  EXPECT_FALSE(host.events().window_listens("other", "main"));
  EXPECT_EQ(call("emit", R"({"event":"host://close-requested"})"), "null")
      << "a web view that is gone takes no emission";
}

TEST_F(EventsTest, OnlyWindowTargetsOfThatWindowCountForClosing) {
  // Any and AnyLabel listeners can hear a window's events or labelled emissions, but do not count
  // here. WebviewWindow counts like Window.
  const std::pair<std::string, bool> cases[] = {
      {R"({"kind":"Window","label":"main"})", true},
      {R"({"kind":"WebviewWindow","label":"main"})", true},
      {R"({"kind":"Any"})", false},
      {R"({"kind":"AnyLabel","label":"main"})", false},
      {R"({"kind":"Webview","label":"main"})", false},
      {R"({"kind":"Window","label":"other"})", false},
      {R"({"kind":"App"})", false},
  };
  for (const auto& [target, keeps] : cases) {
    // A new host for each case keeps an earlier listener from making a later answer true. call()
    // is bound to the fixture's family, so the Call is built by hand.
    testing::FakeHost fresh;
    EventFamily events{fresh};
    Call c{
        .command = "listen",
        .body =
            json::parse(R"({"event":"host://close-requested","handler":1,"target":)" + target + "}").value(),
        .headers = {},
        .window_label = "main",
        .webview_label = "main",
        .origin = {},
        .grants = {},
        .responder = Responder([](InvokeResponse) {})};
    events.handle(c);
    EXPECT_EQ(fresh.events().window_listens("host://close-requested", "main"), keeps) << target;
    EXPECT_FALSE(fresh.events().window_listens("host://close-requested-x", "main"));
  }
}

TEST_F(EventsTest, HostListenersHearEmissionsAndMayUnlistenThemselves) {
  auto& events = host.events();
  std::vector<std::string> heard;
  // Declared ahead of the listener, whose lambda captures it by reference and reads it only when
  // an event arrives, after the id from listen_host has been stored.
  std::uint32_t id = 0;
  id = events.listen_host("ping", {EventTarget::Kind::App, ""}, [&](const HostEvent& event) {
    heard.push_back(std::string(event.name) + " " + std::string(event.payload) + " " +
                    std::to_string(event.id));
    // Removes the listener while its own callback is running, so the registry has to allow being
    // changed in the middle of an emission.
    events.unlisten_host(id);
  });
  EXPECT_EQ(listen("ping", R"({"kind":"Any"})"), id + 1) << "host and page listeners share one counter";
  ASSERT_TRUE(events.emit("ping", json::object{{"n", 1}}, Audience::to({EventTarget::Kind::Window, "main"})));
  EXPECT_THAT(heard, IsEmpty());
  ASSERT_TRUE(events.emit("ping", json::object{{"n", 2}}, Audience::to({EventTarget::Kind::App, ""})));
  // Everyone would include the App listener, but it removed itself while handling n 2, so heard
  // keeps that single entry.
  ASSERT_TRUE(events.emit("ping", json::object{{"n", 3}}, Audience::everyone()));
  EXPECT_THAT(heard, ElementsAre(R"(ping {"n":2} 0)"));
}

}  // namespace
}  // namespace valdrun::bridge
