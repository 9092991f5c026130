#include "controljson.h"
#include "discoveryconfig.h"
#include "fakes/casename.h"
#include "fakes/sequencefiletext.h"
#include "fakes/sessionparts.h"
#include "fakes/recordingpageview.h"
#include "fakes/recordingserialport.h"
#include "fakes/recordingstatusview.h"
#include "fakes/tempfolder.h"
#include "groupshowjson.h"
#include "playercontrol.h"
#include "safefilewriter.h"
#include "schedulerunner.h"
#include "sequencetablejson.h"
#include "sequencetext.h"
#include "session.h"
#include "sessionshow.h"
#include "ticksource.h"
#include "usererror.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// The operations on a session with a recording port and a library of three files.
class Control : public testing::Test, protected ControlledSession {
protected:
    Control()
    {
        WriteBytes(folder.file("two.seq"), sequenceFileText({{1, {129, 3}}, {2, {2, 2}}}, 2));
        WriteBytes(folder.file("endless.seq"), sequenceFileText({{1, {1, 3}}, {2, {2, 3}}}, 0));
        WriteBytes(folder.file("bad.seq"), "0\r\n1 1 7 1\r\n1 2 x 1\r\n");
        control.subscribe([this](const ControlStatus& status) { told.push_back(status); }, [this] { ++libraryChanges; });
    }

    std::vector<std::string> sent() { return port.takeSent(); }

    std::vector<ControlStatus> told;
    int libraryChanges = 0;
};

struct Operation {
    const char* name;
    std::function<void(PlayerControl&)> act;
    std::string refusal;                 // empty when it succeeds
    UserError::Kind kind = UserError::Kind::Refused;
    std::vector<std::string> line;       // what the board receives
    bool playing = false;
    std::optional<std::string> sequence;
    std::int32_t repeat = 0;
    std::uint32_t relays = 0;
};

const Operation kOperations[] = {
    {"PlayWithTheFilesRepeat", [](PlayerControl& c) { c.play("two.seq", std::nullopt, "HTTP"); }, "", {}, {"@00 WR 129\r"},
     true, "two.seq", 2, 129},
    {"PlayWithARepeatText", [](PlayerControl& c) { c.play("two.seq", " 5", "HTTP"); }, "", {}, {"@00 WR 129\r"}, true,
     "two.seq", 5, 129},
    {"PlayWhileAnotherPlays",
     [](PlayerControl& c) {
         c.play("endless.seq", std::nullopt, "HTTP");
         c.play("two.seq", "1", "HTTP");
     },
     "", {}, {"@00 WR 1\r", "@00 WR 129\r"}, true, "two.seq", 1, 129},
    {"Stop", [](PlayerControl& c) { c.stop(); }, "", {}, {"@00 WR 00\r"}, false, std::nullopt, 0, 0},
    {"PlayUnknown", [](PlayerControl& c) { c.play("none.seq", std::nullopt, "HTTP"); }, "'none.seq' is not in the library",
     UserError::Kind::NotFound,
     {}, false, std::nullopt, 0, 0},
    {"PlayAFileLoadRefuses", [](PlayerControl& c) { c.play("bad.seq", std::nullopt, "HTTP"); },
     "'x' is not a valid integer value", {}, {}, false, std::nullopt, 0, 0},
    {"PlayARepeatStartRefuses", [](PlayerControl& c) { c.play("two.seq", "1.5", "HTTP"); }, "'1.5' is not a valid integer value",
     {}, {}, false, std::nullopt, 0, 0},
    {"PlayABadName", [](PlayerControl& c) { c.play("../two.seq", std::nullopt, "HTTP"); }, "Invalid sequence name.", {}, {},
     false, std::nullopt, 0, 0},
    {"RefusedWhilePlayingKeepsThePlay",
     [](PlayerControl& c) {
         c.play("endless.seq", std::nullopt, "HTTP");
         c.play("bad.seq", std::nullopt, "HTTP");
     },
     "'x' is not a valid integer value", {}, {"@00 WR 1\r"}, true, "endless.seq", 0, 1},
    {"RelaysByHand", [](PlayerControl& c) { c.switchRelays(RelaySet(5)); }, "", {}, {"@00 WR 5\r"}, false, std::nullopt, 0, 5},
    {"OneRelayByHandKeepsTheOthers",
     [](PlayerControl& c) {
         c.switchRelays(RelaySet(5));
         c.switchRelay(8, true);
         c.switchRelay(1, false);
     },
     "", {}, {"@00 WR 5\r", "@00 WR 133\r", "@00 WR 132\r"}, false, std::nullopt, 0, 132},
    {"RelaysByHandGiveWayToStop",
     [](PlayerControl& c) {
         c.switchRelays(RelaySet(255));
         c.stop();
     },
     "", {}, {"@00 WR 255\r", "@00 WR 00\r"}, false, std::nullopt, 0, 0},
    {"RelaysByHandGiveWayToPlay",
     [](PlayerControl& c) {
         c.switchRelays(RelaySet(6));
         c.play("two.seq", std::nullopt, "HTTP");
     },
     "", {}, {"@00 WR 6\r", "@00 WR 129\r"}, true, "two.seq", 2, 129},
    {"RelaysByHandWhilePlaying",
     [](PlayerControl& c) {
         c.play("endless.seq", std::nullopt, "HTTP");
         c.switchRelays(RelaySet(4));
     },
     "Relays can be switched by hand only while no sequence plays.", UserError::Kind::Conflict, {"@00 WR 1\r"}, true,
     "endless.seq", 0, 1},
    {"OneRelayByHandWhilePlaying",
     [](PlayerControl& c) {
         c.play("endless.seq", std::nullopt, "HTTP");
         c.switchRelay(2, true);
     },
     "Relays can be switched by hand only while no sequence plays.", UserError::Kind::Conflict, {"@00 WR 1\r"}, true,
     "endless.seq", 0, 1},
    {"RelaysBeyondTheBoard", [](PlayerControl& c) { c.switchRelays(RelaySet(256)); }, "The relays must be a whole number from 0 to 255.",
     {}, {}, false, std::nullopt, 0, 0},
    {"ARelayBeyondTheBoard", [](PlayerControl& c) { c.switchRelay(9, true); }, "There is no relay 9 on this 8-relay board.",
     UserError::Kind::NotFound, {}, false, std::nullopt, 0, 0},
    {"RelayZero", [](PlayerControl& c) { c.switchRelay(0, false); }, "There is no relay 0 on this 8-relay board.",
     UserError::Kind::NotFound, {}, false, std::nullopt, 0, 0},
};

