// The bridge's cost in the real engine against the engine's own floor, in one process and
// one web view, measured side by side in interleaved rounds:
// - greet through the page's `invoke` over the custom scheme, against as many fetches of the
//   same shape to a bare echo handler on a second custom scheme;
// - the same over the message channel, against a bare posted message answered by a script;
// - plugin:image|new with 1920x1080 RGBA as JSON numbers, against posting the same text to a
//   handler that reads the numbers into bytes.
// Prints the medians, the median of the per-round ratios, and the goal.
// With --startup [runs]: start-up to the page's first script, and the process's memory idle
// and after 10,000 calls, the program against a bare WebKitGTK window in alternating runs.
//
// Needs a display. Run: xvfb-run -a build/<dir>/src/platform/gtk/engine_bench [rounds]
//                  or: xvfb-run -a build/<dir>/src/platform/gtk/engine_bench --startup [runs]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <boost/json.hpp>

#include "bare_window.hpp"
#include "config/context.hpp"
#include "lib/run.hpp"
#include "platform/platform.hpp"

namespace {

using namespace valdrun;
namespace json = boost::json;

// The page times its calls itself and posts the figures back on the echo scheme. Its clock
// ticks in whole milliseconds, so it times rounds of kBatch sequential calls and reports the
// time per call of each round (an image call is long enough to time alone). In each round
// every kind runs once, so a measure and its floor always see the same state of the engine.
// A third small kind, the greet request sent by hand with the key the bridge offered, splits
// the bridge's cost into its page side and its host side. Then one failed fetch turns the
// document's calls to the message channel, and the same is done there.
constexpr int kBatch = 25;
constexpr std::string_view kPage = R"(<!doctype html><title>engine bench</title><script type="module">
const params = new URLSearchParams(location.search);
const rounds = Number(params.get("rounds"));
const batch = Number(params.get("batch"));
const imageRounds = Number(params.get("imageRounds"));
const { invoke } = window.__HOST_INTERNALS__;
const body = JSON.stringify({ name: "bench" });
const headers = { "Content-Type": "application/json", "Host-Callback": "3141592653", "Host-Error": "2718281828" };
const greet = () => invoke("greet", { name: "bench" });
const post = (url, key, text = body) =>
  fetch(url, { method: "POST", body: text, headers: { ...headers, "Host-Invoke-Key": key } });
const echo = () => post("echo://localhost/echo", "x".repeat(20)).then((r) => r.json());
let key;
const pageFetch = window.fetch;
window.fetch = (url, init) => {
  key = new Headers(init.headers).get("Host-Invoke-Key");
  return pageFetch(url, init);
};
await greet();
window.fetch = pageFetch;
const byHand = () => post("ipc://localhost/greet", key).then((r) => r.json());

// A 1920x1080 RGBA image as JSON numbers; the floor reads the same text into bytes.
const imageArgs = { rgba: Array.from({ length: 1920 * 1080 * 4 }, (_, i) => (i * 37) & 255), width: 1920, height: 1080 };
// The longest a greet waits while an image call (or its floor) is under way: the host's main
// thread must stay free meanwhile; what the engine itself holds up shows in the floor's.
const stalls = { image: 0, imageFloor: 0 };
const whileRunning = async (kind, pending) => {
  let done = false;
  pending = pending.finally(() => (done = true));
  while (!done) {
    const start = performance.now();
    await greet();
    stalls[kind] = Math.max(stalls[kind], performance.now() - start);
  }
  return pending;
};
const image = async () => {
  const rid = await whileRunning("image", invoke("plugin:image|new", imageArgs));
  await invoke("plugin:resources|close", { rid });
};
const imageFloor = () =>
  whileRunning("imageFloor", post("echo://localhost/bytes", "x".repeat(20), JSON.stringify(imageArgs)).then((r) => r.json()));

const time = async (call, count) => {
  const start = performance.now();
  for (let i = 0; i < count; i++) await call();
  return (performance.now() - start) / count;
};
const measure = async (kinds, count, roundCount) => {
  const figures = Object.fromEntries(Object.keys(kinds).map((name) => [name, []]));
  for (const call of Object.values(kinds)) await time(call, count);
  for (let i = 0; i < roundCount; i++) {
    for (const [name, call] of Object.entries(kinds)) figures[name].push(await time(call, count));
  }
  return figures;
};
const figures = {
  ...(await measure({ greet, byHand, echo }, batch, rounds)),
  ...(await measure({ image, imageFloor }, 1, imageRounds)),
};
figures.imageStall = [stalls.image];
figures.imageFloorStall = [stalls.imageFloor];

// The message channel: a failed fetch makes every later call of this document take it. The
// floor posts a message of the same shape, answered by a script that calls a fixed function.
window.fetch = () => Promise.reject(new TypeError("the bench turns the custom scheme off"));
await greet();
window.fetch = pageFetch;
let echoed;
window.__benchEcho = (value) => echoed(value);
const channelEcho = () =>
  new Promise((resolve) => {
    echoed = resolve;
    window.ipc.postMessage(JSON.stringify({ cmd: "greet", callback: 1, error: 2, options: { customProtocolIpcBlocked: true },
                                            payload: { name: "bench" }, __HOST_INVOKE_KEY__: "x".repeat(20), benchEcho: true }));
  });
const channel = await measure({ channelGreet: greet, channelEcho }, batch, rounds);
Object.assign(figures, channel);
fetch("echo://localhost/figures", { method: "POST", body: JSON.stringify(figures) });
</script>)";

