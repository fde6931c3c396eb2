/*
 * Wraps Win32 calls behind portable types: threads, file locks, random bytes, folder lookups,
 * string conversion and opening links. Text is UTF-8 on the callers' side and UTF-16 towards
 * Windows, so `widen` and `narrow` sit under much of the rest. Failures come back as values: an
 * error string built by `os_error` where a `Result` is returned, an empty optional in the folder
 * and path lookups. Handles that outlive a call belong to `Win32Thread` and `LockedFile`, whose
 * destructors release them.
 */
#include "platform/win32/os.hpp"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
#include <knownfolders.h>
#include <objbase.h>
#include <process.h>
#include <shellapi.h>
#include <shlobj.h>
// clang-format on

#include <algorithm>
#include <limits>

namespace valdrun::platform::win32 {

namespace {

// The running thread holds a raw pointer to this object, so the object must stay at one address
// until the body has returned. The joining destructor ensures that: it waits while `body_` is
// still alive, since members are destroyed only after the destructor's own body.
class Win32Thread final : public Thread {
 public:
  explicit Win32Thread(Task body) : body_(std::move(body)) {}
  ~Win32Thread() override { join(); }

  Result<> start(const std::string& name, std::size_t stack_bytes) {
    // The size is the stack's reservation, as on the main thread, not its first commit.
    auto handle = _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), &Win32Thread::entry, this,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (handle == 0) return std::unexpected(os_error(GetLastError()));
    handle_ = reinterpret_cast<HANDLE>(handle);
    // The thread is already running here, so the body may execute for a moment before it has its
    // name.
    set_name(name);
    return {};
  }

  void join() override {
    // Null means never started or already joined, which makes repeated calls and destruction after
    // a failed start harmless. The body must not call this on its own thread, as it would wait for
    // itself forever.
    if (!handle_) return;
    WaitForSingleObject(handle_, INFINITE);
    CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  static unsigned __stdcall entry(void* self) {
    static_cast<Win32Thread*>(self)->body_();
    return 0;
  }
  // SetThreadDescription exists from Windows 10 1607 on; older systems keep threads unnamed.
  void set_name(const std::string& name) {
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static auto set = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set) set(handle_, widen(name).c_str());
  }

  Task body_;
  HANDLE handle_ = nullptr;
};

std::optional<std::filesystem::path> shell_folder(const KNOWNFOLDERID& id) {
  PWSTR raw = nullptr;
  HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &raw);
  std::optional<std::filesystem::path> path;
  if (SUCCEEDED(hr) && raw) path = std::filesystem::path(raw);
  // Freed whether or not the call succeeded, as the shell function requires; a null pointer is
  // accepted.
  CoTaskMemFree(raw);
  return path;
}

}  // namespace

std::wstring widen(std::string_view text) {
  // The conversion call treats a length of zero as an error, so empty text is answered before it.
  if (text.empty()) return {};
  // The first call only measures and the second fills. The length is passed explicitly, so the
  // view needs no terminator and the count includes none.
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                 nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                      nullptr);
  return out;
}

std::string system_message(unsigned long code) {
  PWSTR buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and writes its address through the pointer
  // argument, hence the cast of `&buffer`. IGNORE_INSERTS leaves placeholders such as %1 as they
  // are, because no arguments are supplied for them.
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<PWSTR>(&buffer), 0, nullptr);
  std::wstring text(buffer ? buffer : L"", length);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.pop_back();
  // Reached when the system has no text for the code: `buffer` stayed null and `length` is 0. Code
  // 0x2A would give "Unknown error 0x0000002A".
  if (text.empty()) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", code);
    return std::string("Unknown error ") + hex;
  }
  return narrow(text);
}

std::string os_error(unsigned long code) {
  return system_message(code) + " (os error " + std::to_string(code) + ")";
}

namespace {

class LockedFile final : public FileLock {
 public:
  explicit LockedFile(HANDLE handle) : handle_(handle) {}
  ~LockedFile() override { CloseHandle(handle_); }

 private:
  HANDLE handle_;
};

}  // namespace

// There are three outcomes: an error, a lock, or a successful result holding a null pointer when
// `wait` is false and the lock is taken. Callers that do not wait must check the pointer as well
// as the result.
Result<std::unique_ptr<FileLock>> lock_file(const std::filesystem::path& file, bool wait) {
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return std::unexpected("cannot open " + narrow(file.wstring()) + ": " + os_error(GetLastError()));
  }
  // The zeroed structure sets the lock's offset to 0; together with the length of 1 below, every
  // caller contends for the same byte, even in an empty file.
  OVERLAPPED at{};
  DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (!LockFileEx(handle, flags, 0, 1, 0, &at)) {
    // Saved before CloseHandle, which may overwrite the thread's last error.
    DWORD error = GetLastError();
    CloseHandle(handle);
    if (!wait && error == ERROR_LOCK_VIOLATION) return std::unique_ptr<FileLock>();
    return std::unexpected("cannot lock " + narrow(file.wstring()) + ": " + os_error(error));
  }
  return std::make_unique<LockedFile>(handle);
}

Result<std::unique_ptr<Thread>> start_thread(std::string name, std::size_t stack_bytes, Task body) {
  auto thread = std::make_unique<Win32Thread>(std::move(body));
  if (auto ok = thread->start(name, stack_bytes); !ok) return std::unexpected(ok.error());
  return thread;
}