class Operations : public Control, public testing::WithParamInterface<Operation> {};

TEST_P(Operations, ChangeTheStatusAndTheLineAsTheySay)
{
    const Operation& operation = GetParam();
    std::string refusal;
    UserError::Kind kind = UserError::Kind::Refused;
    try {
        operation.act(control);
    } catch (const UserError& error) {
        refusal = error.message();
        kind = error.kind();
    }
    EXPECT_EQ(refusal, operation.refusal);
    EXPECT_EQ(kind, operation.kind);
    EXPECT_EQ(sent(), operation.line);
    const ControlStatus status = control.status();
    EXPECT_EQ(status.playing, operation.playing);
    EXPECT_EQ(status.sequence, operation.sequence);
    EXPECT_EQ(status.repeat, operation.repeat);
    EXPECT_EQ(status.relays, RelaySet(operation.relays));
    EXPECT_EQ(status.step, operation.playing ? std::optional<std::int32_t>(1) : std::nullopt);
    if (operation.playing || operation.relays != 0) {
        EXPECT_TRUE(!told.empty() && showsAlike(told.back(), status)) << "listeners were told";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Operations, testing::ValuesIn(kOperations), CaseName());

TEST_F(Control, EachStartIsLoggedWithItsNamePassesAndOrigin)
{
    std::vector<std::string> log;
    control.setLog([&](const std::string& line) { log.push_back(line); });
    control.play("two.seq", std::nullopt, "MQTT");
    control.play("endless.seq", std::nullopt, "HTTP");
    control.play("two.seq", "1", "HTTP");
    EXPECT_THROW(control.play("bad.seq", std::nullopt, "MQTT"), UserError);
    EXPECT_EQ(log, (std::vector<std::string>{"playing two.seq, 2 passes, from MQTT", "playing endless.seq, without end, from HTTP",
                                             "playing two.seq, 1 pass, from HTTP"}));
}

TEST_F(Control, AFileThatFailsHalfWayLeavesTheTableInPlayAsItWas)
{
    control.play("two.seq", std::nullopt, "HTTP");
    EXPECT_THROW(control.play("bad.seq", std::nullopt, "HTTP"), UserError);
    EXPECT_EQ(session.page().table()[1], (Step{129, 3})) << "bad.seq's first step was not stored";
    ticks.due(4);
    EXPECT_EQ(control.status().step, 2);
    EXPECT_EQ(control.status().relays, RelaySet(2));
}

TEST_F(Control, ListenersAreToldOfChangesOnlyNotOfEveryTick)
{
    control.play("endless.seq", std::nullopt, "HTTP");
    const std::size_t afterPlay = told.size();
    for (int tick = 0; tick < 3; ++tick) {
        ticks.due(1);
        control.changed();
    }
    EXPECT_EQ(told.size(), afterPlay) << "the countdown moved, nothing a listener shows";
    ticks.due(1);
    control.changed();
    ASSERT_EQ(told.size(), afterPlay + 1);
    EXPECT_EQ(told.back().step, 2);
}

TEST_F(Control, StoringAndDeletingChangeTheLibraryAndSaySo)
{
    EXPECT_TRUE(control.storeSequence("new one.seq", sequenceFileText({{1, {3, 1}}}, 1)).created);
    EXPECT_FALSE(control.storeSequence("new one.seq", sequenceFileText({{1, {4, 1}}}, 1)).created);
    EXPECT_EQ(ReadBytes(folder.file("new one.seq")), sequenceFileText({{1, {4, 1}}}, 1));
    control.deleteSequence("new one.seq");
    EXPECT_EQ(libraryChanges, 3);
    std::vector<std::string> names;
    for (const SequenceEntry& entry : control.sequences())
        names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"bad.seq", "endless.seq", "two.seq"}));
    EXPECT_THROW(control.storeSequence("worse.seq", "0\r\n1 1 y 1\r\n"), UserError);
    EXPECT_FALSE(std::filesystem::exists(folder.file("worse.seq")));
    EXPECT_EQ(libraryChanges, 3);
}

