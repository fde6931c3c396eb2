// The bridge's cost in the real engine against the engine's own floor, in one process and
// one web view, measured side by side in interleaved rounds:
// - greet through the page's `invoke` over the custom scheme, against as many fetches of the
//   same shape to a bare echo handler on a second custom scheme;
// - the same over the message channel, against a bare posted message answered by a script;
// - for both, the floor plus the page work that the bridge's contract itself asks of every
//   call (two callback properties on window, a promise; on the custom scheme the response
//   headers read, on the message channel an answer by a script naming the callback id), which
//   splits the gap into what the contract costs and what the page scripts add to it;
// - a 1 MiB string both ways (greet with a long name) on each transport, and a 1 MiB argument
//   with a short answer on the custom scheme, against echoes of the same size;
// - plugin:image|new with 1920x1080 RGBA as JSON numbers, end to end, against posting the
//   same text to a handler that reads the numbers into bytes (the host's share of it against
//   its floor is memory_bench's), and the longest greet meanwhile.
// Prints the medians, the median of the per-round ratios with their middle half, and the goal.
// With --startup [runs]: start-up to the page's first script, and the process's memory idle
// and after 10,000 calls, the program against a bare WebKitGTK window in alternating runs.
// With --rows: the rows only, for scripts/bench (bench/table.hpp).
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
#include "bridge/page_scripts.hpp"
#include "config/context.hpp"
#include "lib/run.hpp"
#include "pixels.hpp"
#include "table.hpp"
#include "platform/platform.hpp"

