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

} // namespace

RequestFramer::Verdict RequestFramer::feed(std::string_view bytes)
{
    while (m_refused == Verdict::Fine && !bytes.empty()) {
        if (m_inBody) {
            const std::size_t taken = std::min(bytes.size(), m_bodyLeft);
            bytes.remove_prefix(taken);
            m_bodyLeft -= taken;
            m_inBody = m_bodyLeft > 0;
            continue;
        }
        // Blank lines between requests are allowed before a request line.
        if (m_head.empty() && (bytes.front() == '\r' || bytes.front() == '\n')) {
            bytes.remove_prefix(1);
            continue;
        }
        const std::size_t before = m_head.size();
        const std::size_t room = kLongestHead + 1 - before;
        m_head.append(bytes.substr(0, room));
        const std::size_t end = m_head.find("\r\n\r\n", before >= 3 ? before - 3 : 0);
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
    }
    return m_refused;
}

RequestFramer::Verdict RequestFramer::endOfHead()
{
    std::size_t contentLength = 0;
    bool lengthSeen = false;
    std::size_t lineStart = m_head.find("\r\n") + 2;
    while (lineStart < m_head.size()) {
        const std::size_t lineEnd = m_head.find("\r\n", lineStart);
        const std::string_view line(m_head.data() + lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 2;
        if (line.empty())
            break;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return Verdict::Malformed;
        const std::string name = lowered(line.substr(0, colon));
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (name == "transfer-encoding")
            return Verdict::Malformed;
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
    if (contentLength > kLargestBody)
        return Verdict::BodyTooLarge;
    m_bodyLeft = contentLength;
    m_inBody = contentLength > 0;
    return Verdict::Fine;
}
