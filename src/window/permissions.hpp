// What the host answers when a page asks for a browser permission, and the choices the user
// made, kept per origin in the profile folder.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.hpp"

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

// The user's choices by origin and permission, in a file that every program on the profile
// shares. A question reads the file as it is now; a change is read, made and written back
// under the file's lock, so each program adds its answer to the others' instead of writing
// its own old copy over them. The file is written whole to a temporary file of this writer's
// own (owner-only) and renamed over the old one, so a crash leaves the old or the new choices
// and never half of them. Without a file the choices last for the run.
class PermissionStore {
 public:
  // `lock` takes the lock file beside the store ("permissions.lock"); without one, no other
  // program may share the file.
  PermissionStore(std::optional<std::filesystem::path> file, platform::FileLocker lock);

  std::optional<bool> remembered(std::string_view origin, Permission permission) const;
  // Fails quietly when the file cannot be locked or written: the choice still holds for this
  // run, and goes into the file with the next change that can be written.
  void remember(std::string origin, Permission permission, bool allowed);

 private:
  using Choices = std::map<std::pair<std::string, std::string>, bool, std::less<>>;

  Choices read() const;
  bool write(const Choices& choices) const;

  std::optional<std::filesystem::path> file_;
  platform::FileLocker lock_;
  Choices unsaved_;
};

}  // namespace valdrun::window
