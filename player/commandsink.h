#pragma once

#include <string_view>

// Where the player's commands go: the serial link, which drops them while the port is closed.
class CommandSink {
public:
    virtual ~CommandSink() = default;
    // One whole command, written in one piece; never reports a failure.
    virtual void SendCommStr(std::string_view command) = 0;
};
