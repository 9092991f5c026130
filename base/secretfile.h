#pragma once

#include <cstddef>
#include <string>

// Files that hold a secret (the control API's token, a broker's password). Throws UserError
// with a one-line reason naming the file, never its content.

// The secret in the file, without a final line end. Refused when the file is no regular file,
// when group or others may read or write it, or when it is empty.
std::string readSecretFile(const std::string& path);

// A token read as readSecretFile reads it, and refused besides unless the file belongs to the
// user running the program, its folder may be changed by that user (or root) only, and the
// token is at least kShortestToken URL-safe characters (letters, digits, "-", "_").
inline constexpr std::size_t kShortestToken = 22;
std::string readTokenFile(const std::string& path);
// Refuses, with the reason naming path, a file that does not belong to the user running the
// program, or whose folder another user may change (a folder of the user's or root's, chmod 700
// or 755): what such a file holds could be swapped or planted by someone else. what names the
// file in the reason: "the token file".
void checkOwnFileInOwnFolder(const std::string& path, const std::string& what);
// Reads the token file, or when it does not exist creates it, and the folders on the way (mode
// 0700), with a new random token of 32 URL-safe characters (192 bits from the kernel's
// generator), mode 0600.
std::string readOrCreateTokenFile(const std::string& path);
