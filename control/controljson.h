#pragma once

#include "controlstatus.h"
#include "sequencecheck.h"
#include "sequencelibrary.h"

#include <QByteArray>
#include <QJsonObject>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The JSON every transport speaks, compact, keys in alphabetical order.

// {"caughtUp":0,"dropped":0,"pass":1,"port":{"name":"COM3","state":"open"},"relays":129,...}
QByteArray statusJson(const ControlStatus& status);
// {"estimatedErrorMs":0.05,"maximumErrorMs":12.3,"synchronised":true}
QJsonObject clockJson(const ClockHealth& clock);
// A member's retained message in its group: {"clock":{...},"sequence":...,"state":...,"step":...},
// with "error" when it cannot play the group's show.
QByteArray groupMemberJson(const GroupMemberStatus& member);
QJsonObject groupMemberObject(const GroupMemberStatus& member);
// {"sequences":[{"bytes":1234,"modified":"2026-12-16T09:00:00Z","name":"show.seq"}]}
QByteArray sequencesJson(const std::vector<SequenceEntry>& entries);
// The names alone: ["a.seq","b.seq"].
QByteArray sequenceNamesJson(const std::vector<SequenceEntry>& entries);
// The message with each text it quotes ('...') cut to 64 characters and "…": a client's own
// text comes back to it short.
std::string withShortQuotes(const std::string& message);
// {"error":"<message with its closing full stop>"}, quotes cut short, and "topic" when given.
QByteArray errorJson(const std::string& message, const std::optional<std::string>& topic = std::nullopt);

struct PlayRequest {
    std::string sequence;
    std::optional<std::string> repeat;
    friend bool operator==(const PlayRequest&, const PlayRequest&) = default;
};

// {"sequence": "<name>", "repeat": "<text>"} with "repeat" optional. Throws UserError with a
// one-line reason for anything else, a key named twice included.
PlayRequest parsePlayRequest(const QByteArray& body);
// The same, or a bare sequence name (an MQTT payload).
PlayRequest parsePlayCommand(const QByteArray& payload);

// {"relays": <mask>}, a whole number from 0 to 2^32-1 (bit 0 is relay 1); the board's own
// range is checked by the control.
RelaySet parseRelaysRequest(const QByteArray& body);

// {"broken":["Step 7: relays 1 and 2 are interlocked."],"relays":["relay 1: ..."],"summary":"a pass: ..."}
QByteArray checkJson(const SequenceCheck& check);
// {"on": true} or {"on": false}.
bool parseRelayRequest(const QByteArray& body);
// A relay's number as a path or topic level writes it: one or two digits, or nothing.
std::optional<int> relayNumberOf(std::string_view text);
// An MQTT relay command: ON or OFF, as Home Assistant's switch sends it.
bool parseRelayCommand(const QByteArray& payload);
