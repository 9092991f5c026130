#pragma once

#include <stdexcept>
#include <string>

// The one error the program reports to the user: its what() is the exact message shown,
// before the error box adds its closing ".".
class UserError : public std::runtime_error {
public:
    explicit UserError(const std::string& message) : std::runtime_error(message) {}
};
