#include "sequencereader.h"

#include "textconversion.h"
#include "usererror.h"

#include <algorithm>
#include <optional>

namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kEndOfText = 26;

bool endsLineOrText(char c) { return c == kCarriageReturn || c == kEndOfText; }
bool endsField(char c) { return c == kCarriageReturn || c == kEndOfText || c == ' '; }

bool isStepNumber(std::int32_t number) { return number >= 1 && number <= kStepCount; }

[[noreturn]] void throwInvalidField(std::string_view shown, bool cut)
{
    throw UserError(invalidIntegerMessage(cut ? std::string(shown) + "..." : std::string(shown)));
}

std::int32_t fieldValue(std::string_view field, bool relaySet = false)
{
    IntegerParser parser;
    parser.feed(field);
    if (const auto value = relaySet ? parser.relaySetResult() : parser.result())
        return *value;
    const bool cut = field.size() > SequenceReader::kLongestQuotedField;
    throwInvalidField(field.substr(0, SequenceReader::kLongestQuotedField), cut);
}

// The text up to the next space, taken off the front of rest; nothing when no space is left.
std::optional<std::string_view> cutAtSpace(std::string_view& rest)
{
    const std::size_t space = rest.find(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    const std::string_view field = rest.substr(0, space);
    rest.remove_prefix(space + 1);
    return field;
}

} // namespace

void SequenceReader::Field::feed(std::string_view bytes)
{
    m_parser.feed(bytes);
    if (m_pending.empty()) {
        m_pending = bytes;
    } else if (m_pending.data() + m_pending.size() == bytes.data()) {
        m_pending = std::string_view(m_pending.data(), m_pending.size() + bytes.size());
    } else {
        keep();
        m_pending = bytes;
    }
}

void SequenceReader::Field::keep()
{
    const std::size_t room = kLongestQuotedField - m_shown.size();
    m_shown.append(m_pending.substr(0, room));
    if (m_pending.size() > room)
        m_cut = true;
    m_pending = {};
}

void SequenceReader::Field::clear()
{
    m_parser = IntegerParser();
    m_shown.clear();
    m_pending = {};
    m_cut = false;
}

std::int32_t SequenceReader::Field::value(bool relaySet) const
{
    if (const auto value = relaySet ? m_parser.relaySetResult() : m_parser.result())
        return *value;
    std::string shown = m_shown;
    const std::size_t room = kLongestQuotedField - shown.size();
    shown.append(m_pending.substr(0, room));
    throwInvalidField(shown, m_cut || m_pending.size() > room);
}

SequenceReader::SequenceReader(StepTable& table, std::function<void(std::int32_t)> onRepeatTarget)
    : m_table(table), m_onRepeatTarget(std::move(onRepeatTarget))
{
}

bool SequenceReader::feed(std::string_view bytes)
{
    const char* next = bytes.data();
    const char* const end = next + bytes.size();
    while (next < end && m_state != State::Ended) {
        if (m_afterCarriageReturn) {
            m_afterCarriageReturn = false;
            if (*next == kLineFeed) {
                ++next;
                continue;
            }
        }
        const char* stop = next;
        switch (m_state) {
        case State::LineStart: {
            stop = std::find_if(next, end, endsLineOrText);
            if (stop == end) {
                stop = next; // the line goes on in the next chunk: stream it
                break;
            }
            readWholeLine(std::string_view(next, static_cast<std::size_t>(stop - next)));
            next = stop;
            feedByte(next++);
            continue;
        }
        case State::SkipLine:
            stop = std::find_if(next, end, endsLineOrText);
            break;
        case State::FirstLine:
        case State::Period:
            stop = std::find_if(next, end, endsLineOrText);
            m_field.feed(std::string_view(next, static_cast<std::size_t>(stop - next)));
            break;
        case State::StepNumber:
        case State::RelayMask:
            stop = std::find_if(next, end, endsField);
            m_field.feed(std::string_view(next, static_cast<std::size_t>(stop - next)));
            break;
        default:
            break;
        }
        next = stop;
        if (next < end)
            feedByte(next++);
    }
    m_field.keep();
    return m_state != State::Ended;
}

