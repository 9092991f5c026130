#pragma once

#include <stdexcept>
#include <string>

// The one error the program reports to the user: its what() is the exact message shown,
// before the error box adds its closing ".".
class UserError : public std::runtime_error {
public:
    // What a remote caller is told besides the message: the request was refused, it named
    // something that is not there, there is no room to store what it sent, it cannot be done in
    // the state the player is in, the file it meant to replace has changed since it was read,
    // or it would replace a file without saying which version it read.
    enum class Kind { Refused, NotFound, NoRoom, Conflict, Changed, VersionNeeded };

    explicit UserError(const std::string& message, Kind kind = Kind::Refused)
        : std::runtime_error(message), m_message(message), m_kind(kind)
    {
    }

    // The whole message, also when a quoted text holds a NUL byte (what() stops there).
    const std::string& message() const { return m_message; }
    Kind kind() const { return m_kind; }

private:
    std::string m_message;
    Kind m_kind;
};

// A message as the user reads it: with a closing "." unless it is empty or already ends with "."
// or a character that sorts before it.
inline std::string withClosingFullStop(std::string message)
{
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        message += '.';
    return message;
}
