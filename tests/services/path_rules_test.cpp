// The path rules as text, in both flavours: every operation of the family on the cases
// where the two flavours, the prefixes and the verbatim form part ways.
#include "services/path_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace valdrun::services::paths {
namespace {

// Both flavours are passed as plain arguments, so the Windows rows and the POSIX rows run on
// whatever platform the tests are built for.
constexpr auto W = PathFlavour::Windows;
constexpr auto P = PathFlavour::Posix;

// Used only in failure messages, to tell apart rows that have the same input under both flavours.
const char* name(PathFlavour flavour) {
  return flavour == W ? "windows" : "posix";
}

// An answer or an error, as one text for the tables: errors read "error: <text>".
std::string outcome(const std::expected<std::string, std::string>& result) {
  // The prefix keeps a failure apart from a successful empty answer: dirname of "name" succeeds
  // with "", while dirname of "C:\" reads "error: " plus the message.
  return result ? *result : "error: " + result.error();
}

// Rows are filled by position, and input and expected are both strings, so swapping them would
// still compile. Keep the order flavour, input, expected.
struct Case {
  PathFlavour flavour;
  std::string input;
  std::string expected;
};

TEST(PathRules, Normalize) {
  // A ".." cancels the name before it. In "a/../../b" the first one removes "a" and the second has
  // nothing left to remove, so it stays and gives "..\b". Under a root it is dropped instead:
  // "/x/../../y" becomes "\y". A trailing separator survives, even when nothing else does, as in
  // "a/../". Verbatim input loses its prefix only where the plain spelling means the same, so the
  // "con.txt" row keeps it.
  const Case cases[] = {
      {W, "", ""},
      {W, ".", "."},
      {W, "..", ".."},
      {W, "a/../", "\\"},
      {W, "a/b/", "a\\b\\"},
      {W, "C:\\", "C:\\"},
      {W, "/x/../../y", "\\y"},
      {W, "C:/a/./b/../c", "C:\\a\\c"},
      // What the input leaves open stays open: a relative path may climb, a drive-relative
      // one stays on the drive's current folder, a device or share has no root unless written.
      {W, "../a", "..\\a"},
      {W, "a/../../b", "..\\b"},
      {W, "..\\..\\x\\..", "..\\.."},
      {W, "C:a", "C:a"},
      {W, "C:a\\..\\..\\b", "C:..\\b"},
      {W, "\\\\.\\C:", "\\\\.\\C:"},
      {W, "\\\\.\\C:\\", "\\\\.\\C:\\"},
      {W, "\\\\srv\\share", "\\\\srv\\share"},
      {W, "\\\\srv\\share\\..\\x", "\\\\srv\\share\\x"},
      {W, "\\\\?\\C:", "\\\\?\\C:"},
      {W, "\\\\?\\C:\\..", "C:\\"},
      {W, "\\\\server\\share\\x\\..\\y", "\\\\server\\share\\y"},
      {W, "\\\\?\\C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
      {W, "\\\\?\\C:\\a\\con.txt", "\\\\?\\C:\\a\\con.txt"},
      {P, "", ""},
      {P, ".", "."},
      {P, "..", ".."},
      {P, "a/../", "/"},
      {P, "a/b/", "a/b/"},
      {P, "/", "/"},
      {P, "/x/../../y", "/y"},
      {P, "//a//./b", "/a/b"},
      {P, "a\\..\\b", "a\\..\\b"},  // a backslash is part of a name
      {P, "C:/a/../b", "C:/b"},
      {P, "../a", "../a"},
      {P, "/../a", "/a"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports every wrong row. The streamed
  // flavour and input identify the row.
  for (const auto& c : cases)
    EXPECT_EQ(normalize(c.flavour, c.input), c.expected) << name(c.flavour) << " " << c.input;
}

TEST(PathRules, JoinConcatenatesThenNormalizes) {
  struct JoinCase {
    PathFlavour flavour;
    std::vector<std::string> paths;
    std::string expected;
  };
  // An empty list gives ".", but a list holding one empty element gives a lone separator, so the
  // two must not be treated alike. Unlike normalize, join drops a trailing separator: "/usr",
  // "../etc", "x/" gives "/etc/x".
  const JoinCase cases[] = {
      {W, {"a", "/b", "c"}, "a\\b\\c"},
      {W, {}, "."},
      {W, {""}, "\\"},
      {W, {"a", ".."}, "."},
      {W, {"a", "C:\\b"}, "a\\C:\\b"},  // a later absolute element does not discard the rest
      {W, {"..", "x"}, "..\\x"},
      {W, {"C:\\x\\", "y"}, "C:\\x\\y"},
      {W, {"\\\\?\\C:\\x", "y"}, "C:\\x\\y"},
      {P, {"a", "/b", "c"}, "a/b/c"},
      {P, {}, "."},
      {P, {""}, "/"},
      {P, {"a", ".."}, "."},
      {P, {"/usr", "../etc", "x/"}, "/etc/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join(c.flavour, c.paths), c.expected)
        << name(c.flavour) << " " << ::testing::PrintToString(c.paths);
  }
}

TEST(PathRules, ResolveAppendsByTheJoiningRuleFromTheCurrentDirectory) {
  struct ResolveCase {
    PathFlavour flavour;
    std::vector<std::string> paths;
    std::string expected;
  };
  // Unlike join, a later absolute element replaces what came before, so "C:\x", "D:\y" gives
  // "D:\y". In the third row the four ".." remove "a", "player" and "Users", and the last has no
  // effect at the root, which leaves "C:\b". The "c:..\..\x" row shows that the drive letter
  // matches the current directory's without regard to case.
  const ResolveCase cases[] = {
      {W, {"C:\\x", "D:\\y"}, "D:\\y"},
      {W, {}, "C:\\Users\\player"},
      {W, {"a", "..", "..", "..", "..", "b"}, "C:\\b"},  // never above the root
      {W, {"\\x"}, "C:\\x"},                             // a root alone keeps the drive
      {W, {"a/./b"}, "C:\\Users\\player\\a\\b"},
      // A bare drive starts from the current directory when that is on the drive, else
      // from the drive's root.
      {W, {"D:"}, "D:\\"},
      {W, {"D:", "x"}, "D:\\x"},
      {W, {"D:x"}, "D:\\x"},
      {W, {"C:x"}, "C:\\Users\\player\\x"},
      {W, {"c:..\\..\\x"}, "C:\\x"},
      {W, {"D:\\a", "C:"}, "C:\\Users\\player"},
      {W, {"\\\\server\\share", "x"}, "\\\\server\\share\\x"},
      {W, {"\\\\?\\C:\\a\\..\\b"}, "C:\\b"},
      {W, {"\\\\?\\C:\\a", "..\\b"}, "C:\\b"},
      {W, {"\\\\?\\C:\\a", "aux"}, "\\\\?\\C:\\a\\aux"},
      {P, {"/x", "/y"}, "/y"},
      {P, {}, "/home/player"},
      {P, {"..", "..", "..", "x"}, "/x"},
      {P, {"C:\\x"}, "/home/player/C:\\x"},
      {P, {"a/./b/", "", "c"}, "/home/player/a/b/c"},
  };
  for (const auto& c : cases) {
    // The current directory is handed in rather than read from the process, so the answers are the
    // same wherever the tests run. Both folders are two levels deep, and the rows that climb past
    // the root count on that.
    std::string current = c.flavour == W ? "C:\\Users\\player" : "/home/player";
    EXPECT_EQ(resolve(c.flavour, current, c.paths), c.expected)
        << name(c.flavour) << " " << ::testing::PrintToString(c.paths);
  }
}

TEST(PathRules, Dirname) {
  // The message comes from the constant, so rewording it does not break the table.
  const std::string no_parent = "error: " + std::string(kNoParent);
  // An empty parent and no parent are different answers: "name" gives "", while a bare root,
  // drive, share or empty path is an error. The child of a share keeps the root in its parent,
  // "\\server\share\". A leading "." counts as a parent, but a trailing one is skipped, so "a/."
  // is treated like "a".
  const Case cases[] = {
      {W, "C:\\a\\b\\", "C:\\a"},
      {W, "name", ""},
      {W, "C:\\", no_parent},
      {W, "C:", no_parent},
      {W, "", no_parent},
      {W, "\\", no_parent},
      {W, "\\\\server\\share", no_parent},
      {W, "\\\\server\\share\\x", "\\\\server\\share\\"},
      {W, "C:x", "C:"},
      {W, "./a", "."},
      {W, "a/.", ""},
      {W, "..", ""},
      {W, "\\\\?\\C:\\a\\b", "C:\\a"},
      {P, "/a/b/", "/a"},
      {P, "name", ""},
      {P, "/", no_parent},
      {P, "", no_parent},
      {P, "/a", "/"},
      {P, "./a", "."},
      {P, "a\\b", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(dirname(c.flavour, c.input)), c.expected) << name(c.flavour) << " " << c.input;
}

TEST(PathRules, Extname) {
  const std::string none = "error: " + std::string(kNoExtension);
  for (auto flavour : {W, P}) {
    // These rows use only "/", which separates names in both flavours, so one table serves both. A
    // dot that starts the name does not begin an extension, hence none for ".profile", but in
    // "..a" the second dot does. "name." has an extension that is present and empty, which is not
    // an error.
    const std::pair<std::string, std::string> cases[] = {
        {"archive.tar.gz", "gz"},
        {".profile", none},
        {"README", none},
        {"name.", ""},
        {"", none},
        {"/", none},
        {"a/..", none},
        {"dir.d/file", none},
        {"x/a.txt/", "txt"},
        {"..a", "a"},
    };
    for (const auto& [input, expected] : cases)
      EXPECT_EQ(outcome(extname(flavour, input)), expected) << name(flavour) << " " << input;
  }
  EXPECT_EQ(outcome(extname(W, "C:\\")), none);
  // With the backslash as separator the last name is "c", which has no dot. The POSIX check below
  // sees a single name and takes everything after its dot.
  EXPECT_EQ(outcome(extname(W, "a.b\\c")), none);
  EXPECT_EQ(outcome(extname(P, "a.b\\c")), "b\\c");
}

TEST(PathRules, Basename) {
  const std::string none = "error: " + std::string(kNoBasename);
  struct BasenameCase {
    PathFlavour flavour;
    std::string path;
    std::optional<std::string> ext;
    std::string expected;
  };
  // The suffix is compared with case even for Windows, so ".TXT" leaves "report.txt" whole. A
  // suffix equal to the whole name is removed too and leaves an empty success, not an error.
  const BasenameCase cases[] = {
      {W, "C:\\dir\\report.txt", ".txt", "report"},
      {W, "C:\\dir\\report.txt", ".TXT", "report.txt"},
      {W, "C:\\dir\\report.txt", std::nullopt, "report.txt"},
      {W, "C:\\", std::nullopt, none},
      {W, "a/b/", std::nullopt, "b"},
      {W, "x.txt", "x.txt", ""},
      {W, "a\\..", std::nullopt, none},
      {P, "/dir/report.txt", ".txt", "report"},
      {P, "/dir/report.txt", ".TXT", "report.txt"},
      {P, "/", std::nullopt, none},
      {P, "a\\b", std::nullopt, "a\\b"},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> ext;
    // The view borrows the row's own string, which lives until the test ends. An unset suffix must
    // not be dereferenced, so the view then stays unset as well.
    if (c.ext) ext = *c.ext;
    EXPECT_EQ(outcome(basename(c.flavour, c.path, ext)), c.expected) << name(c.flavour) << " " << c.path;
  }
}

TEST(PathRules, IsAbsolute) {
  // A drive path needs both its drive and a root: "\x" lacks the first and "C:x" the second.
  // Share, device and verbatim prefixes are enough by themselves, but "\\server" without a share
  // is not such a prefix.
  const std::pair<std::string, bool> windows[] = {
      {"/x", false},
      {"\\x", false},
      {"x", false},
      {"C:x", false},
      {"C:\\x", true},
      {"C:/x", true},
      {"c:\\", true},
      {"\\\\server\\share", true},
      {"//server/share/x", true},
      {"\\\\?\\C:\\x", true},
      {"\\\\?\\name", true},
      {"\\\\?\\UNC\\s\\h", true},
      {"\\\\.\\COM1", true},
      {"\\\\server", false},
      {"", false},
  };
  for (const auto& [path, expected] : windows) EXPECT_EQ(is_absolute(W, path), expected) << path;
  const std::pair<std::string, bool> posix[] = {
      {"/x", true}, {"/", true}, {"x", false}, {"C:\\x", false}, {"\\\\server\\share", false}, {"", false},
  };
  for (const auto& [path, expected] : posix) EXPECT_EQ(is_absolute(P, path), expected) << path;
}

TEST(PathRules, PlainFormDropsTheVerbatimPrefixOnlyWhenNothingChanges) {
  // "\\?\C:\" and 253 more: 260 in all. (A name of 255 never fits within 260.)
  const std::string at_limit = "\\\\?\\C:\\" + std::string(246, 'a') + "\\" + std::string(6, 'b');
  // An empty expected text means that the input must come back unchanged. Those rows hold names
  // the plain form would read differently, such as a device name with an extension, a trailing dot
  // or space, or a "/" inside a name. COM10 and LPT0 mark the edge of the device names and do lose
  // the prefix.
  const std::pair<std::string, std::string> cases[] = {
      {"\\\\?\\C:\\a\\b", "C:\\a\\b"},
      {"\\\\?\\C:\\", "C:\\"},
      {"\\\\?\\C:", ""},  // the volume: "C:" would be a folder on it
      {"\\\\?\\C:\\a\\con.txt", ""},
      {"\\\\?\\C:\\a\\CON", ""},
      {"\\\\?\\C:\\a\\con .txt", ""},
      {"\\\\?\\C:\\LPT9", ""},
      {"\\\\?\\C:\\COM10", "C:\\COM10"},
      {"\\\\?\\C:\\LPT0", "C:\\LPT0"},
      {"\\\\?\\C:\\console", "C:\\console"},
      {"\\\\?\\C:\\a \\b", ""},
      {"\\\\?\\C:\\a.\\b", ""},
      {"\\\\?\\C:\\a\\.\\b", ""},
      {"\\\\?\\C:\\a\\..\\b", ""},
      {"\\\\?\\C:\\a/b", ""},
      {"\\\\?\\C:\\a<b", ""},
      {"\\\\?\\C:\\a\tb", ""},
      {"\\\\?\\C:\\caf\xC3\xA9", "C:\\caf\xC3\xA9"},
      {"\\\\?\\C:\\bad\xFF", ""},
      {at_limit, at_limit.substr(4)},
      {at_limit + "b", ""},
      {"\\\\?\\UNC\\server\\share\\x", ""},
      {"\\\\?\\Volume{1}\\x", ""},
      {"\\\\.\\C:\\x", ""},
      {"C:\\x", ""},
  };
  // The two rows at the limit prove something only if this length is exact: 7 + 246 + 1 + 6 = 260.
  // The limit counts the prefix, since the plain result is 256 long and one more character already
  // blocks the change.
  ASSERT_EQ(at_limit.size(), 260u);
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(plain_form(W, input), expected.empty() ? input : expected) << input;
  }
  EXPECT_EQ(plain_form(P, "\\\\?\\C:\\a"), "\\\\?\\C:\\a");
}

TEST(PathRules, ComponentsOfEveryPrefixKind) {
  using K = Component::Kind;
  struct PrefixCase {
    std::string path;
    PrefixKind kind;
    std::string prefix;
    std::vector<std::string> rest;  // the other components' texts; "<root>" for an implied root
  };
  // After a verbatim prefix only the backslash separates, so "a/b" stays one name and "." is kept.
  // The prefix text is expected as written, with its own slashes and letter case.
  const PrefixCase cases[] = {
      {"C:\\a", PrefixKind::Disk, "C:", {"\\", "a"}},
      {"c:a", PrefixKind::Disk, "c:", {"a"}},
      {"\\\\server\\share\\a", PrefixKind::Unc, "\\\\server\\share", {"\\", "a"}},
      {"//server/share", PrefixKind::Unc, "//server/share", {"<root>"}},
      {"\\\\.\\COM1\\x", PrefixKind::DeviceNs, "\\\\.\\COM1", {"\\", "x"}},
      {"\\\\?\\C:\\a/b\\.", PrefixKind::VerbatimDisk, "\\\\?\\C:", {"\\", "a/b", "."}},
      {"\\\\?\\UNC\\server\\share\\x", PrefixKind::VerbatimUnc, "\\\\?\\UNC\\server\\share", {"\\", "x"}},
      {"\\\\?\\pictures\\x", PrefixKind::Verbatim, "\\\\?\\pictures", {"\\", "x"}},
  };
  for (const auto& c : cases) {
    auto parts = components(W, c.path);
    // ASSERT is needed here because the next lines index the first element, which an empty list
    // does not have.
    ASSERT_FALSE(parts.empty()) << c.path;
    EXPECT_EQ(parts[0].kind, K::Prefix) << c.path;
    EXPECT_EQ(parts[0].prefix, c.kind) << c.path;
    EXPECT_EQ(parts[0].text, c.prefix) << c.path;
    std::vector<std::string> rest;
    for (std::size_t i = 1; i < parts.size(); ++i) {
      // A share without a written root still yields a root component, whose text is empty. The
      // marker makes it visible in the comparison and in the failure output.
      rest.push_back(parts[i].kind == K::Root && parts[i].text.empty() ? "<root>"
                                                                       : std::string(parts[i].text));
    }
    EXPECT_EQ(rest, c.rest) << c.path;
  }
  // Two separators not followed by a server and a share are no prefix.
  EXPECT_EQ(components(W, "\\\\server")[0].kind, K::Root);
  EXPECT_EQ(components(P, "C:\\a")[0].kind, K::Normal);
}

TEST(PathRules, AppendInsideNeverLeavesTheFolder) {
  // Nothing is cancelled here: each ".." turns into a folder named "_up_", a root into "_root_",
  // and a prefix is dropped. So "\\?\C:\x/../../y" becomes "_root_", "x", "_up_", "_up_", "y"
  // below the base. The "/" splits names here even after a verbatim prefix, unlike in components.
  const Case windows[] = {
      {W, "..\\x", "C:\\app\\_up_\\x"},
      {W, "C:\\Windows", "C:\\app\\_root_\\Windows"},
      {W, "\\\\server\\share\\x", "C:\\app\\_root_\\x"},
      {W, "a\\D:\\x", "C:\\app\\a\\D:\\x"},  // a drive-like name is still a name
      {W, "\\\\?\\C:\\x/../../y", "C:\\app\\_root_\\x\\_up_\\_up_\\y"},
      {W, "./a/.", "C:\\app\\a"},
      {W, "", "C:\\app\\"},
  };
  for (const auto& c : windows) EXPECT_EQ(append_inside(W, "C:\\app", c.input), c.expected) << c.input;
  EXPECT_EQ(append_inside(P, "/opt/app", "../x"), "/opt/app/_up_/x");
  EXPECT_EQ(append_inside(P, "/opt/app", "/etc/passwd"), "/opt/app/_root_/etc/passwd");
  EXPECT_EQ(append_inside(P, "/opt/app", "a\\..\\b"), "/opt/app/a\\..\\b");
}

TEST(PathRules, NativeTextKeepsUnpairedSurrogatesAsInvalidUtf8) {
  EXPECT_EQ(utf16_text(u"C:\\caf\u00e9\\\U0001F600"), "C:\\caf\xC3\xA9\\\xF0\x9F\x98\x80");
  // The lone surrogate is added as a number because a literal may not name one. It comes out as
  // three bytes in the UTF-8 pattern, while the valid pair above is merged into four. The expected
  // text is split because "\x80b" would read the "b" as another hex digit.
  EXPECT_EQ(utf16_text(std::u16string(u"a") + char16_t(0xD800) + u"b"),
            "a\xED\xA0\x80"
            "b");
  EXPECT_EQ(utf16_text(std::u16string(1, char16_t(0xDC00))), "\xED\xB0\x80");
  // A native name keeps what it is: Linux names are bytes, Windows names UTF-16 (a narrow
  // string there would be read in the ANSI code page).
  if constexpr (std::is_same_v<std::filesystem::path::value_type, char>) {
    // The byte 0xFF never occurs in valid UTF-8, so this fails if the name is converted or
    // repaired on the way.
    EXPECT_EQ(native_text(std::filesystem::path("/home/\xFF")), "/home/\xFF");
  } else {
    // This is not a template, so the branch not taken must still compile on each platform. It
    // does, because a filesystem path can be built from narrow and wide strings alike.
    EXPECT_EQ(native_text(std::filesystem::path(std::wstring(L"C:\\") + wchar_t(0xD800))),
              "C:\\\xED\xA0\x80");
  }
}

}  // namespace
}  // namespace valdrun::services::paths
