#include "window/permissions.hpp"

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

namespace valdrun::window {

namespace {

constexpr std::string_view kAllow = "allow";
constexpr std::string_view kBlock = "block";

}  // namespace

std::string_view permission_name(Permission permission) {
  switch (permission) {
    case Permission::PointerLock: return "pointer-lock";
    case Permission::Microphone: return "microphone";
    case Permission::ClipboardRead: return "clipboard-read";
    case Permission::Other: break;
  }
  return "other";
}

Answer decide(Permission permission, bool local_page, std::optional<bool> remembered) {
  switch (permission) {
    case Permission::PointerLock: return Answer::Allow;
    case Permission::Microphone:
    case Permission::ClipboardRead:
      // Tested before the remembered choice, so a stored allow does not open the microphone or
      // clipboard to a remote page.
      if (!local_page) return Answer::Block;
      if (remembered) return *remembered ? Answer::Allow : Answer::Block;
      return Answer::Ask;
    case Permission::Other: break;
  }
  return Answer::Block;
}

PermissionStore::PermissionStore(std::optional<std::filesystem::path> file, platform::FileLocker lock)
    : file_(std::move(file)), lock_(std::move(lock)) {}

// One choice a line: "allow microphone http://127.0.0.1:8000". Lines that do not read so
// (a hand edit, a newer program's) are left out. A missing file holds no choices.
PermissionStore::Choices PermissionStore::read() const {
  Choices choices;
  std::ifstream in(*file_);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string answer, permission, origin, extra;
    if (!(fields >> answer >> permission >> origin) || (fields >> extra)) continue;
    if (answer != kAllow && answer != kBlock) continue;
    choices[{std::move(origin), std::move(permission)}] = answer == kAllow;
  }
  return choices;
}

std::optional<bool> PermissionStore::remembered(std::string_view origin, Permission permission) const {
  std::pair<std::string, std::string> key{std::string(origin), std::string(permission_name(permission))};
  if (auto found = unsaved_.find(key); found != unsaved_.end()) return found->second;
  if (!file_) return std::nullopt;
  // The file is only ever replaced whole, so it reads complete without the lock.
  Choices choices = read();
  auto found = choices.find(key);
  if (found == choices.end()) return std::nullopt;
  return found->second;
}

void PermissionStore::remember(std::string origin, Permission permission, bool allowed) {
  // An origin is one word; anything else could not be read back as one line.
  if (origin.empty() || origin.find_first_of(" \t\r\n") != std::string::npos) return;
  unsaved_[{std::move(origin), std::string(permission_name(permission))}] = allowed;
  if (!file_) return;
  std::error_code ec;
  std::filesystem::create_directories(file_->parent_path(), ec);
  std::unique_ptr<platform::FileLock> held;
  if (lock_) {
    auto taken = lock_(std::filesystem::path(*file_) += ".lock");
    if (!taken || !*taken) return;
    held = std::move(*taken);
  }
  Choices choices = read();
  for (const auto& [key, value] : unsaved_) choices[key] = value;
  if (write(choices)) unsaved_.clear();
}

bool PermissionStore::write(const Choices& choices) const {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Another writer's temporary file, or one a crash left, is never this one.
  std::random_device random;
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%08x%08x.tmp", random(), random());
  auto temporary = fs::path(*file_) += suffix;
  {
    std::ofstream out(temporary, std::ios::trunc);
    // Owner-only before anything is in it: the choices are the user's business.
    fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    if (out && !ec) {
      for (const auto& [key, allowed] : choices) {
        out << (allowed ? kAllow : kBlock) << ' ' << key.second << ' ' << key.first << '\n';
      }
      out.flush();
    }
    if (!out || ec) {
      out.close();
      fs::remove(temporary, ec);
      return false;
    }
  }
  fs::rename(temporary, *file_, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return false;
  }
  return true;
}

}  // namespace valdrun::window
