#include "playoptions.h"

#include "groupmembership.h"
#include "textconversion.h"
#include "usererror.h"
#include "visibletext.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <charconv>
#include <iostream>
#include <map>

namespace {

const char* const kUsageText = R"(Usage: pellago-play [options] [FILE]

Plays a saved sequence file to a relay board without the windows: the same commands, on the
same ticks, as Pellago (or PellagoHex with --hex) sends after File > Load and Start. Periods
are in tenths of a second in the file (the windows' boxes show them in seconds); the first
step of a sequence lasts one tick (0.1 s) longer than its period.

Options:
  --com N         the port, COM1 to COM10, through the same port folder as the windows
  --device PATH   a device path instead (/dev/ttyUSB0, /dev/serial/by-id/...)
  --hex           send the hexadecimal commands of PellagoHex (short for --board hex)
  --board NAME    the board's command format, decimal unless given; --list-boards shows them:
                  @FORMATS@
  --relays N      the board's relay count, where the format comes in several sizes
  --address N     the board's unit, where the format has units: @UNITS@ (default 1)
  --frame-gap MS  the quiet time kept between two frames, instead of the format's own
  --latency-ms MS this port's bytes go out MS (0 to 500) before the tick, for a board or
                  line known to be slower
  --first-relay N the relay of the sequence that is this board's relay 1
  --rs485         the kernel switches this port's RS-485 line (RTS on send), for a board
                  without a converter that switches by itself; refused where the driver can't
  --answer-timeout MS
                  how long this port's board may take to answer, 10 to 10000 (default 200),
                  for a slow bus
  --list-boards   show every board format and end
  --repeat TEXT   how many passes, instead of the file's setting; 0 or less plays without end
  --ticks N       stop after N ticks (100 ms each), as Stop does
  --dry-run       open no port and do not wait: print what would be sent, tick by tick,
                  the greeting first; a sequence without end shows one pass
  --check         open no port: say, per relay, how often the sequence switches it on (an
                  hour, or in all its passes) and when its rated life is used up, and every
                  rule of --rules it breaks, with its step; exit 1 when it breaks one
  --rules FILE    the relays' rules, one a line: "relay N [min-on S] [min-off S]
                  [max-on S] [rated OPERATIONS]" and "interlock A B [C...] [gap S]"
  --reset-wear N  set the count of operations of relay N back to 0 (a new relay or board),
                  with the ports it is played on, and end
  --schedule FILE the schedule, one entry a line: "play NAME [repeat N] at WHEN
                  [until WHEN]"; WHEN as systemd's OnCalendar= ("Mon..Fri 17:00"), or
                  sunrise or sunset with an offset ("Sat,Sun sunset-00:30"); default
                  $XDG_CONFIG_HOME/pellago/schedule
  --location LAT,LON
                  where the player stands, for sunrise and sunset (52.52,13.40)
  --next N        print the schedule's next N starts and their ends, and end
  --reconnect     when the device goes away, keep time and open it again every 0.5 s
  --verbose       when the output is not a terminal, log every command too, not only events
  --quiet         print nothing but errors
  --listen [ADDRESS:]PORT
                  serve the control API and page; 127.0.0.1 unless an address is given
                  (0.0.0.0 or [::] for every address). FILE is then optional, and the
                  player stays up, stopped, when a sequence ends, until it is signalled.
                  To check the wiring, tap a lamp on its page, or PUT /api/relays/N
                  {"on": true}, to switch a relay by hand while nothing plays
  --mqtt URL      also on MQTT: mqtt://[user@]host[:port] (1883) or mqtts://... (TLS, 8883);
                  topics under pellago/<id>/; FILE is then optional, as with --listen
  --mqtt-password-file PATH
                  the broker password, from a file only its owner may read
  --mqtt-ca-file PATH
                  the authority that signed an mqtts:// broker's certificate (default: the
                  system's); the broker's name is checked against its certificate
  --mqtt-id ID    the player's name in topics and in Home Assistant (default: the host name)
  --mqtt-discovery[=PREFIX]
                  publish Home Assistant discovery under PREFIX (default homeassistant)
  --group NAME    with --mqtt, play the group's shows: every member steps on the same
                  ticks of the wall clock, kept in step by chrony; more than one may be given
  --library DIR   the sequences the API plays and stores (default
                  $XDG_DATA_HOME/pellago/sequences, else ~/.local/share/pellago/sequences)
  --library-max N the most files the library may hold; a new one past it is refused
                  (default 1000)
  --token-file PATH
                  the API's token (default $XDG_STATE_HOME/pellago/token, else
                  ~/.local/state/pellago/token); made, mode 0600, when missing; refused
                  unless it is yours, in a folder only you may change, read by nobody
                  else, and holds at least 22 letters, digits, '-' or '_'
  --help          show this text
  --version       show the version

FILE is the sequence to play; it may be left out when the player stays up (--listen, --mqtt,
--schedule). A port (--com or --device) is needed, except with --dry-run, --check and --next.
Up to 4 ports play one show, each
--com or --device starting one, with the board options after it: the first board plays relays 1
up, each further one the next relays (two 8-relay boards: 1-8 and 9-16), or from --first-relay;
32 relays in all. On a terminal a live line
shows the pass, step, relays and time left; otherwise one timestamped line is written per event
(start, each pass, the port lost and back, ticks caught up, stop).

Exit status:
  0    played to the end, or stopped by --ticks
  1    the file could not be loaded, or holds a period the editor refuses; --check:
       the sequence breaks a rule
  2    the port could not be opened
  3    the connection was lost (without --reconnect)
  4    the control API cannot listen on its address
  64   a bad option or option value
  71   the system refused what playing needs (the kernel's timer)
  74   the dry run's output could not be written
  141  the dry run's reader went away (a closed pipe)
  129, 130, 143   stopped by SIGHUP, Ctrl+C (SIGINT), SIGTERM: the stop command was sent

The port folder is $PELLAGO_PORT_DIR when set, else $XDG_CONFIG_HOME/pellago/ports, else
~/.config/pellago/ports.
)";

} // namespace