// Start-up and memory, the same page in the program and in a bare window: when its first
// script runs (the clock's time since the epoch, compared with when the process was
// started), the process's resident memory once the page is idle, and again after 10,000
// calls (greet in the program, the echo scheme in the bare window), 10 at a time.
constexpr std::string_view kStartupPage = R"(<!doctype html><title>start-up bench</title><script>
window.benchFirstScript = Date.now();
</script><script type="module">
const internals = window.__HOST_INTERNALS__;
const headers = { "Content-Type": "application/json", "Host-Callback": "1", "Host-Error": "2", "Host-Invoke-Key": "x".repeat(20) };
const body = JSON.stringify({ name: "bench" });
const call = internals
  ? () => internals.invoke("greet", { name: "bench" })
  : () => fetch("echo://localhost/echo", { method: "POST", body, headers }).then((r) => r.json());
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const resident = () => fetch("echo://localhost/rss", { method: "POST" }).then((r) => r.json());
await pause(500);
const idle = await resident();
for (let i = 0; i < 1000; i++) await Promise.all(Array.from({ length: 10 }, call));
await pause(500);
const after = await resident();
fetch("echo://localhost/figures", { method: "POST", body: JSON.stringify({ firstScript: window.benchFirstScript, idle, after }) });
</script>)";

// The resident memory of this process, in bytes.
long resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6)) * 1024;
  }
  return 0;
}

// A streaming read of the rgba numbers of an image call's JSON text into bytes.
std::size_t read_pixels(std::string_view text) {
  Bytes bytes;
  auto at = text.find('[');
  if (at == std::string_view::npos) return 0;
  unsigned value = 0;
  bool digits = false;
  for (char c : text.substr(at + 1)) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + static_cast<unsigned>(c - '0');
      digits = true;
    } else {
      if (digits) bytes.push_back(static_cast<std::uint8_t>(value));
      value = 0;
      digits = false;
      if (c == ']') break;
    }
  }
  return bytes.size();
}

