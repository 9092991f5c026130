#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// Where the player stands, for sunrise and sunset: degrees, north and east positive.
struct Location {
    double latitude = 0;
    double longitude = 0;
};

// "52.52,13.40": throws UserError with the reason when it is no place.
Location parseLocation(std::string_view text);

enum class SunEvent { Rise, Set };

// The instant the sun rises or sets (its upper edge on the horizon, with the atmosphere's
// refraction) on the local day (year, month, day) of the process's TZ; none on a day it does not
// rise or set (near the poles).
std::optional<std::time_t> sunTime(SunEvent event, const Location& place, int year, int month, int day);
