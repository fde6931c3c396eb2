// Operating-system services of the Windows backend, also used by the headless backend when
// the tests run on Windows.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace valdrun::platform::win32 {

// UTF-8 <-> UTF-16. Ill-formed input is replaced, never refused.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// The system's text for an error code, without its trailing line break.
std::string system_message(unsigned long code);
// That text with the code: "File not found. (os error 2)".
std::string os_error(unsigned long code);

Result<std::unique_ptr<Thread>> start_thread(std::string name, std::size_t stack_bytes, Task body);
Result<> secure_random(std::span<std::uint8_t> out);
// The current user's known folders (SHGetKnownFolderPath; Cache and Runtime are not
// Windows folders) and temporary folder (GetTempPath2W where the system has it, else
// GetTempPathW).
std::optional<std::filesystem::path> known_folder(KnownFolder folder);
std::optional<std::filesystem::path> temp_dir();
std::optional<std::filesystem::path> executable_path();
Result<std::filesystem::path> current_dir();

// A lock on the file (LockFileEx on its first byte), made if missing; closing the handle, or
// the process ending, releases it. With `wait` false, null when another process holds it.
Result<std::unique_ptr<FileLock>> lock_file(const std::filesystem::path& file, bool wait = true);

// What ShellExecuteExW is handed for a link: the link itself as the file, or the program as
// the file and the link as its one quoted argument.
struct ShellRequest {
  std::wstring file;
  std::optional<std::wstring> parameters;
};
ShellRequest shell_request(std::string_view link, std::optional<std::string_view> program);
// Quotes one argument so that the Windows command-line rules (CommandLineToArgvW, the C
// runtime) read it back as exactly that one argument.
std::wstring quote_argument(std::wstring_view argument);
Result<> open_link(std::string_view link, std::optional<std::string_view> program);

}  // namespace valdrun::platform::win32
