#pragma once

#include "integerparser.h"
#include "steptable.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Reads a sequence file as it streams past, in chunks of any size, storing into the table as
// it goes: memory stays flat whatever the length or number of lines. Line 1 is the repeat
// setting; a step line is "1 <n> <mask> <period>"; other lines are skipped. A line ends at CR
// (an LF right after it belongs to the end), the text at the first byte 26. Throws UserError at
// the first field that is no integer, keeping what was stored before.
class SequenceReader {
public:
    // Longer failing fields are quoted by their beginning and "...".
    static constexpr std::size_t kLongestQuotedField = 256;

    SequenceReader(StepTable& table, std::function<void(std::int32_t)> onRepeatTarget);

    // Feeds the next bytes; returns false once the text has ended at a byte 26.
    bool feed(std::string_view bytes);
    // The physical end of the file: completes a last line without CR.
    void finish();

private:
    enum class State { FirstLine, LineStart, AfterFirstField, StepNumber, RelayMask, Period, SkipLine, Ended };

    // One field as it streams past: its value so far and the beginning of its text.
    class Field {
    public:
        void feed(char byte);
        std::int32_t value() const; // throws UserError quoting the field
    private:
        IntegerParser m_parser;
        std::string m_shown;
        bool m_cut = false;
    };

    void feedByte(char byte);
    void endLine();
    void startField(State state);

    StepTable& m_table;
    std::function<void(std::int32_t)> m_onRepeatTarget;
    State m_state = State::FirstLine;
    bool m_afterCarriageReturn = false;
    Field m_field;
    int m_stepNumber = 0;
};