TEST(SequenceNames, FollowTheRule)
{
    const std::pair<std::string, bool> names[] = {
        {"show.seq", true},        {"My show-2_b.seq", true},   {std::string(60, 'a') + ".seq", true},
        {std::string(61, 'a') + ".seq", false}, {".seq", false}, {".hidden.seq", false}, {"show.txt", false},
        {"../show.seq", false},    {"a/b.seq", false},          {"a%2Fb.seq", false},  {"tab\t.seq", false},
        {"new\nline.seq", false},  {"", false},                 {"ümlaut.seq", false},
    };
    for (const auto& [name, valid] : names)
        EXPECT_EQ(SequenceLibrary::isValidName(name), valid) << name;
}

TEST(ControlJson, IsWrittenExactly)
{
    ControlStatus status;
    status.playing = true;
    status.sequence = "two.seq";
    status.repeat = 2;
    status.pass = 1;
    status.step = 1;
    status.relays = RelaySet(129);
    status.timeLeft = 0.3;
    status.tick = 12;
    status.portName = "COM3";
    status.portState = PortState::Lost;
    status.frames.sent = 3;
    status.frames.dropped = 1;
    status.caughtUp = 0;
    status.board = {"hex", 16};
    status.frames.retries = 2;
    status.frames.mismatches = 1;
    status.version = "1.2.0";
    status.ports = {{"COM3", PortState::Lost, {"hex", 16}, 1, {3, 1, 2, 1}, 0.44},
                    {"/dev/ttyUSB1", PortState::Open, {"modbus", 16}, 17, {}, 12.25}};
    status.wear = {{1, 1, 1234, 100000, 2}, {32, 2, 4294967296, 1000000000000, 0}};
    status.clock = {true, 0.0512, 12.3};
    EXPECT_EQ(statusJson(status).toStdString(),
              R"({"board":{"format":"hex","relays":16},"caughtUp":0,)"
              R"("clock":{"estimatedErrorMs":0.05,"maximumErrorMs":12.3,"synchronised":true},)"
              R"("dropped":1,"mismatches":1,"next":null,"pass":1,)"
              R"("port":{"name":"COM3","state":"lost"},)"
              R"("ports":[{"board":{"format":"hex","relays":16},"dropped":1,"firstRelay":1,"lateMs":0.4,"mismatches":1,)"
              R"("name":"COM3","retries":2,"sent":3,"state":"lost"},)"
              R"({"board":{"format":"modbus","relays":16},"dropped":0,"firstRelay":17,"lateMs":12.3,"mismatches":0,)"
              R"("name":"/dev/ttyUSB1","retries":0,"sent":0,"state":"open"}],)"
              R"("relays":129,"repeat":2,"retries":2,)"
              R"("sent":3,"sequence":"two.seq","state":"playing","step":1,"tick":12,"timeLeft":0.3,"variant":"hex",)"
              R"("version":"1.2.0","wear":[{"held":2,"operations":1234,"port":1,"rated":100000,"relay":1},)"
              R"({"held":0,"operations":4294967296,"port":2,"rated":1000000000000,"relay":32}]})");
    EXPECT_EQ(sequencesJson({{"a.seq", 12, 1765875600}}).toStdString(),
              R"({"sequences":[{"bytes":12,"modified":"2025-12-16T09:00:00Z","name":"a.seq"}]})");
    EXPECT_EQ(sequenceNamesJson({{"a.seq", 1, 0}, {"b c.seq", 2, 0}}).toStdString(), R"(["a.seq","b c.seq"])");
    EXPECT_EQ(errorJson("'\x1b' is not a valid integer value", std::string("pellago/x/command/play")).toStdString(),
              R"({"error":"'\u001b' is not a valid integer value.","topic":"pellago/x/command/play"})");
}

TEST(ControlJson, RelayRequestsAreReadOrRefused)
{
    EXPECT_EQ(parseRelaysRequest(R"({"relays":129})"), RelaySet(129));
    EXPECT_EQ(parseRelaysRequest(R"({"relays":0})"), RelaySet(0));
    EXPECT_EQ(parseRelaysRequest(R"({"relays":4294967295})"), RelaySet(4294967295u));
    EXPECT_TRUE(parseRelayRequest(R"({"on":true})"));
    EXPECT_FALSE(parseRelayRequest(R"( {"on":false} )"));
    EXPECT_TRUE(parseRelayCommand("ON"));
    EXPECT_FALSE(parseRelayCommand("OFF"));
    const std::pair<std::function<void()>, std::string> refused[] = {
        {[] { parseRelaysRequest(R"({"relays":-1})"); }, "relays"},
        {[] { parseRelaysRequest(R"({"relays":1.5})"); }, "relays"},
        {[] { parseRelaysRequest(R"({"relays":"3"})"); }, "relays"},
        {[] { parseRelaysRequest(R"({"relays":4294967296})"); }, "relays"},
        {[] { parseRelaysRequest(R"({"relays":1,"relays":2})"); }, "relays"},
        {[] { parseRelaysRequest(R"({"relays":1,"on":true})"); }, "relays"},
        {[] { parseRelaysRequest("3"); }, "relays"},
        {[] { parseRelayRequest(R"({"on":1})"); }, "on"},
        {[] { parseRelayRequest(R"({"on":"true"})"); }, "on"},
        {[] { parseRelayRequest(R"({})"); }, "on"},
        {[] { parseRelayCommand("on"); }, "command"},
        {[] { parseRelayCommand("ON "); }, "command"},
        {[] { parseRelayCommand("1"); }, "command"},
        {[] { parseRelayCommand(""); }, "command"},
    };
    const std::map<std::string, std::string> messages{
        {"relays", "The request must be a JSON object with a whole number \"relays\", bit 0 for relay 1."},
        {"on", "The request must be a JSON object with \"on\": true or false."},
        {"command", "A relay command must be ON or OFF."},
    };
    for (const auto& [parse, shape] : refused) {
        try {
            parse();
            ADD_FAILURE() << shape;
        } catch (const UserError& error) {
            EXPECT_EQ(error.message(), messages.at(shape));
        }
    }
}

