// The `path` family as the page calls it, over a headless host of either path flavour with
// its own folders and current directory.
#include "services/path.hpp"

#include <gtest/gtest.h>

#include "services/path_rules.hpp"
#include "services/service_bridge.hpp"

namespace valdrun::services {
namespace {

using platform::KnownFolder;
using testing::error_text;

// The folder map decides which lookups can succeed: there is no Cache entry, for example, and a
// lookup of a folder the map lacks ends in "unknown path". The trailing separator on the temp
// directory and the verbatim prefix on the current directory are there to be normalised away.
// "a.tmp" joins the first with one separator, and an empty resolve gives the second back as
// C:\Games.
platform::headless::Options windows_host() {
  return {
      .folders =
          {
              {KnownFolder::Music, "C:\\Users\\player\\Music"},
              {KnownFolder::LocalAppData, "C:\\Users\\player\\AppData\\Local"},
              {KnownFolder::RoamingAppData, "C:\\Users\\player\\AppData\\Roaming"},
              {KnownFolder::Downloads, "C:\\Users\\player\\Downloads"},
              {KnownFolder::Profile, "C:\\Users\\player"},
          },
      .temp_dir = "C:\\Users\\player\\AppData\\Local\\Temp\\",
      .executable = "C:\\Program Files\\Valdrun\\valdrun.exe",
      .path_flavour = platform::PathFlavour::Windows,
      .current_dir = std::filesystem::path("\\\\?\\C:\\Games"),
  };
}

// Music and Runtime are left out, and the table below relies on that for its two "unknown path"
// rows. The options are returned by value, so a test can add a folder or drop the executable
// without affecting another test.
platform::headless::Options posix_host() {
  return {
      .folders =
          {
              {KnownFolder::LocalAppData, "/home/player/.local/share"},
              {KnownFolder::RoamingAppData, "/home/player/.config"},
              {KnownFolder::Cache, "/home/player/.cache"},
              {KnownFolder::Downloads, "/home/player/Downloads"},
              {KnownFolder::Profile, "/home/player"},
          },
      .temp_dir = "/tmp",
      .executable = "/opt/valdrun/valdrun",
      .path_flavour = platform::PathFlavour::Posix,
      .current_dir = std::filesystem::path("/home/player/games"),
  };
}

// What a call answers: its value as JSON, or "error: " and the text.
std::string ask(testing::ServiceBridge& host, std::string_view command, std::string args) {
  // The prefix sends the command to the path family, so table rows carry only the bare command
  // name. The arguments are passed on as the raw JSON body, which lets a row send a wrong type or
  // a body that is not an object.
  auto answer = host.call("plugin:path|" + std::string(command), std::move(args));
  // A success is written back as JSON text, so an expected path keeps its quotes and doubled
  // backslashes, while an error text is compared bare. A failure row therefore cannot be matched
  // by a path that merely reads the same.
  return answer.ok ? json::write(answer.value) : "error: " + error_text(answer);
}

// One row of a table: the bare command, its JSON body, and the answer in the form ask() gives it.
struct Case {
  std::string command;
  std::string args;
  std::string expected;
};

// Each table runs against a single bridge, so its rows share one set of folders and one current
// directory. A test that needs different options builds another bridge.
void check(testing::ServiceBridge& host, std::span<const Case> cases) {
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the command and
  // arguments are printed because the loop gives every row the same source line.
  for (const auto& c : cases)
    EXPECT_EQ(ask(host, c.command, c.args), c.expected) << c.command << " " << c.args;
}

// A name the host's file system holds that has no UTF-8 form, in the host's native form:
// bytes that are not UTF-8 on Linux, an unpaired surrogate in UTF-16 on Windows (where a
// narrow string is read in the ANSI code page and always comes out as text).
std::filesystem::path not_unicode(std::string_view ascii_head) {
  // This is not a template, so the branch not taken must still compile on every system. It does,
  // because a path can be built from either a narrow or a wide string.
  if constexpr (std::is_same_v<std::filesystem::path::value_type, char>) {
    // The byte 0xFF occurs nowhere in valid UTF-8, so this one byte is enough to spoil the whole
    // name.
    return std::string(ascii_head) + "\xFF";
  } else {
    // A high surrogate must be followed by a low one, and here it is the last unit. The head is
    // widened character by character, which is correct only for ASCII.
    return std::wstring(ascii_head.begin(), ascii_head.end()) + wchar_t(0xD800);
  }
}

TEST(PathFamily, WindowsHostAnswersWithItsOwnFoldersAndRules) {
  testing::ServiceBridge host(windows_host());
  // Resolving works from left to right starting at the current directory, and an absolute part
  // replaces what came before. From C:\Games, the first ".." reaches C:\, the second stays there,
  // and "saves" gives C:\saves. Join does not replace: "a", "/b", "c" become a\b\c. An empty path
  // appended to a folder leaves a trailing separator, while null counts as no path and leaves the
  // folder as it is. Directory 11 keeps the given path below the folder by renaming ".." to _up_
  // and a root to _root_, whereas directory 7 lets an absolute path take over.
  const Case cases[] = {
      {"resolve_directory", R"({"directory":14})",
       R"("C:\\Users\\player\\AppData\\Roaming\\com.valdrun.app")"},
      {"resolve_directory", R"({"directory":13})",
       R"("C:\\Users\\player\\AppData\\Roaming\\com.valdrun.app")"},
      {"resolve_directory", R"({"directory":17})",
       R"("C:\\Users\\player\\AppData\\Local\\com.valdrun.app\\logs")"},
      {"resolve_directory", R"({"directory":2})", R"("C:\\Users\\player\\AppData\\Local")"},
      {"resolve_directory", R"({"directory":4})", R"("C:\\Users\\player\\AppData\\Roaming")"},
      {"resolve_directory", R"({"directory":21})", R"("C:\\Users\\player")"},
      {"resolve_directory", R"({"directory":19})", "error: unknown path"},
      {"resolve_directory", R"({"directory":20,"path":"x"})", "error: unknown path"},
      {"resolve_directory", R"({"directory":22})", "error: unknown path"},
      {"resolve_directory", R"({"directory":6})", "error: unknown path"},  // not reported by the system
      {"resolve_directory", R"({"directory":11})", R"("C:\\Program Files\\Valdrun")"},
      {"resolve_directory", R"({"directory":11,"path":"..\\x"})", R"("C:\\Program Files\\Valdrun\\_up_\\x")"},
      {"resolve_directory", R"({"directory":11,"path":"C:\\Windows"})",
       R"("C:\\Program Files\\Valdrun\\_root_\\Windows")"},
      {"resolve_directory", R"({"directory":7,"path":"C:\\Windows"})", R"("C:\\Windows")"},
      {"resolve_directory", R"({"directory":7,"path":"\\\\?\\C:\\Windows"})", R"("C:\\Windows")"},
      {"resolve_directory", R"({"directory":7,"path":"\\x"})", R"("C:\\x")"},
      {"resolve_directory", R"({"directory":7,"path":""})", R"("C:\\Users\\player\\Downloads\\")"},
      {"resolve_directory", R"({"directory":7,"path":null})", R"("C:\\Users\\player\\Downloads")"},
      {"resolve_directory", R"({"directory":12,"path":"a.tmp"})",
       R"("C:\\Users\\player\\AppData\\Local\\Temp\\a.tmp")"},
      {"resolve", R"({"paths":["C:\\x","D:\\y"]})", R"("D:\\y")"},
      {"resolve", R"({"paths":[]})", R"("C:\\Games")"},  // a verbatim current directory, plainly
      {"resolve", R"({"paths":["..","..","saves"]})", R"("C:\\saves")"},
      {"resolve", R"({"paths":["c:saves"]})", R"("C:\\Games\\saves")"},  // on the current directory's drive
      {"normalize", R"({"path":"a/b/"})", R"("a\\b\\")"},
      {"normalize", R"({"path":"/x/../../y"})", R"("\\y")"},
      {"join", R"({"paths":["a","/b","c"]})", R"("a\\b\\c")"},
      {"join", R"({"paths":[""]})", R"("\\")"},
      {"dirname", R"({"path":"C:\\a\\b\\"})", R"("C:\\a")"},
      {"dirname", R"({"path":"C:\\"})", "error: path does not have a parent"},
      {"extname", R"({"path":"archive.tar.gz"})", R"("gz")"},
      {"extname", R"({"path":".profile"})", "error: path does not have an extension"},
      {"basename", R"({"path":"C:\\dir\\report.txt","ext":".txt"})", R"("report")"},
      {"basename", R"({"path":"C:\\dir\\report.txt","ext":".TXT"})", R"("report.txt")"},
      {"basename", R"({"path":"C:\\"})", "error: path does not have a basename"},
      {"is_absolute", R"({"path":"/x"})", "false"},
      {"is_absolute", R"({"path":"\\\\?\\C:\\x"})", "true"},
  };
  check(host, cases);
}

TEST(PathFamily, PosixHostAnswersWithTheXdgLayout) {
  // The options stay in a variable because a second bridge is built from them further down.
  auto options = posix_host();
  testing::ServiceBridge host(options);
  // Several numbers map differently from the Windows host: 14 falls under the local data folder
  // here but under the roaming one there, and 2 answers with the cache folder. In the resolve row,
  // three of the four ".." steps climb from /home/player/games to the root, the fourth has no
  // effect, and "saves" gives /saves. An extension may be empty without being an error, so "name."
  // answers with an empty string, and a drive letter does not make a path absolute under these
  // rules.
  const Case cases[] = {
      {"resolve_directory", R"({"directory":14})", R"("/home/player/.local/share/com.valdrun.app")"},
      {"resolve_directory", R"({"directory":15})", R"("/home/player/.local/share/com.valdrun.app")"},
      {"resolve_directory", R"({"directory":13})", R"("/home/player/.config/com.valdrun.app")"},
      {"resolve_directory", R"({"directory":16})", R"("/home/player/.cache/com.valdrun.app")"},
      {"resolve_directory", R"({"directory":17})", R"("/home/player/.local/share/com.valdrun.app/logs")"},
      {"resolve_directory", R"({"directory":2})", R"("/home/player/.cache")"},
      {"resolve_directory", R"({"directory":3})", R"("/home/player/.config")"},
      {"resolve_directory", R"({"directory":4})", R"("/home/player/.local/share")"},
      {"resolve_directory", R"({"directory":5})", R"("/home/player/.local/share")"},
      {"resolve_directory", R"({"directory":19})", R"("/home/player/.local/bin")"},
      {"resolve_directory", R"({"directory":20})", R"("/home/player/.local/share/fonts")"},
      {"resolve_directory", R"({"directory":21})", R"("/home/player")"},
      {"resolve_directory", R"({"directory":12})", R"("/tmp")"},
      {"resolve_directory", R"({"directory":22})", "error: unknown path"},  // no runtime folder
      {"resolve_directory", R"({"directory":1})", "error: unknown path"},   // a music folder not set up
      {"resolve_directory", R"({"directory":11,"path":"../x"})", R"("/opt/valdrun/_up_/x")"},
      {"resolve_directory", R"({"directory":11,"path":"/etc/passwd"})",
       R"("/opt/valdrun/_root_/etc/passwd")"},
      {"resolve_directory", R"({"directory":7,"path":"/etc"})", R"("/etc")"},
      {"resolve_directory", R"({"directory":7,"path":"a/b"})", R"("/home/player/Downloads/a/b")"},
      {"resolve", R"({"paths":["/x","/y"]})", R"("/y")"},
      {"resolve", R"({"paths":[]})", R"("/home/player/games")"},
      {"resolve", R"({"paths":["../../../..","saves"]})", R"("/saves")"},
      {"normalize", R"({"path":"a/../"})", R"("/")"},
      {"join", R"({"paths":["a","/b","c"]})", R"("a/b/c")"},
      {"join", R"({"paths":[]})", R"(".")"},
      {"dirname", R"({"path":"/"})", "error: path does not have a parent"},
      {"extname", R"({"path":"name."})", R"("")"},
      {"basename", R"({"path":"/dir/report.txt","ext":".txt"})", R"("report")"},
      {"is_absolute", R"({"path":"/x"})", "true"},
      {"is_absolute", R"({"path":"C:\\x"})", "false"},
  };
  check(host, cases);

  // The first bridge took its own copy of the options, so this entry reaches only the bridge built
  // after it. Directory 22 then turns from "unknown path" into an answer, which shows that the
  // earlier failure came from the absent folder.
  options.folders[KnownFolder::Runtime] = "/run/user/1000";
  testing::ServiceBridge with_runtime(options);
  EXPECT_EQ(ask(with_runtime, "resolve_directory", R"({"directory":22})"), R"("/run/user/1000")");
}

TEST(PathFamily, ResultsThatAreNotUnicodeFail) {
  auto options = posix_host();
  // Directory 7 is looked up as Downloads, so the bad name enters through the folder itself and
  // not through the arguments.
  options.folders[KnownFolder::Downloads] = not_unicode("/home/player/T");
  // The same kind of name as the current directory covers resolve, which starts from it.
  options.current_dir = not_unicode("/home/");
  testing::ServiceBridge host(options);
  // The check applies to the finished path, not to its ingredients. Appending "x" or "a" keeps the
  // bad bytes and fails, while an absolute argument drops them and succeeds.
  const Case cases[] = {
      {"resolve_directory", R"({"directory":7})", "error: path contains invalid UTF-8 characters"},
      {"resolve_directory", R"({"directory":7,"path":"x"})", "error: path contains invalid UTF-8 characters"},
      // A path that replaces the folder leaves nothing of it in the answer.
      {"resolve_directory", R"({"directory":7,"path":"/srv"})", R"("/srv")"},
      {"resolve", R"({"paths":["a"]})", "error: path contains invalid UTF-8 characters"},
      {"resolve", R"({"paths":["/a"]})", R"("/a")"},
  };
  check(host, cases);

  auto windows = windows_host();
  // The Windows rules must give the same text. The name is still in the native form of the system
  // running the test, so on Linux the Windows-flavoured host holds a stray byte here.
  windows.folders[KnownFolder::Downloads] = not_unicode("C:\\D");
  testing::ServiceBridge windows_bridge(windows);
  EXPECT_EQ(ask(windows_bridge, "resolve_directory", R"({"directory":7})"),
            "error: path contains invalid UTF-8 characters");
}

TEST(PathFamily, CurrentDirectoryThatCannotBeRead) {
  auto options = posix_host();
  // The current directory is either a path or an error text, and the text is passed through to the
  // page after a fixed prefix.
  options.current_dir = std::unexpected("No such file or directory (os error 2)");
  testing::ServiceBridge host(options);
  // The path is absolute and would not need the current directory, yet the call fails, because the
  // directory is read before the parts are applied. Compare the previous test, where a directory
  // that can be read but has no UTF-8 form does no harm to "/a".
  EXPECT_EQ(ask(host, "resolve", R"({"paths":["/x"]})"),
            "error: failed to read current dir: No such file or directory (os error 2)");
  // Directory 11 is derived from the folder holding the executable, so without one it ends like
  // any folder the system does not report.
  options.executable.reset();
  testing::ServiceBridge no_executable(options);
  EXPECT_EQ(ask(no_executable, "resolve_directory", R"({"directory":11})"), "error: unknown path");
}

TEST(PathFamily, ArgumentErrors) {
  testing::ServiceBridge host(posix_host());
  // The number is checked in two stages. First it must fit a u16, then it must be in this list. So
  // 65535 fits and is refused with the list, while 65536 fails at the first stage with the integer
  // text.
  const std::string accepted =
      "expected one of: 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23";
  const std::string directory = "error: invalid args `directory` for command `resolve_directory`: ";
  // Errors name the first argument that fails in reading order: directory before path, and path
  // before ext even when ext is also wrong. A body of [] has no keys, so it reads as a missing
  // key. Null is refused for the required path of normalize, although resolve_directory accepts it
  // for its optional one.
  const Case cases[] = {
      {"resolve_directory", R"({"directory":0})", directory + "invalid value: 0, " + accepted},
      {"resolve_directory", R"({"directory":24})", directory + "invalid value: 24, " + accepted},
      {"resolve_directory", R"({"directory":65535})", directory + "invalid value: 65535, " + accepted},
      {"resolve_directory", R"({"directory":65536})",
       directory + "invalid value: integer `65536`, expected u16"},
      {"resolve_directory", R"({"directory":-1})", directory + "invalid value: integer `-1`, expected u16"},
      {"resolve_directory", R"({"directory":1.5})",
       directory + "invalid type: floating point `1.5`, expected u16"},
      {"resolve_directory", R"({"directory":"14"})", directory + "invalid type: string \"14\", expected u16"},
      {"resolve_directory", R"({})", directory + "command resolve_directory missing required key directory"},
      {"resolve_directory", R"({"directory":14,"path":5})",
       "error: invalid args `path` for command `resolve_directory`: invalid type: integer `5`, expected a "
       "string"},
      // The directory is read before the path.
      {"resolve_directory", R"({"directory":0,"path":5})", directory + "invalid value: 0, " + accepted},
      {"resolve", R"({})",
       "error: invalid args `paths` for command `resolve`: command resolve missing required key paths"},
      {"resolve", R"({"paths":"a"})",
       "error: invalid args `paths` for command `resolve`: invalid type: string \"a\", expected a sequence"},
      {"join", R"({"paths":["a",1]})",
       "error: invalid args `paths` for command `join`: invalid type: integer `1`, expected a string"},
      {"normalize", R"({"path":null})",
       "error: invalid args `path` for command `normalize`: invalid type: null, expected a string"},
      {"dirname", "[]",
       "error: invalid args `path` for command `dirname`: command dirname missing required key path"},
      {"basename", R"({"path":"a","ext":1})",
       "error: invalid args `ext` for command `basename`: invalid type: integer `1`, expected a string"},
      {"basename", R"({"ext":1})",
       "error: invalid args `path` for command `basename`: command basename missing required key path"},
      {"is_absolute", R"({"path":["x"]})",
       "error: invalid args `path` for command `is_absolute`: invalid type: sequence, expected a string"},
  };
  check(host, cases);
  // This command is turned away by the access list, so its text names the full command and says
  // nothing about arguments.
  EXPECT_EQ(ask(host, "exists", R"({"path":"/"})"), "error: Command plugin:path|exists not allowed by ACL");
}

TEST(PathFamily, PageScriptCarriesTheFlavoursValues) {
  // The separators are written as script source, quotes included, so the Windows one is an escaped
  // backslash inside quotes.
  for (auto [options, sep, delimiter] :
       {std::tuple{windows_host(), R"("\\")", R"(";")"}, std::tuple{posix_host(), R"("/")", R"(":")"}}) {
    // The script comes from the family alone, so no bridge is needed. The host is declared first
    // and so outlives the family built on it.
    testing::FakeHost host(options);
    PathFamily family(host);
    auto script = family.init_script();
    // Searching for both values in one string also fixes their order and spacing in the script.
    EXPECT_NE(script.find(std::string("sep: ") + sep + ", delimiter: " + delimiter), std::string::npos)
        << script;
    // A leftover marker would mean that a placeholder in the script's template was not filled in.
    EXPECT_EQ(script.find("__TEMPLATE_"), std::string::npos);
  }
}

}  // namespace
}  // namespace valdrun::services
