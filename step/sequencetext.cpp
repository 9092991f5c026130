#include "sequencetext.h"

#include "textconversion.h"

std::string sequenceText(const StepTable& table, std::int32_t repeatTarget)
{
    std::string text = IntToStr(repeatTarget) + "\r\n";
    for (int n = 1; n <= kStepCount; ++n)
        text += "1 " + IntToStr(n) + " " + IntToStr(table[n].RelayMask) + " " + IntToStr(table[n].Period) + "\r\n";
    return text;
}
