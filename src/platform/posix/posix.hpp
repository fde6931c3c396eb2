// Operating-system services shared by the POSIX backends.
#pragma once

#include <chrono>

#include "platform/platform.hpp"

namespace valdrun::platform::posix {

Result<std::unique_ptr<Thread>> start_thread(std::string name, std::size_t stack_bytes, Task body);
Result<> secure_random(std::span<std::uint8_t> out);
std::optional<std::filesystem::path> executable_path();
Result<std::filesystem::path> current_dir();
// How long open_link listens for the opener's outcome.
inline constexpr std::chrono::milliseconds kOpenerWait{1000};

// Starts program (or the desktop's opener) with the link as its one argument. An opener that
// ends within the wait with a failure is an error ("xdg-open could not open the link: it
// exited with status 4 (os error 4)"); one still running then counts as opened.
Result<> open_link(std::string_view link, std::optional<std::string_view> program,
                   std::chrono::milliseconds wait = kOpenerWait);
// Makes the allocator give a large buffer back to the system as soon as it is freed, while
// buffers of a few mebibytes are used again from the heap. Left to itself, glibc raises its
// threshold for mapping a buffer of its own every time it frees one, so that after one large
// call every later buffer of up to 32 MiB comes from the heap and stays resident after it is
// freed. The desktop program calls this at start.
void return_large_buffers();
// An advisory lock (flock) on the file, made with mode 0600 if missing. With `wait` false,
// null when another process holds it. Its descriptor is not inherited by child programs, so
// the lock goes with this process.
Result<std::unique_ptr<FileLock>> lock_file(const std::filesystem::path& file, bool wait = true);
// strerror for an errno value, with the code: "No such file (os error 2)".
std::string os_error(int code);

}  // namespace valdrun::platform::posix
