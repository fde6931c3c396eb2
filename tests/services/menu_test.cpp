// Native menus through the bridge: ids and handles, the item payload forms, kinds, the
// accelerator grammar, icons, the default menu, menus shown in windows, and clicks reported
// on channels when the (simulated) user chooses an item.
#include "services/menu.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "services/service_bridge.hpp"

namespace valdrun::services {
namespace {

using platform::headless::HeadlessMenu;
using platform::headless::HeadlessMenuItem;
using testing::error_text;
using testing::ServiceBridge;
using ::testing::HasSubstr;

// Drives native menus through the `plugin:menu` commands and checks both sides of them. Creating
// an object answers a handle of resource id and menu id, which later calls send back together with
// a kind. Showing a menu gives it a native mirror in the headless window; tests keep references
// into that mirror and expect later commands to change it in place. Choosing a native item makes
// the host send scripts to the page, from which the fixture recovers the channel and the reported
// id. The later tests cover the bounds on depth and size, popups and the standard actions.
class MenuTest : public ::testing::Test {
 protected:
  ServiceBridge services;

  // Leaves success to the caller, so tests of refusals use this one directly and the rest go
  // through `ok`.
  testing::Answer menu(std::string_view command, std::string body = "{}") {
    return services.call("plugin:menu|" + std::string(command), std::move(body));
  }
  // The answer of a call that must succeed.
  json::value ok(std::string_view command, std::string body = "{}") {
    auto answer = menu(command, body);
    EXPECT_TRUE(answer.ok) << command << " " << body << ": " << json::write(answer.value);
    return answer.value;
  }
  // `new` of a kind with options and channel 1; answers [rid, id].
  json::value make(std::string_view kind, std::string options = "{}", int channel = 1) {
    // The options are spliced in as raw JSON, so a test may pass `null` as well as an object. The
    // handler string carries the channel number after its prefix: channel 7 becomes
    // `__CHANNEL__:7`.
    return ok("new", R"({"kind":")" + std::string(kind) + R"(","options":)" + options +
                         R"(,"handler":"__CHANNEL__:)" + std::to_string(channel) + "\"}");
  }
  // Gives the resource id as JSON text, ready to be spliced into another request, whereas `id`
  // gives the bare string without quotes.
  static std::string rid(const json::value& handle) { return json::write(handle.get_array()[0]); }
  static std::string id(const json::value& handle) { return std::string(handle.get_array()[1].get_string()); }
  // The "rid" and "kind" arguments that name an object by its handle.
  static std::string target(const json::value& handle, std::string_view kind) {
    return R"("rid":)" + rid(handle) + R"(,"kind":")" + std::string(kind) + "\"";
  }
  // Adds further arguments after the handle's own; `more` is a piece of JSON without braces, and
  // the comma is written when there is one to separate.
  std::string call_with(const json::value& handle, std::string_view kind, std::string more = "") {
    return "{" + target(handle, kind) + (more.empty() ? "" : "," + more) + "}";
  }

  // Shows a menu as the main window's menu bar and returns the native bar.
  HeadlessMenu& show(const json::value& handle) {
    // Replaces the menu the window had. The handle of the previous one, which this command
    // answers, is dropped here.
    ok("set_as_window_menu", R"({"rid":)" + rid(handle) + "}");
    auto* bar = services.host.main_window().menu_bar();
    EXPECT_NE(bar, nullptr);
    return *bar;
  }
  // Shows a menu and returns its first native item.
  HeadlessMenuItem& item_of(const json::value& handle) {
    auto& native = show(handle);
    EXPECT_FALSE(native.items().empty());
    return *native.items().front();
  }
  // Finds an item by its visible text: tests look for "File" or "Exit" where the stored text is
  // "&File" or "&Exit".
  HeadlessMenuItem& item(HeadlessMenu& in, std::string_view text) {
    auto* found = in.find(text);
    EXPECT_NE(found, nullptr) << text;
    return *found;
  }

  // The click reports the page was sent since the last look: channel id and value.
  std::vector<std::pair<std::uint32_t, std::string>> clicks() {
    // A report's script names two numbers: the id under which its payload is parked, and the
    // page's callback, which is the channel. The raw string needs its own delimiter because the
    // pattern contains a parenthesis followed by a quote.
    static const std::regex delivery(R"re("Host-Channel-Id": "(\d+)".*window\["_(\d+)"\])re");
    std::vector<std::pair<std::uint32_t, std::string>> out;
    // Taking the scripts empties the host's list, so a second look does not see the same clicks.
    // Scripts that do not match the pattern are passed over and lost to later looks as well.
    for (const auto& script : services.host.take()) {
      std::smatch m;
      if (!std::regex_search(script, m, delivery)) continue;
      // The payload is asked for in the name of the `main` web view with a local origin.
      auto parked = services.bridge.channels().take(static_cast<std::uint32_t>(std::stoul(m[1])),
                                                     {"main", config::CallOrigin::Kind::Local});
      if (!parked) continue;
      out.emplace_back(std::stoul(m[2]), std::get<bridge::JsonText>(*parked).text);
    }
    return out;
  }
};

using Clicks = std::vector<std::pair<std::uint32_t, std::string>>;

