#pragma once

#include "relaycommand.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What a relay board makes of the bytes it receives: the greeting, relay commands in either
// form ("@00 WR <decimal>\r", "@01 WR <hex>\r"), the stop command, and anything else as
// malformed. Bytes may arrive in pieces of any size.
struct BoardEvent {
    enum class Kind { Greeted, Relays, Malformed };

    Kind kind = Kind::Malformed;
    std::string bytes;        // exactly the bytes of this event
    int address = 0;          // 0 for "@00" (decimal), 1 for "@01" (hex)
    std::int64_t value = 0;   // the relay value as sent
    bool isStopCommand = false;

    friend bool operator==(const BoardEvent&, const BoardEvent&) = default;
};

class BoardDecoder {
public:
    std::vector<BoardEvent> feed(std::string_view bytes);
    // Whatever waits for completion after the line has gone quiet, as malformed. A partial
    // greeting keeps waiting.
    std::vector<BoardEvent> flush();
    bool hasPartial() const { return !m_pending.empty(); }

    static constexpr std::size_t kLongestCommand = 64;

private:
    static BoardEvent decodeCommand(const std::string& bytes);

    std::string m_pending;
};
