// The desktop web view when its page cannot be reached: the program's own error page in
// place of the failed address, attempts of its own with growing delays, "Try again" clicked
// with real pointer input, the network coming back, and the page loading once the server is
// there. Needs a display and xdotool.
#include <arpa/inet.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "config/context.hpp"
#include "e2e/toplevel.hpp"
#include "platform/gtk/error_page.hpp"
#include "platform/platform.hpp"

namespace valdrun {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace json = boost::json;

// A loopback port that refuses connections until `serve` makes it listen; bound all along,
// so nobody else takes it meanwhile. Then it answers every request with one small page.
class LoopbackPort {
 public:
  LoopbackPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot bind a loopback port");
    }
    socklen_t size = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackPort() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    if (server_.joinable()) server_.join();
  }

  int port() const { return port_; }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  int requests() const { return requests_; }

  // Takes connections (the system completes them from its backlog) and never answers.
  void hold() { listen(fd_, 64); }

  void serve() {
    listen(fd_, 8);
    server_ = std::thread([this] {
      const std::string body = "<!doctype html><title>up</title><p>The service is back.</p>";
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body;
      while (true) {
        int client = accept(fd_, nullptr, nullptr);
        if (client < 0) return;
        char request[4096];
        ssize_t n = recv(client, request, sizeof request, 0);
        if (n > 0 && std::string_view(request, n).starts_with("GET /start ")) ++requests_;
        send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
        close(client);
      }
    });
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::thread server_;
};

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// What the test reads from the document shown, refreshed every 100 ms.
constexpr const char* kSnapshotScript = R"(JSON.stringify({
  title: document.title,
  heading: document.querySelector("h1")?.textContent ?? "",
  details: document.querySelector(".details")?.textContent ?? "",
  hint: document.getElementById("hint")?.textContent.replace(/\s+/g, " ").trim() ?? "",
  button: (() => {
    const b = document.getElementById("retry");
    if (!b) return null;
    const r = b.getBoundingClientRect();
    return { text: b.textContent, x: r.x + r.width / 2, y: r.y + r.height / 2 };
  })(),
  controls: document.querySelectorAll("a, button, input, form").length,
  overflows: document.documentElement.scrollWidth > innerWidth || document.documentElement.scrollHeight > innerHeight,
}))";

// The web view seen from outside the backend: its commits, and what its document shows.
struct Observed {
  Observed() = default;
  Observed(const Observed&) = delete;
  Observed& operator=(const Observed&) = delete;
  // A snapshot still on its way finds the test over and leaves it alone.
  ~Observed() {
    g_cancellable_cancel(pending);
    g_object_unref(pending);
  }

  GCancellable* pending = g_cancellable_new();
  WebKitWebView* view = nullptr;
  std::vector<Clock::time_point> commits;
  json::object snapshot;
  std::size_t snapshot_after = 0;  // how many commits there were when the snapshot was taken

  bool shows_error_page(std::size_t after_commits) const {
    return snapshot_after >= after_commits && snapshot.contains("button") && !snapshot.at("button").is_null();
  }

  void watch() {
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event == WEBKIT_LOAD_COMMITTED)
                         static_cast<Observed*>(data)->commits.push_back(Clock::now());
                     }),
                     this);
  }

  void take_snapshot() {
    std::size_t commits_now = commits.size();
    auto* request = new std::pair<Observed*, std::size_t>(this, commits_now);
    webkit_web_view_evaluate_javascript(
        view, kSnapshotScript, -1, nullptr, nullptr, pending,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::pair<Observed*, std::size_t>> request(
              static_cast<std::pair<Observed*, std::size_t>*>(data));
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          if (!value) return;
          if (jsc_value_is_string(value)) {
            gchar* text = jsc_value_to_string(value);
            request->first->snapshot = json::parse(text).as_object();
            request->first->snapshot_after = request->second;
            g_free(text);
          }
          g_object_unref(value);
        },
        request);
  }
};

// The seconds the page's hint counts down from; -1 when it shows none. It counts down once a
// second, so a snapshot may see it one lower.
int countdown(const json::object& page) {
  constexpr std::string_view kHint = "Valdrun keeps trying by itself: next attempt in ";
  std::string_view hint = page.at("hint").as_string();
  if (!hint.starts_with(kHint)) return -1;
  return std::atoi(hint.substr(kHint.size()).data());
}

// One step of the scenario: it waits until `ready` holds, then acts.
struct Step {
  const char* what;
  std::function<bool()> ready;
  std::function<void()> act = [] {};
};