TEST_F(MenuTest, IdsCountFrom1000AndAChosenItemReportsItsIdOnItsChannel) {
  // This takes number 1000, the named item uses up 1001 without showing it, and the menu therefore
  // gets 1002.
  auto open = make("MenuItem", R"({"text":"Open"})", 7);
  EXPECT_EQ(id(open), "1000");
  EXPECT_TRUE(open.get_array()[0].is_number());
  // Every object advances the counter, also one whose id the page chose.
  EXPECT_EQ(id(make("MenuItem", R"({"text":"Named","id":"named"})")), "named");
  auto bar = make("Menu", "null", 8);
  EXPECT_EQ(id(bar), "1002");
  // Places the existing object by its resource id and kind instead of describing a new one, so it
  // keeps its id and its channel 7 inside a menu made with channel 8.
  ok("append", call_with(bar, "Menu", R"("items":[[)" + rid(open) + R"(,"MenuItem"]])"));

  services.host.main_window().choose(item(show(bar), "Open"));
  EXPECT_EQ(clicks(), (Clicks{{7, "\"1000\""}}));
}

TEST_F(MenuTest, AnItemsOwnChannelWinsOverItsMenusAndACheckItemFlips) {
  auto bar = make("Menu",
                  R"({"items":[{"text":"Mute","checked":false,"id":"mute","handler":"__CHANNEL__:9"},
                               {"text":"Plain","id":"plain"}]})",
                  8);
  // The native menu is shown before anything is chosen, so the flip caused by the click can be
  // seen in the mirror and through the command alike.
  auto& native = show(bar);
  services.host.main_window().choose(item(native, "Mute"));
  services.host.main_window().choose(item(native, "Plain"));
  // The plain item has no channel of its own, and its menu's is registered under the menu's id.
  EXPECT_EQ(clicks(), (Clicks{{9, "\"mute\""}}));
  auto mute = ok("get", call_with(bar, "Menu", R"("id":"mute")"));
  // The item began unchecked, so one click makes it true. The page's side and the native side must
  // agree, here and after `set_checked`.
  EXPECT_EQ(json::write(ok("is_checked", "{" + target(mute, "Check") + "}")), "true");
  EXPECT_TRUE(item(native, "Mute").setup().checked);
  ok("set_checked", call_with(mute, "Check", R"("checked":false)"));
  EXPECT_FALSE(item(native, "Mute").setup().checked);
}

TEST_F(MenuTest, ItemsSharingAChannelNumberTheirReportsInOneSequence) {
  auto bar = make("Menu", R"({"items":[{"text":"A","handler":"__CHANNEL__:5"},{"text":"B","handler":"__CHANNEL__:5"}]})", 5);
  auto& native = show(bar);
  // B is chosen before A, and the numbers follow the order of the clicks, not of the items: B's
  // report has 0 and A's has 1. The raw scripts are read because `clicks` leaves the sequence
  // number out.
  services.host.main_window().choose(item(native, "B"));
  services.host.main_window().choose(item(native, "A"));
  auto scripts = services.host.take();
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_THAT(scripts[0], HasSubstr("id: 0 }"));
  EXPECT_THAT(scripts[1], HasSubstr("id: 1 }"));
}

TEST_F(MenuTest, ChildrenAreHandedOutAgainWithFreshResourceIds) {
  auto bar = make("Menu", R"({"items":[{"text":"A","id":"a"},{"text":"Sub","id":"sub","items":[{"text":"Deep","id":"deep"}]}]})");
  auto first = ok("items", call_with(bar, "Menu"));
  auto second = ok("items", call_with(bar, "Menu"));
  ASSERT_EQ(first.get_array().size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // The menu id identifies the item and stays the same, while the resource id is drawn anew at
    // each listing. A page therefore ends up with several handles to one item.
    EXPECT_EQ(first.get_array()[i].get_array()[1], second.get_array()[i].get_array()[1]);
    EXPECT_NE(first.get_array()[i].get_array()[0], second.get_array()[i].get_array()[0]);
  }
  EXPECT_EQ(json::write(first.get_array()[1].get_array()[2]), R"("Submenu")");
  // The search covers direct children: "deep" sits inside "sub" and is not found from the bar.
  EXPECT_TRUE(ok("get", call_with(bar, "Menu", R"("id":"deep")")).is_null());
  EXPECT_EQ(id(ok("get", call_with(bar, "Menu", R"("id":"sub")"))), "sub");

  // With two children the valid positions are 0 and 1, so 2 is past the end, which answers null
  // and is no error.
  EXPECT_TRUE(ok("remove_at", call_with(bar, "Menu", R"("position":2)")).is_null());
  auto removed = ok("remove_at", call_with(bar, "Menu", R"("position":0)"));
  EXPECT_EQ(json::write(removed), "[" + rid(removed) + R"(,"a","MenuItem"])");
  // Removing does not close the object: it can be placed again, but is no child now.
  EXPECT_EQ(error_text(menu("remove", call_with(bar, "Menu", R"("item":[)" + rid(removed) + R"(,"MenuItem"])"))),
            "menu error: This menu item is not a child of this `Menu` or `Submenu`");
  // One child is left, so position 7 lies beyond the end and the item lands last, at index 1.
  ok("insert", call_with(bar, "Menu", R"("position":7,"items":[[)" + rid(removed) + R"(,"MenuItem"]])"));
  EXPECT_EQ(id(ok("items", call_with(bar, "Menu")).get_array()[1]), "a");
  // Another kind under the same id counts as absent.
  EXPECT_EQ(error_text(menu("text", "{" + target(removed, "Check") + "}")),
            "The resource id " + rid(removed) + " is invalid.");
  EXPECT_EQ(error_text(services.call("plugin:image|size", R"({"rid":)" + rid(removed) + "}")),
            "The resource id " + rid(removed) + " is invalid.");
}

