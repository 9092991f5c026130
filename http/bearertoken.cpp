#include "bearertoken.h"

bool authorizes(std::string_view authorization, std::string_view token)
{
    constexpr std::string_view kScheme = "Bearer ";
    if (authorization.size() != kScheme.size() + token.size() || token.empty())
        return false;
    // The scheme's name is matched without regard to case (RFC 9110, 11.1), the token exactly.
    unsigned difference = 0;
    for (std::size_t i = 0; i < authorization.size(); ++i) {
        const bool inScheme = i < kScheme.size();
        const char expected = inScheme ? kScheme[i] : token[i - kScheme.size()];
        const unsigned char given = static_cast<unsigned char>(authorization[i]);
        const unsigned char compared = inScheme && given >= 'A' && given <= 'Z' ? static_cast<unsigned char>(given | 0x20) : given;
        const unsigned char wanted = inScheme && expected >= 'A' && expected <= 'Z' ? static_cast<unsigned char>(expected | 0x20) : static_cast<unsigned char>(expected);
        difference |= static_cast<unsigned>(compared ^ wanted);
    }
    return difference == 0;
}
