#pragma once

#include <functional>
#include <string>
#include <string_view>

// Replaces the contents of the file at path with bytes so that a failure never leaves it cut
// short: the bytes go to a temporary file beside it, which takes the file's place only once all
// of them are written and flushed. The file is first opened for writing without emptying it,
// so a refused name or a read-only file fails before anything is touched. A symbolic link is
// followed once, at the start, and kept; after that the folder is used only through a handle,
// so no other file is ever touched. The file keeps its permissions and owner. Where the folder
// takes no new file but the file itself is writable, it is rewritten in place, and its old
// bytes are put back if that fails. Throws UserError with the file error message; after a
// failure the old file is as it was, and neither a temporary file nor a target that this save
// created is left.
void replaceFileContents(const std::string& path, std::string_view bytes);

// The same for the file name in the open folder, which is never left: a symbolic link or
// anything but a regular file at that name is refused ("File access denied"). Returns whether
// the file was new.
bool replaceFileContentsAt(int folder, const std::string& name, std::string_view bytes);

namespace saving_hooks {
// Called, when set, after a save found its name new and before it creates it: tests widen that
// gap with it to show that nothing placed there meanwhile is touched.
inline std::function<void()> beforeCreate;
} // namespace saving_hooks