TEST_F(MenuTest, PayloadFormsAreTriedInOrder) {
  // Each payload below could fit more than one form, and the expected kinds show which wins:
  // `item` before `checked`, then `items`, `icon` and plain text. Children that do not parse rule
  // out the submenu form, and the text alone still makes a plain item.
  auto bar = make("Menu");
  ok("append", call_with(bar, "Menu", R"("items":[
      {"item":"Copy","checked":true},
      {"text":"Check","checked":true},
      {"text":"Sub","items":[{"item":{"About":null}}]},
      {"text":"Pic","icon":"Folder"},
      {"text":"Plain"},
      {"text":"Bad children make a plain item","items":[5]}])"));
  ok("prepend", call_with(bar, "Menu", R"("items":[{"text":"First"}])"));
  std::vector<std::string> kinds;
  auto children = ok("items", call_with(bar, "Menu"));
  for (const auto& handle : children.get_array()) {
    kinds.emplace_back(handle.get_array()[2].get_string());
  }
  // Seven kinds for six appended items, because the prepended one stands first. That also puts the
  // submenu at index 3, where it is picked up below.
  EXPECT_EQ(kinds, (std::vector<std::string>{"MenuItem", "Predefined", "Check", "Submenu", "Icon", "MenuItem",
                                             "MenuItem"}));

  auto other = make("Menu");
  // These fail at different stages: the first two in binding the argument, the next two because a
  // whole menu is no item, then one at the resource lookup and one in parsing the accelerator.
  const std::pair<std::string, std::string> failures[] = {
      {R"("items":[42])", "invalid args `items` for command `append`: data matched no form of a menu item payload"},
      {R"("items":[{"checked":true}])",
       "invalid args `items` for command `append`: data matched no form of a menu item payload"},
      {R"("items":[[)" + rid(other) + R"(,"Menu"]])", "unexpected menu item kind"},
      {R"("items":[[)" + rid(bar) + R"(,"Menu"]])", "unexpected menu item kind"},
      {R"("items":[[1,"Check"]])", "The resource id 1 is invalid."},
      {R"("items":[{"text":"K","accelerator":"K+Shift"}])",
       "menu error: invalid accelerator \"K+Shift\": the modifiers must come first, followed by only one main key"},
  };
  for (const auto& [args, expected] : failures) {
    EXPECT_EQ(error_text(menu("append", call_with(bar, "Menu", args))), expected) << args;
  }
  // Put inside itself, the submenu would form a cycle, which a walk through its children could
  // never finish.
  auto sub = children.get_array()[3];
  EXPECT_EQ(error_text(menu("append", call_with(sub, "Submenu", R"("items":[[)" + rid(sub) + R"(,"Submenu"]])"))),
            "menu error: a menu cannot be placed inside itself");
}

TEST_F(MenuTest, KindsCommandsDoNotTakeAreRefusedAndTheHostStaysUp) {
  auto bar = make("Menu");
  auto copy = make("Predefined", R"({"item":"Copy"})");
  auto item = make("MenuItem", R"({"text":"Item"})");
  // No text was given for this item, so the label is the standard one for Copy, with its mnemonic
  // mark.
  EXPECT_EQ(json::write(ok("text", "{" + target(copy, "Predefined") + "}")), R"("&Copy")");
  // The objects exist and their kinds are named correctly, so the lookup succeeds and the refusal
  // comes from the command itself.
  const std::pair<std::string, std::string> refused[] = {
      {"text", "{" + target(bar, "Menu") + "}"},
      {"set_text", call_with(bar, "Menu", R"("text":"x")")},
      {"is_enabled", "{" + target(copy, "Predefined") + "}"},
      {"set_accelerator", call_with(copy, "Predefined", R"("accelerator":"Ctrl+C")")},
      {"append", call_with(item, "MenuItem", R"("items":[])")},
      {"items", "{" + target(item, "MenuItem") + "}"},
      {"popup", "{" + target(item, "MenuItem") + "}"},
  };
  for (const auto& [command, body] : refused) {
    EXPECT_EQ(error_text(menu(command, body)), "unexpected menu item kind") << command;
  }
  // Without options the kind has nothing to say which standard item is meant, and there is no
  // default.
  EXPECT_EQ(error_text(menu("new", R"({"kind":"Predefined","handler":"__CHANNEL__:1"})")),
            "a `Predefined` menu item needs the `item` option");
  EXPECT_EQ(error_text(menu("new", R"({"kind":"Bar","handler":"__CHANNEL__:1"})")),
            "invalid args `kind` for command `new`: unknown variant `Bar`, expected one of `Menu`, `MenuItem`, "
            "`Predefined`, `Submenu`, `Check`, `Icon`");
  EXPECT_THAT(error_text(menu("new", R"({"kind":"MenuItem","options":{"enabled":"yes"},"handler":"__CHANNEL__:1"})")),
              HasSubstr("invalid args `options` for command `new`: "));
  // Asked after all the refusals, this shows that the host still answers and the item is
  // unchanged.
  EXPECT_EQ(json::write(ok("text", "{" + target(item, "MenuItem") + "}")), R"("Item")");
  // Answers null although no object was made under id 1 in this test.
  EXPECT_TRUE(ok("set_as_windows_menu_for_nsapp", R"({"rid":1})").is_null());
  EXPECT_TRUE(ok("set_as_help_menu_for_nsapp", R"({"rid":1})").is_null());
}

