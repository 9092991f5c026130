#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Follows the requests on one connection as their bytes arrive, before the HTTP server parses
// them, so a client can never make it hold more than the limits: the request line and headers
// at most kLongestHead bytes, a body at most kLargestBody (by its Content-Length; a body sent
// in chunks, or with a Content-Length that is not one plain number, is refused). Requests may
// follow each other on the connection.
class RequestFramer {
public:
    static constexpr std::size_t kLongestHead = 16 * 1024;
    static constexpr std::size_t kLargestBody = 64 * 1024;

    enum class Verdict { Fine, HeadTooLarge, BodyTooLarge, Malformed };

    // The next bytes of the connection; once refused, every later call repeats the refusal.
    Verdict feed(std::string_view bytes);

private:
    Verdict endOfHead();

    Verdict m_refused = Verdict::Fine;
    bool m_inBody = false;
    std::size_t m_bodyLeft = 0;
    std::string m_head;
};