TEST(ControlJson, PlayRequestsAreReadOrRefused)
{
    EXPECT_EQ(parsePlayRequest(R"({"sequence":"a.seq"})"), (PlayRequest{"a.seq", std::nullopt}));
    EXPECT_EQ(parsePlayRequest(R"({"repeat":"3","sequence":"a.seq"})"), (PlayRequest{"a.seq", "3"}));
    EXPECT_EQ(parsePlayCommand("a.seq"), (PlayRequest{"a.seq", std::nullopt}));
    EXPECT_EQ(parsePlayCommand(R"( {"sequence":"b.seq","repeat":"0"})"), (PlayRequest{"b.seq", "0"}));
    for (const char* body : {"", "a.seq", "[]", "{}", R"({"sequence":3})", R"({"sequence":"a","repeat":3})",
                             R"({"sequence":"a","other":1})", R"({"sequence":"a")", "null"}) {
        try {
            parsePlayRequest(body);
            ADD_FAILURE() << body;
        } catch (const UserError& error) {
            EXPECT_EQ(error.message(),
                      "The request must be a JSON object with a \"sequence\" name and an optional \"repeat\" text.");
        }
    }
}

TEST(DiscoveryConfig, IsOneDeviceWrittenExactly)
{
    EXPECT_EQ(deviceDiscoveryTopic("homeassistant", "shop"), "homeassistant/device/pellago_shop/config");
    EXPECT_EQ(oldDiscoveryTopics("ha", "shop"), "ha/+/pellago_shop/+/config");
    const DiscoveryDevice device{"shop", BoardDescription{"lcus", 1}, "1.3.0", {"a.seq", "b c.seq"}, {}};
    EXPECT_EQ(deviceDiscoveryConfig(device).toStdString(),
              R"j({"availability_topic":"pellago/shop/availability","cmps":{)j"
              R"j("clock_maximum_error":{"default_entity_id":"sensor.pellago_shop_clock_maximum_error","name":"Clock maximum error","p":"sensor",)j"
              R"j("state_class":"measurement","state_topic":"pellago/shop/status","unique_id":"pellago_shop_clock_maximum_error",)j"
              R"j("unit_of_measurement":"ms","value_template":"{{ value_json.clock.maximumErrorMs }}"},)j"
              R"j("clock_synchronised":{"default_entity_id":"binary_sensor.pellago_shop_clock_synchronised","name":"Clock synchronised",)j"
              R"j("p":"binary_sensor","state_topic":"pellago/shop/status","unique_id":"pellago_shop_clock_synchronised",)j"
              R"j("value_template":"{{ 'ON' if value_json.clock.synchronised else 'OFF' }}"},)j"
              R"j("next_start":{"default_entity_id":"sensor.pellago_shop_next_start","device_class":"timestamp","name":"Next start","p":"sensor",)j"
              R"j("state_topic":"pellago/shop/status","unique_id":"pellago_shop_next_start","value_template":"{{ value_json.next.at if value_json.next else None }}"},)j"
              R"j("pass":{"default_entity_id":"sensor.pellago_shop_pass","name":"Pass","p":"sensor","state_topic":"pellago/shop/status","unique_id":"pellago_shop_pass","value_template":"{{ value_json.pass }}"},)j"
              R"j("playing":{"default_entity_id":"binary_sensor.pellago_shop_playing","name":"Playing","p":"binary_sensor","state_topic":"pellago/shop/status","unique_id":"pellago_shop_playing","value_template":"{{ 'ON' if value_json.state == 'playing' else 'OFF' }}"},)j"
              R"j("relay_1":{"default_entity_id":"binary_sensor.pellago_shop_relay_1","name":"Relay 1","p":"binary_sensor","state_topic":"pellago/shop/status","unique_id":"pellago_shop_relay_1","value_template":"{{ 'ON' if value_json.relays | bitwise_and(1) else 'OFF' }}"},)j"
              R"j("relay_1_operations":{"default_entity_id":"sensor.pellago_shop_relay_1_operations","name":"Relay 1 operations","p":"sensor",)j"
              R"j("state_class":"total_increasing","state_topic":"pellago/shop/status","unique_id":"pellago_shop_relay_1_operations",)j"
              R"j("value_template":"{{ value_json.wear | selectattr('relay', 'equalto', 1) | map(attribute='operations') | sum }}"},)j"
              R"j("relay_1_switch":{"command_topic":"pellago/shop/command/relay/1","default_entity_id":"switch.pellago_shop_relay_1_switch","name":"Switch relay 1","p":"switch","state_topic":"pellago/shop/status","unique_id":"pellago_shop_relay_1_switch","value_template":"{{ 'ON' if value_json.relays | bitwise_and(1) else 'OFF' }}"},)j"
              R"j("sequence":{"command_topic":"pellago/shop/command/play","default_entity_id":"select.pellago_shop_sequence","name":"Sequence","options":["a.seq","b c.seq"],"p":"select","state_topic":"pellago/shop/status","unique_id":"pellago_shop_sequence","value_template":"{{ value_json.sequence }}"},)j"
              R"j("step":{"default_entity_id":"sensor.pellago_shop_step","name":"Step","p":"sensor","state_topic":"pellago/shop/status","unique_id":"pellago_shop_step","value_template":"{{ value_json.step if value_json.step is not none else 'stopped' }}"},)j"
              R"j("stop":{"command_topic":"pellago/shop/command/stop","default_entity_id":"button.pellago_shop_stop","name":"Stop","p":"button","payload_press":"stop","unique_id":"pellago_shop_stop"}},)j"
              R"j("dev":{"identifiers":["pellago_shop"],"manufacturer":"Pellago","model":"pellago-play (lcus board)","name":"Pellago shop","sw_version":"1.3.0"},)j"
              R"j("o":{"name":"pellago-play","sw_version":"1.3.0"},)j"
              R"j("qos":1})j");
}

