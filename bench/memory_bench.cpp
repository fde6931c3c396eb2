// Time and memory of large calls through the host's share of the bridge (parsing, binding,
// the command, the answer), over the headless backend:
// - plugin:image|new with 1920x1080 RGBA written as JSON numbers: its time from the request
//   to the answer against a streaming read of the same text into bytes, in interleaved
//   rounds; and its peak resident memory above the request (which the engine holds anyway)
//   against the pixel bytes;
// - greet with one string of 64, 16 and 1 MiB: the peak resident memory above the process's
//   baseline while the call is served against the payload itself, and what stays resident
//   once the answer is gone;
// - a message-channel call with a wrong invoke key and a payload of nested zeros ([[0,0,...]])
//   of 16 to 256 MiB, through the whole program over the headless backend, which drops it:
//   the peak resident memory above what the program held before, against the message's size
//   (the text itself counts), and how much later than on an idle host the next call of the
//   start page is answered.
//
// Run: build/default/bench/memory_bench [--rows] (bench/table.hpp)
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "lib/app_commands.hpp"
#include "platform/posix/posix.hpp"
#include "services/image.hpp"
#include "support/app_harness.hpp"
#include "support/fake_host.hpp"
#include "pixels.hpp"
#include "table.hpp"

namespace {

using namespace valdrun;

constexpr double kMiB = 1024.0 * 1024.0;

// A field of /proc/self/status, in bytes.
double status_bytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  std::size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0 && line[length] == ':') return std::stod(line.substr(length + 1)) * 1024;
  }
  return 0;
}

// From here on the peak counts from what is resident now.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

platform::SchemeRequest request(std::string_view key, std::string path, Bytes body) {
  platform::SchemeRequest r{.method = "POST", .path = std::move(path), .headers = {}, .body = std::move(body)};
  r.headers.add("Content-Type", "application/json");
  r.headers.add("Host-Invoke-Key", std::string(key));
  r.headers.add("Origin", "https://play.valdrun.com");
  r.headers.add("Host-Callback", "3141592653");
  r.headers.add("Host-Error", "2718281828");
  return r;
}

struct Figures {
  double peak = 0;      // bytes above the baseline
  double retained = 0;  // bytes above the baseline once everything is answered and dropped
  double ms = 0;        // time from the request to its answer
  std::size_t answer = 0;
  std::uint32_t rid = 0;  // an answer that is a number
  bool ok = false;
};

