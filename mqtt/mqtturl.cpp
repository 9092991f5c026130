#include "mqtturl.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace {

bool hostCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_';
}

bool idCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

} // namespace

std::variant<MqttUrl, std::string> parseMqttUrl(const std::string& text)
{
    MqttUrl url;
    std::string rest;
    if (text.starts_with("mqtt://")) {
        rest = text.substr(7);
    } else if (text.starts_with("mqtts://")) {
        url.tls = true;
        url.port = 8883;
        rest = text.substr(8);
    } else {
        return std::string("--mqtt takes mqtt://[user@]host[:port] or mqtts://[user@]host[:port], not '" + text + "'");
    }
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    if (const std::size_t at = rest.rfind('@'); at != std::string::npos) {
        url.user = rest.substr(0, at);
        rest = rest.substr(at + 1);
        if (url.user.empty() || url.user.find(':') != std::string::npos)
            return std::string("--mqtt takes a user name without a password (give it with --mqtt-password-file)");
    }
    std::string port;
    bool portGiven = false;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos)
            return std::string("--mqtt: an IPv6 address needs its closing ']'");
        url.host = rest.substr(1, close - 1);
        rest = rest.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            return std::string("--mqtt: nothing but a port may follow the address");
        portGiven = !rest.empty();
        if (portGiven)
            port = rest.substr(1);
        if (url.host.empty() || !std::all_of(url.host.begin(), url.host.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
            }))
            return std::string("--mqtt: '" + url.host + "' is no IPv6 address");
    } else {
        const std::size_t colon = rest.find(':');
        url.host = rest.substr(0, colon);
        portGiven = colon != std::string::npos;
        if (portGiven)
            port = rest.substr(colon + 1);
        if (url.host.empty() || !std::all_of(url.host.begin(), url.host.end(), hostCharacter))
            return std::string("--mqtt needs a broker's host name or address, not '" + url.host + "'");
    }
    if (portGiven) {
        unsigned number = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
        if (port.empty() || error != std::errc() || end != port.data() + port.size() || number == 0 || number > 65535)
            return std::string("--mqtt: the port is a number from 1 to 65535, not '" + port + "'");
        url.port = static_cast<std::uint16_t>(number);
    }
    return url;
}

std::string mqttIdFrom(const std::string& hostName)
{
    std::string id;
    for (const char c : hostName) {
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        id += idCharacter(lower) ? lower : '_';
    }
    return id.empty() ? std::string("pellago") : id;
}

bool isValidMqttId(const std::string& id)
{
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), idCharacter);
}