// Runs the steps in order on the loop, taking a snapshot of the document every 100 ms.
class Scenario {
 public:
  Scenario(Observed& seen, std::vector<Step> steps) : seen_(seen), steps_(std::move(steps)) {}

  // False when the time ran out; stuck_at() then names the step that never became ready.
  bool run(platform::EventLoop& loop, std::function<void()> on_ready, std::chrono::seconds timeout) {
    loop_ = &loop;
    deadline_ = Clock::now() + timeout;
    loop.run([&] {
      on_ready();
      source_ = g_timeout_add(100, tick, this);
    });
    if (source_) g_source_remove(source_);
    return next_ == steps_.size();
  }
  const char* stuck_at() const { return next_ < steps_.size() ? steps_[next_].what : "nothing"; }

 private:
  static gboolean tick(gpointer data) {
    auto* self = static_cast<Scenario*>(data);
    if (self->seen_.view) self->seen_.take_snapshot();
    while (self->next_ < self->steps_.size() && self->steps_[self->next_].ready()) {
      self->steps_[self->next_++].act();
    }
    if (self->next_ == self->steps_.size() || Clock::now() > self->deadline_) {
      self->source_ = 0;
      self->loop_->quit();
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }

  Observed& seen_;
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  platform::EventLoop* loop_ = nullptr;
  Clock::time_point deadline_;
  guint source_ = 0;
};

// Clicks with real pointer input (XTEST) at a point of the web view given in page pixels. The
// pointer comes in from a pixel away: when it already rests on the point (an earlier run left it
// there), the view sees no motion and drops the click.
void click_in_view(WebKitWebView* view, double x, double y) {
  gint left = 0;
  gint top = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &left, &top);
  const int at_x = left + static_cast<int>(x);
  const int at_y = top + static_cast<int>(y);
  std::string command = "xdotool mousemove --sync " + std::to_string(at_x + 1) + " " + std::to_string(at_y + 1) +
                        " mousemove --sync " + std::to_string(at_x) + " " + std::to_string(at_y) + " click 1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

void network_reports(gboolean available) {
  g_signal_emit_by_name(g_network_monitor_get_default(), "network-changed", available);
}

// Opens a window with a web view on `url` and plays the steps against it.
void play(const std::string& url, Observed& seen, std::vector<Step> steps, std::chrono::seconds timeout,
          std::chrono::milliseconds silence_limit = platform::WebViewSettings{}.silence_limit) {
  auto platform = platform::create_platform();
  auto loop = platform->create_event_loop();
  ASSERT_TRUE(loop) << loop.error();
  auto profile = std::filesystem::temp_directory_path() / ("valdrun-error-page-" + std::to_string(getpid()));
  std::unique_ptr<platform::Window> window;
  std::unique_ptr<platform::WebView> webview;
  Scenario scenario(seen, std::move(steps));
  bool finished = scenario.run(
      **loop,
      [&] {
        auto made = platform->create_window(config::WindowConfig{.label = "main", .title = "Valdrun"},
                                            config::Icon{});
        ASSERT_TRUE(made) << made.error();
        window = std::move(*made);
        platform::WebViewSettings settings;
        settings.label = "main";
        settings.data_folder = profile;
        settings.silence_limit = silence_limit;
        settings.url = url;
        auto view = platform->create_webview(*window, settings);
        ASSERT_TRUE(view) << view.error();
        webview = std::move(*view);
        seen.view = only_web_view();
        seen.watch();
      },
      timeout);
  EXPECT_TRUE(finished) << "timed out waiting for " << scenario.stuck_at();
  webview.reset();
  window.reset();
  std::error_code ec;
  std::filesystem::remove_all(profile, ec);
}

TEST(GtkErrorPage, StandsInForAClosedPortRetriesByItselfOnRequestAndWhenTheNetworkIsBackAndStopsOnceLoaded) {
  LoopbackPort port;
  const std::string start = port.url("/start");
  Observed seen;
  Clock::time_point clicked;
  Clock::time_point network_back;
  Clock::time_point serving;
  play(
      start, seen,
      {
          {"the error page in place of the closed port", [&] { return seen.shows_error_page(1); },
           [&] {
             EXPECT_EQ(webkit_web_view_get_uri(seen.view), start);
             const auto& page = seen.snapshot;
             bool online = g_network_monitor_get_network_available(g_network_monitor_get_default());
             EXPECT_EQ(page.at("heading").as_string(),
                       online ? "Valdrun can't be reached" : "You're offline");
             EXPECT_EQ(page.at("button").at("text").as_string(), "Try again");
             EXPECT_NE(page.at("details").as_string().find("Connection refused"), std::string::npos) << page;
             EXPECT_NE(page.at("details").as_string().find(start), std::string::npos) << page;
             EXPECT_GE(countdown(page), 1) << page;
             EXPECT_LE(countdown(page), 2) << page;
             EXPECT_FALSE(page.at("overflows").as_bool()) << "the page does not fit 800 by 600";
           }},
          {"the first attempt of its own",
           [&] { return seen.commits.size() >= 2 && seen.shows_error_page(2); },
           [&] {
             EXPECT_NEAR(seconds_between(seen.commits[0], seen.commits[1]), 2.0, 0.8);
             EXPECT_GE(countdown(seen.snapshot), 3) << seen.snapshot;
             const auto& button = seen.snapshot.at("button");
             clicked = Clock::now();
             click_in_view(seen.view, button.at("x").to_number<double>(), button.at("y").to_number<double>());
           }},
          // The next attempt of its own was 4 s away; the bounds leave room for a busy machine.
          {"the attempt Try again asked for",
           [&] { return seen.commits.size() >= 3 && seen.shows_error_page(3); },
           [&] {
             EXPECT_LT(seconds_between(clicked, seen.commits[2]), 2.5);
             EXPECT_EQ(webkit_web_view_get_uri(seen.view), start);
             network_reports(FALSE);
             network_back = Clock::now();
             network_reports(TRUE);
           }},
          // ... and then 8 s away.
          {"the attempt when the network came back",
           [&] { return seen.commits.size() >= 4 && seen.shows_error_page(4); },
           [&] {
             EXPECT_LT(seconds_between(network_back, seen.commits[3]), 2.5);
             // Back on the network, the delays start over.
             EXPECT_LE(countdown(seen.snapshot), 2) << seen.snapshot;
             port.serve();
             serving = Clock::now();
           }},
          {"the page once the server answers",
           [&] { return seen.snapshot_after >= 5 && seen.snapshot.at("title").as_string() == "up"; },
           [&] {
             EXPECT_LT(seconds_between(serving, seen.commits[4]), 4.5);
             EXPECT_EQ(webkit_web_view_get_uri(seen.view), start);
           }},
          {"a quiet while after the load", [&] { return seconds_between(seen.commits[4], Clock::now()) > 4; },
           [&] {
             EXPECT_EQ(seen.commits.size(), 5u) << "loads went on after the page was there";
             EXPECT_EQ(port.requests(), 1);
           }},
      },
      40s);
}

// The program waits 30 s; the test shortens the wait to 3 s so it need not sit through it.
TEST(GtkErrorPage, AServerThatTakesTheConnectionAndNeverAnswersTimesOutIntoTheErrorPageAndItsRetries) {
  EXPECT_EQ(platform::WebViewSettings{}.silence_limit, 30s);
  LoopbackPort port;
  port.hold();
  const std::string start = port.url("/start");
  Observed seen;
  Clock::time_point started = Clock::now();
  play(start, seen,
       {
           {"the error page once the server has been silent for the limit",
            [&] { return seen.shows_error_page(1); },
            [&] {
              EXPECT_GE(seconds_between(started, seen.commits[0]), 3.0);
              EXPECT_EQ(webkit_web_view_get_uri(seen.view), start);
              const auto& page = seen.snapshot;
              bool online = g_network_monitor_get_network_available(g_network_monitor_get_default());
              EXPECT_EQ(page.at("heading").as_string(),
                        online ? "Valdrun can't be reached" : "You're offline");
              EXPECT_NE(page.at("details").as_string().find("timed out"), std::string::npos) << page;
              EXPECT_NE(page.at("details").as_string().find(start), std::string::npos) << page;
              EXPECT_EQ(page.at("button").at("text").as_string(), "Try again");
              EXPECT_GE(countdown(page), 1) << page;
            }},
           // The attempt of its own 2 s later waits the limit again before it fails in turn: 5 s
           // from one error page to the next, where an attempt that failed at once would take 2.
           {"the next attempt, timed out in its turn",
            [&] { return seen.commits.size() >= 2 && seen.shows_error_page(2); },
            [&] {
              // Both ends are the pages' commits, which a busy machine may delay by different
              // amounts, so the bounds sit well away from either figure.
              EXPECT_GT(seconds_between(seen.commits[0], seen.commits[1]), 3.5);
              EXPECT_LT(seconds_between(seen.commits[0], seen.commits[1]), 12.0);
              EXPECT_EQ(webkit_web_view_get_uri(seen.view), start);
              EXPECT_NE(seen.snapshot.at("details").as_string().find("timed out"), std::string::npos);
              EXPECT_GE(countdown(seen.snapshot), 3) << seen.snapshot;
            }},
       },
       40s, 3s);
}

// Ends the engine's web processes that this process started, as a crash would; false when
// there was none.
bool kill_web_processes() {
  bool killed = false;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat_file(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(stat_file)), {});
    auto after_name = stat.rfind(')');
    if (after_name == std::string::npos) continue;
    std::istringstream fields(stat.substr(after_name + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string command((std::istreambuf_iterator<char>(cmdline)), {});
    if (parent != getpid() || command.find("WebKitWebProcess") == std::string::npos) continue;
    killed |= kill(std::stoi(name), SIGKILL) == 0;
  }
  return killed;
}

TEST(GtkErrorPage, APageWhoseProcessEndsComesBackTwiceThenShowsThatItStoppedAndTryAgainBringsItBack) {
  LoopbackPort port;
  port.serve();
  const std::string start = port.url("/start");
  Observed seen;
  auto shows_up = [&](std::size_t commits) {
    return seen.snapshot_after >= commits && seen.snapshot.at("title").as_string() == "up";
  };
  auto kill_it = [&] { EXPECT_TRUE(kill_web_processes()); };
  play(
      start, seen,
      {
          {"the page", [&] { return shows_up(1); }, kill_it},
          {"the page after the first end", [&] { return shows_up(2); }, kill_it},
          {"the page after the second end", [&] { return shows_up(3); }, kill_it},
          {"the stopped page after the third",
           [&] {
             return seen.shows_error_page(4) && seen.snapshot.at("heading").as_string() == "The page stopped";
           },
           [&] {
             const auto& page = seen.snapshot;
             EXPECT_EQ(webkit_web_view_get_uri(seen.view), start);
             EXPECT_NE(page.at("details").as_string().find("The page's process crashed."), std::string::npos)
                 << page;
             EXPECT_NE(page.at("details").as_string().find(start), std::string::npos) << page;
             EXPECT_EQ(page.at("hint").as_string(), "") << "it promises attempts of its own";
             EXPECT_EQ(page.at("controls").as_int64(), 1) << page;
             EXPECT_FALSE(page.at("overflows").as_bool()) << "the page does not fit 800 by 600";
             EXPECT_EQ(port.requests(), 3);
           }},
          {"a while on the stopped page", [&] { return seconds_between(seen.commits[3], Clock::now()) > 3; },
           [&] {
             EXPECT_EQ(seen.commits.size(), 4u) << "something loaded by itself after the page stopped";
             const auto& button = seen.snapshot.at("button");
             click_in_view(seen.view, button.at("x").to_number<double>(), button.at("y").to_number<double>());
           }},
          {"the page after Try again", [&] { return shows_up(5); },
           [&] {
             EXPECT_EQ(port.requests(), 4);
             EXPECT_EQ(webkit_web_view_get_uri(seen.view), start);
           }},
      },
      40s);
}

// A TLS server on a loopback port with a certificate of its own making (openssl s_server).
class UntrustedServer {
 public:
  UntrustedServer()
      : folder_(std::filesystem::temp_directory_path() / ("valdrun-tls-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(folder_);
    std::string key = (folder_ / "key.pem").string();
    std::string cert = (folder_ / "cert.pem").string();
    std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout '" +
                       key + "' -out '" + cert + "' 2>/dev/null";
    if (std::system(make.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
    {
      LoopbackPort free;  // bound, never listening: its number is free once it closes
      port_ = free.port();
    }
    std::string accept = "127.0.0.1:" + std::to_string(port_);
    const gchar* argv[] = {"openssl", "s_server",   "-quiet", "-www",      "-accept", accept.c_str(),
                           "-cert",   cert.c_str(), "-key",   key.c_str(), nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(
            nullptr, const_cast<gchar**>(argv), nullptr,
            GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL),
            nullptr, nullptr, &pid_, &error)) {
      std::string why = error->message;
      g_error_free(error);
      throw std::runtime_error("cannot start openssl s_server: " + why);
    }
    for (int i = 0; i < 100 && !accepts(); ++i) std::this_thread::sleep_for(50ms);
  }
  ~UntrustedServer() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    g_spawn_close_pid(pid_);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  bool accepts() const {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{
        .sin_family = AF_INET, .sin_port = htons(port_), .sin_addr = {htonl(INADDR_LOOPBACK)}};
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
  }

  std::filesystem::path folder_;
  int port_ = 0;
  GPid pid_ = 0;
};

TEST(GtkErrorPage, ACertificateNobodyVouchesForIsNotSecureAndOffersNoWayPast) {
  UntrustedServer server;
  Observed seen;
  play(
      server.url(), seen,
      {{"the error page in place of the untrusted server", [&] { return seen.shows_error_page(1); },
        [&] {
          EXPECT_EQ(webkit_web_view_get_uri(seen.view), server.url());
          const auto& page = seen.snapshot;
          EXPECT_EQ(page.at("heading").as_string(), "The connection isn't secure");
          EXPECT_NE(page.at("details").as_string().find("not signed by a known authority"), std::string::npos)
              << page;
          EXPECT_EQ(page.at("controls").as_int64(), 1) << "something besides Try again: " << page;
        }}},
      20s);
}

TEST(GtkErrorPage, StandsInOnlyForWebAddressesThatCouldNotBeReached) {
  struct Case {
    const char* address;
    GQuark domain;
    int code;
    bool taken;
  };
  const Case cases[] = {
      {"http://127.0.0.1:1/", G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, true},
      {"https://play.example/", G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, true},
      {"https://play.example/", G_IO_ERROR, G_IO_ERROR_TIMED_OUT, true},
      {"https://play.example/", G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, true},
      {"https://play.example/", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, true},
      // A load replaced by another, a download, a refused navigation, an unknown scheme.
      {"https://play.example/", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, false},
      {"https://play.example/", G_IO_ERROR, G_IO_ERROR_CANCELLED, false},
      {"https://play.example/", WEBKIT_POLICY_ERROR,
       WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, false},
      {"https://play.example/", WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, false},
      {"https://play.example/", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, false},
      // The host's own schemes and local files are not the service.
      {"ipc://localhost/greet", G_IO_ERROR, G_IO_ERROR_NOT_FOUND, false},
      {"file:///nowhere", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST, false},
  };
  for (const auto& c : cases) {
    GError* error = g_error_new_literal(c.domain, c.code, "reason");
    EXPECT_EQ(platform::gtk::is_connection_failure(c.address, error), c.taken)
        << c.address << " " << g_quark_to_string(c.domain) << " " << c.code;
    g_error_free(error);
  }
}

TEST(GtkErrorPage, SaysWhatWentWrongAndEscapesWhatCameFromOutside) {
  using platform::gtk::LoadProblem;
  GError* refused = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, "refused");
  GError* unreachable = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, "no route");
  GError* tls = g_error_new_literal(G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, "bad");
  EXPECT_EQ(platform::gtk::problem_of(refused, true), LoadProblem::Unreachable);
  EXPECT_EQ(platform::gtk::problem_of(refused, false), LoadProblem::Offline);
  EXPECT_EQ(platform::gtk::problem_of(unreachable, true), LoadProblem::Offline);
  EXPECT_EQ(platform::gtk::problem_of(tls, true), LoadProblem::NotSecure);
  for (GError* error : {refused, unreachable, tls}) g_error_free(error);

