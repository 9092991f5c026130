#pragma once

#include <string_view>

// Whether an Authorization header's value is "Bearer " and the token. The comparison takes the
// same time wherever the first difference lies, so timing tells a guesser nothing.
bool authorizes(std::string_view authorization, std::string_view token);
