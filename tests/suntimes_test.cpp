#include "suntimes.h"
#include "usererror.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Published times, each from the source named in its row; local time of its zone.
struct SunRow {
    const char* source;
    const char* zone;
    Location place;
    int year, month, day;
    SunEvent event;
    int hour, minute, second; // second -1: the source gives whole minutes
};

const SunRow kPublished[] = {
    // Stiftung Planetarium Berlin, for the city's centre on the winter solstice of 2024.
    {"Planetarium Berlin", "Europe/Berlin", {52.52, 13.405}, 2024, 12, 21, SunEvent::Rise, 8, 14, 38},
    {"Planetarium Berlin", "Europe/Berlin", {52.52, 13.405}, 2024, 12, 21, SunEvent::Set, 15, 54, 41},
    // geoastro.de for 52.51 N 13.41 E, in UT, to a tenth of a minute: the year's latest sunrise and earliest sunset.
    {"geoastro.de", "UTC", {52.51, 13.41}, 2002, 12, 30, SunEvent::Rise, 7, 17, 6},
    {"geoastro.de", "UTC", {52.51, 13.41}, 2002, 12, 14, SunEvent::Set, 14, 52, 12},
    // New York in daylight saving time, the summer solstice of 2016 (The New York Times).
    {"New York Times", "America/New_York", {40.7128, -74.0060}, 2016, 6, 20, SunEvent::Rise, 5, 25, -1},
    {"New York Times", "America/New_York", {40.7128, -74.0060}, 2016, 6, 20, SunEvent::Set, 20, 31, -1},
};

class InZone {
public:
    explicit InZone(const char* zone)
    {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~InZone()
    {
        ::unsetenv("TZ");
        ::tzset();
    }
};

} // namespace

TEST(SunTimes, AgreeWithPublishedTablesWithinAMinute)
{
    for (const SunRow& row : kPublished) {
        InZone zone(row.zone);
        const std::optional<std::time_t> at = sunTime(row.event, row.place, row.year, row.month, row.day);
        ASSERT_TRUE(at) << row.source;
        std::tm local{};
        ::localtime_r(&*at, &local);
        ASSERT_EQ(local.tm_mday, row.day) << row.source;
        const int ours = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
        // A table of whole minutes may round or cut: its minute's middle stands for it.
        const int published = row.hour * 3600 + row.minute * 60 + (row.second >= 0 ? row.second : 30);
        EXPECT_LE(std::abs(ours - published), 60) << row.source << " " << row.year << "-" << row.month << "-" << row.day
                                                  << (row.event == SunEvent::Rise ? " rise" : " set") << ": ours "
                                                  << local.tm_hour << ":" << local.tm_min << ":" << local.tm_sec;
    }
}

TEST(SunTimes, ADayWithoutSunriseHasNone)
{
    InZone zone("Europe/Oslo");
    const Location tromso{69.65, 18.96};
    EXPECT_FALSE(sunTime(SunEvent::Rise, tromso, 2027, 12, 21)) << "polar night";
    EXPECT_FALSE(sunTime(SunEvent::Set, tromso, 2027, 6, 21)) << "midnight sun";
    // Far north, the polar night's days are told from the sun's declination, not searched; the
    // days at its edges still are, and rise and set as a full search finds them.
    const Location longyearbyen{78.22, 15.65};
    int risen = 0;
    for (int day = 1; day <= 31; ++day)
        risen += sunTime(SunEvent::Rise, longyearbyen, 2027, 12, day) ? 1 : 0;
    EXPECT_EQ(risen, 0) << "no sunrise in December at 78 degrees north";
    EXPECT_TRUE(sunTime(SunEvent::Rise, longyearbyen, 2027, 3, 1));
    EXPECT_TRUE(sunTime(SunEvent::Set, longyearbyen, 2027, 3, 1));
    EXPECT_TRUE(sunTime(SunEvent::Rise, tromso, 2027, 3, 21));
}

TEST(SunTimes, ALocationIsReadOrRefusedWithItsReason)
{
    const Location berlin = parseLocation("52.52,13.405");
    EXPECT_DOUBLE_EQ(berlin.latitude, 52.52);
    EXPECT_DOUBLE_EQ(berlin.longitude, 13.405);
    EXPECT_DOUBLE_EQ(parseLocation("-33.87,151.21").latitude, -33.87);
    const char* const prefix = "--location takes LATITUDE,LONGITUDE in degrees, north and east positive, such as 52.52,13.40; ";
    const struct {
        const char* text;
        std::string reason;
    } cases[] = {
        {"91,0", std::string(prefix) + "'91,0' has no latitude from -90 to 90"},
        {"52.5", std::string(prefix) + "'52.5' has no longitude from -180 to 180"},
        {"52.5,east", std::string(prefix) + "'52.5,east' has no longitude from -180 to 180"},
        {"nan,13.4", std::string(prefix) + "'nan,13.4' has no latitude from -90 to 90"},
        {"52.5,inf", std::string(prefix) + "'52.5,inf' has no longitude from -180 to 180"},
    };
    for (const auto& [text, reason] : cases) {
        try {
            parseLocation(text);
            ADD_FAILURE() << text << " was taken";
        } catch (const UserError& error) {
            EXPECT_EQ(error.message(), reason);
        }
    }
}