TEST_F(MenuTest, AcceleratorGrammar) {
  auto item = make("MenuItem", R"({"text":"Go","accelerator":"cmdorctrl+q"})");
  auto bar = make("Menu", R"({"items":[[)" + rid(item) + R"(,"MenuItem"]]})");
  // Shown once at the start; each `set_accelerator` below has to reach this same native item.
  auto& native = item_of(bar);
  EXPECT_EQ(native.setup().accelerator->label, "Ctrl+Q");
  // Case and surrounding spaces do not matter, and aliases fold together. The label puts modifiers
  // in a fixed order, whatever order was typed: Control+Alt+Cmd+Shift becomes
  // Ctrl+Shift+Alt+Windows.
  const std::pair<std::string, std::string> accepted[] = {
      {"Shift+Alt+K", "Shift+Alt+K"},   {" ctrl + shift + KeyA ", "Ctrl+Shift+A"},
      {"CommandOrControl+Digit1", "Ctrl+1"}, {"Super+F5", "Windows+F5"},
      {"Option+ArrowLeft", "Alt+Left"}, {"Control+Alt+Cmd+Shift+num7", "Ctrl+Shift+Alt+Windows+Num 7"},
      {"ESC", "Esc"},                   {"Ctrl+=", "Ctrl+="},
      {"ctrl+pageup", "Ctrl+PgUp"},
  };
  for (const auto& [text, label] : accepted) {
    ok("set_accelerator", call_with(item, "MenuItem", R"("accelerator":)" + json::quote(text)));
    ASSERT_TRUE(native.setup().accelerator) << text;
    EXPECT_EQ(native.setup().accelerator->label, label) << text;
  }
  // Depends on the last row above being `ctrl+pageup`; a row added after it changes the expected
  // code.
  EXPECT_EQ(native.setup().accelerator->code, "PageUp");
  // The text is split at the plus signs, so `Ctrl++Q` has an empty middle part and `Ctrl+Shift+`
  // an empty last one. Modifiers alone lack a main key, and an unknown name is reported as a key
  // even where a modifier would stand.
  const std::pair<std::string, std::string> refused[] = {
      {"Ctrl+Shift+", "one of its parts is empty"},
      {"Ctrl++Q", "one of its parts is empty"},
      {"K+Shift", "the modifiers must come first, followed by only one main key"},
      {"Ctrl+A+B", "the modifiers must come first, followed by only one main key"},
      {"Ctrl+Shift", "the modifiers must come first, followed by only one main key"},
      {"Ctrl+Launch", "the key \"Launch\" is not recognised"},
      {"Hyper+Q", "the key \"Hyper\" is not recognised"},
  };
  for (const auto& [text, why] : refused) {
    EXPECT_EQ(error_text(menu("set_accelerator", call_with(item, "MenuItem", R"("accelerator":)" + json::quote(text)))),
              "menu error: invalid accelerator " + json::quote(text) + ": " + why);
  }
  ok("set_accelerator", call_with(item, "MenuItem", R"("accelerator":null)"));
  EXPECT_FALSE(native.setup().accelerator);
}

TEST_F(MenuTest, IconsMustHoldExactlyTheirPixels) {
  // Making this image succeeds, as the image family does not compare bytes with size. The check
  // comes when a menu item wants to use it.
  auto image = services.call("plugin:image|new", R"({"rgba":[1,2,3],"width":100,"height":1})").value;
  // Three bytes are no whole number of four-byte pixels. Eight bytes are two pixels, but 3x1 needs
  // three. The two checks have separate texts.
  const std::pair<std::string, std::string> refused[] = {
      {json::write(image), "The length of the `rgba` argument (3) isn't divisible by 4, making it impossible to "
                           "interpret as 32bpp RGBA pixels."},
      {R"({"rgba":[1,2,3,4,5,6,7,8],"width":3,"height":1})",
       "The specified dimensions (3x1) don't match the number of pixels supplied by the `rgba` argument (2). For "
       "those dimensions, the expected pixel count is 3."},
      {R"("/tmp/icon.png")", "expected RGBA image data, found a file path"},
  };
  for (const auto& [icon, text] : refused) {
    EXPECT_THAT(error_text(menu("new", R"({"kind":"Icon","options":{"text":"I","icon":)" + icon +
                                           R"(},"handler":"__CHANNEL__:1"})")),
                HasSubstr(text));
  }
  auto icon = make("Icon", R"({"text":"I"})");
  auto bar = make("Menu", R"({"items":[[)" + rid(icon) + R"(,"Icon"]]})");
  auto& native = item_of(bar);
  // An icon item made without an icon gets the system icon "User" and does not stay empty.
  EXPECT_EQ(native.setup().icon->system_name, "User");
  // Switches the same item from pixels to a system name and then to nothing, each time checking
  // the mirror, since the last form set must replace the one before.
  ok("set_icon", R"({"rid":)" + rid(icon) + R"(,"icon":{"rgba":[9,8,7,6],"width":1,"height":1}})");
  EXPECT_EQ(native.setup().icon->rgba, (Bytes{9, 8, 7, 6}));
  ok("set_icon", R"({"rid":)" + rid(icon) + R"(,"icon":"Folder"})");
  EXPECT_EQ(native.setup().icon->system_name, "Folder");
  ok("set_icon", R"({"rid":)" + rid(icon) + R"(,"icon":null})");
  EXPECT_FALSE(native.setup().icon);
  // A value of no icon form is an argument-binding failure, as it is for `new`.
  EXPECT_THAT(error_text(menu("set_icon", R"({"rid":)" + rid(icon) + R"(,"icon":true})")),
              HasSubstr("invalid args `icon` for command `set_icon`: "));
}

