#pragma once

#include "filedescriptor.h"

#include <string>

// A new pseudo-terminal: the far end plays the board (or a test), and a program opens the
// device end by its path. Both ends are close-on-exec, so no spawned program holds the line.
struct PseudoTerminalPair {
    FileDescriptor farEnd;
    FileDescriptor deviceEnd;
    std::string devicePath;
};

// Throws std::system_error when the system has no pseudo-terminal to give.
PseudoTerminalPair openPseudoTerminalPair();

// No echo, no line editing, no translation of line ends: every byte passes as it is. Returns
// false with errno set when fd is no terminal.
bool makeRaw(int fd);
