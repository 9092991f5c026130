#pragma once

#include "controlstatus.h"
#include "groupshowjson.h"

#include <QByteArray>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class PlayerControl;

// A member's part in its groups: each group's show as its retained message holds it, played on
// this player through the control core (step 1 at the show's instant, a late member where the
// grid says), the other members as their messages say, and this member's own message. Knows no
// transport: the MQTT adapter hands it the messages of the group topics and publishes what it
// asks; HTTP and the page start and stop a group through it, which only publishes the show, so
// every member, this one too, plays what the broker holds.
class GroupMembership {
public:
    using Publish = std::function<void(const std::string& topic, const std::string& payload, bool retain)>;
    // A line for the log; needsAPerson when it is said even to a quiet player.
    using Log = std::function<void(const std::string& line, bool needsAPerson)>;

    // Members kept per group; messages of more are not listed.
    static constexpr std::size_t kMostMembers = 64;
    // A member's own message goes out when its state or sequence changes, and at least this often
    // for the clock's figures.
    static constexpr std::chrono::seconds kClockEvery{10};
    // Its step alone changed: told at most this often.
    static constexpr std::chrono::seconds kStepEvery{1};
    static constexpr char kNotSynchronised[] = "The clock is not synchronised: this player may not be in step with the group.";

    GroupMembership(PlayerControl& control, std::string memberId, std::vector<std::string> groups);
    ~GroupMembership();
    GroupMembership(const GroupMembership&) = delete;
    GroupMembership& operator=(const GroupMembership&) = delete;

    // A group's name as --group takes it; UserError with the reason otherwise.
    static void checkName(const std::string& name);
    static std::string showTopic(const std::string& group) { return "pellago/group/" + group + "/show"; }
    std::string memberTopic(const std::string& group) const { return "pellago/group/" + group + "/members/" + m_id; }
    std::vector<std::string> names() const;
    // What the member listens to: each group's show and members.
    std::vector<std::string> subscriptions() const;

    void setPublisher(Publish publish) { m_publish = std::move(publish); }
    void setLog(Log log) { m_log = std::move(log); }
    void setClock(std::function<WallTime()> now) { m_now = std::move(now); }

    // The connection to the broker (re)began: this member's messages go out again.
    void connected();
    // A message of a group topic; false when the topic is none of this member's groups'.
    bool received(const std::string& topic, const QByteArray& payload);

    // Publishes the group's show: step 1 in that long from now, on every member. Refused when
    // this player is no member of the group, or the name or repeat text would be refused.
    GroupShow play(const std::string& group, const std::string& sequence, const std::string& repeat,
                   std::chrono::milliseconds in);
    // Publishes the stopped group: every member following its show stops.
    void stop(const std::string& group);

private:
    struct Group {
        std::string name;
        std::optional<GroupShow> show;
        std::optional<std::string> error; // why this member cannot play the show
        std::map<std::string, GroupMemberStatus> members;
        QByteArray told;                  // this member's message as last published, less the clock's figures
        QByteArray toldWithoutStep;
        std::chrono::steady_clock::time_point toldAt;
    };

    Group& group(const std::string& name);
    void showChanged(Group& group, const std::optional<GroupShow>& show);
    void memberReceived(Group& group, const std::string& id, const QByteArray& payload);
    GroupMemberStatus own(const Group& group, const ControlStatus& status) const;
    void tellOthers(Group& group, const ControlStatus& status, bool always);
    void statusChanged(const ControlStatus& status);
    void tellControl();

    PlayerControl& m_control;
    std::string m_id;
    std::vector<Group> m_groups;
    Publish m_publish;
    Log m_log;
    std::function<WallTime()> m_now;
    int m_subscription = 0;
    bool m_unsynchronisedSaid = false;
    std::map<std::string, QByteArray> m_refusedShows; // per group: a refused message, said once
};

// A group's play request: {"sequence": NAME, "repeat": TEXT, "in": SECONDS}, repeat and in
// optional ("0" and 2 s).
struct GroupPlayRequest {
    std::string sequence;
    std::string repeat = "0";
    std::chrono::milliseconds in{2000};
};
GroupPlayRequest parseGroupPlayRequest(const QByteArray& body);
