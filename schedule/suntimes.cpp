#include "suntimes.h"

#include "calendarevent.h"
#include "usererror.h"

#include <libnova/precession.h>
#include <libnova/solar.h>
#include <libnova/transform.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

constexpr double kUnixEpochJulianDay = 2440587.5;
constexpr double kJulianDay2000 = 2451545.0;
// The upper edge of the sun on the horizon, seen through the atmosphere: its centre 50' below.
constexpr double kHorizon = -50.0 / 60.0;

double number(std::string_view text, double most, const std::string& what, std::string_view whole)
{
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || std::abs(value) > most)
        throw UserError("--location takes LATITUDE,LONGITUDE in degrees, north and east positive, such as 52.52,13.40; " +
                        std::string(whole) + " has no " + what);
    return value;
}

// The sun's declination in degrees, from the Astronomical Almanac's low-precision formulae
// (within 0.01 degrees in this era): enough to tell a polar day or night without searching it.
double sunDeclination(double julianDay)
{
    constexpr double kRadians = 3.14159265358979323846 / 180.0;
    const double n = julianDay - kJulianDay2000;
    const double meanLongitude = 280.460 + 0.9856474 * n;
    const double meanAnomaly = (357.528 + 0.9856003 * n) * kRadians;
    const double longitude = (meanLongitude + 1.915 * std::sin(meanAnomaly) + 0.020 * std::sin(2 * meanAnomaly)) * kRadians;
    const double obliquity = (23.439 - 0.0000004 * n) * kRadians;
    return std::asin(std::sin(obliquity) * std::sin(longitude)) / kRadians;
}

std::tm localDay(std::time_t instant)
{
    std::tm parts{};
    ::localtime_r(&instant, &parts);
    return parts;
}

} // namespace

Location parseLocation(std::string_view text)
{
    const std::size_t comma = text.find(',');
    const std::string_view latitude = text.substr(0, comma);
    const std::string_view longitude = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    return Location{number(latitude, 90, "latitude from -90 to 90", "'" + std::string(text) + "'"),
                    number(longitude, 180, "longitude from -180 to 180", "'" + std::string(text) + "'")};
}

std::optional<std::time_t> sunTime(SunEvent event, const Location& place, int year, int month, int day)
{
    // The library's own rise and set take the sun's place against the equinox of 2000, a minute
    // or two early in recent years; here the crossing of the horizon is found with the sun's
    // place of date: a step through the local day, then halving to the second.
    const std::time_t midnightUtc = static_cast<std::time_t>(daysFromCivil(year, month, day) * 86400);
    const std::time_t dayStart = midnightUtc - localDay(midnightUtc).tm_gmtoff;
    const std::time_t nextMidnightUtc = midnightUtc + 86400;
    const std::time_t dayEnd = nextMidnightUtc - localDay(nextMidnightUtc).tm_gmtoff; // 23 or 25 hours on a change
    // A day the sun stays below the horizon or above it, by a clear margin, has no crossing to
    // search for: near the poles, months of days cost a formula each.
    constexpr double kMargin = 1.5; // degrees: the declination's change over a day, and then some
    const double declination = sunDeclination(static_cast<double>(dayStart + (dayEnd - dayStart) / 2) / 86400.0 + kUnixEpochJulianDay);
    const double highest = 90.0 - std::abs(place.latitude - declination);
    const double lowest = std::abs(place.latitude + declination) - 90.0;
    if (highest < kHorizon - kMargin || lowest > kHorizon + kMargin)
        return std::nullopt;
    ln_lnlat_posn observer{place.longitude, place.latitude};
    const auto aboveHorizon = [&](std::time_t at) {
        const double julianDay = static_cast<double>(at) / 86400.0 + kUnixEpochJulianDay;
        ln_equ_posn sun{};
        ln_get_solar_equ_coords(julianDay, &sun);
        // The library gives the sun against the equinox of 2000, the sidereal time of date: the
        // quarter of a century's precession between them is a minute and a half of sunrise.
        ln_equ_posn ofDate{};
        ln_get_equ_prec2(&sun, kJulianDay2000, julianDay, &ofDate);
        ln_hrz_posn seen{};
        ln_get_hrz_from_equ(&ofDate, &observer, julianDay, &seen);
        return seen.alt - kHorizon;
    };
    constexpr std::time_t kStep = 600;
    std::optional<std::time_t> found;
    double before = aboveHorizon(dayStart);
    for (std::time_t from = dayStart; from < dayEnd; from += kStep) {
        const std::time_t to = std::min(from + kStep, dayEnd);
        const double after = aboveHorizon(to);
        const bool crosses = event == SunEvent::Rise ? before < 0 && after >= 0 : before >= 0 && after < 0;
        if (crosses) {
            std::time_t low = from;
            std::time_t high = to;
            while (high - low > 1) {
                const std::time_t middle = low + (high - low) / 2;
                ((aboveHorizon(middle) < 0) == (event == SunEvent::Rise) ? low : high) = middle;
            }
            found = high;
            if (event == SunEvent::Rise)
                return found; // the day's first rise; its last set
        }
        before = after;
    }
    return found;
}
