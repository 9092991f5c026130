#pragma once

#include <string>
#include <string_view>

// The text with every control character (bytes below 32, and 127) shown as "\xNN" in upper-case
// hex, so a message quoting a file or an argument is one printable line that can neither move
// the cursor nor set a terminal's title.
std::string visibleText(std::string_view text);

// One byte as "\xNN", upper-case hex.
std::string hexEscaped(unsigned char byte);