TEST(DiscoveryConfig, SeveralPortsGiveEveryRelayAndAStateSensorPerPort)
{
    const std::vector<PortStatus> ports{{"/dev/ttyUSB0", PortState::Open, {"lcus", 8}, 1, {}, 0},
                                        {"/dev/ttyUSB1", PortState::Lost, {"modbus", 16}, 9, {}, 0}};
    const DiscoveryDevice several{"shop", BoardDescription{"lcus", 8}, "1.4.0", {}, ports};
    const QJsonObject components = QJsonDocument::fromJson(deviceDiscoveryConfig(several)).object().value("cmps").toObject();
    EXPECT_TRUE(components.contains("relay_24_switch"));
    EXPECT_FALSE(components.contains("relay_25"));
    EXPECT_EQ(QJsonDocument(components.value("relay_24").toObject()).toJson(QJsonDocument::Compact).toStdString(),
              R"j({"default_entity_id":"binary_sensor.pellago_shop_relay_24","name":"Relay 24","p":"binary_sensor","state_topic":"pellago/shop/status","unique_id":"pellago_shop_relay_24","value_template":"{{ 'ON' if value_json.relays | bitwise_and(8388608) else 'OFF' }}"})j");
    EXPECT_EQ(QJsonDocument(components.value("port_2").toObject()).toJson(QJsonDocument::Compact).toStdString(),
              R"j({"default_entity_id":"sensor.pellago_shop_port_2","name":"Port 2 (/dev/ttyUSB1)","p":"sensor","state_topic":"pellago/shop/status","unique_id":"pellago_shop_port_2","value_template":"{{ value_json.ports[1].state }}"})j");
    const DiscoveryDevice one{"shop", BoardDescription{"lcus", 8}, "1.4.0", {}, {ports.front()}};
    EXPECT_FALSE(QJsonDocument::fromJson(deviceDiscoveryConfig(one))
                     .object().value("cmps").toObject().contains("port_1"))
        << "one port: the device of 1.3.0";
}

} // namespace

