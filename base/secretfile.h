#pragma once

#include <string>

// Files that hold a secret (the control API's token, a broker's password). Throws UserError
// with a one-line reason naming the file, never its content.

// The secret in the file, without a final line end. Refused when the file is no regular file,
// when group or others may read or write it, or when it is empty.
std::string readSecretFile(const std::string& path);

// Reads the file, or when it does not exist creates it, and the folders on the way (mode
// 0700), with a new random secret of 32 URL-safe characters (192 bits from the kernel's
// generator), mode 0600.
std::string readOrCreateSecretFile(const std::string& path);