namespace {

std::optional<std::int64_t> wholeNumber(const std::string& text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Why this board cannot be as given: a relay count it does not come in, a unit it has not.
std::optional<std::string> refusedBoard(const PortOptions& port, const std::optional<std::string>& addressGiven)
{
    return refusedBoardSettings(port.format(), port.relays,
                                addressGiven ? std::optional<GivenAddress>(GivenAddress{port.address, *addressGiven}) : std::nullopt);
}

} // namespace

std::optional<ListenAddress> parseListenAddress(const std::string& text)
{
    std::string host = "127.0.0.1";
    std::string port = text;
    if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        else if (host.find(':') != std::string::npos)
            return std::nullopt; // an IPv6 address goes in brackets
        if (host.empty())
            return std::nullopt;
    }
    const auto number = wholeNumber(port);
    if (!number || *number < 0 || *number > 65535 || port.empty() || port.front() == '+' || port.front() == '-')
        return std::nullopt;
    for (const char c : host)
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '.' && c != ':')
            return std::nullopt; // addresses only: a name would be looked up
    return ListenAddress{host, static_cast<std::uint16_t>(*number)};
}

std::variant<PlayOptions, UsageError> parsePlayOptions(const std::vector<std::string>& arguments)
{
    PlayOptions options;
    std::vector<std::string> files;
    std::map<std::ptrdiff_t, std::string> addressesGiven; // by port, as written
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string argument = arguments[i];
        if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
            files.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        std::optional<std::string> attached;
        if (const std::size_t equals = argument.find('='); argument.starts_with("--") && equals != std::string::npos) {
            attached = argument.substr(equals + 1);
            argument.resize(equals);
        }
        const auto valueOf = [&]() -> std::optional<std::string> {
            if (attached)
                return attached;
            if (i + 1 < arguments.size())
                return arguments[++i];
            return std::nullopt;
        };
        const bool takesValue = argument == "--com" || argument == "--device" || argument == "--repeat" ||
                                argument == "--ticks" || argument == "--listen" || argument == "--library" ||
                                argument == "--token-file" || argument == "--mqtt" || argument == "--mqtt-password-file" ||
                                argument == "--mqtt-ca-file" || argument == "--mqtt-id" || argument == "--library-max" ||
                                argument == "--board" || argument == "--relays" || argument == "--address" ||
                                argument == "--frame-gap" || argument == "--first-relay" || argument == "--rules" ||
                                argument == "--reset-wear" || argument == "--schedule" || argument == "--location" ||
                                argument == "--next" || argument == "--group" || argument == "--latency-ms" ||
                                argument == "--answer-timeout";
        if (argument == "--mqtt-discovery") {
            options.mqttDiscovery = attached.value_or("homeassistant");
            if (options.mqttDiscovery->empty() || options.mqttDiscovery->find_first_of("#+") != std::string::npos)
                return UsageError{"--mqtt-discovery takes a topic prefix without wildcards, not '" + *options.mqttDiscovery + "'"};
            continue;
        }
        if (!takesValue && attached)
            return UsageError{argument + " takes no value"};
        if (argument == "--hex") {
            options.ports.back().board = "hex";
        } else if (argument == "--list-boards") {
            options.action = PlayOptions::Action::ListBoards;
        } else if (argument == "--dry-run") {
            options.dryRun = true;
        } else if (argument == "--check") {
            options.check = true;
        } else if (argument == "--reconnect") {
            options.reconnect = true;
        } else if (argument == "--rs485") {
            options.ports.back().rs485 = true;
        } else if (argument == "--verbose") {
            options.verbose = true;
        } else if (argument == "--quiet") {
            options.quiet = true;
        } else if (argument == "--help" || argument == "-h") {
            options.action = PlayOptions::Action::Help;
        } else if (argument == "--version") {
            options.action = PlayOptions::Action::Version;
        } else if (!takesValue) {
            return UsageError{"unknown option '" + argument + "'"};
        } else if (const std::optional<std::string> value = valueOf(); !value) {
            return UsageError{argument + " needs a value"};
        } else if (argument == "--com" || argument == "--device") {
            if (options.ports.back().placed())
                options.ports.emplace_back();
            if (argument == "--device") {
                if (value->empty())
                    return UsageError{"--device needs a device path"};
                options.ports.back().device = *value;
            } else {
                const auto number = wholeNumber(*value);
                if (!number || *number < 1 || *number > 10)
                    return UsageError{"--com takes a port number from 1 to 10, not '" + *value + "'"};
                options.ports.back().com = static_cast<int>(*number);
            }
        } else if (argument == "--listen") {
            const std::optional<ListenAddress> address = parseListenAddress(*value);
            if (!address)
                return UsageError{"--listen takes [ADDRESS:]PORT, such as 8080 or 0.0.0.0:8080 or [::]:8080, not '" + *value + "'"};
            options.listen = *address;
        } else if (argument == "--mqtt") {
            auto url = parseMqttUrl(*value);
            if (const auto* reason = std::get_if<std::string>(&url))
                return UsageError{*reason};
            options.mqtt = std::get<MqttUrl>(url);
        } else if (argument == "--mqtt-id") {
            if (!isValidMqttId(*value))
                return UsageError{"--mqtt-id takes 1 to 64 lower-case letters, digits, '_' and '-', not '" + *value + "'"};
            options.mqttId = *value;
        } else if (argument == "--mqtt-password-file" || argument == "--mqtt-ca-file") {
            if (value->empty())
                return UsageError{argument + " needs a path"};
            (argument == "--mqtt-ca-file" ? options.mqttCaFile : options.mqttPasswordFile) = *value;
        } else if (argument == "--reset-wear") {
            const auto number = wholeNumber(*value);
            if (!number || *number < 1 || *number > kMostRelays)
                return UsageError{"--reset-wear takes a relay from 1 to " + std::to_string(kMostRelays) + ", not '" + *value + "'"};
            options.resetWear = static_cast<int>(*number);
        } else if (argument == "--rules") {
            if (value->empty())
                return UsageError{"--rules needs a path"};
            options.rulesFile = *value;
        } else if (argument == "--group") {
            try {
                GroupMembership::checkName(*value);
            } catch (const UserError& error) {
                return UsageError{"--group: " + error.message()};
            }
            if (std::find(options.groups.begin(), options.groups.end(), *value) == options.groups.end())
                options.groups.push_back(*value);
        } else if (argument == "--answer-timeout") {
            const auto number = wholeNumber(*value);
            if (!number || *number < 10 || *number > 10000)
                return UsageError{"--answer-timeout takes milliseconds from 10 to 10000, not '" + *value + "'"};
            options.ports.back().answerTimeoutMs = static_cast<int>(*number);
        } else if (argument == "--latency-ms") {
            const auto number = wholeNumber(*value);
            if (!number || *number < 0 || *number > kLongestLatencyMs)
                return UsageError{"--latency-ms takes milliseconds from 0 to " + std::to_string(kLongestLatencyMs) + ", not '" +
                                  *value + "'"};
            options.ports.back().latency = std::chrono::milliseconds(*number);
        } else if (argument == "--schedule") {
            if (value->empty())
                return UsageError{"--schedule needs a path"};
            options.scheduleFile = *value;
        } else if (argument == "--location") {
            try {
                options.location = parseLocation(*value);
            } catch (const UserError& error) {
                return UsageError{error.message()};
            }
        } else if (argument == "--next") {
            const auto number = wholeNumber(*value);
            if (!number || *number < 1 || *number > kMostPlannedStarts)
                return UsageError{"--next takes a number of starts from 1 to " + std::to_string(kMostPlannedStarts) + ", not '" +
                                  *value + "'"};
            options.next = static_cast<int>(*number);
        } else if (argument == "--library" || argument == "--token-file") {
            if (value->empty())
                return UsageError{argument + " needs a path"};
            (argument == "--library" ? options.library : options.tokenFile) = *value;
        } else if (argument == "--board") {
            if (findBoardFormat(*value) == nullptr)
                return UsageError{"--board takes " + boardFormatNames() + ", not '" + *value + "'"};
            options.ports.back().board = *value;
        } else if (argument == "--relays" || argument == "--address" || argument == "--frame-gap" || argument == "--first-relay") {
            PortOptions& port = options.ports.back();
            const auto number = wholeNumber(*value);
            if (argument == "--relays") {
                if (!number || *number < 1 || *number > kMostRelays)
                    return UsageError{"--relays takes a relay count, not '" + *value + "'"};
                port.relays = static_cast<int>(*number);
            } else if (argument == "--address") {
                // Its range is the board's, checked once the board is known.
                if (!number || *number < 0 || *number > 65535)
                    return UsageError{"--address takes " + boardUnitRanges() + ", not '" + *value + "'"};
                port.address = static_cast<int>(*number);
                addressesGiven[&port - options.ports.data()] = *value;
            } else if (argument == "--first-relay") {
                if (!number || *number < 1 || *number > kMostRelays)
                    return UsageError{"--first-relay takes a relay from 1 to " + std::to_string(kMostRelays) + ", not '" + *value + "'"};
                port.firstRelay = static_cast<int>(*number);
            } else {
                if (!number || *number < 0 || *number > 1000)
                    return UsageError{"--frame-gap takes milliseconds from 0 to 1000, not '" + *value + "'"};
                port.frameGapMs = static_cast<int>(*number);
            }
        } else if (argument == "--library-max") {
            const auto number = wholeNumber(*value);
            if (!number || *number < 1 || *number > 1'000'000)
                return UsageError{"--library-max takes a number of files from 1 to 1000000, not '" + *value + "'"};
            options.libraryMax = static_cast<std::size_t>(*number);
        } else if (argument == "--repeat") {
            try {
                StrToInt(*value);
            } catch (const UserError& refused) {
                return UsageError{refused.message()};
            }
            options.repeatText = *value;
        } else {
            const auto number = wholeNumber(*value);
            if (!number || *number < 1)
                return UsageError{"--ticks takes a whole number of ticks from 1 up, not '" + *value + "'"};
            options.ticks = *number;
        }
    }
    if (options.action != PlayOptions::Action::Play)
        return options;
    if (options.ports.size() > kMostPorts)
        return UsageError{"at most " + std::to_string(kMostPorts) + " ports play one show, not " + std::to_string(options.ports.size())};
    for (std::size_t index = 0; index < options.ports.size(); ++index) {
        const PortOptions& port = options.ports[index];
        const std::string which = options.ports.size() > 1 ? "port " + std::to_string(index + 1) + ": " : "";
        const auto given = addressesGiven.find(static_cast<std::ptrdiff_t>(index));
        if (const auto refused = refusedBoard(port, given == addressesGiven.end() ? std::nullopt : std::optional(given->second)))
            return UsageError{which + *refused};
        const int first = options.firstRelayOf(index);
        const int last = first + port.boardSettings().relays - 1;
        if (last > kMostRelays)
            return UsageError{(options.ports.size() > 1 ? "port " + std::to_string(index + 1) : std::string("the board")) +
                              " would play relays " + std::to_string(first) + " to " + std::to_string(last) + ", and a sequence has " +
                              std::to_string(kMostRelays)};
        for (std::size_t before = 0; before < index; ++before)
            if (port.placed() && ((port.device && port.device == options.ports[before].device) ||
                                  (port.com && port.com == options.ports[before].com)))
                return UsageError{"port " + std::to_string(index + 1) + " is port " + std::to_string(before + 1) + " again"};
    }
    if (!options.groups.empty() && !options.mqtt)
        return UsageError{"--group needs --mqtt: a group's show comes through the broker"};
    if (options.resetWear) {
        if (!files.empty() || options.serving() || options.dryRun || options.check)
            return UsageError{"--reset-wear only sets a count back; give it the ports, without a file, --listen or --mqtt"};
        if (!options.ports.front().placed())
            return UsageError{"give the port: --com N or --device PATH"};
        return options;
    }
    if (options.next) {
        if (!files.empty() || options.serving() || options.dryRun || options.check || options.ticks)
            return UsageError{"--next only reads the schedule; leave out the file, --listen, --mqtt, --dry-run, --check and --ticks"};
        return options;
    }
    if (files.empty() && !options.staysUp())
        return UsageError{"no sequence file given"};
    if (files.size() > 1)
        return UsageError{"one sequence file at a time, not " + std::to_string(files.size())};
    if (!files.empty())
        options.file = files.front();
    if (options.serving() && options.dryRun)
        return UsageError{"--dry-run neither listens nor connects; leave out --listen and --mqtt"};
    if (options.check && (options.serving() || options.dryRun || options.ticks))
        return UsageError{"--check only reads the sequence; leave out --listen, --mqtt, --dry-run and --ticks"};
    if (options.check && options.file.empty())
        return UsageError{"no sequence file given"};
    if (options.serving() && options.ticks)
        return UsageError{"--ticks ends the program, which --listen and --mqtt keep up; leave out one of them"};
    if (options.scheduleFile && (options.dryRun || options.check || options.ticks))
        return UsageError{"--schedule keeps the player up to play by the calendar; leave out --dry-run, --check and --ticks, or "
                          "give --next N to print its starts"};
    if (!options.staysUp() && (options.library || options.libraryMax))
        return UsageError{"--library and --library-max go with --listen, --mqtt or --schedule"};
    if (!options.listen && options.tokenFile)
        return UsageError{"--token-file goes with --listen"};
    if (!options.mqtt && (options.mqttPasswordFile || options.mqttCaFile || options.mqttId || options.mqttDiscovery))
        return UsageError{"the --mqtt-... options go with --mqtt"};
    if (options.mqttCaFile && !options.mqtt->tls)
        return UsageError{"--mqtt-ca-file goes with an mqtts:// broker"};
    if (!options.dryRun && !options.check && !options.ports.front().placed())
        return UsageError{"give the port: --com N or --device PATH"};
    if (!options.dryRun && !options.check && !options.ports.back().placed())
        return UsageError{"the board options after the last port have no port: give them after its --com or --device"};
    return options;
}

