/*
 * Plays the shows of this player's groups and exchanges member messages about them. Starting or
 * stopping a group here publishes a retained show message; the player itself acts once that
 * message arrives in received, which hands it to showChanged and so to the control core. The
 * control's status changes return through the subscription made in the constructor and leave as
 * this member's own message. What other members say is kept in m_groups and passed to the control
 * as group status. Without a publisher nothing goes out, and no call fails for it.
 */
#include "groupmembership.h"

#include "controljson.h"
#include "jsonrequest.h"
#include "playercontrol.h"
#include "sequencelibrary.h"
#include "textconversion.h"
#include "usererror.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace {

// The refusals further down write these limits out as 64 and 86400, so a change here needs one
// there too.
constexpr std::size_t kLongestName = 64;
constexpr std::size_t kLongestMemberMessage = 4096;
constexpr double kLongestWaitSeconds = 86400;

const char* const kPlayShape = "A group's play is {\"sequence\": NAME, \"repeat\": TEXT, \"in\": SECONDS}; repeat and in may be left out";

WallTime systemNow()
{
    // Whole milliseconds, as the show's text carries them (18:00:00.000Z); floor never gives an
    // instant later than the clock's reading.
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

std::optional<std::string> optionalText(const QJsonValue& value)
{
    // A key that is missing, null or of another type gives none, so a strange value never discards
    // the rest of the message.
    return value.isString() ? std::optional(value.toString().toStdString()) : std::nullopt;
}

// Another member's message, read as far as it makes sense: a member of a newer version may say
// more, an older one less.
GroupMemberStatus memberFrom(const std::string& id, const QJsonObject& object)
{
    GroupMemberStatus member;
    member.id = id;
    member.state = object.value("state").toString("unknown").toStdString();
    member.sequence = optionalText(object.value("sequence"));
    if (object.value("step").isDouble())
        member.step = object.value("step").toInt();
    // A clock object without one of these keys still counts: a missing flag reads as not
    // synchronised, a missing figure as 0.
    if (const QJsonValue clock = object.value("clock"); clock.isObject())
        member.clock = ClockHealth{clock["synchronised"].toBool(), clock["estimatedErrorMs"].toDouble(),
                                   clock["maximumErrorMs"].toDouble()};
    member.error = optionalText(object.value("error"));
    return member;
}

} // namespace

GroupMembership::GroupMembership(PlayerControl& control, std::string memberId, std::vector<std::string> groups)
    : m_control(control), m_id(std::move(memberId)), m_now(systemNow)
{
    for (std::string& name : groups) {
        Group group;
        group.name = std::move(name);
        m_groups.push_back(std::move(group));
    }
    // Subscribed once the groups are in place, because a status change walks them. The listener
    // holds this object's address, hence the deleted copy and the unsubscribe in the destructor.
    m_subscription = m_control.subscribe([this](const ControlStatus& status) { statusChanged(status); });
    tellControl();
}

GroupMembership::~GroupMembership()
{
    m_control.unsubscribe(m_subscription);
}

void GroupMembership::checkName(const std::string& name)
{
    // A name becomes one level of an MQTT topic, so '/', '+' and '#' must stay out. Plain ASCII
    // ranges keep the locale from letting other letters in.
    const bool allowed = std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    });
    // The test for an empty name is needed of its own: all_of holds for an empty text.
    if (name.empty() || name.size() > kLongestName || !allowed)
        throw UserError("'" + name + "' is no group name: use 1 to 64 letters, digits, '-', '_' or '.'.");
}

std::vector<std::string> GroupMembership::names() const
{
    std::vector<std::string> names;
    for (const Group& group : m_groups)
        names.push_back(group.name);
    return names;
}

std::vector<std::string> GroupMembership::subscriptions() const
{
    std::vector<std::string> topics;
    for (const Group& group : m_groups) {
        topics.push_back(showTopic(group.name));
        // The '+' stands for any one member id, this member's own included, so its own message
        // comes back and is listed with the others.
        topics.push_back("pellago/group/" + group.name + "/members/+");
    }
    return topics;
}

GroupMembership::Group& GroupMembership::group(const std::string& name)
{
    // The reference points into m_groups, which stays valid because the vector does not grow after
    // construction.
    for (Group& group : m_groups)
        if (group.name == name)
            return group;
    throw UserError("This player is no member of the group '" + name + "'.", UserError::Kind::NotFound);
}

void GroupMembership::connected()
{
    const ControlStatus status = m_control.status();
    for (Group& group : m_groups)
        tellOthers(group, status, true);
}