TEST_F(MenuTest, DefaultMenuShapeAndIds) {
  auto bar = ok("create_default");
  auto& native = show(bar);
  std::vector<std::pair<std::string, std::vector<std::string>>> shape;
  // Walks the native mirror two levels deep and records the raw texts, so the mnemonic marks are
  // part of the comparison.
  for (auto* submenu : native.items()) {
    std::vector<std::string> texts;
    for (auto* child : submenu->list()->items()) texts.push_back(child->setup().text);
    shape.emplace_back(submenu->setup().text, texts);
  }
  using Shape = decltype(shape);
  EXPECT_EQ(shape, (Shape{{"File", {"Close", "&Exit"}},
                          {"Edit", {"Undo", "Redo", "", "Cu&t", "&Copy", "&Paste", "Select &All"}},
                          {"Window", {"&Minimize", "Ma&ximize", "Close"}},
                          {"Help", {"&About"}}}));
  std::vector<std::string> ids;
  auto children = ok("items", call_with(bar, "Menu"));
  for (const auto& handle : children.get_array()) ids.push_back(id(handle));
  // The Window and Help submenus have fixed ids, by which they can be recognised, while the others
  // take numbers from the counter.
  EXPECT_EQ(ids[2], "__host_window_menu__");
  EXPECT_EQ(ids[3], "__host_help_menu__");
  // The menu's own number is higher than that of its Edit submenu, so the counter had already
  // served the submenu when the menu got its id.
  EXPECT_EQ(std::stoi(ids[0]) >= 1000 && std::stoi(id(bar)) > std::stoi(ids[1]), true);
  const auto& about = native.items()[3]->list()->items()[0]->setup();
  EXPECT_EQ(about.action, platform::StandardAction::About);
  EXPECT_EQ(about.about.name, "Valdrun");
  EXPECT_EQ(about.about.version, config::to_string(services.host.context().package.version));
  // No channel: choosing reports nothing, the action still runs.
  services.host.main_window().choose(*native.items()[3]->list()->items()[0]);
  EXPECT_TRUE(clicks().empty());
  EXPECT_EQ(services.host.main_window().performed(), (std::vector{platform::StandardAction::About}));
}

TEST_F(MenuTest, WindowAndApplicationMenus) {
  auto first = make("Menu", R"({"id":"first","items":[{"text":"One"}]})");
  auto second = make("Menu", R"({"id":"second"})");
  // Naming a window that does not exist answers null and changes nothing, which the absent menu
  // bar confirms. A first successful call also answers null, since there was no menu before it.
  EXPECT_TRUE(ok("set_as_window_menu", R"({"rid":)" + rid(first) + R"(,"window":"elsewhere"})").is_null());
  EXPECT_EQ(services.host.main_window().menu_bar(), nullptr);
  EXPECT_TRUE(ok("set_as_window_menu", R"({"rid":)" + rid(first) + "}").is_null());
  auto previous = ok("set_as_window_menu", R"({"rid":)" + rid(second) + R"(,"window":"main"})");
  // The previous menu comes back under its own id but with a new resource id, so the page now
  // holds two handles to it.
  EXPECT_EQ(id(previous), "first");
  EXPECT_NE(rid(previous), rid(first));
  // The second menu has no items, so an empty bar proves the replacement. The same check after
  // `set_as_app_menu` proves that the application menu did not take its place.
  EXPECT_TRUE(services.host.main_window().menu_bar()->items().empty());

  // The window shows its own menu, which the application menu does not replace.
  auto app = make("Menu", R"({"id":"app","items":[{"text":"App"}]})");
  EXPECT_TRUE(ok("set_as_app_menu", R"({"rid":)" + rid(app) + "}").is_null());
  EXPECT_TRUE(services.host.main_window().menu_bar()->items().empty());
  EXPECT_EQ(id(ok("set_as_app_menu", R"({"rid":)" + rid(first) + "}")), "app");
  // A plain item's handle is not accepted where a menu is wanted, and it reads as an invalid id.
  // Its number is drawn at random, so the fixed part of the text is compared.
  EXPECT_THAT(error_text(menu("set_as_app_menu", R"({"rid":)" + rid(make("MenuItem", R"({"text":"x"})")) + "}")),
              HasSubstr("is invalid."));
}

TEST_F(MenuTest, ApplicationMenuFillsAWindowWithoutItsOwn) {
  auto app = make("Menu", R"({"items":[{"text":"App"}]})");
  ok("set_as_app_menu", R"({"rid":)" + rid(app) + "}");
  ASSERT_NE(services.host.main_window().menu_bar(), nullptr);
  EXPECT_NE(services.host.main_window().menu_bar()->find("App"), nullptr);
  // A window that shows the application menu for want of its own must follow when that menu is
  // replaced.
  auto next = make("Menu", R"({"items":[{"text":"Next"}]})");
  ok("set_as_app_menu", R"({"rid":)" + rid(next) + "}");
  EXPECT_NE(services.host.main_window().menu_bar()->find("Next"), nullptr);
}