int PlayOptions::firstRelayOf(std::size_t port) const
{
    if (ports[port].firstRelay)
        return *ports[port].firstRelay;
    return port == 0 ? 1 : firstRelayOf(port - 1) + ports[port - 1].boardSettings().relays;
}

ShowSettings PlayOptions::showSettings() const
{
    ShowSettings settings;
    for (std::size_t index = 0; index < ports.size(); ++index) {
        const PortOptions& port = ports[index];
        settings.ports.push_back(ShowPortSettings{port.com, port.device, &port.format(), port.boardSettings(), port.frameGap(),
                                                  firstRelayOf(index), port.wear, port.latency, port.rs485,
                                                  port.answerTimeoutMs ? std::chrono::milliseconds(*port.answerTimeoutMs)
                                                                       : BoardWriter::kAnswerWithin});
    }
    settings.reconnect = reconnect;
    settings.tickLimit = ticks;
    settings.staysUp = staysUp();
    settings.rules = rules;
    return settings;
}

std::string playErrorLine(const std::string& message)
{
    return "pellago-play: " + visibleText(withClosingFullStop(message)) + "\n";
}

void printPlayError(const std::string& message)
{
    std::cerr << playErrorLine(message);
}

void printPlayWarning(const std::string& message)
{
    std::cerr << playErrorLine("warning: " + message);
}

