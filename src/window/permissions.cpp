/*
 * Decides how a permission request is answered and keeps the user's choices in a text file. The
 * file is read once, at construction; lookups use the map alone, and a new choice changes the map
 * before the whole file is rewritten. `decide` does not touch the store: the earlier choice is
 * passed in.
 */
#include "window/permissions.hpp"

#include <fstream>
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

// One choice a line: "allow microphone http://127.0.0.1:8000". Lines that do not read so
// (a hand edit, a newer program's) are left out.
PermissionStore::PermissionStore(std::optional<std::filesystem::path> file) : file_(std::move(file)) {
  if (!file_) return;
  std::ifstream in(*file_);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string answer, permission, origin, extra;
    // A line needs exactly three fields; reading a fourth successfully rejects it.
    if (!(fields >> answer >> permission >> origin) || (fields >> extra)) continue;
    if (answer != kAllow && answer != kBlock) continue;
    // A later line for the same pair replaces an earlier one. The permission word is not checked,
    // so an unfamiliar name is kept and written out again by `save`.
    choices_[{std::move(origin), std::move(permission)}] = answer == kAllow;
  }
}

std::optional<bool> PermissionStore::remembered(std::string_view origin, Permission permission) const {
  auto found = choices_.find(std::pair{std::string(origin), std::string(permission_name(permission))});
  if (found == choices_.end()) return std::nullopt;
  return found->second;
}

void PermissionStore::remember(std::string origin, Permission permission, bool allowed) {
  // An origin is one word; anything else could not be read back as one line.
  if (origin.empty() || origin.find_first_of(" \t\r\n") != std::string::npos) return;
  choices_[{std::move(origin), std::string(permission_name(permission))}] = allowed;
  save();
}

void PermissionStore::save() const {
  if (!file_) return;
  std::error_code ec;
  std::filesystem::create_directories(file_->parent_path(), ec);
  auto temporary = *file_;
  temporary += ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    for (const auto& [key, allowed] : choices_) {
      out << (allowed ? kAllow : kBlock) << ' ' << key.second << ' ' << key.first << '\n';
    }
    // Flushing brings buffered write errors, such as a full disk, into the stream state before it
    // is tested. On failure the previous file stays untouched.
    out.flush();
    if (!out) {
      out.close();
      std::filesystem::remove(temporary, ec);
      return;
    }
  }
  // The block above has closed the stream; Windows can refuse to rename an open file.
  std::filesystem::rename(temporary, *file_, ec);
  if (ec) std::filesystem::remove(temporary, ec);
}

}  // namespace valdrun::window