platform::SchemeResponse reply(std::string_view content_type, Bytes body) {
  platform::SchemeResponse response;
  response.headers.add("Content-Type", std::string(content_type));
  response.headers.add("Access-Control-Allow-Origin", "*");
  response.headers.add("Access-Control-Expose-Headers", "Host-Response");
  response.headers.add("Host-Response", "ok");
  response.body = std::move(body);
  return response;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Prints the calls figures the bench page posted.
void report_calls(std::string_view text) {
  auto figures = json::parse(text).as_object();
  auto series = [&](const char* name) {
    std::vector<double> values;
    for (const auto& v : figures.at(name).as_array()) values.push_back(v.to_number<double>());
    return values;
  };
  // The median of the per-round ratios: each round's measure over the same round's floor.
  auto row = [&](const char* what, const char* program, const char* floor, const char* goal) {
    auto p = series(program), f = series(floor);
    std::vector<double> ratios;
    for (std::size_t i = 0; i < p.size() && i < f.size(); ++i) ratios.push_back(p[i] / f[i]);
    std::printf("%-46s %9.3f ms %9.3f ms %7.2f   %s\n", what, median(f), median(p), median(ratios), goal);
  };
  std::printf("engine: %zu rounds of %d sequential calls per kind, %zu image rounds, interleaved\n",
              series("greet").size(), kBatch, series("image").size());
  std::printf("%-46s %12s %12s %7s   %s\n", "measure", "floor", "program", "ratio", "goal");
  row("greet via invoke, custom scheme", "greet", "echo", "<= 1.25");
  row("  the same request sent by hand", "byHand", "echo", "(host share)");
  row("greet via invoke, message channel", "channelGreet", "channelEcho", "<= 1.4");
  row("image|new 1920x1080 RGBA as JSON numbers", "image", "imageFloor", "<= 150 ms");
  std::printf("%-46s %9.3f ms %9.3f ms\n", "  longest greet meanwhile", series("imageFloorStall").front(),
              series("imageStall").front());
}


// The program's own platform with two more schemes on its web view: one serves the bench
// page, the other echoes. When the figures arrive they are printed and the window closed.
class BenchPlatform final : public platform::Platform {
 public:
  using Sink = std::function<void(std::string_view figures)>;
  BenchPlatform(std::unique_ptr<platform::Platform> inner, std::string_view page, Sink sink)
      : inner_(std::move(inner)), page_(page), sink_(std::move(sink)) {}

  std::string_view os_name() const override { return inner_->os_name(); }
  std::string scheme_origin(std::string_view scheme) const override { return inner_->scheme_origin(scheme); }
  platform::Result<std::unique_ptr<platform::EventLoop>> create_event_loop() override {
    auto loop = inner_->create_event_loop();
    if (loop) loop_ = loop->get();
    return loop;
  }
  platform::Result<std::unique_ptr<platform::Window>> create_window(const config::WindowConfig& config,
                                                                    const config::Icon& icon) override {
    auto window = inner_->create_window(config, icon);
    if (window) window_ = window->get();
    return window;
  }
  platform::Result<std::unique_ptr<platform::WebView>> create_webview(
      platform::Window& window, platform::WebViewSettings settings) override {
    settings.schemes.emplace_back("bench", [this](platform::SchemeRequest, platform::SchemeResponder respond) {
      respond(reply("text/html", to_bytes(page_)));
    });
    settings.schemes.emplace_back("echo",
                                  [this](platform::SchemeRequest request, platform::SchemeResponder respond) {
                                    if (request.path == "/figures") {
                                      sink_(as_text(request.body));
                                      reported_ = true;
                                      respond(reply("text/plain", {}));
                                      // Not from inside the engine's own callback.
                                      loop_->post([this] { window_->close(); });
                                      return;
                                    }
                                    if (request.path == "/rss") {
                                      respond(reply("application/json", to_bytes(std::to_string(resident_bytes()))));
                                      return;
                                    }
                                    if (request.path == "/bytes") {
                                      std::size_t count = read_pixels(as_text(request.body));
                                      respond(reply("application/json", to_bytes(std::to_string(count))));
                                      return;
                                    }
                                    respond(reply("application/json", std::move(request.body)));
                                  });
    // The message channel's floor: answered at once by a script of the callback script's
    // shape that calls a fixed function; everything else goes to the bridge.
    settings.on_message = [this, bridge = std::move(settings.on_message)](std::string text, std::string url) {
      if (text.find("\"benchEcho\":true") != std::string::npos) {
        (void)webview_->evaluate_script(
            "(function () { const callback = window.__benchEcho; if (callback) { callback(\"Hello, bench! "
            "You've been greeted from C++!\"); } else { console.warn(\"no echo\"); } })();");
        return;
      }
      bridge(std::move(text), std::move(url));
    };
    auto webview = inner_->create_webview(window, std::move(settings));
    if (webview) webview_ = webview->get();
    return webview;
  }
  platform::Result<std::unique_ptr<platform::Thread>> start_thread(std::string name, std::size_t stack_bytes,
                                                                   platform::Task body) override {
    return inner_->start_thread(std::move(name), stack_bytes, std::move(body));
  }
  platform::Result<> secure_random(std::span<std::uint8_t> out) override {
    return inner_->secure_random(out);
  }
  std::optional<std::filesystem::path> known_folder(platform::KnownFolder folder) const override {
    return inner_->known_folder(folder);
  }
  std::vector<platform::Monitor> monitors() const override { return inner_->monitors(); }
  std::optional<platform::Monitor> primary_monitor() const override { return inner_->primary_monitor(); }
  platform::PhysicalPoint cursor_position() const override { return inner_->cursor_position(); }
  platform::Result<std::unique_ptr<platform::NativeMenu>> create_menu() override { return inner_->create_menu(); }
  platform::Result<std::unique_ptr<platform::NativeMenuItem>> create_menu_item(const platform::MenuItemSetup& setup,
                                                                               platform::Task on_chosen) override {
    return inner_->create_menu_item(setup, std::move(on_chosen));
  }
  std::optional<std::filesystem::path> temp_dir() const override { return inner_->temp_dir(); }
  std::optional<std::filesystem::path> executable_path() const override { return inner_->executable_path(); }
  platform::PathFlavour path_flavour() const override { return inner_->path_flavour(); }
  platform::Result<std::filesystem::path> current_dir() const override { return inner_->current_dir(); }
  platform::Result<> open_link(std::string_view link, std::optional<std::string_view> program) override {
    return inner_->open_link(link, program);
  }

  bool reported() const { return reported_; }

 private:
  std::unique_ptr<platform::Platform> inner_;
  std::string_view page_;
  Sink sink_;
  platform::EventLoop* loop_ = nullptr;
  platform::Window* window_ = nullptr;
  platform::WebView* webview_ = nullptr;
  bool reported_ = false;
};

// Runs the program on a bench page in a throwaway profile: the bench must not touch the user's.
int run_program(std::string_view page, const std::string& url, BenchPlatform::Sink sink) {
  auto profile = std::filesystem::temp_directory_path() / ("valdrun-engine-bench-" + std::to_string(getpid()));
  setenv("XDG_DATA_HOME", profile.c_str(), 1);
  BenchPlatform platform(platform::create_platform(), page, std::move(sink));
  config::Literals literals = config::compiled_literals();
  literals.frontend = url;
  int code = run(platform, literals);
  std::error_code ec;
  std::filesystem::remove_all(profile, ec);
  if (!platform.reported()) {
    std::fputs("the bench page reported no figures\n", stderr);
    return 1;
  }
  return code;
}

// One start-up child: prints the start-up page's figures as one JSON line.
int startup_child(std::string_view kind) {
  auto print = [](std::string_view figures) {
    std::printf("%.*s\n", static_cast<int>(figures.size()), figures.data());
    std::fflush(stdout);
  };
  constexpr const char* kUrl = "bench://localhost/startup.html";
  if (kind == "program") return run_program(kStartupPage, kUrl, print);
  auto profile = std::filesystem::temp_directory_path() / ("valdrun-bare-bench-" + std::to_string(getpid()));
  int code = bench::run_bare_window(kUrl, profile.string(),
                                    [&](std::string_view scheme, std::string_view path, std::string_view body) {
                                      if (scheme == "bench") return bench::Answer{"text/html", std::string(kStartupPage)};
                                      if (path == "/rss") return bench::Answer{"application/json", std::to_string(resident_bytes())};
                                      if (path == "/figures") {
                                        print(body);
                                        return bench::Answer{"text/plain", {}, true};
                                      }
                                      return bench::Answer{"application/json", std::string(body)};
                                    });
  std::error_code ec;
  std::filesystem::remove_all(profile, ec);
  return code;
}

// Starts this program as a start-up child of the kind and reads its figures; the start is
// taken just before the process is made.
std::optional<json::object> run_child(const char* self, const char* kind, double& started_ms) {
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* argv[] = {const_cast<char*>(self), const_cast<char*>("--startup-child"), const_cast<char*>(kind), nullptr};
  started_ms = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  waitpid(pid, &status, 0);
  boost::system::error_code ec;
  auto parsed = json::parse(text, ec);
  if (ec || !parsed.is_object()) return std::nullopt;
  return parsed.as_object();
}

// Start-up and idle memory of the program against a bare window, in alternating runs.
int startup(const char* self, int runs) {
  std::vector<double> start[2], idle[2], growth[2], start_ratio, idle_ratio;
  const char* kinds[2] = {"bare", "program"};
  for (int i = 0; i < runs; ++i) {
    double figures[2][3]{};
    for (int k = 0; k < 2; ++k) {
      double started = 0;
      auto child = run_child(self, kinds[k], started);
      if (!child) {
        std::fprintf(stderr, "the %s start-up run reported no figures\n", kinds[k]);
        return 1;
      }
      figures[k][0] = child->at("firstScript").to_number<double>() - started;
      figures[k][1] = child->at("idle").to_number<double>() / (1 << 20);
      figures[k][2] = (child->at("after").to_number<double>() - child->at("idle").to_number<double>()) / (1 << 20);
      start[k].push_back(figures[k][0]);
      idle[k].push_back(figures[k][1]);
      growth[k].push_back(figures[k][2]);
    }
    start_ratio.push_back(figures[1][0] / figures[0][0]);
    idle_ratio.push_back(figures[1][1] / figures[0][1]);
  }
  std::printf("start-up and memory: %d runs of each, alternating (floor: a bare WebKitGTK window)\n", runs);
  std::printf("%-46s %9.1f ms %9.1f ms %7.2f\n", "start-up to the page's first script", median(start[0]),
              median(start[1]), median(start_ratio));
  std::printf("%-46s %8.1f MiB %8.1f MiB %7.2f\n", "host memory, idle", median(idle[0]), median(idle[1]),
              median(idle_ratio));
  std::printf("%-46s %8.2f MiB %8.2f MiB %7s   < 1 MB\n", "host memory growth over 10,000 calls", median(growth[0]),
              median(growth[1]), "");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("NO_AT_BRIDGE", "1", 1);
  std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "--startup-child" && argc > 2) return startup_child(argv[2]);
  if (mode == "--startup") return startup(argv[0], argc > 2 ? std::max(1, std::atoi(argv[2])) : 5);
  int rounds = argc > 1 ? std::atoi(argv[1]) : 40;
  if (rounds < 1) rounds = 40;
  int image_rounds = std::max(3, rounds / 8);
  return run_program(kPage,
                     "bench://localhost/index.html?rounds=" + std::to_string(rounds) + "&batch=" +
                         std::to_string(kBatch) + "&imageRounds=" + std::to_string(image_rounds),
                     report_calls);
}
