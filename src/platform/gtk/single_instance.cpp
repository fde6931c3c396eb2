#include "platform/gtk/single_instance.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/gtk/main_thread.hpp"
#include "platform/posix/posix.hpp"
#include "window/webview_setup.hpp"

// Last: the X11 headers define macros that the project's headers would trip over.
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace valdrun::platform::gtk {

namespace {

using Clock = std::chrono::steady_clock;

// A later launch sends "show <startup id>\n"; the running one answers "shown\n" once it has
// brought its windows to the front.
constexpr std::string_view kShow = "show ";
constexpr std::string_view kShown = "shown\n";
constexpr std::size_t kLongestRequest = 4096;

// In the profile, which nobody but its owner may enter; where that path is too long for a
// socket address, in the runtime folder (the owner's alone too), named by the profile's path.
std::optional<std::filesystem::path> socket_path(const std::filesystem::path& folder,
                                                 const std::optional<std::filesystem::path>& runtime_folder) {
  constexpr std::size_t kLongest = sizeof(sockaddr_un::sun_path) - 1;
  auto in_profile = folder / "instance.socket";
  if (in_profile.native().size() <= kLongest) return in_profile;
  if (!runtime_folder) return std::nullopt;
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a: the same name in every launch
  for (unsigned char c : folder.native()) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char name[48];
  std::snprintf(name, sizeof name, "valdrun-%016llx.socket", static_cast<unsigned long long>(hash));
  auto in_runtime = *runtime_folder / name;
  if (in_runtime.native().size() <= kLongest) return in_runtime;
  return std::nullopt;
}

sockaddr_un address_of(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  return address;
}

// What the desktop gave this launch to hand the focus on with; control characters could not
// travel on one line.
std::string startup_id() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = g_getenv(name);
    if (!value || !*value) continue;
    std::string id = value;
    std::erase_if(id, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
    return id;
  }
  return {};
}

// The time of the user's action an X11 startup id carries ("..._TIME<n>"), or none.
guint32 time_of(std::string_view id) {
  auto at = id.rfind("_TIME");
  if (at == std::string_view::npos) return GDK_CURRENT_TIME;
  guint32 time = GDK_CURRENT_TIME;
  auto digits = id.substr(at + 5);
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
  return error == std::errc() && end == digits.data() + digits.size() ? time : GDK_CURRENT_TIME;
}

// The program's own windows (not its dialogs, which follow the window they belong to) come to
// the front. Without a time from the startup id, the server's time stands for the user's
// action: the launch just happened.
void show_windows(const std::string& id) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    if (gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL || gtk_window_get_transient_for(window) ||
        !gtk_widget_get_visible(GTK_WIDGET(window))) {
      continue;
    }
    // Ends the launch's busy feedback too, and on Wayland asks for the activation.
    if (!id.empty()) gtk_window_set_startup_id(window, id.c_str());
    guint32 time = time_of(id);
#ifdef GDK_WINDOWING_X11
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (time == GDK_CURRENT_TIME && surface && GDK_IS_X11_WINDOW(surface)) {
      time = gdk_x11_get_server_time(surface);
    }
#endif
    gtk_window_present_with_time(window, time);
  }
  g_list_free(windows);
}

// The first launch: holds the lock for the run and serves the socket from the main context.
class Running final : public ProfileClaim {
 public:
  explicit Running(std::unique_ptr<FileLock> lock) : lock_(std::move(lock)) {}

  ~Running() override {
    for (Client* client : std::vector(clients_)) drop(client);
    if (source_) g_source_remove(source_);
    if (fd_ >= 0) {
      // Unlinked while the lock is still held: the next holder binds a fresh one.
      ::close(fd_);
      ::unlink(path_.c_str());
    }
  }