namespace {

TEST_F(Control, ATableReplacesAFileOnlyInTheVersionItWasReadAs)
{
    const std::string before = ReadBytes(folder.file("two.seq"));
    const std::string tag = entityTagOf(before);
    const QByteArray edited = R"({"repeat":"4","steps":[{"relays":3,"period":5}]})";
    const auto refusal = [&](const std::string& name, const ExpectedVersion& expected) {
        try {
            control.storeSequenceTable(name, edited, expected);
        } catch (const UserError& error) {
            return std::pair(error.message(), error.kind());
        }
        return std::pair(std::string(), UserError::Kind::Refused);
    };
    using Kind = ExpectedVersion::Kind;
    EXPECT_EQ(refusal("two.seq", {}),
              std::pair(std::string("Replacing 'two.seq' needs the version it was read as: send If-Match with its ETag."),
                        UserError::Kind::VersionNeeded));
    EXPECT_EQ(refusal("two.seq", {Kind::OneOf, {entityTagOf("another")}}),
              std::pair(std::string("'two.seq' has changed since it was read: load it again, or save yours under another name."),
                        UserError::Kind::Changed));
    EXPECT_EQ(refusal("two.seq", {Kind::Absent, {}}),
              std::pair(std::string("'two.seq' is there already: choose another name."), UserError::Kind::Changed));
    // If-Match: * and If-None-Match with another tag name no version: refused as no header is.
    EXPECT_EQ(refusal("two.seq", {Kind::Present, {}}).second, UserError::Kind::VersionNeeded);
    EXPECT_EQ(refusal("two.seq", {Kind::NoneOf, {entityTagOf("another")}}).second, UserError::Kind::VersionNeeded);
    EXPECT_EQ(refusal("gone.seq", {Kind::OneOf, {tag}}).second, UserError::Kind::Changed);
    EXPECT_EQ(ReadBytes(folder.file("two.seq")), before);
    EXPECT_FALSE(std::filesystem::exists(folder.file("gone.seq")));
    EXPECT_EQ(libraryChanges, 0);

    const PlayerControl::Stored replaced = control.storeSequenceTable("two.seq", edited, {Kind::OneOf, {tag}});
    EXPECT_FALSE(replaced.created);
    EXPECT_EQ(ReadBytes(folder.file("two.seq")), sequenceFileText({{1, {3, 5}}}, 4));
    EXPECT_EQ(replaced.tag, entityTagOf(sequenceFileText({{1, {3, 5}}}, 4)));
    EXPECT_TRUE(control.storeSequenceTable("copy.seq", edited, {}).created) << "a new name needs no version";
    EXPECT_TRUE(control.storeSequenceTable("copy 2.seq", edited, {Kind::Absent, {}}).created);
    EXPECT_EQ(libraryChanges, 3);
    // A raw file may still replace one by name, as scripts do.
    EXPECT_FALSE(control.storeSequence("two.seq", before).created);
}

// A hand edit that lands after the version was compared and before the file is replaced or
// removed: the version is judged at the moment of replacing, so the edit is never lost.
TEST_F(Control, AnEditMadeWhileASaveOrDeleteIsUnderWayIsNeverLost)
{
    using Kind = ExpectedVersion::Kind;
    const std::string tag = entityTagOf(ReadBytes(folder.file("two.seq")));
    const std::string byHand = sequenceFileText({{1, {7, 7}}}, 1);
    const QByteArray edited = R"({"repeat":"4","steps":[{"relays":3,"period":5}]})";
    const std::pair<const char*, std::function<void()>> operations[] = {
        {"table save", [&] { control.storeSequenceTable("two.seq", edited, {Kind::OneOf, {tag}}); }},
        {"upload", [&] { control.storeSequence("two.seq", "0\r\n", {Kind::OneOf, {tag}}); }},
        {"delete", [&] { control.deleteSequence("two.seq", {Kind::OneOf, {tag}}); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        WriteBytes(folder.file("two.seq"), sequenceFileText({{1, {129, 3}}, {2, {2, 2}}}, 2));
        saving_hooks::beforeReplace = [&] { WriteBytes(folder.file("two.seq"), byHand); };
        std::string refusal;
        try {
            operation();
        } catch (const UserError& error) {
            refusal = error.message();
        }
        saving_hooks::beforeReplace = nullptr;
        EXPECT_EQ(refusal, "'two.seq' has changed since it was read: load it again, or save yours under another name.");
        EXPECT_EQ(ReadBytes(folder.file("two.seq")), byHand);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), std::filesystem::directory_iterator()), 3)
            << "nothing left beside the library's files";
    }
}

TEST_F(Control, ADeleteNamingAVersionRemovesOnlyThatVersion)
{
    using Kind = ExpectedVersion::Kind;
    const std::string tag = entityTagOf(ReadBytes(folder.file("two.seq")));
    const auto refusal = [&](const std::string& name, const ExpectedVersion& expected) {
        try {
            control.deleteSequence(name, expected);
        } catch (const UserError& error) {
            return std::pair(error.message(), error.kind());
        }
        return std::pair(std::string(), UserError::Kind::Refused);
    };
    EXPECT_EQ(refusal("two.seq", {Kind::OneOf, {entityTagOf("another")}}),
              std::pair(std::string("'two.seq' has changed since it was read: load it again, or save yours under another name."),
                        UserError::Kind::Changed));
    EXPECT_TRUE(std::filesystem::exists(folder.file("two.seq")));
    EXPECT_EQ(refusal("none.seq", {Kind::OneOf, {tag}}).second, UserError::Kind::NotFound);
    EXPECT_EQ(refusal("two.seq", {Kind::OneOf, {tag}}).first, "");
    EXPECT_FALSE(std::filesystem::exists(folder.file("two.seq")));
    EXPECT_EQ(refusal("endless.seq", {}).first, "") << "without If-Match a file goes by name, as before";
}

} // namespace

