// A calendar event and a schedule file on arbitrary text, as a schedule file, the API or a hand
// edit hands them over. Properties, not only crashes: an event is taken or refused with its
// one message; a taken event's next elapse is always later than the instant asked about, and
// its normalised form is an event that normalises to itself and elapses alike; a schedule is
// taken whole or refused with "line N: ...".
#include "calendarevent.h"
#include "schedule.h"
#include "usererror.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const CalendarEvent event = CalendarEvent::parse(text);
        const CalendarEvent again = CalendarEvent::parse(event.normalized());
        if (again.normalized() != event.normalized())
            std::abort();
        for (const std::time_t after : {std::time_t{0}, std::time_t{1798761600}, std::time_t{4102444799}}) {
            const auto next = event.next(after);
            if ((next && *next <= after) || again.next(after) != next)
                std::abort();
        }
    } catch (const UserError& error) {
        if (error.message().empty())
            std::abort();
    }
    try {
        const Schedule schedule = parseSchedule(text, Location{52.52, 13.40});
        for (const ScheduleEntry& entry : schedule.entries)
            if (entry.line < 1 || entry.sequence.empty())
                std::abort();
    } catch (const UserError& error) {
        if (!error.message().starts_with("line "))
            std::abort();
    }
    return 0;
}
