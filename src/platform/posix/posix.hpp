// Operating-system services shared by the POSIX backends.
#pragma once

#include "platform/platform.hpp"

namespace valdrun::platform::posix {

Result<std::unique_ptr<Thread>> start_thread(std::string name, std::size_t stack_bytes, Task body);
Result<> secure_random(std::span<std::uint8_t> out);
std::optional<std::filesystem::path> executable_path();
Result<std::filesystem::path> current_dir();
// Starts program (or the desktop's opener) with the link as its one argument, without
// waiting for it.
Result<> open_link(std::string_view link, std::optional<std::string_view> program);
// Makes the allocator give a large buffer back to the system as soon as it is freed. Left to
// itself, glibc raises its threshold for mapping a buffer of its own every time it frees one,
// so that after one large call every later buffer of up to 32 MiB comes from the heap and
// stays resident after it is freed. The desktop program calls this at start.
void return_large_buffers();
// strerror for an errno value, with the code: "No such file (os error 2)".
std::string os_error(int code);

}  // namespace valdrun::platform::posix