bool GroupMembership::received(const std::string& topic, const QByteArray& payload)
{
    for (Group& group : m_groups) {
        // The closing slash keeps the group "yard" from taking the messages of "yard2".
        const std::string prefix = "pellago/group/" + group.name + "/";
        if (!topic.starts_with(prefix))
            continue;
        const std::string leaf = topic.substr(prefix.size());
        if (leaf == "show") {
            try {
                showChanged(group, parseGroupShow(payload));
                // An accepted show forgets the refused one, so the same bad message is logged
                // again if it returns later.
                m_refusedShows.erase(group.name);
            } catch (const UserError& error) {
                // Said once per message: the broker hands a retained one over on every reconnect.
                if (m_refusedShows[group.name] != payload && m_log)
                    m_log("group " + group.name + ": its show is refused: " + withClosingFullStop(error.message()), true);
                // A refused show leaves group.show, and what is being played, as they were. An
                // empty payload is never refused, so the empty entry made by the comparison above
                // cannot hide a first refusal.
                m_refusedShows[group.name] = payload;
            }
        } else if (leaf.starts_with("members/")) {
            memberReceived(group, leaf.substr(std::string("members/").size()), payload);
        }
        return true;
    }
    return false;
}

void GroupMembership::showChanged(Group& group, const std::optional<GroupShow>& show)
{
    // The same show again (a reconnect, this member's own publication coming back) changes nothing:
    // a member that left it by a play of its own stays out until the next show.
    if (show == group.show)
        return;
    // Copied before it is overwritten: stopping needs the old show's instant to tell whether the
    // player still follows it.
    const std::optional<GroupShow> was = group.show;
    group.show = show;
    group.error.reset();
    const std::string origin = "group " + group.name;
    if (!show) {
        // A member that plays something of its own has another groupAt or none, and the end of the
        // group's show leaves it playing.
        if (was && m_control.status().groupAt == was->at)
            m_control.stop(origin);
    } else {
        try {
            // An empty repeat text becomes none, and the control then takes the file's own repeat
            // target; "0" is passed on and plays without end.
            m_control.play(show->sequence, show->repeat.empty() ? std::nullopt : std::optional(show->repeat),
                           origin + ", step 1 at " + isoUtcText(show->at), show->at);
            if (!m_control.status().clock.synchronised && !m_unsynchronisedSaid && m_log) {
                m_unsynchronisedSaid = true;
                m_log(kNotSynchronised, true);
            }
        } catch (const UserError& error) {
            // The show is kept beside its error, so own can name the sequence, and the same
            // message arriving again is not tried a second time.
            group.error = withClosingFullStop(error.message());
            if (m_log)
                m_log(origin + ": " + show->sequence + " cannot be played: " + withClosingFullStop(error.message()), true);
            if (m_publish)
                m_publish("pellago/" + m_id + "/error", errorJson(error.message(), showTopic(group.name)).toStdString(), false);
        }
    }
    // A play that was refused changes no player status, so the error has to be told from here.
    // Where the status listener has already told the new state, tellOthers compares before it
    // sends.
    tellControl();
    tellOthers(group, m_control.status(), false);
}

void GroupMembership::memberReceived(Group& group, const std::string& id, const QByteArray& payload)
{
    // An empty payload is how MQTT clears a retained message: that member is gone.
    if (payload.isEmpty()) {
        group.members.erase(id);
    } else {
        // A full list turns away new ids only; the 64 already in it keep being updated.
        if (!group.members.contains(id) && group.members.size() >= kMostMembers)
            return;
        QJsonParseError error{};
        // A payload over the limit is not parsed at all: it yields a null document, which the
        // object test below drops.
        const QJsonDocument document = payload.size() <= static_cast<qsizetype>(kLongestMemberMessage)
                                           ? QJsonDocument::fromJson(payload, &error)
                                           : QJsonDocument();
        if (!document.isObject())
            return; // not a member's message: nothing to list
        group.members[id] = memberFrom(id, document.object());
    }
    tellControl();
}

GroupMemberStatus GroupMembership::own(const Group& group, const ControlStatus& status) const
{
    GroupMemberStatus member;
    member.id = m_id;
    member.clock = status.clock;
    const bool following = group.show && status.groupAt == group.show->at;
    // The error comes first, since a show that could not be played is not being followed and would
    // otherwise read as "left".
    if (group.error) {
        member.state = "error";
        member.error = group.error;
    } else if (following) {
        // For a show at 18:00:00, a player not running says "waiting" at 17:59:58 and "ended" from
        // 18:00:00 on.
        member.state = status.playing ? "playing" : m_now() < group.show->at ? "waiting" : "ended";
    } else if (group.show) {
        member.state = "left";
    } else {
        member.state = status.playing ? "own" : "stopped";
    }
    // While waiting, the control's sequence may be an earlier one, so the name comes from the
    // show. The last branch may read group.show because showChanged sets an error only beside a
    // show and clears it with the next message.
    if (following && !status.playing)
        member.sequence = group.show->sequence;
    else if (status.playing)
        member.sequence = status.sequence;
    else if (group.error)
        member.sequence = group.show->sequence;
    member.step = status.step;
    return member;
}

