// The Windows backend's own services under Wine: the message loop and its task queue, the
// known folders and the temporary folder, link hand-off arguments, the window and its scale.
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/win32/display.hpp"
#include "platform/win32/message_loop.hpp"
#include "platform/win32/os.hpp"
#include "platform/win32/win32_platform.hpp"
#include "platform/win32/window.hpp"
#include "win32/main_window.hpp"

namespace valdrun::platform::win32 {
namespace {

// Four threads post 500 tasks each while the loop runs. Tasks of different threads may interleave
// in any way; only the order within one thread is checked.
TEST(Win32Loop, TasksFromManyThreadsRunOnTheLoopInEachThreadsPostingOrder) {
  MessageLoop loop;
  constexpr int kThreads = 4;
  constexpr int kTasks = 500;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> done{0};
  // This flag and the vectors in seen have no lock: they are written only inside tasks, which are
  // expected to run one after another on the loop thread, and read after run() has returned.
  bool all_on_loop = true;
  std::vector<std::thread> posters;
  loop.run([&] {
    for (int t = 0; t < kThreads; ++t) {
      // t is copied because the loop variable changes while the threads start. The other captures
      // may be references since the threads are joined before those variables go.
      posters.emplace_back([&, t] {
        for (int i = 0; i < kTasks; ++i) {
          loop.post([&, t, i] {
            all_on_loop = all_on_loop && loop.on_loop_thread();
            seen[t].push_back(i);
            // The task that brings the count to 2000 is the last one to run, so this quit has
            // nothing left to drop.
            if (++done == kThreads * kTasks) loop.quit();
          });
        }
      });
    }
  });
  // All tasks have been posted by now, but the threads must still be joined: destroying a joinable
  // std::thread ends the process.
  for (auto& poster : posters) poster.join();
  EXPECT_TRUE(all_on_loop);
  for (const auto& order : seen) {
    ASSERT_EQ(order.size(), std::size_t{kTasks});
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  }
}

TEST(Win32Loop, QuitDropsTheRestAndAThrownTaskEndsRunWithItsException) {
  {
    MessageLoop loop;
    auto witness = std::make_shared<int>(0);
    std::weak_ptr<int> dropped = witness;
    loop.run([&] {
      loop.quit();
      // Posted after the quit, so it must not run. The lambda owns a second reference to the
      // witness, which lives exactly as long as the queued task.
      loop.post([witness] { *witness = 1; });
    });
    // Gives up the test's own reference while the loop object still exists. If the weak pointer
    // has expired now, the task was destroyed by the end of run(), not by the loop's destructor.
    witness.reset();
    EXPECT_TRUE(dropped.expired()) << "a task that never runs is destroyed, so its waiter learns it";
  }
  {
    MessageLoop loop;
    bool after = false;
    // Both tasks are queued before run() starts. The first one throws, the exception must leave
    // run() unchanged, and the second must stay unrun.
    loop.post([] { throw std::runtime_error("from a task"); });
    loop.post([&] { after = true; });
    try {
      loop.run([] {});
      ADD_FAILURE() << "run() returned normally";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "from a task");
    }
    EXPECT_FALSE(after);
  }
}

TEST(Win32Loop, WaitUntilServesPostedTasksAndYieldsToQuit) {
  MessageLoop loop;
  bool finished = false;
  bool waited = false;
  loop.run([&] {
    // The join guarantees that the task is queued before the wait begins. It also blocks the loop
    // thread, so finished can turn true only when wait_until serves the queue itself.
    std::thread([&] { loop.post([&] { finished = true; }); }).join();
    waited = loop.wait_until([&] { return finished; });
    // A quit during a wait ends the wait and still ends the outer loop.
    loop.post([&] { loop.quit(); });
    // The predicate never holds, so only the quit posted above can end this wait, and false tells
    // the caller that the condition was not met.
    EXPECT_FALSE(loop.wait_until([] { return false; }));
  });
  EXPECT_TRUE(waited);
}

TEST(Win32Os, KnownFoldersAndTheTemporaryFolderComeFromTheSystem) {
  const KnownFolder all[] = {KnownFolder::Music,     KnownFolder::LocalAppData, KnownFolder::RoamingAppData,
                             KnownFolder::Documents, KnownFolder::Downloads,    KnownFolder::Pictures,
                             KnownFolder::Public,    KnownFolder::Videos,       KnownFolder::Desktop,
                             KnownFolder::Profile,   KnownFolder::Templates};
  for (KnownFolder folder : all) {
    auto path = known_folder(folder);
    ASSERT_TRUE(path) << static_cast<int>(folder);
    EXPECT_TRUE(path->is_absolute()) << path->string();
  }
  auto profile = known_folder(KnownFolder::Profile)->wstring();
  EXPECT_TRUE(known_folder(KnownFolder::LocalAppData)->wstring().starts_with(profile));
  EXPECT_NE(*known_folder(KnownFolder::LocalAppData), *known_folder(KnownFolder::RoamingAppData));

  EXPECT_FALSE(known_folder(KnownFolder::Cache)) << "not a Windows folder";
  EXPECT_FALSE(known_folder(KnownFolder::Runtime)) << "not a Windows folder";
  EXPECT_EQ(Win32Platform().path_flavour(), PathFlavour::Windows);
  wchar_t cwd[MAX_PATH + 1];
  // On success the returned length leaves out the terminator, so it can be used directly as the
  // string's length.
  DWORD cwd_length = GetCurrentDirectoryW(MAX_PATH + 1, cwd);
  ASSERT_TRUE(current_dir());
  EXPECT_EQ(current_dir()->wstring(), std::wstring(cwd, cwd_length));

  wchar_t expected[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, expected);
  ASSERT_GT(length, 0u);
  // GetTempPathW ends its answer with a backslash. The comparison is on the exact text, so
  // temp_dir() has to keep that separator.
  EXPECT_EQ(temp_dir()->wstring(), std::wstring(expected, length));
  EXPECT_TRUE(executable_path()->wstring().ends_with(L".exe"));
}

TEST(Win32Os, ThreadsGetTheirStackAndRandomBytesVary) {
  std::size_t used = 0;
  auto thread = start_thread("deep", 8 * 1024 * 1024, [&] {
    // Touch 6 MiB of stack: more than the default reservation would hold.
    volatile char block[6 * 1024 * 1024];
    // Writing both ends touches the lowest and the highest address of the block, and volatile
    // keeps the writes from being optimised away. The 8 MiB asked for leave 2 MiB for everything
    // else on that stack.
    block[0] = 1;
    block[sizeof block - 1] = 2;
    used = sizeof block;
  });
  ASSERT_TRUE(thread) << thread.error();
  (*thread)->join();
  EXPECT_EQ(used, 6u * 1024 * 1024);

  std::array<std::uint8_t, 32> a{};
  std::array<std::uint8_t, 32> b{};
  ASSERT_TRUE(secure_random(a));
  ASSERT_TRUE(secure_random(b));
  EXPECT_NE(a, b);
}

TEST(Win32Os, SystemErrorsReadAsTextWithTheirCode) {
  EXPECT_TRUE(os_error(ERROR_FILE_NOT_FOUND).ends_with(" (os error 2)")) << os_error(ERROR_FILE_NOT_FOUND);
  // System message texts normally end in a line break, which would split a log line, so it must
  // have been cut off.
  EXPECT_FALSE(system_message(ERROR_FILE_NOT_FOUND).ends_with("\n"));
  // The emoji lies outside the basic plane and becomes a surrogate pair in UTF-16, so the round
  // trip covers two-, three-unit-free and four-byte sequences alike.
  EXPECT_EQ(narrow(widen("K\xC3\xB6ln \xF0\x9F\x8E\xAE")), "K\xC3\xB6ln \xF0\x9F\x8E\xAE");
}

// What a program started with the parameters reads as its arguments.
std::vector<std::wstring> argv_of(const std::wstring& parameters) {
  int count = 0;
  // The first word of a command line is parsed by simpler rules than the rest, so a program name
  // stands in front and is skipped in the result.
  std::wstring line = L"program.exe " + parameters;
  LPWSTR* args = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> out(args + 1, args + count);
  LocalFree(args);
  return out;
}

TEST(Win32Os, LinksGoToShellExecuteAsTheFileOrAsTheProgramsOneArgument) {
  // Without a chosen program the link itself is what gets opened: it stays unquoted, space
  // included, and there are no parameters.
  auto plain = shell_request("https://example.com/a b", std::nullopt);
  EXPECT_EQ(plain.file, L"https://example.com/a b");
  EXPECT_FALSE(plain.parameters);

  // These links hold what command-line parsing treats specially: spaces, tabs, quotes and
  // backslashes. For example, a final backslash inside quotes must be doubled, or it would escape
  // the closing quote. Each link has to come back as one identical argument, so none can add a
  // flag of its own.
  const char* links[] = {
      "https://example.com/",
      "https://x.com --some-flag",
      "https://x.com/\" --new-window \"",
      "https://x.com/path\\",
      "https://x.com/a\\\\\"b",
      "https://x.com/\\\\",
      "mailto:someone@example.com?subject=a%20b&x=\"\"",
      "https://x.com/\xE2\x82\xAC\t\xF0\x9F\x8E\xAE",
  };
  for (const char* link : links) {
    auto request = shell_request(link, "firefox");
    EXPECT_EQ(request.file, L"firefox");
    ASSERT_TRUE(request.parameters);
    EXPECT_EQ(argv_of(*request.parameters), std::vector<std::wstring>{widen(link)}) << link;
  }
}

struct RecordingObserver final : WindowObserver {
  int close_requests = 0;
  bool allow_close = false;
  bool destroyed_seen = false;
  std::vector<PhysicalSize> sizes;
  bool close_requested() override {
    ++close_requests;
    return allow_close;
  }
  void destroyed() override { destroyed_seen = true; }
  void resized(PhysicalSize size) override { sizes.push_back(size); }
};

// Under Wine the scale is the prefix's DPI setting; the fixture's dpi run sets 144.
double expected_scale() {
  const char* set = std::getenv("VALDRUN_EXPECT_SCALE");
  return set ? std::atof(set) : 1.0;
}

// The size each program window of this thread is created at, as Windows is asked for it.
std::vector<SIZE> created_sizes;
LRESULT CALLBACK note_created(int code, WPARAM wparam, LPARAM lparam) {
  wchar_t cls[64] = {};
  // HCBT_CREATEWND arrives before creation completes, with the requested size in the create
  // structure. The class check leaves out other windows that are made on this thread.
  if (code == HCBT_CREATEWND && GetClassNameW(reinterpret_cast<HWND>(wparam), cls, 64) &&
      std::wstring_view(cls) == L"ValdrunWindow") {
    const CREATESTRUCTW* made = reinterpret_cast<CBT_CREATEWNDW*>(lparam)->lpcs;
    created_sizes.push_back({made->cx, made->cy});
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

TEST(Win32Window, OpensWithTitleIconAndTheLogicalClientAreaAtTheMonitorsScale) {
  Win32Platform platform;
  ASSERT_TRUE(platform.create_event_loop());
  std::uint8_t pixels[32 * 32 * 4] = {};
  created_sizes.clear();
  HHOOK hook = SetWindowsHookExW(WH_CBT, note_created, nullptr, GetCurrentThreadId());
  auto window = Win32Window::create(main_window(), config::Icon{32, 32, pixels});
  // Removed before the first assertion, because a failing ASSERT returns at once and would leave
  // the hook installed for later tests.
  UnhookWindowsHookEx(hook);
  ASSERT_TRUE(window) << window.error();
  // Made at its final size: never seen at the system's default size first.
  ASSERT_EQ(created_sizes.size(), 1u);
  EXPECT_EQ(created_sizes[0].cx, static_cast<LONG>((*window)->outer_size().width));
  EXPECT_EQ(created_sizes[0].cy, static_cast<LONG>((*window)->outer_size().height));
  double scale = expected_scale();
  EXPECT_DOUBLE_EQ((*window)->scale_factor(), scale);
  // At a scale of 1.5, the logical 800 by 600 becomes 1200 by 900 physical pixels.
  EXPECT_EQ((*window)->inner_size(),
            (PhysicalSize{static_cast<std::uint32_t>(800 * scale), static_cast<std::uint32_t>(600 * scale)}));
  EXPECT_EQ((*window)->title(), "Valdrun");
  EXPECT_TRUE((*window)->is_visible());
  EXPECT_TRUE((*window)->is_resizable() && (*window)->is_maximizable() && (*window)->is_closable());
  EXPECT_FALSE((*window)->is_maximized());
  EXPECT_NE(SendMessageW((*window)->hwnd(), WM_GETICON, ICON_BIG, 0), 0);
  auto outer = (*window)->outer_size();
  EXPECT_GT(outer.width, (*window)->inner_size().width) << "a decorated frame surrounds the client area";

  auto monitors = platform.monitors();
  ASSERT_FALSE(monitors.empty());
  EXPECT_DOUBLE_EQ(monitors.front().scale_factor, scale);
  ASSERT_TRUE(platform.primary_monitor());
  EXPECT_EQ(platform.primary_monitor()->position, (PhysicalPosition{0, 0}));
  EXPECT_TRUE(platform.primary_monitor()->name.value_or("").starts_with("\\\\.\\DISPLAY"));
}

TEST(Win32Window, CloseRequestsAskTheObserverAndResizesReachIt) {
  Win32Platform platform;
  auto loop = platform.create_event_loop();
  ASSERT_TRUE(loop);
  auto window = Win32Window::create(main_window(), config::Icon{});
  ASSERT_TRUE(window) << window.error();
  RecordingObserver observer;
  (*window)->set_observer(&observer);
  PhysicalSize followed{};
  (*window)->set_view_hooks({.resized = [&](PhysicalSize size) { followed = size; }});

  HWND hwnd = (*window)->hwnd();
  RECT frame{};
  GetWindowRect(hwnd, &frame);
  // Grows the outer frame by 40 by 20 pixels. SWP_NOMOVE makes Windows ignore the two zero
  // coordinates.
  SetWindowPos(hwnd, nullptr, 0, 0, frame.right - frame.left + 40, frame.bottom - frame.top + 20,
               SWP_NOMOVE | SWP_NOZORDER);
  auto grown = (*window)->inner_size();
  ASSERT_FALSE(observer.sizes.empty());
  EXPECT_EQ(observer.sizes.back(), grown);
  EXPECT_EQ(followed, grown);

  // SendMessageW returns only after the window procedure has handled the message, so the
  // observer's count can be read without pumping a loop.
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(observer.close_requests, 1);
  EXPECT_TRUE(IsWindow(hwnd)) << "a refused close keeps the window";
  observer.allow_close = true;
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_TRUE(observer.destroyed_seen);
  // The Win32Window object outlives its native window and must no longer hand out the dead handle.
  EXPECT_EQ((*window)->hwnd(), nullptr);
}

}  // namespace
}  // namespace valdrun::platform::win32
