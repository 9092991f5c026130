/*
 * Turns a show's events, sent commands and status into text for the chosen mode and hands it to
 * two background writers, one for output and one for errors. With a live line, the status is
 * redrawn in place, so an event wipes it first and the next show() draws it again below.
 * m_lineShown records whether there is a line to wipe; it is used under m_lock, which clearLine()
 * expects its caller to hold.
 */
#include "progress.h"

#include "backgroundwriter.h"
#include "escapedbytes.h"
#include "playoptions.h"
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
    // strftime has no field for fractions of a second, so the milliseconds are appended at the
    // length it returned, padded to three digits: 7 becomes ".007".
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + length, sizeof text - length, ".%03lld", static_cast<long long>(milliseconds));
    return text;
}

const char* deliveryText(Delivery delivery)
{
    switch (delivery) {
    case Delivery::Sent:
        return "sent";
    case Delivery::Dropped:
        return "dropped";
    case Delivery::Failed:
        break;
    }
    return "lost (write failed)";
}

} // namespace

std::string Progress::liveLine(const Status& status)
{
    std::string line;
    if (status.playing) {
        line = passText(status.pass, status.passes);
        line += "  step " + std::to_string(status.step) + "  ";
        line += relayLamps(status.relays, status.relayCount);
        char left[32];
        // The countdown is in tenths of a second: 25 prints as "2.5 s left".
        std::snprintf(left, sizeof left, " %.1f s left", static_cast<double>(status.countdown) / 10.0);
        line += left;
    } else {
        // Waiting for a command: the relays are those switched by hand, if any.
        line = "stopped  " + relayLamps(status.relays, status.relayCount);
    }
    line += "  " + std::to_string(status.frames.sent) + " sent";
    if (status.frames.dropped > 0)
        line += ", " + std::to_string(status.frames.dropped) + " dropped";
    if (status.caughtUp > 0)
        line += ", " + std::to_string(status.caughtUp) + " ticks caught up";
    if (status.frames.retries > 0)
        line += ", " + std::to_string(status.frames.retries) + " retried";
    if (status.frames.mismatches > 0)
        line += ", " + std::to_string(status.frames.mismatches) + " not followed";
    line += "  " + status.port;
    if (!status.board.empty())
        line += " (" + status.board + ")";
    return line;
}

std::string Progress::droppedNote(Mode mode, std::int64_t dropped)
{
    const std::string text = std::to_string(dropped) + (dropped == 1 ? " line" : " lines") +
                             " of output dropped while the output was not read";
    // Outside plain lines, the carriage return and erase sequence clear what is on the terminal's
    // current line, so the note does not run into a live line.
    return mode == Mode::PlainLines ? timestamp() + "  " + text + "\n" : "\r\033[K" + text + "\n";
}

void Progress::commandSent(std::int64_t tick, std::int32_t step, std::string_view bytes, Delivery delivery, const std::string& port)
{
    // No lock is taken: with plain lines no live line is drawn, and the whole entry goes out in
    // one write.
    if (m_mode != Mode::PlainLines || m_commands != Commands::Logged)
        return;
    m_out.write(timestamp() + "  tick " + std::to_string(tick) + "  step " + stepText(step) + "  " + (port.empty() ? "" : port + "  ") +
                deliveryText(delivery) + " \"" + escapedBytes(bytes) + "\"\n");
}

void Progress::event(const std::string& text)
{
    if (m_mode == Mode::Quiet)
        return;
    // Held over both the wipe and the text, so that show() on another thread cannot draw a status
    // between them.
    const std::lock_guard lock(m_lock);
    if (m_mode == Mode::LiveLine) {
        clearLine();
        m_out.write(text + "\n");
    } else {
        m_out.write(timestamp() + "  " + text + "\n");
    }
}

void Progress::alert(const std::string& text)
{
    if (m_mode == Mode::Quiet)
        m_errors.write(playErrorLine(text));
    else
        event(text);
}

void Progress::show(const Status& status)
{
    if (m_mode != Mode::LiveLine)
        return;
    const std::lock_guard lock(m_lock);
    m_out.writeLatest("\r\033[K" + liveLine(status));
    m_lineShown = true;
}

void Progress::finish()
{
    const std::lock_guard lock(m_lock);
    clearLine();
}

void Progress::error(const std::string& message)
{
    // finish() takes m_lock itself and the mutex is not recursive, so error() must not be called
    // with the lock held.
    finish();
    m_errors.write(playErrorLine(message));
}

void Progress::clearLine()
{
    if (m_lineShown)
        m_out.write("\r\033[K");
    m_lineShown = false;
}
