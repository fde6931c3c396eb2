#include "platform/posix/posix.hpp"

#include <pthread.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>

extern char** environ;

namespace valdrun::platform::posix {

namespace {

class PosixThread final : public Thread {
 public:
  explicit PosixThread(Task body) : body_(std::move(body)) {}
  ~PosixThread() override { join(); }

  Result<> start(const std::string& name, std::size_t stack_bytes) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, stack_bytes);
    if (rc == 0) rc = pthread_create(&handle_, &attr, &PosixThread::entry, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) return std::unexpected(os_error(rc));
    started_ = true;
    // Thread names are limited to 15 bytes here; the full name goes into messages.
    pthread_setname_np(handle_, name.substr(0, 15).c_str());
    return {};
  }

  void join() override {
    if (started_) {
      pthread_join(handle_, nullptr);
      started_ = false;
    }
  }

 private:
  static void* entry(void* self) {
    static_cast<PosixThread*>(self)->body_();
    return nullptr;
  }
  Task body_;
  pthread_t handle_{};
  bool started_ = false;
};

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> home() { return env_path("HOME"); }

std::optional<std::filesystem::path> xdg(const char* variable, const char* fallback) {
  if (auto set = env_path(variable)) return set;
  if (auto h = home()) return *h / fallback;
  return std::nullopt;
}

// User folders as user-dirs.dirs names them, or the usual English default under $HOME.
std::optional<std::filesystem::path> user_dir(const char* key, const char* fallback) {
  auto h = home();
  if (!h) return std::nullopt;
  if (auto config = xdg("XDG_CONFIG_HOME", ".config")) {
    std::ifstream file(*config / "user-dirs.dirs");
    std::string line;
    std::string prefix = std::string(key) + "=\"";
    while (std::getline(file, line)) {
      if (!line.starts_with(prefix) || !line.ends_with('"')) continue;
      std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
      if (value.starts_with("$HOME")) return std::filesystem::path(h->string() + value.substr(5));
      if (value.starts_with('/')) return std::filesystem::path(value);
    }
  }
  return *h / fallback;
}

}  // namespace

std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

Result<std::unique_ptr<Thread>> start_thread(std::string name, std::size_t stack_bytes, Task body) {
  auto thread = std::make_unique<PosixThread>(std::move(body));
  if (auto ok = thread->start(name, stack_bytes); !ok) return std::unexpected(ok.error());
  return thread;
}

Result<> secure_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  return {};
}

std::optional<std::filesystem::path> known_folder(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::LocalAppData: return xdg("XDG_DATA_HOME", ".local/share");
    case KnownFolder::RoamingAppData: return xdg("XDG_CONFIG_HOME", ".config");
    case KnownFolder::Profile: return home();
    case KnownFolder::Music: return user_dir("XDG_MUSIC_DIR", "Music");
    case KnownFolder::Documents: return user_dir("XDG_DOCUMENTS_DIR", "Documents");
    case KnownFolder::Downloads: return user_dir("XDG_DOWNLOAD_DIR", "Downloads");
    case KnownFolder::Pictures: return user_dir("XDG_PICTURES_DIR", "Pictures");
    case KnownFolder::Public: return user_dir("XDG_PUBLICSHARE_DIR", "Public");
    case KnownFolder::Videos: return user_dir("XDG_VIDEOS_DIR", "Videos");
    case KnownFolder::Desktop: return user_dir("XDG_DESKTOP_DIR", "Desktop");
    case KnownFolder::Templates: return user_dir("XDG_TEMPLATES_DIR", "Templates");
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> temp_dir() {
  if (auto set = env_path("TMPDIR")) return set;
  return std::filesystem::path("/tmp");
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return path;
}

Result<> open_link(std::string_view link, std::optional<std::string_view> program) {
  std::string file(program.value_or("xdg-open"));
  std::string argument(link);
  char* argv[] = {file.data(), argument.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, file.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) return std::unexpected(os_error(rc));
  // The caller does not wait for the opener, but someone must reap it, or every link opened
  // leaves a zombie behind until the program ends.
  try {
    std::thread([pid] {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the opener still runs, and is reaped when the program ends.
  }
  return {};
}

}  // namespace valdrun::platform::posix