namespace {

using namespace valdrun;
namespace json = boost::json;

// The page times its calls itself and posts the figures back on the echo scheme. Its clock
// ticks in whole milliseconds, so each round makes sequential calls of one kind for at least
// kRoundMs and reports the time per call (a tick is then at most half a percent of a round).
// In each round every kind runs once, so a measure and its floor always see the same state
// of the engine.
// A third small kind, the greet request sent by hand with the key the bridge offered, splits
// the bridge's cost into its page side and its host side. Then one failed fetch turns the
// document's calls to the message channel, and the same is done there.
constexpr int kRoundMs = 200;
constexpr std::string_view kPage = R"(<!doctype html><title>engine bench</title><script type="module">
const params = new URLSearchParams(location.search);
const rounds = Number(params.get("rounds"));
const roundMs = Number(params.get("roundMs"));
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

// What the bridge's contract has every call do on the page, on top of the floor: a promise,
// two callback properties defined on window under random ids and deleted again when either
// fires, and, on the custom scheme, the two response headers read. Globals are bound here, as
// the page scripts bind theirs.
const defineProperty = Object.defineProperty;
const deleteProperty = Reflect.deleteProperty;
const random = crypto.getRandomValues.bind(crypto);
const PromiseClass = Promise;
const ids = new Uint32Array(2);
const withCallbacks = (send) => () =>
  new PromiseClass((resolve, reject) => {
    random(ids);
    const [ok, fail] = ids;
    const settle = (own, other, finish) => (value) => {
      deleteProperty(window, "_" + own);
      finish(value);
      deleteProperty(window, "_" + other);
    };
    defineProperty(window, "_" + ok, { value: settle(ok, fail, resolve), configurable: true });
    defineProperty(window, "_" + fail, { value: settle(fail, ok, reject), configurable: true });
    send(ok, fail);
  });
const contract = withCallbacks((ok, fail) =>
  fetch("echo://localhost/echo", {
    method: "POST",
    body: JSON.stringify({ name: "bench" }),
    headers: { "Content-Type": "application/json", "Host-Callback": "" + ok, "Host-Error": "" + fail, "Host-Invoke-Key": "x".repeat(20) },
  }).then((r) => {
    const id = r.headers.get("Host-Response") === "ok" ? ok : fail;
    return (r.headers.get("Content-Type") === "application/json" ? r.json() : r.text()).then((value) => window["_" + id](value));
  }));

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

// A mebibyte each way: greet with a long name answers a longer greeting; the floor's echo
// answers its body. A mebibyte argument with a short answer: greet reads only the name.
// These are timed in rounds of their own: the first kind of mebibyte calls after a round of
// small ones pays for the engine's move from one to the other (about a tenth of its floor),
// which its floor, run right after it, never does.
const big = "x".repeat(1 << 20);
const bigBoth = () => invoke("greet", { name: big });
const bigBothFloor = () => post("echo://localhost/echo", "x".repeat(20), JSON.stringify({ name: big })).then((r) => r.json());
const bigBothByHand = () => post("ipc://localhost/greet", key, JSON.stringify({ name: big })).then((r) => r.json());
const bigArgument = () => invoke("greet", { name: "bench", padding: big });
const bigArgumentFloor = () =>
  post("echo://localhost/small", "x".repeat(20), JSON.stringify({ name: "bench", padding: big })).then((r) => r.json());
// The same request sent by hand with the key: what the host costs without the page scripts.
const bigArgumentByHand = () => post("ipc://localhost/greet", key, JSON.stringify({ name: "bench", padding: big })).then((r) => r.json());

const time = async (call) => {
  let count = 0;
  const start = performance.now();
  let now = start;
  while (now - start < roundMs) {
    await call();
    count++;
    now = performance.now();
  }
  return (now - start) / count;
};
const measure = async (kinds, roundCount) => {
  const figures = Object.fromEntries(Object.keys(kinds).map((name) => [name, []]));
  for (const call of Object.values(kinds)) await time(call);
  for (let i = 0; i < roundCount; i++) {
    for (const [name, call] of Object.entries(kinds)) figures[name].push(await time(call));
  }
  return figures;
};
const figures = {
  ...(await measure({ greet, contract, byHand, echo }, rounds)),
  ...(await measure({ bigBoth, bigBothFloor, bigBothByHand, bigArgument, bigArgumentFloor, bigArgumentByHand }, rounds)),
  ...(await measure({ image, imageFloor }, imageRounds)),
};
figures.imageStall = [stalls.image];
figures.imageFloorStall = [stalls.imageFloor];

// The message channel: a failed fetch makes every later call of this document take it. The
// floor posts a message of the same shape, answered by a script that calls a fixed function.
// Every message here names fresh callback ids, as each of invoke's does, and every answer
// script names them: the engine keeps what it compiled for a script text it has seen, so a
// floor that repeated one text would be answered by a script compiled once, which no call of
// the program ever is.
window.fetch = () => Promise.reject(new TypeError("the bench turns the custom scheme off"));
await greet();
window.fetch = pageFetch;
let echoed;
window.__benchEcho = (value) => echoed(value);
let lastId = 0;
const freshId = () => (lastId += 2);
const channelEcho = () =>
  new Promise((resolve) => {
    echoed = resolve;
    const id = freshId();
    window.ipc.postMessage(JSON.stringify({ cmd: "greet", callback: id, error: id + 1, options: { customProtocolIpcBlocked: true },
                                            payload: { name: "bench" }, __HOST_INVOKE_KEY__: "x".repeat(20), benchEcho: true }));
  });
// The contract on this channel: the callback properties, and an answer by a script that names
// the call's callback id, as every callback script does.
const channelContract = withCallbacks((ok, fail) =>
  window.ipc.postMessage(JSON.stringify({ cmd: "greet", callback: ok, error: fail, options: { customProtocolIpcBlocked: true },
                                          payload: { name: "bench" }, __HOST_INVOKE_KEY__: "x".repeat(20), benchContract: true })));
// A mebibyte each way: the floor's message is answered by a script that hands the page the
// message's own text, as the callback script hands it the greeting. That script is a call of
// a dotted name with one JSON argument, a shape the engine reads with its JSON parser; the
// callback script's lookup and tests take its full script parser, which costs about 4 ms a
// mebibyte more. "floor answering with the callback script" is the floor of that form.
const channelBigEcho = () =>
  new Promise((resolve) => {
    echoed = resolve;
    const id = freshId();
    window.ipc.postMessage(JSON.stringify({ cmd: "greet", callback: id, error: id + 1, options: { customProtocolIpcBlocked: true },
                                            payload: { name: big }, __HOST_INVOKE_KEY__: "x".repeat(20), benchBigEcho: true }));
  });
// The same long greet to a callback defined by hand under a fresh id, which it deletes when
// it fires; `mark` is the message's last members.
const bigToOwnCallback = (invokeKey, mark) => () =>
  new Promise((resolve) => {
    const id = freshId();
    const settle = (value) => {
      deleteProperty(window, "_" + id);
      resolve(value);
    };
    defineProperty(window, "_" + id, { value: settle, configurable: true });
    window.ipc.postMessage(JSON.stringify({ cmd: "greet", callback: id, error: id + 1, options: { customProtocolIpcBlocked: true },
                                            payload: { name: big }, __HOST_INVOKE_KEY__: invokeKey, ...mark }));
  });
// Sent with the key and answered by the host's callback script: what the host and its answer
// cost without the page scripts.
const channelBigByHand = bigToOwnCallback(key, {});
// Answered not by the host's bridge but by the bench with a callback script of the same
// text: what the answer's form costs the engine.
const channelBigScript = bigToOwnCallback("x".repeat(20), { benchBigScript: true });
Object.assign(figures, await measure({ channelGreet: greet, channelContract, channelEcho }, rounds),
              await measure({ channelBig: bigBoth, channelBigEcho, channelBigByHand, channelBigScript }, rounds));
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

platform::SchemeResponse reply(std::string_view content_type, Bytes body) {
  platform::SchemeResponse response;
  response.headers.add("Content-Type", std::string(content_type));
  response.headers.add("Access-Control-Allow-Origin", "*");
  response.headers.add("Access-Control-Expose-Headers", "Host-Response");
  response.headers.add("Host-Response", "ok");
  response.body = std::move(body);
  return response;
}

// Prints the calls figures the bench page posted.
void report_calls(std::string_view text, const bench::Table& table) {
  auto figures = json::parse(text).as_object();
  auto series = [&](const char* name) {
    std::vector<double> values;
    for (const auto& v : figures.at(name).as_array()) values.push_back(v.to_number<double>());
    return values;
  };
  // The median of the per-round ratios: each round's measure over the same round's floor.
  auto row = [&](int group, const char* what, const char* program, const char* floor, std::string_view goal = {}) {
    auto p = series(program), f = series(floor);
    std::vector<double> ratios;
    for (std::size_t i = 0; i < p.size() && i < f.size(); ++i) ratios.push_back(p[i] / f[i]);
    table.row(group, what, {bench::median(f), "ms"}, {bench::median(p), "ms"}, bench::median(ratios), goal,
              bench::spread(ratios));
  };
  table.start();
  row(1, "greet via invoke, custom scheme", "greet", "echo", "<= 1.25");
  row(1, "  floor + the contract's page work (see README)", "contract", "echo");
  row(1, "  invoke against floor + contract", "greet", "contract");
  row(1, "  the same request sent by hand (host share)", "byHand", "echo");
  row(2, "greet via invoke, message channel", "channelGreet", "channelEcho", "<= 1.4");
  row(2, "  floor + the contract's page work (see README)", "channelContract", "channelEcho");
  row(2, "  invoke against floor + contract", "channelGreet", "channelContract");
  row(7, "1 MiB string both ways, custom scheme", "bigBoth", "bigBothFloor", "<= 1.2");
  row(7, "  the same request sent by hand (host share)", "bigBothByHand", "bigBothFloor");
  row(7, "1 MiB string both ways, message channel", "channelBig", "channelBigEcho", "<= 1.2");
  row(7, "  the same message sent by hand (host share)", "channelBigByHand", "channelBigEcho");
  row(7, "  floor answering with the callback script", "channelBigScript", "channelBigEcho");
  row(7, "1 MiB argument, short answer, custom scheme", "bigArgument", "bigArgumentFloor", "<= 1.2");
  row(7, "  the same request sent by hand (host share)", "bigArgumentByHand", "bigArgumentFloor");
  row(3, "  end to end in the engine (page writes JSON)", "image", "imageFloor", "<= 1.3");
  table.row(3, "  longest greet while it is under way", {series("imageFloorStall").front(), "ms"},
            {series("imageStall").front(), "ms"}, std::nullopt, "main thread free");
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
                                    if (request.path == "/small") {
                                      respond(reply("application/json", to_bytes("\"Hello, bench!\"")));
                                      return;
                                    }
                                    if (request.path == "/bytes") {
                                      std::size_t count = bench::read_pixels(as_text(request.body)).size();
                                      respond(reply("application/json", to_bytes(std::to_string(count))));
                                      return;
                                    }
                                    respond(reply("application/json", std::move(request.body)));
                                  });
    // The message channel's floors. The bare one is answered at once by a script of the
    // callback script's shape that calls a fixed function and names the message's callback
    // id; the one with the contract's page work by the callback script for that id.
    // Everything else goes to the bridge.
    settings.on_message = [this, bridge = std::move(settings.on_message)](std::string text, std::string url) {
      // The floors' messages are written by the bench page, callback second, so it is near
      // the front of even a long one.
      auto callback_id = [&text] {
        constexpr std::string_view kCallback = "\"callback\":";
        return std::strtoul(text.c_str() + text.find(kCallback) + kCallback.size(), nullptr, 10);
      };
      // The floors' marks are the messages' last members, so a long message is not searched.
      if (text.ends_with(",\"benchBigEcho\":true}")) {
        std::string script = "window.__benchEcho(";
        script.reserve(text.size() + 32);
        script += text;
        script += ");";
        (void)webview_->evaluate_script(script);
        return;
      }
      if (text.ends_with(",\"benchBigScript\":true}")) {
        constexpr std::string_view kName = "\"name\":\"";
        auto from = text.find(kName) + kName.size();
        auto name = std::string_view(text).substr(from, text.find('"', from) - from);
        std::string greeting = "\"Hello, ";
        greeting += name;
        greeting += "! You've been greeted from C++!\"";
        (void)webview_->evaluate_script(bridge::callback_script(callback_id(), greeting));
        return;
      }
      if (text.ends_with(",\"benchContract\":true}")) {
        (void)webview_->evaluate_script(bridge::callback_script(callback_id(), "\"Hello, bench! You've been greeted from C++!\""));
        return;
      }
      if (text.ends_with(",\"benchEcho\":true}")) {
        (void)webview_->evaluate_script(
            "{ const callback = window.__benchEcho; if (callback) { callback(\"Hello, bench! "
            "You've been greeted from C++!\", " + std::to_string(callback_id()) +
            "); } else { console.warn(\"no echo\"); } } void 0;");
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
int startup(const char* self, int runs, const bench::Table& table) {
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
  table.start();
  table.row(5, "start-up to the page's first script", {bench::median(start[0]), "ms"}, {bench::median(start[1]), "ms"},
            bench::median(start_ratio));
  table.row(6, "host memory, idle", {bench::median(idle[0]), "MiB"}, {bench::median(idle[1]), "MiB"}, bench::median(idle_ratio));
  table.row(6, "  growth over 10,000 calls", {bench::median(growth[0]), "MiB"}, {bench::median(growth[1]), "MiB"}, std::nullopt,
            "< 1 MB");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("NO_AT_BRIDGE", "1", 1);
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() > 1 && args[0] == "--startup-child") return startup_child(args[1]);
  bool rows_only = std::erase(args, "--rows") > 0;
  bench::Table table(rows_only);
  bool startup_mode = std::erase(args, "--startup") > 0;
  int count = args.empty() ? 0 : std::atoi(std::string(args[0]).c_str());
  if (startup_mode) {
    int runs = count > 0 ? count : 5;
    if (!rows_only) std::printf("start-up and memory: %d runs of each, alternating; floor: a bare WebKitGTK window\n", runs);
    return startup(argv[0], runs, table);
  }
  int rounds = count > 0 ? count : 40;
  int image_rounds = std::max(3, rounds / 8);
  if (!rows_only) {
    std::printf("engine: %d rounds per kind of sequential calls for at least %d ms, %d image rounds, interleaved\n",
                rounds, kRoundMs, image_rounds);
  }
  return run_program(kPage,
                     "bench://localhost/index.html?rounds=" + std::to_string(rounds) + "&roundMs=" +
                         std::to_string(kRoundMs) + "&imageRounds=" + std::to_string(image_rounds),
                     [&](std::string_view figures) { report_calls(figures, table); });
}
