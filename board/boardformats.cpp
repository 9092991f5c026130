/*
 * Holds what the board formats have in common: the list of them, the decoder that cuts a byte
 * stream into frames, the builders of heard frames, and the texts that describe or refuse
 * settings. A format gives SplittingDecoder two callbacks, one that measures the frame at the
 * front of the pending bytes and one that decodes it; feed() runs them until the bytes run short,
 * and flush() hands out the rest. changedRelays() serves formats that send a frame per relay.
 * Lookups and messages walk boardFormats(), so a format must be in that list to be found or named.
 */
#include "boardformat.h"

#include <algorithm>

#include "escapedbytes.h"

#include <cstdio>

const std::vector<const BoardFormat*>& boardFormats()
{
    // The order here is also the order of names in the messages below.
    static const std::vector<const BoardFormat*> formats{
        &decimalFormat(), &hexFormat(), &lcusFormat(), &modbusFormat(), &numatoFormat(), &kmtronicFormat(), &devantechFormat(),
    };
    return formats;
}

const BoardFormat* findBoardFormat(std::string_view name)
{
    for (const BoardFormat* format : boardFormats())
        if (format->name() == name)
            return format;
    return nullptr;
}

std::string hexBytes(std::string_view bytes)
{
    std::string text;
    for (const char byte : bytes) {
        // Room for two digits and the terminating zero. The cast below keeps a byte such as A0
        // from being sign-extended where char is signed.
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(byte));
        if (!text.empty())
            text += ' ';
        text += pair;
    }
    return text;
}

std::string shownBytes(const BoardFormat& format, std::string_view bytes)
{
    return format.binary() ? hexBytes(bytes) : escapedBytes(bytes);
}

std::vector<HeardFrame> SplittingDecoder::feed(std::string_view bytes)
{
    m_pending.append(bytes);
    std::vector<HeardFrame> frames;
    while (!m_pending.empty()) {
        // No value means the frame is not complete yet, 0 that no frame starts with this byte, and
        // anything else is the frame's full length, which must already be pending because m_decode
        // indexes into it.
        const std::optional<std::size_t> length = m_length(m_pending);
        if (!length)
            break;
        if (*length == 0) {
            // Only one byte is given up, so the next one gets its chance to start a frame: 00 A0
            // 01 01 A2 on an lcus board yields a malformed 00 and then relay 1 on.
            frames.push_back(malformedFrame(m_pending.substr(0, 1), "an unknown byte"));
            m_pending.erase(0, 1);
            continue;
        }
        // The view points into m_pending, so decoding has to come before the erase.
        frames.push_back(m_decode(std::string_view(m_pending).substr(0, *length)));
        m_pending.erase(0, *length);
    }
    return frames;
}

std::vector<HeardFrame> SplittingDecoder::flush()
{
    if (m_pending.empty())
        return {};
    std::vector<HeardFrame> frames{malformedFrame(m_pending, "a frame cut short")};
    m_pending.clear();
    return frames;
}

HeardFrame malformedFrame(std::string_view bytes, std::string why)
{
    HeardFrame frame;
    frame.kind = HeardFrame::Kind::Malformed;
    frame.bytes = bytes;
    frame.why = std::move(why);
    return frame;
}

HeardFrame relayFrame(std::string_view bytes, RelaySet changes, RelaySet values)
{
    HeardFrame frame;
    frame.kind = HeardFrame::Kind::Relays;
    frame.bytes = bytes;
    frame.changes = changes;
    // A relay outside changes never shows up in values.
    frame.values = values & changes;
    return frame;
}

HeardFrame queryFrame(std::string_view bytes)
{
    HeardFrame frame;
    frame.kind = HeardFrame::Kind::Query;
    frame.bytes = bytes;
    return frame;
}

// Without a known state every relay is listed. With relays 1 and 3 held and 2 and 3 wanted, the
// result is 1 off, then 2 on; relay 3 is left out.
std::vector<std::pair<int, bool>> changedRelays(std::optional<RelaySet> holds, RelaySet wanted, const BoardSettings& board)
{
    // Every relay that goes off before any that comes on (break before make), so that between
    // two steps the board never holds relays of both at once.
    std::vector<std::pair<int, bool>> changed;
    for (const bool on : {false, true})
        for (int relay = 1; relay <= board.relays; ++relay)
            if ((!holds || (*holds ^ wanted).has(relay)) && wanted.has(relay) == on)
                changed.emplace_back(relay, on);
    return changed;
}

std::string boardUnitRanges()
{
    std::string text;
    for (const BoardFormat* format : boardFormats())
        if (const auto units = format->units())
            text += (text.empty() ? "" : ", or ") + std::string(units->what) + " from " + std::to_string(units->first) + " to " +
                    std::to_string(units->last);
    return text;
}

std::optional<std::string> refusedBoardSettings(const BoardFormat& format, std::optional<int> relays,
                                                const std::optional<GivenAddress>& address)
{
    if (relays) {
        std::vector<int> counts = format.relayCounts();
        // Sorted for the message only: a format may list 8 first, but the text reads "1, 2, 4, 8".
        std::sort(counts.begin(), counts.end());
        if (std::find(counts.begin(), counts.end(), *relays) == counts.end()) {
            std::string sizes;
            for (const int count : counts)
                sizes += (sizes.empty() ? "" : ", ") + std::to_string(count);
            return "a " + std::string(format.name()) + " board comes with " + sizes + " relays, not " + std::to_string(*relays);
        }
    }
    if (!address)
        return std::nullopt;
    const auto units = format.units();
    // A format without units takes no address, so the message names those that do.
    if (!units) {
        std::string boards;
        for (const BoardFormat* other : boardFormats())
            if (other->units())
                boards += (boards.empty() ? "" : " or ") + std::string(other->name());
        return "--address goes with --board " + boards;
    }
    if (address->unit < units->first || address->unit > units->last)
        return "--address takes " + std::string(units->what) + " from " + std::to_string(units->first) + " to " +
               std::to_string(units->last) + ", not '" + address->text + "'";
    return std::nullopt;
}

std::string boardFormatNames()
{
    std::string names;
    const auto& formats = boardFormats();
    for (std::size_t at = 0; at < formats.size(); ++at)
        names += std::string(at == 0 ? "" : at + 1 == formats.size() ? " or " : ", ") + std::string(formats[at]->name());
    return names;
}
