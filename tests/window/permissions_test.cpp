#include "window/permissions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "platform/win32/os.hpp"
namespace system_services = valdrun::platform::win32;
#else
#include "platform/posix/posix.hpp"
namespace system_services = valdrun::platform::posix;
#endif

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

// The system's own lock, as the desktop program passes it.
platform::FileLocker system_lock() {
  return [](const std::filesystem::path& file) { return system_services::lock_file(file); };
}

std::string read(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PermissionStore, KeepsChoicesPerOriginAcrossRuns) {
  TempDir dir;
  auto file = dir.path() / "profile" / "permissions";
  {
    PermissionStore store(file, system_lock());
    EXPECT_FALSE(store.remembered("http://127.0.0.1:8000", Permission::Microphone));
    store.remember("http://127.0.0.1:8000", Permission::Microphone, true);
    store.remember("http://127.0.0.1:8000", Permission::ClipboardRead, false);
    store.remember("https://other.example", Permission::Microphone, false);
    // Changed: the later choice holds.
    store.remember("https://other.example", Permission::Microphone, true);
    // Not one word: not kept, and the file stays readable.
    store.remember("http://a b", Permission::Microphone, true);
  }
  // Nothing is left beside the file but its lock.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "profile")) {
    left.push_back(entry.path().filename().string());
  }
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{"permissions", "permissions.lock"}));
  EXPECT_EQ(read(file),
            "block clipboard-read http://127.0.0.1:8000\n"
            "allow microphone http://127.0.0.1:8000\n"
            "allow microphone https://other.example\n");

  PermissionStore again(file, system_lock());
  EXPECT_EQ(again.remembered("http://127.0.0.1:8000", Permission::Microphone), true);
  EXPECT_EQ(again.remembered("http://127.0.0.1:8000", Permission::ClipboardRead), false);
  EXPECT_EQ(again.remembered("http://127.0.0.1:8001", Permission::Microphone), std::nullopt);
  EXPECT_EQ(again.remembered("http://a", Permission::Microphone), std::nullopt);
}

TEST(PermissionStore, SkipsLinesItCannotRead) {
  TempDir dir;
  auto file = dir.path() / "permissions";
  std::ofstream(file) << "allow microphone http://a\nmaybe microphone http://b\nallow microphone\n"
                         "block clipboard-read http://c extra\n\nblock microphone http://d\n";
  PermissionStore store(file, system_lock());
  EXPECT_EQ(store.remembered("http://a", Permission::Microphone), true);
  EXPECT_EQ(store.remembered("http://b", Permission::Microphone), std::nullopt);
  EXPECT_EQ(store.remembered("http://c", Permission::ClipboardRead), std::nullopt);
  EXPECT_EQ(store.remembered("http://d", Permission::Microphone), false);
}

// A file that cannot be locked is not written; the answer holds for the run and goes into the
// file with the next change that can be written.
TEST(PermissionStore, AnAnswerThatCannotBeWrittenHoldsForTheRunAndIsWrittenLater) {
  TempDir dir;
  auto file = dir.path() / "permissions";
  bool lockable = false;
  PermissionStore store(file, [&](const std::filesystem::path& lock) -> platform::Result<std::unique_ptr<platform::FileLock>> {
    if (!lockable) return std::unexpected("cannot lock " + lock.string());
    return system_services::lock_file(lock);
  });
  store.remember("http://a", Permission::Microphone, true);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(store.remembered("http://a", Permission::Microphone), true);
  lockable = true;
  store.remember("http://b", Permission::Microphone, false);
  EXPECT_EQ(read(file), "allow microphone http://a\nblock microphone http://b\n");
}

TEST(PermissionStore, WithoutAFileChoicesLastForTheRun) {
  PermissionStore store(std::nullopt, system_lock());
  store.remember("http://a", Permission::Microphone, true);
  EXPECT_EQ(store.remembered("http://a", Permission::Microphone), true);
}

// Two programs on one profile, each with the store it made at start: every answer either gives
// stays, whoever writes last, and what one program is told later the other reads at once.
TEST(PermissionStore, TwoProgramsKeepEachOthersChoices) {
  TempDir dir;
  auto file = dir.path() / "permissions";
  PermissionStore first(file, system_lock());
  PermissionStore second(file, system_lock());
  EXPECT_EQ(first.remembered("http://a", Permission::Microphone), std::nullopt);
  EXPECT_EQ(second.remembered("http://b", Permission::Microphone), std::nullopt);
  first.remember("http://a", Permission::Microphone, true);
  second.remember("http://b", Permission::Microphone, false);
  EXPECT_EQ(read(file), "allow microphone http://a\nblock microphone http://b\n");
  EXPECT_EQ(second.remembered("http://a", Permission::Microphone), true);
  // One program changes its mind on the other's answer: the change holds for both.
  first.remember("http://b", Permission::Microphone, true);
  EXPECT_EQ(second.remembered("http://b", Permission::Microphone), true);
}

// Writers at the same moment, each with its own open of the lock file, as two processes have:
// no answer is lost and no temporary file is left.
TEST(PermissionStore, WritersAtTheSameMomentLoseNothing) {
  TempDir dir;
  auto file = dir.path() / "permissions";
  constexpr int kWriters = 4;
  constexpr int kEach = 40;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      PermissionStore store(file, system_lock());
      for (int i = 0; i < kEach; ++i) {
        store.remember("http://w" + std::to_string(w) + "-" + std::to_string(i), Permission::ClipboardRead,
                       true);
      }
    });
  }
  for (auto& writer : writers) writer.join();
  PermissionStore reader(file, system_lock());
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kEach; ++i) {
      EXPECT_EQ(reader.remembered("http://w" + std::to_string(w) + "-" + std::to_string(i),
                                  Permission::ClipboardRead),
                true)
          << w << "-" << i;
    }
  }
  EXPECT_EQ(
      std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
      2)
      << "only the file and its lock";
}

#ifndef _WIN32
// The user's choices are nobody else's business, whatever the umask.
TEST(PermissionStore, TheFileIsTheOwnersAlone) {
  TempDir dir;
  auto file = dir.path() / "permissions";
  std::ofstream(file) << "allow microphone http://a\n";
  std::filesystem::permissions(file, std::filesystem::perms(0644));
  PermissionStore store(file, system_lock());
  store.remember("http://b", Permission::Microphone, true);
  EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0600));
  EXPECT_EQ(
      std::filesystem::status(dir.path() / "permissions.lock").permissions() & std::filesystem::perms(077),
      std::filesystem::perms::none);
}
#endif

}  // namespace
}  // namespace valdrun::window
