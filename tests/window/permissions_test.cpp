/*
 * Pins down what decide answers for a permission, a local or remote page and an earlier choice,
 * and how PermissionStore carries choices from one instance to the next through a text file. The
 * store tests work on real files in a TempDir and compare the exact text written or what a fresh
 * store reads back. Each line of that file holds a verdict, a permission name and an origin,
 * separated by spaces.
 */
#include "window/permissions.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

namespace valdrun::window {
namespace {

// A fresh folder for one test, gone afterwards.
class TempDir {
 public:
  TempDir() {
    path_ = std::filesystem::temp_directory_path() /
            ("valdrun-permissions-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // With an error code a failed removal is ignored; the throwing form would end the program if
    // it threw from a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST(PermissionDecision, FollowsThePermissionThePageAndTheUsersChoice) {
  using P = Permission;
  using A = Answer;
  struct Case {
    Permission permission;
    bool local;
    // Empty means the user has not chosen yet, which is not the same as false, a refusal.
    std::optional<bool> remembered;
    Answer answer;
  };
  const Case cases[] = {
      {P::PointerLock, true, std::nullopt, A::Allow},
      {P::PointerLock, false, std::nullopt, A::Allow},
      {P::Microphone, true, std::nullopt, A::Ask},
      {P::Microphone, true, true, A::Allow},
      {P::Microphone, true, false, A::Block},
      {P::ClipboardRead, true, std::nullopt, A::Ask},
      // A remote page is never asked about, whatever was chosen for its origin before.
      {P::Microphone, false, std::nullopt, A::Block},
      {P::Microphone, false, true, A::Block},
      {P::ClipboardRead, false, true, A::Block},
      {P::Other, true, true, A::Block},
      {P::Other, false, std::nullopt, A::Block},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide(c.permission, c.local, c.remembered), c.answer)
        << permission_name(c.permission) << " local=" << c.local;
  }
}

std::string read(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PermissionStore, KeepsChoicesPerOriginAcrossRuns) {
  TempDir dir;
  // The "profile" folder does not exist yet, so the store has to create it.
  auto file = dir.path() / "profile" / "permissions";
  {
    PermissionStore store(file);
    EXPECT_FALSE(store.remembered("http://127.0.0.1:8000", Permission::Microphone));
    store.remember("http://127.0.0.1:8000", Permission::Microphone, true);
    store.remember("http://127.0.0.1:8000", Permission::ClipboardRead, false);
    store.remember("https://other.example", Permission::Microphone, false);
    // Changed: the later choice holds.
    store.remember("https://other.example", Permission::Microphone, true);
    // Not one word: not kept, and the file stays readable.
    store.remember("http://a b", Permission::Microphone, true);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "profile" / "permissions.new"));
  // Five calls leave three lines: the second choice for other.example replaces the first, and the
  // origin with a space is dropped. The order is not that of the calls, since clipboard-read was
  // chosen second.
  EXPECT_EQ(read(file),
            "block clipboard-read http://127.0.0.1:8000\n"
            "allow microphone http://127.0.0.1:8000\n"
            "allow microphone https://other.example\n");

  PermissionStore again(file);
  EXPECT_EQ(again.remembered("http://127.0.0.1:8000", Permission::Microphone), true);
  // An empty optional does not equal false, so this proves a stored refusal, not a missing entry.
  EXPECT_EQ(again.remembered("http://127.0.0.1:8000", Permission::ClipboardRead), false);
  // The port is part of the origin: 8001 does not inherit the choice made for 8000.
  EXPECT_EQ(again.remembered("http://127.0.0.1:8001", Permission::Microphone), std::nullopt);
  EXPECT_EQ(again.remembered("http://a", Permission::Microphone), std::nullopt);
}

TEST(PermissionStore, SkipsLinesItCannotRead) {
  TempDir dir;
  auto file = dir.path() / "permissions";
  // The temporary stream closes at the end of this statement, so the text is on file before the
  // store opens it.
  std::ofstream(file) << "allow microphone http://a\nmaybe microphone http://b\nallow microphone\n"
                         "block clipboard-read http://c extra\n\nblock microphone http://d\n";
  PermissionStore store(file);
  EXPECT_EQ(store.remembered("http://a", Permission::Microphone), true);
  EXPECT_EQ(store.remembered("http://b", Permission::Microphone), std::nullopt);
  EXPECT_EQ(store.remembered("http://c", Permission::ClipboardRead), std::nullopt);
  // The last line is still read, after four that were skipped.
  EXPECT_EQ(store.remembered("http://d", Permission::Microphone), false);
}

TEST(PermissionStore, WithoutAFileChoicesLastForTheRun) {
  PermissionStore store(std::nullopt);
  store.remember("http://a", Permission::Microphone, true);
  EXPECT_EQ(store.remembered("http://a", Permission::Microphone), true);
}

}  // namespace
}  // namespace valdrun::window
