// What the host answers when a page asks for a browser permission, and the choices the user
// made, kept per origin in the profile folder.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace valdrun::window {

// The permissions the host has a rule for; every other request is Other.
enum class Permission { PointerLock, Microphone, ClipboardRead, Other };

enum class Answer { Allow, Block, Ask };

// "pointer-lock", "microphone", "clipboard-read", "other": the names in the store file and
// in the page's permission queries.
std::string_view permission_name(Permission permission);

// What a page of this kind is answered. Games need pointer lock, so it is always allowed.
// The microphone and the clipboard go to the user's choice, asked for the application's own
// pages only: a remote page has no one to vouch for it and is refused without a prompt.
// Everything else is refused. `remembered` is the user's earlier choice for the page's origin.
Answer decide(Permission permission, bool local_page, std::optional<bool> remembered);

// The user's choices by origin and permission. Each change rewrites the file in full, by way
// of a temporary file renamed over it, so a crash leaves the old or the new choices and never
// half of them. Without a file the choices last for the run.
class PermissionStore {
 public:
  explicit PermissionStore(std::optional<std::filesystem::path> file);

  std::optional<bool> remembered(std::string_view origin, Permission permission) const;
  // Fails quietly when the file cannot be written: the choice still holds for this run.
  void remember(std::string origin, Permission permission, bool allowed);

 private:
  void save() const;

  std::optional<std::filesystem::path> file_;
  std::map<std::pair<std::string, std::string>, bool, std::less<>> choices_;
};

}  // namespace valdrun::window
