#include "requestframer.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace {

std::string lowered(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Whether a comma-separated header value holds the token, in any case.
bool listsToken(std::string_view value, std::string_view token)
{
    const std::string lower = lowered(value);
    std::string_view rest(lower);
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        if (trimmed(rest.substr(0, comma)) == token)
            return true;
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

} // namespace

RequestFramer::Verdict RequestFramer::feed(std::string_view bytes)
{
    while (m_refused == Verdict::Fine && !bytes.empty()) {
        if (m_inBody) {
            const std::size_t taken = std::min(bytes.size(), m_bodyLeft);
            bytes.remove_prefix(taken);
            m_bodyLeft -= taken;
            m_inBody = m_bodyLeft > 0;
            if (!m_inBody)
                m_closes.push_back(m_closeAfter);
            continue;
        }
        // Empty lines between requests are allowed before a request line.
        if (m_head.empty() && (bytes.front() == '\r' || bytes.front() == '\n')) {
            bytes.remove_prefix(1);
            continue;
        }
        const std::size_t before = m_head.size();
        const std::size_t room = kLongestHead + 1 - before;
        m_head.append(bytes.substr(0, room));
        const std::size_t end = m_head.find("\r\n\r\n", before >= 3 ? before - 3 : 0);
        // Only this head's own bytes: what follows it belongs to its body or the next request,
        // so the verdict is the same however the bytes arrive.
        const std::size_t headEnd = end == std::string::npos ? m_head.size() : end + 4;
        for (std::size_t at = std::max<std::size_t>(before, 1); at < headEnd; ++at)
            if (m_head[at] == '\n' && m_head[at - 1] != '\r') {
                m_refused = Verdict::Malformed;
                return m_refused;
            }
        if (end == std::string::npos) {
            if (m_head.size() > kLongestHead)
                m_refused = Verdict::HeadTooLarge;
            return m_refused;
        }
        const std::size_t used = end + 4 - before;
        bytes.remove_prefix(used);
        m_head.resize(end + 4);
        m_refused = endOfHead();
        m_head.clear();
        if (m_refused == Verdict::Fine && !m_inBody)
            m_closes.push_back(m_closeAfter);
    }
    return m_refused;
}

RequestFramer::Verdict RequestFramer::endOfHead()
{
    const std::size_t requestLineEnd = m_head.find("\r\n");
    const std::string_view requestLine(m_head.data(), requestLineEnd);
    const bool http10 = requestLine.ends_with(" HTTP/1.0");
    std::size_t contentLength = 0;
    bool lengthSeen = false;
    bool hostSeen = false;
    bool keepAlive = false;
    bool close = false;
    std::size_t headers = 0;
    std::size_t lineStart = requestLineEnd + 2;
    while (lineStart < m_head.size()) {
        const std::size_t lineEnd = m_head.find("\r\n", lineStart);
        const std::string_view line(m_head.data() + lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 2;
        if (line.empty())
            break;
        if (++headers > kMostHeaders)
            return Verdict::TooManyHeaders;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return Verdict::Malformed;
        const std::string name = lowered(line.substr(0, colon));
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (name == "transfer-encoding")
            return Verdict::Malformed;
        if (name == "host")
            hostSeen = true;
        if (name == "connection") {
            close = close || listsToken(value, "close");
            keepAlive = keepAlive || listsToken(value, "keep-alive");
        }
        if (name == "content-length") {
            std::size_t length = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
            if (value.empty() || error != std::errc() || end != value.data() + value.size() ||
                (lengthSeen && length != contentLength))
                return Verdict::Malformed;
            contentLength = length;
            lengthSeen = true;
        }
    }
    if (!http10 && !hostSeen)
        return Verdict::MissingHost;
    if (contentLength > kLargestBody)
        return Verdict::BodyTooLarge;
    m_closeAfter = close || (http10 && !keepAlive);
    m_bodyLeft = contentLength;
    m_bodyLength = contentLength;
    m_inBody = contentLength > 0;
    return Verdict::Fine;
}