  // Without the socket the program still runs alone on its profile; later launches then wait
  // for it to end.
  void listen(const std::filesystem::path& path) {
    ::unlink(path.c_str());  // a crashed holder's; only the lock's holder gets here
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    sockaddr_un address = address_of(path);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
      ::close(fd);
      return;
    }
    ::chmod(path.c_str(), 0600);
    fd_ = fd;
    path_ = path;
    source_ = g_unix_fd_add(fd_, G_IO_IN, on_connection, this);
  }

 private:
  struct Client {
    Running* owner;
    int fd;
    guint source = 0;
    std::string request;
  };

  static gboolean on_connection(gint fd, GIOCondition, gpointer data) {
    auto* self = static_cast<Running*>(data);
    int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) return G_SOURCE_CONTINUE;
    // The folder keeps others out already; a peer of another user is refused all the same.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
      ::close(client);
      return G_SOURCE_CONTINUE;
    }
    auto* entry = new Client{self, client, 0, {}};
    entry->source = g_unix_fd_add(client, G_IO_IN, on_readable, entry);
    self->clients_.push_back(entry);
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_readable(gint fd, GIOCondition, gpointer data) {
    auto* client = static_cast<Client*>(data);
    char buffer[512];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
    if (n > 0) client->request.append(buffer, static_cast<std::size_t>(n));
    auto end = client->request.find('\n');
    if (end == std::string::npos && n > 0 && client->request.size() <= kLongestRequest) {
      return G_SOURCE_CONTINUE;
    }
    std::string_view request(client->request);
    if (end != std::string::npos && request.starts_with(kShow)) {
      std::string id(request.substr(kShow.size(), end - kShow.size()));
      guarded([&] { show_windows(id); });
      (void)::send(fd, kShown.data(), kShown.size(), MSG_NOSIGNAL);
    }
    client->source = 0;  // this source ends with the return below
    client->owner->drop(client);
    return G_SOURCE_REMOVE;
  }

  void drop(Client* client) {
    if (client->source) g_source_remove(client->source);
    ::close(client->fd);
    std::erase(clients_, client);
    delete client;
  }

  std::unique_ptr<FileLock> lock_;  // first member: let go of last
  int fd_ = -1;
  guint source_ = 0;
  std::filesystem::path path_;
  std::vector<Client*> clients_;
};

// Asks the running program to show itself; true once it says it has. Waits for the answer
// until the deadline: a program still starting answers when its loop runs, one that is ending
// closes the connection unanswered.
bool ask_running(const std::filesystem::path& path, const std::string& id, Clock::time_point deadline) {
  // Non-blocking: a program that hangs with its backlog full fails the connection at once
  // instead of holding this launch.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_un address = address_of(path);
  std::string request = std::string(kShow) + id + "\n";
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    while (reply.size() < kShown.size()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd readable{.fd = fd, .events = POLLIN, .revents = 0};
      int ready = left > 0 ? ::poll(&readable, 1, static_cast<int>(left)) : 0;
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      char buffer[16];
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) break;
      reply.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return reply == kShown;
}

}  // namespace

Result<std::unique_ptr<ProfileClaim>> claim_profile(
    const std::filesystem::path& folder, const std::optional<std::filesystem::path>& runtime_folder) {
  window::make_private(folder);
  auto socket = socket_path(folder, runtime_folder);
  const std::string id = startup_id();
  const auto deadline = Clock::now() + kAskRunningFor;
  for (;;) {
    // Two launches at the same moment: the system gives the lock to exactly one.
    auto lock = posix::lock_file(folder / "instance.lock", /*wait=*/false);
    // A profile that cannot even hold a lock file is the engine's to fail on, as before.
    if (!lock) return std::make_unique<ProfileClaim>();
    if (*lock) {
      auto running = std::make_unique<Running>(std::move(*lock));
      if (socket) running->listen(*socket);
      return running;
    }
    if (socket && ask_running(*socket, id, deadline)) return nullptr;
    if (Clock::now() >= deadline) {
      return std::unexpected("another program runs on the profile " + folder.string() +
                             " and does not answer");
    }
    // Between the first one's lock and its socket, or its socket and its end.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace valdrun::platform::gtk