// One call through the ipc scheme handler, as the engine hands it over. `counted` says
// whether the request body counts towards the peak (true) or is part of the baseline.
Figures serve(platform::SchemeHandler& handler, std::string_view key, const std::string& path,
              const std::string& body_text, bool counted) {
  Figures f;
  double baseline = 0;
  if (counted) {
    baseline = status_bytes("VmRSS");
    reset_peak();
  }
  Bytes body = to_bytes(body_text);
  if (!counted) {
    baseline = status_bytes("VmRSS");
    reset_peak();
  }
  auto start = std::chrono::steady_clock::now();
  handler(request(key, path, std::move(body)), [&](platform::SchemeResponse r) {
    f.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    f.ok = r.status == 200 && r.headers.get("Host-Response") == "ok";
    f.answer = r.body.size();
    std::string_view text = as_text(r.body);
    std::from_chars(text.data(), text.data() + text.size(), f.rid);
  });
  f.peak = status_bytes("VmHWM") - baseline;
  f.retained = status_bytes("VmRSS") - baseline;
  return f;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The time a small greet over the custom scheme takes to be answered.
double greet_ms(platform::headless::HeadlessWebView& webview, std::string_view key) {
  auto start = std::chrono::steady_clock::now();
  auto answer = webview.request("ipc", request(key, "/greet", to_bytes(R"({"name":"next"})")));
  answer.wait();
  return ms_since(start);
}

// Dropped messages of growing size through the whole program, each timed against the next
// call and measured against the memory the program held before it.
void dropped_messages(const bench::Table& table) {
  testing::AppHarness app;
  auto& webview = app.webview();
  std::string key = app.invoke_key();
  std::vector<double> idle;
  for (int i = 0; i < 50; ++i) idle.push_back(greet_ms(webview, key));
  double idle_ms = bench::median(idle);
  for (std::size_t mib : {16, 64, 256}) {
    double baseline = status_bytes("VmRSS");
    reset_peak();
    constexpr std::string_view kHead = R"({"cmd":"plugin:window|title","callback":1,"error":2,"payload":[[)";
    constexpr std::string_view kTail = R"(0]],"__HOST_INVOKE_KEY__":"the-wrong-key-000000"})";
    std::string text;
    std::size_t size = mib << 20;
    text.reserve(size);
    text += kHead;
    while (text.size() + 2 + kTail.size() <= size) text += "0,";
    text += kTail;
    double message = static_cast<double>(text.size());
    webview.message(std::move(text), "https://other.example/frame.html");
    double next_ms = greet_ms(webview, key);
    // The message is gone once it is judged and dropped: the program's memory falls back.
    auto start = std::chrono::steady_clock::now();
    while (status_bytes("VmRSS") > baseline + message / 4 && ms_since(start) < 20000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    double peak = status_bytes("VmHWM") - baseline;
    std::string what = (mib == 16 ? "message dropped for its key, " : "  message dropped for its key, ") +
                       std::to_string(mib) + " MiB: peak memory";
    table.row(8, what, {message / kMiB, "MiB"}, {peak / kMiB, "MiB"}, peak / message, mib == 16 ? "<= 2x" : "");
    table.row(8, "    next call answered after", {idle_ms, "ms"}, {next_ms, "ms"}, std::nullopt,
              mib == 16 ? "within 50 ms of idle" : "");
  }
  app.close_and_wait();
}

}  // namespace

int main(int argc, char** argv) {
  bench::Table table(argc > 1 && std::string_view(argv[1]) == "--rows");
  platform::posix::return_large_buffers();  // as the desktop program does
  testing::FakeHost host;
  bridge::Bridge bridge(host, bridge::InvokeKey::from_bytes(std::array<std::uint8_t, 16>{}), app_command_handler);
  services::ImageFamily images(host);
  services::ResourcesFamily resources(host);
  bridge.dispatcher().add_family(images);
  bridge.dispatcher().add_family(resources);
  auto handler = bridge.scheme_handler("main");
  std::string key(bridge.key().text());
  table.start();

  constexpr std::uint32_t kWidth = 1920, kHeight = 1080;
  std::string image = R"({"rgba":[)";
  for (std::uint32_t i = 0; i < kWidth * kHeight * 4; ++i) {
    if (i) image += ',';
    image += std::to_string((i * 37) & 0xFF);
  }
  image += "],\"width\":" + std::to_string(kWidth) + ",\"height\":" + std::to_string(kHeight) + "}";
  auto make_image = [&] {
    Figures f = serve(handler, key, "/plugin%3Aimage%7Cnew", image, false);
    // The image is closed again, so that every round starts from the same table.
    serve(handler, key, "/plugin%3Aresources%7Cclose", R"({"rid":)" + std::to_string(f.rid) + "}", false);
    return f;
  };
  Figures first = make_image();
  std::vector<double> floor_ms, program_ms, ratios;
  for (int round = 0; round < 7; ++round) {
    auto start = std::chrono::steady_clock::now();
    std::size_t read = bench::read_pixels(image).size();
    floor_ms.push_back(ms_since(start));
    Figures f = make_image();
    program_ms.push_back(f.ms);
    ratios.push_back(f.ms / floor_ms.back());
    if (read != kWidth * kHeight * 4 || !f.ok) first.ok = false;
  }
  double pixels = kWidth * kHeight * 4.0;
  table.row(3, "image|new 1920x1080 RGBA as JSON numbers (host)", {bench::median(floor_ms), "ms"},
            {bench::median(program_ms), "ms"}, bench::median(ratios), first.ok ? "<= 150 ms" : "<= 150 ms  (no proper answer)");
  table.row(3, "  peak memory above the request", {pixels / kMiB, "MiB"}, {first.peak / kMiB, "MiB"},
            first.peak / pixels, "<= 2x");

  for (std::size_t mib : {64, 16, 1}) {
    std::string body = R"({"name":")" + std::string(mib << 20, 'x') + R"("})";
    Figures f = serve(handler, key, "/greet", body, true);
    body.clear();
    body.shrink_to_fit();
    double payload = static_cast<double>(mib << 20);
    bool ok = f.ok && f.answer > (mib << 20);
    std::string what = (mib == 64 ? "one " : "  one ") + std::to_string(mib) + " MiB string to greet: peak memory";
    table.row(4, what, {payload / kMiB, "MiB"}, {f.peak / kMiB, "MiB"}, f.peak / payload,
              !ok ? "(no proper answer)" : mib == 64 ? "<= 2x" : "");
    table.row(4, "    kept afterwards", {}, {f.retained / kMiB, "MiB"}, std::nullopt, mib == 64 ? "nothing kept" : "");
  }
  dropped_messages(table);
  return 0;
}
