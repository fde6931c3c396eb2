// The host's share of one page call: custom-scheme request in, response out, with parsing,
// the invoke key, the access gate and dispatch in between. Run: build/default/bench/bridge_bench
#include <benchmark/benchmark.h>

#include "bridge/bridge.hpp"
#include "lib/app_commands.hpp"
#include "platform/posix/posix.hpp"
#include "support/fake_host.hpp"

namespace {

using namespace valdrun;

constexpr std::array<std::uint8_t, 16> kKeyBytes{};

// greet, plus an echo of raw bytes to see what moving a large body costs.
bool commands(bridge::Call& call) {
  if (call.command == "echo") {
    call.responder.ok_bytes(std::move(std::get<Bytes>(call.body)));
    return true;
  }
  return app_command_handler(call);
}

platform::SchemeRequest request(std::string_view key, std::string path, std::string content_type, Bytes body) {
  platform::SchemeRequest r{.method = "POST", .path = std::move(path), .headers = {}, .body = std::move(body)};
  if (!content_type.empty()) r.headers.add("Content-Type", std::move(content_type));
  r.headers.add("Host-Invoke-Key", std::string(key));
  r.headers.add("Origin", "https://play.valdrun.com");
  r.headers.add("Host-Callback", "3141592653");
  r.headers.add("Host-Error", "2718281828");
  return r;
}

// Sends the same small JSON call over and over; the answer's size keeps the work alive.
void small_calls(benchmark::State& state, const std::string& path, std::string_view body) {
  testing::FakeHost host;
  bridge::Bridge bridge(host, bridge::InvokeKey::from_bytes(kKeyBytes), commands);
  auto handler = bridge.scheme_handler("main");
  std::string key(bridge.key().text());
  std::size_t answered = 0;
  for (auto _ : state) {
    handler(request(key, path, "application/json", to_bytes(body)),
            [&](platform::SchemeResponse r) { answered += r.body.size(); });
  }
  benchmark::DoNotOptimize(answered);
}

void BM_GreetCall(benchmark::State& state) { small_calls(state, "/greet", R"({"name":"Ada"})"); }
BENCHMARK(BM_GreetCall);

// A plugin call that passes the gate and is refused by dispatch (no tray family): resolution
// of the access table on every call.
void BM_GatedCall(benchmark::State& state) { small_calls(state, "/plugin%3Atray%7Cnew", "{}"); }
BENCHMARK(BM_GatedCall);

// One large request over and over; the engine hands the host its own buffer each time, so
// making the body is not timed.
void large_calls(benchmark::State& state, const std::string& path, std::string content_type, const Bytes& body) {
  testing::FakeHost host;
  bridge::Bridge bridge(host, bridge::InvokeKey::from_bytes(kKeyBytes), commands);
  auto handler = bridge.scheme_handler("main");
  std::string key(bridge.key().text());
  for (auto _ : state) {
    state.PauseTiming();
    Bytes copy = body;
    state.ResumeTiming();
    handler(request(key, path, content_type, std::move(copy)),
            [&](platform::SchemeResponse r) { benchmark::DoNotOptimize(r.body.data()); });
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_RawBytesEcho(benchmark::State& state) {
  large_calls(state, "/echo", "application/octet-stream", Bytes(static_cast<std::size_t>(state.range(0)), 0xAB));
}
BENCHMARK(BM_RawBytesEcho)->Arg(1 << 20);

// greet with a long name both ways: the host's share of the engine bench's 1 MiB rows.
void BM_LongGreetScheme(benchmark::State& state) {
  large_calls(state, "/greet", "application/json",
              to_bytes(R"({"name":")" + std::string(static_cast<std::size_t>(state.range(0)), 'x') + R"("})"));
}
BENCHMARK(BM_LongGreetScheme)->Arg(1 << 20);

// A long argument that greet does not read, with a short answer: the host's share of the
// engine bench's 1 MiB argument row.
void BM_LongArgumentScheme(benchmark::State& state) {
  large_calls(state, "/greet", "application/json",
              to_bytes(R"({"name":"bench","padding":")" + std::string(static_cast<std::size_t>(state.range(0)), 'x') +
                       R"("})"));
}
BENCHMARK(BM_LongArgumentScheme)->Arg(1 << 20);

void BM_LongGreetChannel(benchmark::State& state) {
  testing::FakeHost host;
  bridge::Bridge bridge(host, bridge::InvokeKey::from_bytes(kKeyBytes), commands);
  auto handler = bridge.message_handler("main");
  const std::string text = R"({"cmd":"greet","callback":1,"error":2,"options":{"customProtocolIpcBlocked":true},)"
                           R"("payload":{"name":")" +
                           std::string(static_cast<std::size_t>(state.range(0)), 'x') + R"("},"__HOST_INVOKE_KEY__":")" +
                           std::string(bridge.key().text()) + R"("})";
  for (auto _ : state) {
    handler(text, "https://play.valdrun.com/");
    benchmark::DoNotOptimize(host.take("main"));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_LongGreetChannel)->Arg(1 << 20);

}  // namespace

int main(int argc, char** argv) {
  valdrun::platform::posix::return_large_buffers();  // as the desktop program does
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
