#pragma once

#include "boardformat.h"
#include "mqtturl.h"
#include "showsettings.h"
#include "suntimes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

inline constexpr int kExitDone = 0;
inline constexpr int kExitLoadFailed = 1;
inline constexpr int kExitPortRefused = 2;
inline constexpr int kExitConnectionLost = 3;
inline constexpr int kExitCannotListen = 4;
inline constexpr int kExitUsage = 64;
inline constexpr int kExitSystemError = 71; // the system refused what playing needs (a timer)
inline constexpr int kExitOutputFailed = 74;
inline constexpr int kExitReaderGone = 128 + 13; // as a program ended by SIGPIPE

// Where the control API listens: an address as written (checked when listening) and a port.
struct ListenAddress {
    std::string host;
    std::uint16_t port = 0;
    friend bool operator==(const ListenAddress&, const ListenAddress&) = default;
};

// "8080" (127.0.0.1), "0.0.0.0:8080", "[::]:8080", "[::1]:0"; nothing for anything else.
std::optional<ListenAddress> parseListenAddress(const std::string& text);

inline constexpr std::size_t kMostPorts = 4;
inline constexpr int kMostRelays = 32; // the bits of a sequence file's relay value
inline constexpr int kMostPlannedStarts = 1000;

// One port as the command line gives it, with the board options that follow it.
inline constexpr int kLongestLatencyMs = 500;

struct PortOptions {
    std::optional<int> com;
    std::optional<std::string> device;
    std::string board = "decimal";   // the board format's name
    std::optional<int> relays;       // the board's relay count, where the format has sizes
    int address = 1;                 // the board's unit, where the format has units
    std::optional<int> frameGapMs;   // the format's gap between frames, overridden
    std::optional<int> firstRelay;   // the sequence's relay that is its relay 1
    std::shared_ptr<WearFile> wear;  // its relays' operations, once opened for a show
    std::chrono::milliseconds latency{0}; // its bytes go out this much before the tick
    bool rs485 = false;                   // the kernel switches its RS-485 line's direction
    std::optional<int> answerTimeoutMs;   // how long its board may take to answer

    // How the port is known for good: "COM3", or the device path as given.
    std::string stableName() const { return com ? "COM" + std::to_string(*com) : device.value_or(""); }

    bool placed() const { return com.has_value() || device.has_value(); }
    const BoardFormat& format() const { return *findBoardFormat(board); }
    BoardSettings boardSettings() const { return {relays.value_or(format().relayCounts().front()), address}; }
    std::chrono::milliseconds frameGap() const { return frameGapMs ? std::chrono::milliseconds(*frameGapMs) : format().gap(); }
};

// What pellago-play was asked to do.
struct PlayOptions {
    enum class Action { Play, Help, Version, ListBoards };
    Action action = Action::Play;
    std::string file;
    // Each --com or --device starts a port; the board options after it are its own. Those
    // before the first go with the first. A dry run has one without a place.
    std::vector<PortOptions> ports{1};
    std::optional<std::string> repeatText; // converted and refused as the repeat box does
    std::optional<std::int64_t> ticks;
    bool dryRun = false;
    bool check = false;                    // say what the sequence costs the relays, and which rules it breaks
    std::optional<std::string> rulesFile;
    std::optional<int> resetWear;          // the relay of the sequence whose count starts again from 0
    RelayRules rules;                      // read from rulesFile once the options are taken
    std::optional<std::string> scheduleFile;
    std::optional<Location> location;      // for sunrise and sunset
    std::optional<int> next;               // print the schedule's next starts and end
    bool reconnect = false;
    bool quiet = false;
    bool verbose = false;
    std::optional<ListenAddress> listen;
    std::optional<std::string> library;
    std::optional<std::size_t> libraryMax;
    std::optional<std::string> tokenFile;
    std::optional<MqttUrl> mqtt;
    std::optional<std::string> mqttPasswordFile;
    std::optional<std::string> mqttCaFile;
    std::optional<std::string> mqttId;
    std::optional<std::string> mqttDiscovery; // the prefix
    std::vector<std::string> groups;          // the groups whose shows it plays

    // The first port's board.
    const BoardFormat& format() const { return ports.front().format(); }
    BoardSettings boardSettings() const { return ports.front().boardSettings(); }
    std::chrono::milliseconds frameGap() const { return ports.front().frameGap(); }
    // Where each port's share of the sequence starts: as given, else after the port before's.
    int firstRelayOf(std::size_t port) const;
    // The show these options ask for.
    ShowSettings showSettings() const;

    // Whether remote callers may control the player: it then waits for them, stopped.
    bool serving() const { return listen.has_value() || mqtt.has_value(); }
    // A player that serves or plays a schedule stays up, stopped between plays.
    bool staysUp() const { return serving() || scheduleFile.has_value(); }
};

// A bad option or option value: the one-line reason.
struct UsageError {
    std::string reason;
};

// Reads the arguments after the program name. Options may come before or after FILE, as
// "--name value" or "--name=value"; "--" ends them.
std::variant<PlayOptions, UsageError> parsePlayOptions(const std::vector<std::string>& arguments);

// What --help prints.
std::string playUsage();

// When a change of every relay cannot go out within one tick at the format's speed with its
// gaps: what to say once at the start.
std::optional<std::string> changeLongerThanATick(const BoardFormat& format, const BoardSettings& board, std::chrono::milliseconds gap);

// The table --list-boards prints: every format, its relay counts, serial speed, what one change
// sends and whether the board answers.
std::string boardList();

// An error as every failing run reports it: "pellago-play: " and the message, with the closing
// "." of the windows' error box and control characters shown as "\xNN", so it is one line.
std::string playErrorLine(const std::string& message);
// That line, on standard error.
void printPlayError(const std::string& message);
// A bad option: its line, then the hint to --help on a line of its own.
void printUsageError(const std::string& reason);
// The same for a fault the run goes on after: "pellago-play: warning: " and the message.
void printPlayWarning(const std::string& message);
