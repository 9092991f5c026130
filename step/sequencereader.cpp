#include "sequencereader.h"

#include "textconversion.h"
#include "usererror.h"

#include <algorithm>

namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kEndOfText = 26;

} // namespace

void SequenceReader::Field::feed(char byte)
{
    m_parser.feed(byte);
    if (m_shown.size() < kLongestQuotedField)
        m_shown += byte;
    else
        m_cut = true;
}

std::int32_t SequenceReader::Field::value() const
{
    if (const auto value = m_parser.result())
        return *value;
    throw UserError(InvalidIntegerMessage(m_cut ? m_shown + "..." : m_shown));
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
        if (m_state == State::SkipLine) {
            // Most of a long skipped line is passed over without looking at each byte twice.
            next = std::find_if(next, end, [](char c) { return c == kCarriageReturn || c == kEndOfText; });
            if (next == end)
                break;
        }
        feedByte(*next++);
    }
    return m_state != State::Ended;
}

void SequenceReader::finish()
{
    if (m_state == State::Ended)
        return;
    if (m_state != State::LineStart)
        endLine();
    m_state = State::Ended;
}

void SequenceReader::startField(State state)
{
    m_field = Field();
    m_state = state;
}

void SequenceReader::feedByte(char byte)
{
    if (byte == kEndOfText) {
        finish();
        return;
    }
    if (byte == kLineFeed && m_afterCarriageReturn) {
        m_afterCarriageReturn = false;
        return;
    }
    m_afterCarriageReturn = false;
    if (byte == kCarriageReturn) {
        endLine();
        m_afterCarriageReturn = true;
        return;
    }
    switch (m_state) {
    case State::FirstLine:
    case State::Period:
        m_field.feed(byte);
        return;
    case State::LineStart:
        if (byte == ' ') {
            m_state = State::SkipLine;
        } else {
            startField(State::AfterFirstField);
            m_field.feed(byte);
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
            m_field.feed(byte);
            return;
        }
        m_stepNumber = m_field.value();
        // A step that the table does not have: the line is passed over like any non-step line.
        if (m_stepNumber < 1 || m_stepNumber > kStepCount)
            m_state = State::SkipLine;
        else
            startField(State::RelayMask);
        return;
    case State::RelayMask:
        if (byte != ' ') {
            m_field.feed(byte);
            return;
        }
        m_table[m_stepNumber].RelayMask = m_field.value();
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
    case State::FirstLine:
        m_onRepeatTarget(m_field.value());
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
