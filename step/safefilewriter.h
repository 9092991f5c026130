#pragma once

#include <functional>
#include <optional>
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

// What a save may replace: called with the bytes of the file it displaces (nothing when the name
// was new), it throws to refuse them.
using DisplacedCheck = std::function<void(const std::optional<std::string>& displaced)>;

// The same for the file name in the open folder, which is never left: a symbolic link or
// anything but a regular file at that name is refused ("File access denied"). Returns whether
// the file was new. With a check, what is replaced is judged at the moment of replacing: the new
// file and the old change places in one step, the check reads what was displaced, and when it
// refuses they change back and its exception is thrown; an edit made at any moment before is
// never lost.
bool replaceFileContentsAt(int folder, const std::string& name, std::string_view bytes, const DisplacedCheck& check = {});

// Removes the file name from the open folder (a symbolic link or anything but a regular file is
// refused), judged as above at the moment it goes: the file is first moved aside, and put back
// when the check refuses it. Returns false when there was no file of that name.
bool removeFileAt(int folder, const std::string& name, const DisplacedCheck& check = {});

namespace saving_hooks {
// Called, when set, after a save found its name new and before it creates it: tests widen that
// gap with it to show that nothing placed there meanwhile is touched.
inline std::function<void()> beforeCreate;
// Called, when set, just before a checked save or removal replaces or moves the file: tests
// edit the file there to show that what is judged is what was displaced.
inline std::function<void()> beforeReplace;
} // namespace saving_hooks