TEST_F(MenuTest, ShownMenusFollowChanges) {
  auto sub = make("Submenu", R"({"text":"&File","items":[{"text":"Old","id":"old"}]})");
  auto bar = make("Menu", R"({"items":[[)" + rid(sub) + R"(,"Submenu"]]})");
  auto& native = show(bar);
  // Taken before the changes below, this reference must stay the submenu's native item while its
  // text, state and children change.
  auto& file = item(native, "File");
  ok("append", call_with(sub, "Submenu", R"("items":[{"text":"New","handler":"__CHANNEL__:4"}])"));
  ok("set_text", call_with(sub, "Submenu", R"("text":"F&older")"));
  ok("set_enabled", call_with(sub, "Submenu", R"("enabled":false)"));
  EXPECT_EQ(file.setup().text, "F&older");
  EXPECT_FALSE(file.setup().enabled);
  EXPECT_EQ(json::write(ok("is_enabled", "{" + target(sub, "Submenu") + "}")), "false");
  ASSERT_EQ(file.list()->items().size(), 2u);
  // Index 1 is the item appended after the menu was shown, so its click proves that late items are
  // wired to their channel too.
  services.host.main_window().choose(*file.list()->items()[1]);
  EXPECT_EQ(clicks().size(), 1u);
  ok("remove_at", call_with(sub, "Submenu", R"("position":0)"));
  ASSERT_EQ(file.list()->items().size(), 1u);
  // With "Old" gone from position 0, "New" moves up into its place.
  EXPECT_EQ(file.list()->items()[0]->setup().text, "New");
}

// A page nests one submenu in the last, 100,000 times over: each level past the bound is
// refused when it is made, and the host goes on answering, also with the deepest menu shown.
TEST_F(MenuTest, NestingStopsAtItsBoundWhereverItIsMade) {
  const std::string too_deep = "menu error: menus nest at most " + std::to_string(kMaxMenuDepth) + " levels deep";
  // Puts a new submenu around an existing one. Growing from the outside means that the levels
  // below have to be counted each time.
  auto wrap = [&](const json::value& inner) {
    return menu("new", R"({"kind":"Submenu","options":{"text":"S","items":[[)" + rid(inner) +
                           R"(,"Submenu"]]},"handler":"__CHANNEL__:1"})");
  };
  auto bottom = make("Submenu", R"({"text":"Bottom"})");
  std::vector<json::value> chain{bottom};
  std::size_t refused = 0;
  for (int level = 1; level < 100000; ++level) {
    // Once the bound is reached the chain stops growing, so the remaining rounds try to wrap the
    // same outermost submenu again and must be refused each time.
    auto answer = wrap(chain.back());
    if (answer.ok) {
      chain.push_back(answer.value);
    } else if (error_text(answer) == too_deep) {
      ++refused;
    } else {
      // Any other error ends the test at once, so the count of refusals holds nothing but depth
      // errors.
      FAIL() << error_text(answer);
    }
  }
  ASSERT_EQ(chain.size(), kMaxMenuDepth);
  // The loop makes 99,999 attempts. The chain starts with one submenu, so kMaxMenuDepth - 1 of
  // them succeed, and the difference is 100,000 - kMaxMenuDepth.
  EXPECT_EQ(refused, 100000 - kMaxMenuDepth);

  // The outer menu is a level too: it holds at most the chain one short of the bound.
  EXPECT_EQ(error_text(menu("new", R"({"kind":"Menu","options":{"items":[[)" + rid(chain.back()) +
                                       R"(,"Submenu"]]},"handler":"__CHANNEL__:1"})")),
            too_deep);
  // The entry at index kMaxMenuDepth - 2 is a chain of kMaxMenuDepth - 1 levels, and the menu
  // around it adds the last one allowed.
  auto bar = make("Menu", R"({"items":[[)" + rid(chain[kMaxMenuDepth - 2]) + R"(,"Submenu"]]})");
  auto* level = &show(bar);
  // Steps down kMaxMenuDepth - 1 times from the bar, which is the first level, and so arrives at
  // the list of the bottom submenu, which is empty.
  for (std::size_t depth = 1; depth < kMaxMenuDepth; ++depth) {
    ASSERT_EQ(level->items().size(), 1u);
    level = level->items().front()->list();
  }
  EXPECT_TRUE(level->items().empty());
  ok("popup", "{" + target(bar, "Menu") + "}");

  // The same bound for nesting in one call's own items, around a plain item.
  auto nested = [&](std::size_t levels) {
    std::string item = R"({"text":"leaf"})";
    for (std::size_t i = 0; i < levels; ++i) item = R"({"text":"S","items":[)" + item + "]}";
    return menu("new", R"({"kind":"Menu","options":{"items":[)" + item + R"(]},"handler":"__CHANNEL__:1"})");
  };
  EXPECT_TRUE(nested(kMaxMenuDepth - 1).ok);
  EXPECT_EQ(error_text(nested(kMaxMenuDepth)), too_deep);

  // Nesting made at the bottom or by joining two chains counts the levels above as well.
  const std::string below_bottom = R"("items":[{"text":"S","items":[]}])";
  // The bottom submenu has nothing below it, yet it is already the deepest level of a full chain.
  // The new child must be measured with everything above it.
  EXPECT_EQ(error_text(menu("append", call_with(bottom, "Submenu", below_bottom))), too_deep);
  // A submenu put into itself is reported as a cycle, not as a depth error.
  EXPECT_EQ(error_text(menu("append", call_with(chain[kMaxMenuDepth / 2], "Submenu",
                                                R"("items":[[)" + rid(chain[kMaxMenuDepth / 2]) +
                                                    R"(,"Submenu"]])"))),
            "menu error: a menu cannot be placed inside itself");
  // The new submenu has no parent and the chain no room: one level on top of kMaxMenuDepth is one
  // too many.
  auto top = make("Submenu", R"({"text":"Top"})");
  EXPECT_EQ(error_text(menu("append", call_with(top, "Submenu",
                                                R"("items":[[)" + rid(chain[kMaxMenuDepth - 1]) + R"(,"Submenu"]])"))),
            too_deep);
  // Taking the bottom out frees its level for a new one.
  ok("remove_at", call_with(chain[1], "Submenu", R"("position":0)"));
  ok("append", call_with(chain[1], "Submenu", below_bottom));
  EXPECT_EQ(ok("items", "{" + target(chain[1], "Submenu") + "}").get_array().size(), 1u);
  // Shows an empty menu instead, so the deep one is no longer the window's bar when its handles
  // are closed.
  ok("set_as_window_menu", R"({"rid":)" + rid(make("Menu")) + "}");
  for (const auto& handle : chain) {
    EXPECT_TRUE(services.call("plugin:resources|close", R"({"rid":)" + rid(handle) + "}").ok);
  }
  // Closing the handles of the chain does not take the submenus out of their parents: the bar,
  // whose own handle is still open, keeps its child.
  EXPECT_EQ(ok("items", "{" + target(bar, "Menu") + "}").get_array().size(), 1u);
}

