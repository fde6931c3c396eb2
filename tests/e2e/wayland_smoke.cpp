// The program on a Wayland display with no X server (weston's headless backend, started by
// wayland_smoke.sh): it starts on a loopback page, answers a call, shows the menu bar the page
// sets, answers a context menu's popup without a position (shown over the window where the
// display has input devices), and ends with 0 when its window is closed as a compositor's
// close request would close it.
#include <arpa/inet.h>
#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "e2e/toplevel.hpp"
#include "lib/run.hpp"
#include "platform/platform.hpp"

namespace {

constexpr const char* kPage = R"(<!doctype html>
<title>wayland</title>
<script>
  addEventListener("load", async () => {
    const { invoke, transformCallback } = window.__HOST_INTERNALS__;
    const menu = (command, args) => invoke("plugin:menu|" + command, args);
    const handler = "__CHANNEL__:" + transformCallback(() => {});
    const out = {};
    const check = async (name, fn) => {
      try {
        out[name] = await fn();
      } catch (error) {
        out[name] = { rejected: String(error) };
      }
    };
    await check("greet", () => invoke("greet", { name: "Wayland" }));
    await check("bar", async () => {
      const bar = await menu("new", {
        kind: "Menu",
        options: { items: [{ text: "&Game", items: [{ text: "&Open", id: "open" }, { item: "CloseWindow" }] }] },
        handler,
      });
      await menu("set_as_window_menu", { rid: bar[0] });
      return "set";
    });
    await check("popup", async () => {
      const context = await menu("new", { kind: "Menu", options: { items: [{ text: "&Reload", id: "reload" }] }, handler });
      return await menu("popup", { rid: context[0], kind: "Menu" });
    });
    await fetch("/report", { method: "POST", body: JSON.stringify(out) });
  });
</script>)";

// Serves the page and takes its one report.
class PageServer {
 public:
  PageServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    socklen_t size = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd_, 8) != 0) {
      std::perror("wayland_smoke: loopback server");
      std::exit(1);
    }
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~PageServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  std::string report() const {
    std::lock_guard lock(mutex_);
    return report_;
  }

 private:
  void serve() {
    for (int client; (client = accept(fd_, nullptr, nullptr)) >= 0; close(client)) {
      std::string request;
      char chunk[4096];
      std::size_t body_at = std::string::npos;
      std::size_t length = 0;
      for (ssize_t n; (n = recv(client, chunk, sizeof chunk, 0)) > 0;) {
        request.append(chunk, n);
        if (body_at == std::string::npos && (body_at = request.find("\r\n\r\n")) != std::string::npos) {
          body_at += 4;
          auto at = request.find("Content-Length: ");
          if (at != std::string::npos && at < body_at) length = std::stoul(request.substr(at + 16));
        }
        if (body_at != std::string::npos && request.size() >= body_at + length) break;
      }
      std::string body = request.starts_with("GET / ") ? kPage : "";
      if (request.starts_with("POST /report ") && body_at != std::string::npos) {
        std::lock_guard lock(mutex_);
        report_ = request.substr(body_at);
      }
      std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body;
      send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::string report_;
};

template <typename Want>
bool shows(GtkWidget* widget) {
  if (!widget) return false;
  if (Want::is(widget) && gtk_widget_get_mapped(widget)) return true;
  bool found = false;
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c && !found; c = c->next) found = shows<Want>(GTK_WIDGET(c->data));
    g_list_free(children);
  }
  return found;
}
struct MenuBar {
  static bool is(GtkWidget* w) { return GTK_IS_MENU_BAR(w); }
};
struct PopupMenu {
  static bool is(GtkWidget* w) { return GTK_IS_MENU(w); }
};

struct Seen {
  PageServer* server;
  std::string report;
  bool wayland = false;
  bool menu_bar = false;
  bool popup = false;
  bool seat = false;
  int ticks = 0;
};

// Once the page has reported: what the window shows, then the close a compositor sends.
gboolean watch(gpointer data) {
  auto* seen = static_cast<Seen*>(data);
  if (++seen->ticks > 300) {
    std::fputs("wayland_smoke: no report from the page within 30 s\n", stderr);
    std::exit(1);
  }
  seen->report = seen->server->report();
  GtkWindow* window = valdrun::only_toplevel();
  if (seen->report.empty() || !window) return G_SOURCE_CONTINUE;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  seen->wayland = GDK_IS_WAYLAND_DISPLAY(display);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  seen->seat = seat && (gdk_seat_get_pointer(seat) || gdk_seat_get_keyboard(seat));
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* t = toplevels; t; t = t->next) {
    seen->menu_bar |= shows<MenuBar>(GTK_WIDGET(t->data));
    seen->popup |= shows<PopupMenu>(GTK_WIDGET(t->data));
  }
  g_list_free(toplevels);
  // The popup holds the input until it goes, as it would for a player.
  GList* menus = gtk_menu_get_for_attach_widget(GTK_WIDGET(window));
  for (GList* m = menus; m; m = m->next) gtk_menu_popdown(GTK_MENU(m->data));
  gtk_window_close(window);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  PageServer server;
  setenv("VALDRUN_E2E_START_URL", server.url().c_str(), 1);
  Seen seen{.server = &server};
  g_timeout_add(100, watch, &seen);
  auto platform = valdrun::platform::create_platform();
  int code = valdrun::run(*platform);

  // A popup without a position opens over the window; with no input devices at all (weston's
  // headless backend has none) nothing could choose from it, and it is not shown.
  const std::string want =
      R"({"greet":"Hello, Wayland! You've been greeted from C++!","bar":"set","popup":null})";
  bool ok = code == 0 && seen.wayland && seen.menu_bar && seen.popup == seen.seat && seen.report == want;
  std::printf(
      "exit code %d; Wayland display: %s; menu bar shown: %s; input devices: %s; popup shown: %s\nreport: "
      "%s\n",
      code, seen.wayland ? "yes" : "no", seen.menu_bar ? "yes" : "no", seen.seat ? "yes" : "no",
      seen.popup ? "yes" : "no", seen.report.c_str());
  if (!ok) {
    std::printf(
        "wanted exit code 0, a Wayland display, the menu bar shown, the popup shown only with input devices, "
        "and the report %s\n",
        want.c_str());
  }
  return ok ? 0 : 1;
}