Result<> secure_random(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    // The system call takes a 32-bit length, so larger spans go in pieces: 5 GiB (5368709120
    // bytes) is filled as 4294967295 and then 1073741825 bytes. If a later piece fails, the
    // earlier ones are already written.
    auto chunk = static_cast<ULONG>(std::min<std::size_t>(out.size(), std::numeric_limits<ULONG>::max()));
    NTSTATUS status = BCryptGenRandom(nullptr, out.data(), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // Failure codes of this type are negative. They are not Win32 error codes, so the number is
    // printed instead of going through `os_error`.
    if (status < 0) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(status));
      return std::unexpected(std::string("the system's random source failed with status ") + hex);
    }
    out = out.subspan(chunk);
  }
  return {};
}

std::optional<std::filesystem::path> known_folder(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::Music: return shell_folder(FOLDERID_Music);
    case KnownFolder::LocalAppData: return shell_folder(FOLDERID_LocalAppData);
    case KnownFolder::RoamingAppData: return shell_folder(FOLDERID_RoamingAppData);
    case KnownFolder::Documents: return shell_folder(FOLDERID_Documents);
    case KnownFolder::Downloads: return shell_folder(FOLDERID_Downloads);
    case KnownFolder::Pictures: return shell_folder(FOLDERID_Pictures);
    case KnownFolder::Public: return shell_folder(FOLDERID_Public);
    case KnownFolder::Videos: return shell_folder(FOLDERID_Videos);
    case KnownFolder::Desktop: return shell_folder(FOLDERID_Desktop);
    case KnownFolder::Profile: return shell_folder(FOLDERID_Profile);
    case KnownFolder::Templates: return shell_folder(FOLDERID_Templates);
    case KnownFolder::Cache:
    case KnownFolder::Runtime: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> temp_dir() {
  // GetTempPath2W (newer systems) gives SYSTEM processes their own folder; otherwise the two
  // agree. Both answer with a trailing separator.
  using GetTempPath2 = DWORD(WINAPI*)(DWORD, LPWSTR);
  static auto get_temp_path2 = reinterpret_cast<GetTempPath2>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  auto get = get_temp_path2 ? get_temp_path2 : &GetTempPathW;
  wchar_t buffer[MAX_PATH + 1];
  DWORD length = get(MAX_PATH + 1, buffer);
  // Zero is failure; a value above MAX_PATH is the size that would have been needed, with no
  // usable path in the buffer.
  if (length == 0 || length > MAX_PATH) return std::nullopt;
  return std::filesystem::path(std::wstring(buffer, length));
}

std::optional<std::filesystem::path> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    // A path that does not fit is cut off and the returned length equals the buffer size, so only
    // a smaller length proves it complete. A path of 300 characters fills the first 260, then fits
    // in 520.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

Result<std::filesystem::path> current_dir() {
  DWORD size = GetCurrentDirectoryW(0, nullptr);
  for (;;) {
    if (size == 0) return std::unexpected(os_error(GetLastError()));
    std::wstring buffer(size, L'\0');
    DWORD length = GetCurrentDirectoryW(size, buffer.data());
    if (length == 0) return std::unexpected(os_error(GetLastError()));
    // On success the length excludes the terminator, while a too small buffer yields the required
    // size including it. For C:\Temp, `size` is 8 and `length` is 7.
    if (length < size) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    size = length;  // it changed meanwhile and grew
  }
}

std::wstring quote_argument(std::wstring_view argument) {
  // Backslashes are literal except before a quote, where each pair stands for one; so
  // double those that precede a quote or the closing quote.
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // The doubled backslashes stand for themselves and the extra one escapes the quote: a\"b
      // becomes "a\\\"b".
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

ShellRequest shell_request(std::string_view link, std::optional<std::string_view> program) {
  if (!program) return {widen(link), std::nullopt};
  // The link is one argument of the program, whatever it holds: a link with a space and a
  // dash in it must not hand the program options of its own.
  return {widen(*program), quote_argument(widen(link))};
}

Result<> open_link(std::string_view link, std::optional<std::string_view> program) {
  // `info` below only points into these strings, so `request` has to live until ShellExecuteExW
  // returns.
  ShellRequest request = shell_request(link, program);
  // Some shell handlers are COM objects; a worker thread may not have entered COM yet.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = 0;
  info.hwnd = nullptr;
  info.lpVerb = nullptr;
  info.lpFile = request.file.c_str();
  info.lpParameters = request.parameters ? request.parameters->c_str() : nullptr;
  info.lpDirectory = nullptr;
  info.nShow = SW_SHOWNORMAL;
  BOOL ok = ShellExecuteExW(&info);
  // Read before CoUninitialize, which could replace the last error.
  DWORD error = ok ? 0 : GetLastError();
  // Each successful CoInitializeEx, including one that finds COM already entered in the same mode,
  // needs its matching call. After a failure, such as a thread already in another mode, there is
  // nothing to undo.
  if (SUCCEEDED(com)) CoUninitialize();
  if (!ok) return std::unexpected(os_error(error));
  return {};
}

}  // namespace valdrun::platform::win32
