/*
 * Puts step and pass numbers into words; zero or less gives "-" or "endless".
 */
#include "showlog.h"

std::string stepText(std::int32_t step)
{
    return step > 0 ? std::to_string(step) : std::string("-");
}

std::string passText(std::int64_t pass, std::int32_t passes)
{
    return "pass " + std::to_string(pass) + " of " + (passes > 0 ? std::to_string(passes) : std::string("endless"));
}
