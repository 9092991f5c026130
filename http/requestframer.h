#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

// Follows the requests on one connection as their bytes arrive, before the HTTP server parses
// them, so a client can never make it hold more than the limits: the request line and headers
// at most kLongestHead bytes in at most kMostHeaders fields, a body at most kLargestBody (by its
// Content-Length; a body sent in chunks, or with a Content-Length that is not one plain number,
// is refused). Lines end in CR LF: a bare LF in a head is refused, so no request is read one way
// here and another way by the parser. An HTTP/1.1 request must name its Host. Requests may
// follow each other on the connection.
class RequestFramer {
public:
    static constexpr std::size_t kLongestHead = 16 * 1024;
    static constexpr std::size_t kLargestBody = 64 * 1024;
    static constexpr std::size_t kMostHeaders = 64;

    enum class Verdict { Fine, HeadTooLarge, TooManyHeaders, BodyTooLarge, MissingHost, Malformed };

    // The next bytes of the connection; once refused, every later call repeats the refusal.
    Verdict feed(std::string_view bytes);

    // Whether part of a request has arrived and the rest has not.
    bool midRequest() const { return !m_head.empty() || m_inBody; }
    // Whether the request being received has its head and waits for its body.
    bool inBody() const { return m_inBody; }
    // The size of that body.
    std::size_t bodyLength() const { return m_bodyLength; }

    // What each complete request asked of the connection, oldest first: whether it ends after
    // the answer (Connection: close, or HTTP/1.0 without keep-alive).
    std::deque<bool>& closesAfterAnswer() { return m_closes; }

private:
    Verdict endOfHead();

    Verdict m_refused = Verdict::Fine;
    bool m_inBody = false;
    std::size_t m_bodyLeft = 0;
    std::size_t m_bodyLength = 0;
    bool m_closeAfter = false;
    std::string m_head;
    std::deque<bool> m_closes;
};