// This member's message: at once when its state or sequence changes, its step at most once a
// second (a show whose every tick is a step would otherwise have every member tell every other
// ten times a second, all on the same ticks), and now and then for the clock's figures.
void GroupMembership::tellOthers(Group& group, const ControlStatus& status, bool always)
{
    if (!m_publish)
        return;
    const GroupMemberStatus member = own(group, status);
    // Only the error figures are blanked. The synchronised flag stays in both keys, so losing or
    // gaining it is told at once.
    GroupMemberStatus alike = member;
    if (alike.clock)
        alike.clock->estimatedErrorMs = alike.clock->maximumErrorMs = 0;
    const QByteArray key = groupMemberJson(alike);
    alike.step.reset();
    const QByteArray keyWithoutStep = groupMemberJson(alike);
    const auto now = std::chrono::steady_clock::now();
    const auto since = now - group.toldAt;
    // A step from 4 to 5 that comes 300 ms after the last message changes key alone and waits; the
    // first status at least 1 s after it carries whatever step is then current. The very first
    // call always tells, as toldWithoutStep is still empty.
    const bool tell = always || keyWithoutStep != group.toldWithoutStep || (key != group.told && since >= kStepEvery) ||
                      since >= kClockEvery;
    if (!tell)
        return;
    group.told = key;
    group.toldWithoutStep = keyWithoutStep;
    group.toldAt = now;
    m_publish(memberTopic(group.name), groupMemberJson(member).toStdString(), true);
}

void GroupMembership::statusChanged(const ControlStatus& status)
{
    for (Group& group : m_groups)
        tellOthers(group, status, false);
}

void GroupMembership::tellControl()
{
    std::vector<GroupStatus> groups;
    for (const Group& group : m_groups) {
        GroupStatus shown{group.name, group.show, {}};
        for (const auto& [id, member] : group.members)
            shown.members.push_back(member);
        groups.push_back(std::move(shown));
    }
    // The control ignores a list equal to its own. A different one comes back as a status change,
    // which reaches tellOthers but not this method, so the two do not call each other without end.
    m_control.setGroups(std::move(groups));
}

GroupShow GroupMembership::play(const std::string& name, const std::string& sequence, const std::string& repeat,
                                std::chrono::milliseconds in)
{
    // Looked up first, so a group this player is not in is refused before anything is published.
    Group& target = group(name);
    SequenceLibrary::checkName(sequence);
    StrToInt(repeat); // refused here as Start refuses it, before any member hears of it
    const GroupShow show{sequence, repeat, m_now() + in};
    // Played here, as on every member, when the broker hands it back: all play what it holds.
    if (m_publish)
        m_publish(showTopic(target.name), groupShowJson(show).toStdString(), true);
    return show;
}

void GroupMembership::stop(const std::string& name)
{
    const Group& target = group(name);
    // Empty and retained: the broker drops the stored show, and members that listen read the empty
    // payload as a stopped group.
    if (m_publish)
        m_publish(showTopic(target.name), "", true);
}

GroupPlayRequest parseGroupPlayRequest(const QByteArray& body)
{
    const QJsonObject object = requestObject(body, {"sequence", "repeat", "in"}, kPlayShape);
    GroupPlayRequest request;
    const QJsonValue sequence = object.value("sequence");
    const QJsonValue repeat = object.value("repeat");
    const QJsonValue in = object.value("in");
    // Undefined means the key was left out and the default stays; an explicit null is neither
    // undefined nor a string or number, so it is refused.
    if (!sequence.isString() || !(repeat.isUndefined() || repeat.isString()) || !(in.isUndefined() || in.isDouble()))
        throw UserError(kPlayShape);
    request.sequence = sequence.toString().toStdString();
    if (repeat.isString())
        request.repeat = repeat.toString().toStdString();
    if (in.isDouble()) {
        const double seconds = in.toDouble();
        // Written as a negated range so that a value that compares false with everything is
        // refused as well.
        if (!(seconds >= 0 && seconds <= kLongestWaitSeconds))
            throw UserError("A group's show starts 0 to 86400 seconds from now.");
        // 1.5 becomes 1500 ms. Rounding, not truncating, keeps a product just under a whole number
        // from losing a millisecond.
        request.in = std::chrono::milliseconds(std::llround(seconds * 1000));
    }
    return request;
}
