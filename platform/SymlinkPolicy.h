#pragma once

// Which symbolic links the settings file may be reached through. In a folder that everyone
// may write and only owners may delete from (sticky and world-writable, like /tmp), a link
// is followed only when it belongs to us or to the folder's owner, as the kernel's
// protected_symlinks rule has it, whether or not that rule is switched on.

#include <optional>
#include <string>

namespace platform {

// The file behind `path`, every symbolic link followed (within a sensible number of
// hops), or nullopt when a link is unsafe to follow, unreadable or part of a loop. A write
// replaces this file and keeps the links, so a settings file linked into a shared folder
// stays linked. A path that does not exist is its own answer.
std::optional<std::string> ResolveSymlinks(std::string path);

}  // namespace platform
