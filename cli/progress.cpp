#include "progress.h"

#include "boarddecoder.h"
#include "relaylamps.h"

#include <chrono>
#include <ctime>

namespace {

std::string timestamp()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + length, sizeof text - length, ".%03lld", static_cast<long long>(milliseconds));
    return text;
}

} // namespace

std::string stepText(std::int32_t step)
{
    return step > 0 ? std::to_string(step) : std::string("-");
}

std::string Progress::liveLine(const Status& status)
{
    std::string line = "pass " + std::to_string(status.pass) + " of " +
                       (status.passes > 0 ? std::to_string(status.passes) : std::string("endless"));
    line += "  step " + std::to_string(status.step) + "  ";
    line += relayLamps(status.relays);
    char left[32];
    std::snprintf(left, sizeof left, " %.1f s left", static_cast<double>(status.countdown) / 10.0);
    line += left;
    line += "  " + std::to_string(status.sent) + " sent";
    if (status.dropped > 0)
        line += ", " + std::to_string(status.dropped) + " dropped";
    if (status.caughtUp > 0)
        line += ", " + std::to_string(status.caughtUp) + " ticks caught up";
    line += "  " + status.port;
    return line;
}

void Progress::commandSent(std::int64_t tick, std::int32_t step, std::string_view bytes, bool delivered)
{
    if (m_mode != Mode::PlainLines)
        return;
    std::fprintf(m_out, "%s  tick %lld  step %s  %s \"%s\"\n", timestamp().c_str(), static_cast<long long>(tick),
                 stepText(step).c_str(), delivered ? "sent" : "dropped", escapedBytes(bytes).c_str());
    std::fflush(m_out);
}

void Progress::event(const std::string& text)
{
    if (m_mode == Mode::Quiet)
        return;
    if (m_mode == Mode::LiveLine) {
        clearLine();
        std::fprintf(m_out, "%s\n", text.c_str());
    } else {
        std::fprintf(m_out, "%s  %s\n", timestamp().c_str(), text.c_str());
    }
    std::fflush(m_out);
}

void Progress::show(const Status& status)
{
    if (m_mode != Mode::LiveLine)
        return;
    std::fprintf(m_out, "\r\033[K%s", liveLine(status).c_str());
    std::fflush(m_out);
    m_lineShown = true;
}

void Progress::finish()
{
    clearLine();
}

void Progress::clearLine()
{
    if (m_lineShown)
        std::fprintf(m_out, "\r\033[K");
    m_lineShown = false;
}
