#include "bearertoken.h"

bool authorizes(std::string_view authorization, std::string_view token)
{
    constexpr std::string_view kScheme = "Bearer ";
    if (authorization.size() != kScheme.size() + token.size() || token.empty())
        return false;
    unsigned difference = 0;
    for (std::size_t i = 0; i < authorization.size(); ++i) {
        const char expected = i < kScheme.size() ? kScheme[i] : token[i - kScheme.size()];
        difference |= static_cast<unsigned>(static_cast<unsigned char>(authorization[i]) ^ static_cast<unsigned char>(expected));
    }
    return difference == 0;
}
