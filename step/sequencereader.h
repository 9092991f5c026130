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
    enum class State { LineStart, FirstLine, AfterFirstField, StepNumber, RelayMask, Period, SkipLine, Ended };

    // A field that may cross chunks. Its bytes are looked at in the caller's chunk and copied
    // (the beginning only) just when the chunk ends in the middle of the field.
    class Field {
    public:
        void feed(std::string_view bytes);
        // Copies what is still only in the caller's chunk; call before the chunk goes away.
        void keep();
        void clear();
        // Throws UserError quoting the field; a set of relays may also be written unsigned.
        std::int32_t value(bool relaySet = false) const;
    private:
        IntegerParser m_parser;
        std::string m_shown;
        std::string_view m_pending;
        bool m_cut = false;
    };

    // A line that lies whole inside one chunk, cut into fields directly.
    void readWholeLine(std::string_view line);
    // Otherwise the line goes byte by byte, and in runs, through the states.
    void feedByte(const char* at);
    void endLine();
    void startField(State state);
    void storeRepeatTarget(std::int32_t value);

    StepTable& m_table;
    std::function<void(std::int32_t)> m_onRepeatTarget;
    State m_state = State::LineStart;
    bool m_firstLine = true;
    bool m_afterCarriageReturn = false;
    Field m_field;
    int m_stepNumber = 0;
};

// A whole sequence file held in memory, read into table and repeatTarget as Load reads a file:
// rows the file does not name keep what table held. Throws as the reader does.
void readSequenceBytes(std::string_view bytes, StepTable& table, std::int32_t& repeatTarget);