  EXPECT_EQ(platform::gtk::tls_reason(
                GTlsCertificateFlags(G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_EXPIRED)),
            "TLS error: the certificate is not signed by a known authority; the certificate has expired");

  // An address or reason may carry markup, and even the page's own placeholders.
  std::string page =
      platform::gtk::error_page_html({.problem = LoadProblem::NotSecure,
                                      .reason = "<img src=x onerror=alert(1)> __TEMPLATE_PRODUCT__",
                                      .address = "https://a.example/\"><script>x()</script>"},
                                     "Valdrun", 8s);
  EXPECT_EQ(page.find("<img src=x"), std::string::npos);
  EXPECT_EQ(page.find("<script>x()"), std::string::npos);
  EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt; __TEMPLATE_PRODUCT__"), std::string::npos);
  EXPECT_NE(page.find("https://a.example/&quot;&gt;&lt;script&gt;"), std::string::npos);
  EXPECT_NE(page.find("<h1>The connection isn't secure</h1>"), std::string::npos);
  EXPECT_NE(page.find("let left = 8;"), std::string::npos);
  EXPECT_NE(page.find("src=\"data:image/png;base64,iVBORw0KGgo"), std::string::npos);
  // Nothing on it goes on past the problem: one button, and it only tries again.
  EXPECT_EQ(page.find("<a "), std::string::npos);
  EXPECT_EQ(page.find("<button"), page.rfind("<button"));
}

}  // namespace
}  // namespace valdrun
