#include "fakes/casename.h"
#include "mqtturl.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace {

struct UrlCase {
    const char* name;
    std::string text;
    MqttUrl url;         // when accepted
    std::string refusal; // when refused
};

const UrlCase kUrls[] = {
    {"PlainWithDefaultPort", "mqtt://broker.local", {false, "", "broker.local", 1883}, ""},
    {"UserAndPort", "mqtt://ha@192.168.1.5:1884", {false, "ha", "192.168.1.5", 1884}, ""},
    {"TlsDefaultPort", "mqtts://broker.example.org", {true, "", "broker.example.org", 8883}, ""},
    {"TlsIpv6", "mqtts://ha@[fd00::1]:8884/", {true, "ha", "fd00::1", 8884}, ""},
    {"OtherScheme", "http://broker", {}, "--mqtt takes mqtt://[user@]host[:port] or mqtts://[user@]host[:port], not 'http://broker'"},
    {"PasswordInUrl", "mqtt://ha:secret@broker", {},
     "--mqtt takes a user name without a password (give it with --mqtt-password-file)"},
    {"NoHost", "mqtt://", {}, "--mqtt needs a broker's host name or address, not ''"},
    {"PortZero", "mqtt://broker:0", {}, "--mqtt: the port is a number from 1 to 65535, not '0'"},
    {"PortMissing", "mqtt://broker:", {}, "--mqtt: the port is a number from 1 to 65535, not ''"},
    {"PortTooLarge", "mqtt://broker:70000", {}, "--mqtt: the port is a number from 1 to 65535, not '70000'"},
    {"Ipv6Unclosed", "mqtt://[fd00::1", {}, "--mqtt: an IPv6 address needs its closing ']'"},
    {"PathAfterHost", "mqtt://broker/x", {}, "--mqtt needs a broker's host name or address, not 'broker/x'"},
};

class MqttUrls : public testing::TestWithParam<UrlCase> {};

TEST_P(MqttUrls, AreReadOrRefusedWithTheirReason)
{
    const auto parsed = parseMqttUrl(GetParam().text);
    if (GetParam().refusal.empty()) {
        ASSERT_TRUE(std::holds_alternative<MqttUrl>(parsed)) << std::get<std::string>(parsed);
        EXPECT_EQ(std::get<MqttUrl>(parsed), GetParam().url);
    } else {
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
        EXPECT_EQ(std::get<std::string>(parsed), GetParam().refusal);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MqttUrls, testing::ValuesIn(kUrls), CaseName());

TEST(MqttId, ComesFromTheHostNameAsATopicCanHoldIt)
{
    EXPECT_EQ(mqttIdFrom("Shop-Window.local"), "shop-window_local");
    EXPECT_EQ(mqttIdFrom("pi 4/b#+"), "pi_4_b__");
    EXPECT_EQ(mqttIdFrom(""), "pellago");
    EXPECT_TRUE(isValidMqttId("shop_1-a"));
    for (const char* id : {"", "Shop", "a/b", "a+b", "a#", "a b"})
        EXPECT_FALSE(isValidMqttId(id)) << id;
}

} // namespace