void printUsageError(const std::string& reason)
{
    const std::string sentence = reason.ends_with('.') ? reason : reason + ".";
    std::cerr << "pellago-play: " << visibleText(sentence) << "\nTry 'pellago-play --help' for more information.\n";
}

std::string boardList()
{
    std::string table = "format     relays              baud  one change sends                          answers\n";
    for (const BoardFormat* format : boardFormats()) {
        std::vector<int> counts = format->relayCounts();
        std::sort(counts.begin(), counts.end());
        std::string sizes;
        for (const int count : counts)
            sizes += (sizes.empty() ? "" : ", ") + std::to_string(count);
        const bool readsBack = !format->stateQueries(BoardSettings{format->relayCounts().front(), 1}).empty();
        const std::string answers = format->answers() == BoardFormat::Answers::EveryFrame
                                        ? (readsBack ? "every frame; state read back" : "every frame")
                                        : (readsBack ? "state read back" : "no");
        char row[200];
        std::snprintf(row, sizeof row, "%-10s %-19s %4d  %-41s %s\n", std::string(format->name()).c_str(), sizes.c_str(),
                      format->baud(), format->oneChange().c_str(), answers.c_str());
        table += row;
    }
    return table;
}

std::optional<std::string> changeLongerThanATick(const BoardFormat& format, const BoardSettings& board, std::chrono::milliseconds gap)
{
    const std::vector<std::string> frames = format.frames(std::nullopt, board.allRelays(), board);
    double milliseconds = 0;
    for (const std::string& frame : frames)
        milliseconds += std::chrono::duration<double, std::milli>(format.lineTime(frame.size())).count();
    milliseconds += static_cast<double>(gap.count()) * static_cast<double>(frames.size() - 1);
    if (milliseconds <= 100.0)
        return std::nullopt;
    char text[200];
    std::snprintf(text, sizeof text, "a change of every relay is %zu %s frames, %.0f ms at %d baud with %lld ms gaps: longer than a "
                  "tick (100 ms), so such changes lag the ticks; playing anyway",
                  frames.size(), std::string(format.name()).c_str(), milliseconds, format.baud(), static_cast<long long>(gap.count()));
    return text;
}

std::string playUsage()
{
    std::string text = kUsageText;
    text.replace(text.find("@FORMATS@"), 9, boardFormatNames());
    text.replace(text.find("@UNITS@"), 7, boardUnitRanges());
    return text;
}
