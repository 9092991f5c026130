#pragma once

#include <string>

// The message for an operating system error while opening, reading or writing a sequence file:
// "File not found", "Invalid filename", "Too many open files", "File access denied" or
// "I/O error <errno>". A missing file whose folder is missing too is an invalid name.
std::string fileErrorMessage(int error, const std::string& path);

// Throws UserError with fileErrorMessage.
[[noreturn]] void ThrowFileError(int error, const std::string& path);
