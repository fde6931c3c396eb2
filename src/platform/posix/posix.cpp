#include "platform/posix/posix.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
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

}  // namespace

void return_large_buffers() {
  // Setting the threshold also fixes it. Buffers of a few mebibytes (a large call's body, its
  // answer) come from the heap and are used again by the next such call, instead of being
  // mapped afresh and faulted in page by page each time; larger ones are mapped and go back
  // to the system when freed. Free heap beyond the trim threshold goes back too, so what a
  // burst of such calls leaves is bounded.
  mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
}

std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

namespace {

class FlockedFile final : public FileLock {
 public:
  explicit FlockedFile(int fd) : fd_(fd) {}
  ~FlockedFile() override { ::close(fd_); }  // closing the last descriptor drops the lock

 private:
  int fd_;
};

}  // namespace

Result<std::unique_ptr<FileLock>> lock_file(const std::filesystem::path& file, bool wait) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected("cannot open " + file.string() + ": " + os_error(errno));
  int taken = 0;
  do {
    taken = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (taken != 0 && errno == EINTR);
  if (taken != 0) {
    int error = errno;
    ::close(fd);
    if (!wait && error == EWOULDBLOCK) return std::unique_ptr<FileLock>();
    return std::unexpected("cannot lock " + file.string() + ": " + os_error(error));
  }
  return std::make_unique<FlockedFile>(fd);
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

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return path;
}

Result<std::filesystem::path> current_dir() {
  std::string buffer(256, '\0');
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::unexpected(os_error(errno));
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(buffer.find('\0'));
  return std::filesystem::path(std::move(buffer));
}

Result<> open_link(std::string_view link, std::optional<std::string_view> program,
                   std::chrono::milliseconds wait) {
  std::string file(program.value_or("xdg-open"));
  std::string argument(link);
  char* argv[] = {file.data(), argument.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, file.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) return std::unexpected(os_error(rc));

  // A waiter reaps the opener whenever it ends, so no link leaves a zombie behind; the
  // caller only listens for the outcome for a short while.
  struct Outcome {
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<int> status;
  };
  auto outcome = std::make_shared<Outcome>();
  try {
    std::thread([pid, outcome] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return;
      }
      std::lock_guard lock(outcome->mutex);
      outcome->status = status;
      outcome->ended.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the opener still runs, and is reaped when the program ends.
    return {};
  }
  std::unique_lock lock(outcome->mutex);
  // Still running after the wait: a browser that stays open, which counts as opened.
  if (!outcome->ended.wait_for(lock, wait, [&] { return outcome->status.has_value(); })) return {};
  int status = *outcome->status;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    return std::unexpected(file + " could not open the link: it exited with status " + std::to_string(code) +
                           " (os error " + std::to_string(code) + ")");
  }
  int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return std::unexpected(file + " could not open the link: it was ended by signal " + std::to_string(signal) +
                         " (os error " + std::to_string(128 + signal) + ")");
}

}  // namespace valdrun::platform::posix