namespace {

// A board of 32 relays: relay 32 is the sign bit of the mask the table keeps, and is shown as a
// whole number all the same, wherever a set of relays is a number.
struct ThirtyTwoRelayCase {
    const char* name;
    std::string request;      // PUT /api/relays
    std::uint32_t shown;      // the status's relays, and the table's
};

// The control core of a player of a 32-relay Modbus board, on a recording port.
struct ThirtyTwoRelayBoard {
    ThirtyTwoRelayBoard()
    {
        session.page().InitStepTable();
        session.link().PortActivate();
    }
    RecordingSerialPort port;
    RecordingPageView pageView;
    RecordingStatusView statusView;
    ManualTicks ticks;
    FixedEnvironment environment;
    Session session{modbusFormat(), {32, 1}, port, pageView, statusView, ".", ticks};
    SessionShow show{session, environment};
    PlayerControl control{show, BoardDescription{"modbus", 32}, nullptr};
};

class ThirtyTwoRelays : public testing::TestWithParam<ThirtyTwoRelayCase> {};

TEST_P(ThirtyTwoRelays, AreNeverNegative)
{
    ThirtyTwoRelayBoard board;
    PlayerControl& control = board.control;
    EXPECT_EQ(RelaySet::all(32).bits(), 4294967295u);

    const std::string number = std::to_string(GetParam().shown);
    const std::string status = statusJson(control.switchRelays(parseRelaysRequest(GetParam().request.c_str()))).toStdString();
    EXPECT_NE(status.find("\"relays\":" + number + ","), std::string::npos) << status;

    const std::string table = R"({"repeat":"0","steps":[{"period":3,"relays":)" + number + "}]}";
    const std::string saved = sequenceFileFromTableJson(QByteArray::fromStdString(table), BoardSettings{32, 1}.allRelays());
    EXPECT_EQ(sequenceTableJson(saved).toStdString(),
              R"({"repeat":"0","steps":[{"period":3,"relays":)" + number + R"(},{"period":0,"relays":0}]})");
}

const ThirtyTwoRelayCase kThirtyTwoRelayCases[] = {
    {"RelayThirtyTwo", R"({"relays":2147483648})", 2147483648u},
    {"RelaysOneAndThirtyTwo", R"({"relays":2147483649})", 2147483649u},
    {"AllThirtyTwo", R"({"relays":4294967295})", 4294967295u},
};
INSTANTIATE_TEST_SUITE_P(Cases, ThirtyTwoRelays, testing::ValuesIn(kThirtyTwoRelayCases), CaseName());

TEST(ThirtyTwoRelaysByHand, SwitchRelayThirtyTwoOnAndOffOneByOne)
{
    ThirtyTwoRelayBoard board;
    PlayerControl& control = board.control;
    EXPECT_EQ(control.switchRelay(32, true).relays.bits(), 2147483648u);
    EXPECT_EQ(control.switchRelay(1, true).relays.bits(), 2147483649u);
    EXPECT_EQ(control.switchRelay(32, false).relays.bits(), 1u);
}

} // namespace

namespace {

TEST(RelaysWithoutPlace, AreSaidForBoardsThatHaveNoSuchRelayOnly)
{
    StepTable table;
    table[1] = {0b1'0001'0001, 3};
    table[7] = {2, 3};
    EXPECT_EQ(relaysWithoutPlace(table, {"lcus", 4}), "relays 5, 9 of this sequence have no place on the 4-relay lcus board; they are left out");
    EXPECT_EQ(relaysWithoutPlace(table, {"modbus", 16}), std::nullopt);
    EXPECT_EQ(relaysWithoutPlace(table, {"decimal", 8}), std::nullopt) << "the windows' boards hear the whole value";
}

} // namespace

namespace {

// 2026-12-18, a Friday, in UTC.
std::time_t fridayAt(int hour, int minute)
{
    return static_cast<std::time_t>(daysFromCivil(2026, 12, 18) * 86400 + hour * 3600 + minute * 60);
}

// The control core with a schedule on a clock the test moves, in UTC.
class ScheduledControl : public Control {
protected:
    ScheduledControl()
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        control.setLog([this](const std::string& line) { log.push_back(line); });
    }
    ~ScheduledControl() override
    {
        ::unsetenv("TZ");
        ::tzset();
    }
    std::time_t now = fridayAt(16, 0);
    std::vector<std::string> log;
    ScheduleRunner runner{control, [this](const std::string& line) { log.push_back(line); }, [this] { return now; }};
};

} // namespace

TEST_F(ScheduledControl, TheUntilStopsOnlyTheScheduleOwnPlayAndAPersonsPlayWins)
{
    runner.setSchedule(parseSchedule("play endless.seq at 17:00 until 18:00\n", std::nullopt));
    EXPECT_EQ(control.status().next, (NextStart{"endless.seq", "2026-12-18T17:00:00+00:00", 1}));
    EXPECT_EQ(QJsonDocument::fromJson(statusJson(control.status())).object().value("next").toObject(),
              (QJsonObject{{"sequence", "endless.seq"}, {"at", "2026-12-18T17:00:00+00:00"}, {"line", 1}}));
    now = fridayAt(17, 0);
    runner.timerFired();
    EXPECT_TRUE(control.status().playing);
    now = fridayAt(18, 0);
    runner.timerFired();
    EXPECT_FALSE(control.status().playing);
    // The next day a person starts something during the window: the until leaves it playing.
    now = fridayAt(17, 0) + 86400;
    runner.timerFired();
    control.play("two.seq", "0", "HTTP");
    now = fridayAt(18, 0) + 86400;
    runner.timerFired();
    EXPECT_TRUE(control.status().playing);
    EXPECT_EQ(control.status().sequence, "two.seq");
    EXPECT_EQ(log, (std::vector<std::string>{"playing endless.seq, without end, from schedule, line 1",
                                             "stop from schedule, line 1, until Fri 2026-12-18 18:00:00 UTC",
                                             "playing endless.seq, without end, from schedule, line 1",
                                             "playing two.seq, without end, from HTTP"}));
}