void SequenceReader::finish()
{
    if (m_state == State::Ended)
        return;
    if (m_state != State::LineStart || m_firstLine)
        endLine();
    m_state = State::Ended;
}

void SequenceReader::storeRepeatTarget(std::int32_t value)
{
    m_firstLine = false;
    m_onRepeatTarget(value);
}

void SequenceReader::readWholeLine(std::string_view line)
{
    if (m_firstLine) {
        storeRepeatTarget(fieldValue(line));
        return;
    }
    if (line.size() < 2 || line[0] == ' ' || line[1] != ' ')
        return;
    fieldValue(line.substr(0, 1));
    std::string_view rest = line.substr(2);
    const auto stepText = cutAtSpace(rest);
    const std::int32_t step = fieldValue(stepText.value_or(std::string_view()));
    if (!isStepNumber(step))
        return;
    const auto maskText = cutAtSpace(rest);
    m_table[step].RelayMask = fieldValue(maskText.value_or(std::string_view()), true);
    m_table[step].Period = fieldValue(rest);
}

void SequenceReader::startField(State state)
{
    m_field.clear();
    m_state = state;
}

void SequenceReader::feedByte(const char* at)
{
    const char byte = *at;
    if (byte == kEndOfText) {
        finish();
        return;
    }
    if (byte == kCarriageReturn) {
        endLine();
        m_afterCarriageReturn = true;
        return;
    }
    switch (m_state) {
    case State::FirstLine:
    case State::Period:
        m_field.feed(std::string_view(at, 1));
        return;
    case State::LineStart:
        if (m_firstLine) {
            startField(State::FirstLine);
            m_field.feed(std::string_view(at, 1));
        } else if (byte == ' ') {
            m_state = State::SkipLine;
        } else {
            startField(State::AfterFirstField);
            m_field.feed(std::string_view(at, 1));
        }
        return;
    case State::AfterFirstField:
        if (byte != ' ') {
            m_state = State::SkipLine;
            return;
        }
        m_field.value(); // its value means nothing, but it must be an integer
        startField(State::StepNumber);
        return;
    case State::StepNumber:
        if (byte != ' ') {
            m_field.feed(std::string_view(at, 1));
            return;
        }
        m_stepNumber = m_field.value();
        // A step that the table does not have: the line is passed over like any non-step line.
        if (isStepNumber(m_stepNumber))
            startField(State::RelayMask);
        else
            m_state = State::SkipLine;
        return;
    case State::RelayMask:
        if (byte != ' ') {
            m_field.feed(std::string_view(at, 1));
            return;
        }
        m_table[m_stepNumber].RelayMask = m_field.value(true);
        startField(State::Period);
        return;
    case State::SkipLine:
    case State::Ended:
        return;
    }
}

void SequenceReader::endLine()
{
    switch (m_state) {
    case State::LineStart:
        if (m_firstLine)
            storeRepeatTarget(fieldValue(std::string_view()));
        break;
    case State::FirstLine:
        storeRepeatTarget(m_field.value());
        break;
    case State::StepNumber:
    case State::RelayMask:
        // No space left to end this field: it is empty, and the rest of the line would be field 4.
        startField(m_state);
        m_field.value();
        break;
    case State::Period:
        m_table[m_stepNumber].Period = m_field.value();
        break;
    default:
        break;
    }
    m_state = State::LineStart;
}

void readSequenceBytes(std::string_view bytes, StepTable& table, std::int32_t& repeatTarget)
{
    SequenceReader reader(table, [&](std::int32_t value) { repeatTarget = value; });
    if (reader.feed(bytes))
        reader.finish();
}