// What one menu may hold: items directly, items at every depth (a submenu shown in several
// places counts in each), and text; each bound is met exactly and refused one past it.
TEST_F(MenuTest, SizeBoundsAreRefusedWithTheirTexts) {
  // Builds the `items` argument with `n` plain items of the same text, as a fragment for a larger
  // request.
  auto items = [](std::size_t n, std::string text = "i") {
    std::string list;
    for (std::size_t i = 0; i < n; ++i) list += std::string(i ? "," : "") + R"({"text":)" + json::quote(text) + "}";
    return R"("items":[)" + list + "]";
  };
  // A submenu of 1000 items counting itself, shown in five places: 5000 in all.
  auto wide = make("Submenu", "{\"text\":\"W\"," + items(kMaxMenuItems - 2) + "}");
  auto bar = make("Menu");
  auto& native = show(bar);
  const std::string shared = "[" + rid(wide) + R"(,"Submenu"])";
  std::string places;
  for (std::size_t i = 0; i < kMaxMenuTotal / kMaxMenuItems; ++i) places += (i ? "," : "") + shared;
  // One byte over the limit. Dropping its first character gives the longest text that is still
  // accepted, 1024 bytes.
  const std::string long_text(kMaxItemText + 1, 'x');

  ok("append", call_with(wide, "Submenu", items(1)));
  // Five places of 1000 each fill the bar to exactly 5000.
  ok("append", call_with(bar, "Menu", R"("items":[)" + places + "]"));
  ok("append", call_with(make("Menu"), "Menu", items(kMaxMenuItems)));
  ok("set_text", call_with(wide, "Submenu", R"("text":)" + json::quote(long_text.substr(1))));
  const std::string in_all = "a menu holds at most 5000 items in all, counting those of its submenus";
  // One more item in the bar would make 5001. One more in the shared submenu counts in all five
  // places and would make 5005, so the change is refused because of a menu that was not named in
  // the call.
  const std::pair<std::string, std::string> refused[] = {
      {call_with(make("Menu"), "Menu", items(kMaxMenuItems + 1)), "a menu holds at most 1000 items"},
      {call_with(bar, "Menu", items(1)), in_all},
      {call_with(wide, "Submenu", items(1)), in_all},
      {call_with(make("Menu"), "Menu", items(1, long_text)), "a menu item's text is at most 1024 bytes long, not 1025"},
  };
  for (const auto& [body, text] : refused) EXPECT_EQ(error_text(menu("append", body)), "menu error: " + text) << text;
  EXPECT_EQ(error_text(menu("set_text", call_with(wide, "Submenu", R"("text":)" + json::quote(long_text)))),
            "menu error: a menu item's text is at most 1024 bytes long, not 1025");
  // The mirror still has five places with 999 children in each, so the refused calls left no trace
  // in the native menu.
  EXPECT_EQ(native.items().size(), kMaxMenuTotal / kMaxMenuItems);
  EXPECT_EQ(native.items().front()->list()->items().size(), kMaxMenuItems - 1);
}