TEST_F(ScheduledControl, AStartTheClockJumpedOverOrThatCannotPlayIsSaid)
{
    runner.setSchedule(parseSchedule("play two.seq at 17:00\nplay none.seq at 19:00\n", std::nullopt));
    now = fridayAt(17, 30);
    runner.clockWasSet();
    now = fridayAt(19, 0);
    runner.timerFired();
    EXPECT_FALSE(control.status().playing);
    EXPECT_EQ(log, (std::vector<std::string>{"the wall clock was set; the schedule's times are worked out again",
                                             "schedule, line 1: the start at Fri 2026-12-18 17:00:00 UTC was missed; it is not played late",
                                             "schedule, line 2: none.seq cannot be played: 'none.seq' is not in the library."}));
    EXPECT_EQ(control.status().next, (NextStart{"two.seq", "2026-12-19T17:00:00+00:00", 1}));
}

TEST_F(ScheduledControl, AnEditWhileAnEntryPlaysNeverRestartsIt)
{
    runner.setSchedule(parseSchedule("play endless.seq at 17:00 until 18:00\n", std::nullopt));
    now = fridayAt(17, 0);
    runner.timerFired();
    const std::uint64_t playing = control.playId();
    // A line added above: the play goes on, and its until still stops it.
    now = fridayAt(17, 10);
    runner.replaceSchedule(parseSchedule("play two.seq at 20:00\nplay endless.seq at 17:00 until 18:00\n", std::nullopt));
    EXPECT_EQ(control.playId(), playing);
    now = fridayAt(18, 0);
    runner.timerFired();
    EXPECT_FALSE(control.status().playing);
    // The next day its entry is taken out while it plays: nothing stops it at the old until.
    now = fridayAt(17, 0) + 86400;
    runner.timerFired();
    runner.replaceSchedule(parseSchedule("play two.seq at 20:00\n", std::nullopt));
    now = fridayAt(18, 0) + 86400;
    runner.timerFired();
    EXPECT_TRUE(control.status().playing);
    EXPECT_EQ(log, (std::vector<std::string>{"playing endless.seq, without end, from schedule, line 1",
                                             "stop from schedule, line 2, until Fri 2026-12-18 18:00:00 UTC",
                                             // this test's clock skipped the evening
                                             "schedule, line 1: the start at Fri 2026-12-18 20:00:00 UTC was missed; it is not played late",
                                             "playing endless.seq, without end, from schedule, line 2"}));
}

TEST(GroupShowJson, IsWrittenExactlyAndReadOrRefusedWithItsReason)
{
    const GroupShow show{"window.seq", "0", *parseIsoTime("2026-12-17T18:00:00Z")};
    EXPECT_EQ(groupShowJson(show).toStdString(), R"({"at":"2026-12-17T18:00:00.000Z","repeat":"0","sequence":"window.seq"})");
    EXPECT_EQ(parseGroupShow(groupShowJson(show)), show);
    EXPECT_EQ(parseGroupShow(""), std::nullopt) << "an empty retained message: the group is stopped";
    const std::string shape = "A group's show is {\"sequence\": NAME, \"repeat\": TEXT, \"at\": \"2026-12-17T18:00:00.000Z\"}, or empty "
                              "once the group is stopped";
    const struct {
        const char* payload;
        std::string reason;
    } refused[] = {
        {R"({"sequence":"a.seq","repeat":"0"})", shape},
        {R"({"sequence":"a.seq","repeat":0,"at":"2026-12-17T18:00:00Z"})", shape},
        {R"({"sequence":"a.seq","repeat":"0","at":"2026-12-17T18:00:00Z","extra":1})", shape},
        {R"({"sequence":"a.seq","repeat":"0","at":"tonight"})", "'tonight' is not an instant: write it as 2026-12-17T18:00:00.000Z"},
        // Checked before a member keeps the message or repeats it to the others.
        {R"({"sequence":"../a.seq","repeat":"0","at":"2026-12-17T18:00:00Z"})", "'../a.seq' is no sequence name."},
        {R"({"sequence":"a.seq","repeat":"0","at":"2026-12-17T18:00:00Z\u0007\u001b]0;x"})",
         "'2026-12-17T18:00:00Z\\x07\\x1B]0;x' is not an instant: write it as 2026-12-17T18:00:00.000Z"},
    };
    const std::string longName(900, 'a');
    try {
        parseGroupShow(QByteArray::fromStdString(R"({"sequence":")" + longName + R"(","repeat":"0","at":"2026-12-17T18:00:00Z"})"));
        ADD_FAILURE() << "a 900-character name was taken";
    } catch (const UserError& error) {
        EXPECT_EQ(error.message(), "'" + std::string(40, 'a') + "...' is no sequence name.") << "quoted short";
    }
    try {
        parseGroupShow(QByteArray::fromStdString(R"({"sequence":")" + std::string(1100, 'a') + R"(","repeat":"0","at":"x"})"));
        ADD_FAILURE() << "a message of over 1 KiB was taken";
    } catch (const UserError& error) {
        EXPECT_EQ(error.message(), "A group's show is at most 1024 bytes.");
    }
    for (const auto& [payload, reason] : refused) {
        try {
            parseGroupShow(payload);
            ADD_FAILURE() << payload << " was taken";
        } catch (const UserError& error) {
            EXPECT_EQ(error.message(), reason) << payload;
        }
    }
}
