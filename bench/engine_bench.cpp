// The bridge's cost in the real engine against the engine's own floor: in one process and
// one web view, sequential `greet` calls through the page's `invoke` (custom scheme,
// parsing, key, dispatch, answer, callback) and as many sequential fetches of the same
// shape to a bare echo handler on a second custom scheme. Prints both medians and their
// ratio.
//
// Needs a display. Run: xvfb-run -a build/<dir>/src/platform/gtk/engine_bench [rounds]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/json.hpp>

#include "config/context.hpp"
#include "lib/run.hpp"
#include "platform/platform.hpp"

namespace {

using namespace valdrun;
namespace json = boost::json;

// The page times its calls itself and posts the figures back on the echo scheme. Its clock
// ticks in whole milliseconds, so it times rounds of kBatch sequential calls and reports the
// time per call of each round. The kinds of round alternate, so all see the same state of the
// engine. A third kind, the greet request sent by hand with the key the bridge offered,
// splits the bridge's cost into its page side and its host side.
constexpr int kBatch = 25;
constexpr std::string_view kPage = R"(<!doctype html><title>engine bench</title><script type="module">
const params = new URLSearchParams(location.search);
const rounds = Number(params.get("rounds"));
const batch = Number(params.get("batch"));
const { invoke } = window.__HOST_INTERNALS__;
const body = JSON.stringify({ name: "bench" });
const headers = { "Content-Type": "application/json", "Host-Callback": "3141592653", "Host-Error": "2718281828" };
const greet = () => invoke("greet", { name: "bench" });
const post = (url, key) => fetch(url, { method: "POST", body, headers: { ...headers, "Host-Invoke-Key": key } });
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
const round = async (call) => {
  const start = performance.now();
  for (let i = 0; i < batch; i++) await call();
  return (performance.now() - start) / batch;
};
const kinds = { greet, byHand, echo };
const figures = { greet: [], byHand: [], echo: [] };
for (const call of Object.values(kinds)) await round(call);
for (let i = 0; i < rounds; i++) {
  for (const [name, call] of Object.entries(kinds)) figures[name].push(await round(call));
}
fetch("echo://localhost/figures", { method: "POST", body: JSON.stringify(figures) });
</script>)";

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

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// The program's own platform with two more schemes on its web view: one serves the bench
// page, the other echoes. When the figures arrive they are printed and the window closed.
class BenchPlatform final : public platform::Platform {
 public:
  explicit BenchPlatform(std::unique_ptr<platform::Platform> inner) : inner_(std::move(inner)) {}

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
    settings.schemes.emplace_back("bench", [](platform::SchemeRequest, platform::SchemeResponder respond) {
      respond(reply("text/html", to_bytes(kPage)));
    });
    settings.schemes.emplace_back("echo",
                                  [this](platform::SchemeRequest request, platform::SchemeResponder respond) {
                                    if (request.path == "/figures") {
                                      report(as_text(request.body));
                                      respond(reply("text/plain", {}));
                                      // Not from inside the engine's own callback.
                                      loop_->post([this] { window_->close(); });
                                      return;
                                    }
                                    respond(reply("application/json", std::move(request.body)));
                                  });
    return inner_->create_webview(window, std::move(settings));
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
  std::optional<std::filesystem::path> temp_dir() const override { return inner_->temp_dir(); }
  std::optional<std::filesystem::path> executable_path() const override { return inner_->executable_path(); }
  platform::PathFlavour path_flavour() const override { return inner_->path_flavour(); }
  platform::Result<std::filesystem::path> current_dir() const override { return inner_->current_dir(); }
  platform::Result<> open_link(std::string_view link, std::optional<std::string_view> program) override {
    return inner_->open_link(link, program);
  }

  bool reported() const { return reported_; }

 private:
  void report(std::string_view text) {
    auto figures = json::parse(text).as_object();
    auto series = [&](const char* name) {
      std::vector<double> values;
      for (const auto& v : figures.at(name).as_array()) values.push_back(v.to_number<double>());
      return values;
    };
    auto greet = series("greet");
    auto by_hand = series("byHand");
    auto echo = series("echo");
    std::printf("%zu rounds of %d sequential calls per kind, alternating, after a warm-up round each\n",
                greet.size(), kBatch);
    auto line = [](const char* what, const std::vector<double>& values) {
      std::printf("%-34s median %.3f ms per call (p90 of rounds %.3f ms)\n", what, median(values),
                  percentile(values, 0.9));
    };
    line("greet through the page's invoke:", greet);
    line("the same request sent by hand:", by_hand);
    line("bare echo scheme (the floor):", echo);
    std::printf("ratio of medians, greet / floor: %.2f (goal: at most 1.25)\n", median(greet) / median(echo));
    reported_ = true;
  }

  std::unique_ptr<platform::Platform> inner_;
  platform::EventLoop* loop_ = nullptr;
  platform::Window* window_ = nullptr;
  bool reported_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 40;
  if (rounds < 1) rounds = 40;
  // A throwaway profile: the bench must not touch the user's.
  auto profile =
      std::filesystem::temp_directory_path() / ("valdrun-engine-bench-" + std::to_string(getpid()));
  setenv("XDG_DATA_HOME", profile.c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  BenchPlatform platform(platform::create_platform());
  config::Literals literals = config::compiled_literals();
  literals.frontend =
      "bench://localhost/index.html?rounds=" + std::to_string(rounds) + "&batch=" + std::to_string(kBatch);
  int code = run(platform, literals);
  std::error_code ec;
  std::filesystem::remove_all(profile, ec);
  if (!platform.reported()) {
    std::fputs("the bench page reported no figures\n", stderr);
    return 1;
  }
  return code;
}
