// Memory and time of large calls through the host's share of the bridge (parsing, binding,
// the command, the answer), over the headless backend. For each case it prints the floor, the
// peak resident memory above the process's baseline while the call is served, their ratio,
// and what stays resident once the answer is gone.
//
// - greet with one string of 1, 16 and 64 MiB: the floor is the payload itself.
// - plugin:image|new with 1920x1080 RGBA written as JSON numbers: the floor is the pixel
//   bytes; the peak is counted above the request, which the engine holds anyway.
//
// Run: build/default/bench/memory_bench [--json]
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "bridge/bridge.hpp"
#include "lib/app_commands.hpp"
#include "platform/posix/posix.hpp"
#include "services/image.hpp"
#include "support/fake_host.hpp"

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
  });
  f.peak = status_bytes("VmHWM") - baseline;
  f.retained = status_bytes("VmRSS") - baseline;
  return f;
}

}  // namespace

int main() {
  platform::posix::return_large_buffers();  // as the desktop program does
  testing::FakeHost host;
  bridge::Bridge bridge(host, bridge::InvokeKey::from_bytes(std::array<std::uint8_t, 16>{}), app_command_handler);
  services::ImageFamily images(host);
  bridge.dispatcher().add_family(images);
  auto handler = bridge.scheme_handler("main");
  std::string key(bridge.key().text());

  std::printf("%-34s %10s %10s %7s %12s %9s\n", "case", "floor MiB", "peak MiB", "ratio", "retained MiB", "time ms");
  for (std::size_t mib : {1, 16, 64}) {
    std::string body = R"({"name":")" + std::string(mib << 20, 'x') + R"("})";
    Figures f = serve(handler, key, "/greet", body, true);
    body.clear();
    body.shrink_to_fit();
    double floor = static_cast<double>(mib << 20);
    std::printf("%-34s %10.1f %10.1f %7.2f %12.1f %9.1f%s\n", ("greet, one " + std::to_string(mib) + " MiB string").c_str(),
                floor / kMiB, f.peak / kMiB, f.peak / floor, f.retained / kMiB, f.ms,
                f.ok && f.answer > (mib << 20) ? "" : "  (no proper answer)");
  }

  constexpr std::uint32_t kWidth = 1920, kHeight = 1080;
  std::string body = R"({"rgba":[)";
  for (std::uint32_t i = 0; i < kWidth * kHeight * 4; ++i) {
    if (i) body += ',';
    body += std::to_string((i * 37) & 0xFF);
  }
  body += "],\"width\":" + std::to_string(kWidth) + ",\"height\":" + std::to_string(kHeight) + "}";
  Figures f = serve(handler, key, "/plugin%3Aimage%7Cnew", body, false);
  double floor = kWidth * kHeight * 4.0;
  std::printf("%-34s %10.1f %10.1f %7.2f %12.1f %9.1f%s\n", "image|new, 1920x1080 RGBA as JSON", floor / kMiB,
              f.peak / kMiB, f.peak / floor, f.retained / kMiB, f.ms, f.ok ? "" : "  (no proper answer)");
  std::printf("(image: peak above the %.1f MiB request; retained includes the image itself)\n",
              static_cast<double>(body.size()) / kMiB);
  return 0;
}