// One call places all its items or none: a later item that fails leaves the menu, and its
// native mirror, as they were.
TEST_F(MenuTest, AFailingItemLeavesTheMenuAsItWas) {
  auto sub = make("Submenu", R"({"text":"Sub"})");
  auto bar = make("Menu", R"({"items":[{"text":"Kept"},[)" + rid(sub) + R"(,"Submenu"]]})");
  auto& native = show(bar);
  const std::string good = R"({"text":"New"})";
  // Each call begins with an item that could be placed and ends with one that cannot: a submenu
  // inside itself, an accelerator with an empty part, an id that is not known. Placing items one
  // by one would leave the first behind.
  const std::pair<std::string, std::string> calls[] = {
      {"append", call_with(sub, "Submenu", R"("items":[)" + good + "," + "[" + rid(sub) + R"(,"Submenu"]])")},
      {"prepend", call_with(bar, "Menu", R"("items":[)" + good + R"(,{"text":"K","accelerator":"Ctrl+"}])")},
      {"insert", call_with(bar, "Menu", R"("position":1,"items":[)" + good + R"(,[99999,"MenuItem"]])")},
  };
  for (const auto& [command, body] : calls) {
    EXPECT_FALSE(menu(command, body).ok) << body;
    // Both menus are counted after each call, so an item left behind is found at the call that
    // left it.
    EXPECT_EQ(ok("items", "{" + target(bar, "Menu") + "}").get_array().size(), 2u) << body;
    EXPECT_EQ(ok("items", "{" + target(sub, "Submenu") + "}").get_array().size(), 0u) << body;
  }
  EXPECT_EQ(native.items().size(), 2u);
  EXPECT_TRUE(item(native, "Sub").list()->items().empty());
}

TEST_F(MenuTest, PopupAtALogicalOrPhysicalPointOrTheCursor) {
  // Uses a bridge of its own, because the fixture's is not given a scale factor and logical and
  // physical points have to differ here.
  ServiceBridge scaled({.scale_factor = 1.5});
  auto answer = [&](std::string_view command, std::string body) {
    return scaled.call("plugin:menu|" + std::string(command), std::move(body));
  };
  auto bar = answer("new", R"({"kind":"Menu","options":{"items":[{"text":"Cut me"}]},"handler":"__CHANNEL__:1"})").value;
  auto& window = scaled.host.main_window();
  auto popup = [&](std::string more) {
    return answer("popup", "{" + target(bar, "Menu") + more + "}");
  };
  // The unknown window answers null without showing anything, so no popup is recorded yet for the
  // real one.
  EXPECT_TRUE(popup(R"(,"window":"nowhere","at":{"Logical":{"x":1,"y":1}})").value.is_null());
  EXPECT_FALSE(window.last_popup());
  EXPECT_TRUE(popup(R"(,"at":{"Logical":{"x":10,"y":20.5}})").ok);
  // Logical points are multiplied by the scale and rounded: 10 gives 15, and 20.5 gives 30.75,
  // which becomes 31. The physical point further down passes through unscaled, negative values
  // included.
  EXPECT_EQ(window.last_popup()->at, (platform::PhysicalPosition{15, 31}));
  EXPECT_NE(window.last_popup()->menu->find("Cut me"), nullptr);
  EXPECT_TRUE(popup(R"(,"at":{"Physical":{"x":-3,"y":4}})").ok);
  EXPECT_EQ(window.last_popup()->at, (platform::PhysicalPosition{-3, 4}));
  EXPECT_TRUE(popup(R"(,"window":"main")").ok);
  // Without `at` no position is handed on, which leaves the place to the cursor.
  EXPECT_FALSE(window.last_popup()->at);
  EXPECT_THAT(error_text(popup(R"(,"at":{"Physical":{"x":1.5,"y":4}})")), HasSubstr("invalid args `at`"));
  // A coordinate out of range is named, whichever of the two it is.
  EXPECT_THAT(error_text(popup(R"(,"at":{"Physical":{"x":2147483648,"y":4}})")),
              HasSubstr("invalid value: integer `2147483648`, expected i32"));
  EXPECT_THAT(error_text(popup(R"(,"at":{"Physical":{"x":1,"y":-2147483649}})")),
              HasSubstr("invalid value: integer `-2147483649`, expected i32"));
}

TEST_F(MenuTest, StandardItemsAct) {
  auto bar = make("Menu", R"({"items":[{"item":"Copy"},{"item":"Maximize"},{"item":"CloseWindow","text":"Bye"}]})");
  auto& native = show(bar);
  auto& window = services.host.main_window();
  window.choose(item(native, "Copy"));
  window.choose(item(native, "Maximize"));
  EXPECT_TRUE(window.is_maximized());
  // Maximize changes the window's own state and is not listed here, whereas Copy is recorded as an
  // action performed.
  EXPECT_EQ(window.performed(), (std::vector{platform::StandardAction::Copy}));
  // Closing comes last because it destroys the window that the other choices act on. The item is
  // found by the text given for it in place of the standard one.
  window.choose(item(native, "Bye"));
  EXPECT_TRUE(window.destroyed());
}

TEST_F(MenuTest, QuitClosesEveryWindow) {
  auto quit = make("Predefined", R"({"item":"Quit"})", 3);
  auto bar = make("Menu", R"({"items":[[)" + rid(quit) + R"(,"Predefined"]]})");
  services.host.main_window().choose(item(show(bar), "Exit"));
  // The click is still reported on channel 3 although the same choice ends the window, and the
  // report carries the item's counted id.
  EXPECT_EQ(clicks(), (Clicks{{3, json::quote(id(quit))}}));
  EXPECT_TRUE(services.host.main_window().destroyed());
}

}  // namespace
}  // namespace valdrun::services
