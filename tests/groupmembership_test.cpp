/*
 * Feeds one group member the messages a broker would deliver and checks what it sends to the relay
 * board, publishes and logs in answer. The fixture sets the clocks and collects the published
 * messages and log lines in plain vectors, so a test sets `now`, delivers a show and compares
 * exact text. Delivery and publishing are not joined here: what the member publishes comes back to
 * it only if a test hands it over. The tests at the end check the play request's parser and the
 * group name rule without a member.
 */
#include "controljson.h"
#include "fakes/recordingpageview.h"
#include "fakes/recordingserialport.h"
#include "fakes/recordingstatusview.h"
#include "fakes/sequencefiletext.h"
#include "fakes/sessionparts.h"
#include "fakes/tempfolder.h"
#include "groupmembership.h"
#include "playercontrol.h"
#include "safefilewriter.h"
#include "session.h"
#include "sessionshow.h"
#include "ticksource.h"
#include "usererror.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;

const WallTime kAt = *parseIsoTime("2026-12-17T18:00:00.000Z");
const std::string kShow = "pellago/group/street/show";
const std::string kOwn = "pellago/group/street/members/a";

using Published = std::tuple<std::string, std::string, bool>;

// One member, "a" of the group "street", on a session with a recording port, a clock the test
// sets, and a library whose endless.seq has steps of 4, 3, 6 and 2 ticks in its first pass and
// 3, 3, 6 and 2 after.
class Member : public testing::Test, protected ControlledSession {
protected:
    Member()
    {
        // Each entry is a step number with its mask and period, so a board line tells which step
        // was entered: "WR 1" is step 1, while "WR 4" is step 3, whose mask is 4.
        const std::vector<std::pair<int, Step>> steps{{1, {1, 3}}, {2, {2, 2}}, {3, {4, 5}}, {4, {8, 1}}};
        WriteBytes(folder.file("endless.seq"), sequenceFileText(steps, 0));
        WriteBytes(folder.file("once.seq"), sequenceFileText(steps, 1));
        // The show and the membership read the same `now`, so one assignment moves both and they
        // can't disagree about how far a show has got.
        show.setWallClock([this] { return now; });
        control.setClockReader([this] { return clock; });
        membership.setClock([this] { return now; });
        membership.setPublisher([this](const std::string& topic, const std::string& payload, bool retain) {
            published.emplace_back(topic, payload, retain);
        });
        membership.setLog([this](const std::string& line, bool) { log.push_back(line); });
    }

    void receive(const std::string& topic, const std::string& payload)
    {
        // `received` answers whether the topic is one of the member's own, not whether the payload
        // was good: malformed JSON passes here too, and a topic of another group gives false.
        EXPECT_TRUE(membership.received(topic, QByteArray::fromStdString(payload)));
    }
    void receiveShow(const std::string& sequence, const std::string& repeat = "0", WallTime at = kAt)
    {
        receive(kShow, groupShowJson(GroupShow{sequence, repeat, at}).toStdString());
    }
    // What this member last said of itself.
    std::string ownMessage() const
    {
        // Searched from the newest back, because error messages and published shows share the
        // vector with the member's own messages. An empty text means it has said nothing of itself
        // yet.
        for (auto it = published.rbegin(); it != published.rend(); ++it)
            if (std::get<0>(*it) == kOwn)
                return std::get<1>(*it);
        return {};
    }
    // Hands over the lines sent since the last call, so tests call it without using the result to
    // drop what their preparation sent.
    std::vector<std::string> sent() { return port.takeSent(); }

    // Takes `control` from the ControlledSession base, which is built before the members of this
    // class.
    GroupMembership membership{control, "a", {"street"}};
    WallTime now = kAt;
    // These values come back in the "clock" part of the member's own message: synchronised, 0.05
    // as the estimated error and 12.3 as the maximum error, in milliseconds.
    ClockHealth clock{true, 0.05, 12.3};
    std::vector<Published> published;
    std::vector<std::string> log;
};

// The show's start stays at kAt in these cases and `late` moves the clock instead. An empty
// `board` means that no line at all may be sent, not even one that switches the relays off.
struct Join {
    const char* name;
    std::string sequence;
    std::string repeat;
    std::chrono::milliseconds late; // how long after the show's start the member hears of it
    std::vector<std::string> board;
    std::string message;            // the member's own message then
};

const Join kJoins[] = {
    {"OnTime", "endless.seq", "0", 0ms, {"@00 WR 1\r"},
     R"({"clock":{"estimatedErrorMs":0.05,"maximumErrorMs":12.3,"synchronised":true},"sequence":"endless.seq","state":"playing","step":1})"},
    // Passes begin on ticks 0, 12, 23, ... 67: tick 73 is in the seventh's step 3.
    {"SevenPointThreeSecondsLate", "endless.seq", "0", 7300ms, {"@00 WR 4\r"},
     R"({"clock":{"estimatedErrorMs":0.05,"maximumErrorMs":12.3,"synchronised":true},"sequence":"endless.seq","state":"playing","step":3})"},
    {"AfterAFiniteShowEnded", "once.seq", "1", 60s, {},
     R"({"clock":{"estimatedErrorMs":0.05,"maximumErrorMs":12.3,"synchronised":true},"sequence":"once.seq","state":"ended","step":null})"},
    {"WithoutTheFile", "none.seq", "0", 0ms, {},
     R"({"clock":{"estimatedErrorMs":0.05,"maximumErrorMs":12.3,"synchronised":true},"error":"'none.seq' is not in the library.","sequence":"none.seq","state":"error","step":null})"},
    {"WithARepeatStartRefuses", "endless.seq", "1.5", 0ms, {},
     R"({"clock":{"estimatedErrorMs":0.05,"maximumErrorMs":12.3,"synchronised":true},"error":"'1.5' is not a valid integer value.","sequence":"endless.seq","state":"error","step":null})"},
};

class MemberJoins : public Member, public testing::WithParamInterface<Join> {};

TEST_P(MemberJoins, PutsWhatTheGridSaysOnItsBoardAndSaysSo)
{
    const Join& join = GetParam();
    // The clock must be moved before the show arrives, since the member picks its step from the
    // time passed since the show's start at the moment it hears of it.
    now = kAt + join.late;
    receiveShow(join.sequence, join.repeat);
    EXPECT_EQ(sent(), join.board);
    EXPECT_EQ(ownMessage(), join.message);
}

INSTANTIATE_TEST_SUITE_P(Members, MemberJoins, testing::ValuesIn(kJoins), [](const auto& joined) { return std::string(joined.param.name); });

TEST_F(Member, AShowItCannotPlaySaysWhyOnItsErrorTopicAndInTheLog)
{
    receiveShow("none.seq");
    // The error goes out before the member's own message, and with the retain flag false, so a
    // broker won't hand it to later subscribers.
    EXPECT_EQ(published.front(),
              Published("pellago/a/error", R"({"error":"'none.seq' is not in the library.","topic":"pellago/group/street/show"})", false));
    EXPECT_EQ(log, std::vector<std::string>{"group street: none.seq cannot be played: 'none.seq' is not in the library."});
}

TEST_F(Member, TheSameShowAgainChangesNothingSoALocalPlayKeepsItOutUntilTheNext)
{
    receiveShow("endless.seq");
    // A local play takes the member away from the group's show. The repeated show has the same
    // sequence, repeat and start, so it counts as already known and must not take the board back.
    control.play("once.seq", std::nullopt, "HTTP");
    sent();
    receiveShow("endless.seq"); // the broker hands it over again on a reconnect
    EXPECT_EQ(sent(), std::vector<std::string>{});
    EXPECT_NE(ownMessage().find(R"("sequence":"once.seq","state":"left")"), std::string::npos) << ownMessage();
    now = kAt + 10s;
    // Just the start instant differs from the earlier show, and that is enough to make it a new
    // one. With `now` on that instant the member enters at step 1, mask 1.
    receiveShow("endless.seq", "0", kAt + 10s);
    EXPECT_EQ(sent(), std::vector<std::string>{"@00 WR 1\r"});
    EXPECT_NE(ownMessage().find(R"("state":"playing")"), std::string::npos) << ownMessage();
}

TEST_F(Member, AStoppedGroupStopsTheMembersThatFollowItsShowOnly)
{
    receiveShow("endless.seq");
    sent();
    // An empty payload is how a group's stop arrives, the same as what `stop` publishes.
    receive(kShow, "");
    EXPECT_EQ(sent(), std::vector<std::string>{"@00 WR 00\r"});
    EXPECT_NE(ownMessage().find(R"("state":"stopped")"), std::string::npos) << ownMessage();

    // The start is a second later so that this is a different show from the one just stopped. The
    // local play then replaces it, and the group's stop must leave that play running: nothing is
    // sent and the state becomes "own".
    receiveShow("endless.seq", "0", kAt + 1s);
    control.play("once.seq", std::nullopt, "HTTP");
    sent();
    receive(kShow, "");
    EXPECT_EQ(sent(), std::vector<std::string>{});
    EXPECT_NE(ownMessage().find(R"("state":"own")"), std::string::npos) << ownMessage();
}

TEST_F(Member, ARefusedShowIsSaidOnceAndChangesNothing)
{
    receiveShow("endless.seq");
    sent();
    // The same bad message is delivered three times, yet one log line is expected and the show
    // already running keeps playing. The time alone, without a date, is what makes it unreadable.
    for (int time = 0; time < 3; ++time)
        receive(kShow, R"({"sequence":"endless.seq","repeat":"0","at":"18:00"})");
    EXPECT_EQ(sent(), std::vector<std::string>{});
    EXPECT_EQ(log, std::vector<std::string>{"group street: its show is refused: '18:00' is not an instant: write it as "
                                            "2026-12-17T18:00:00.000Z."});
    EXPECT_TRUE(control.status().playing);
}

TEST_F(Member, TheClockNotSynchronisedIsSaidOnce)
{
    clock.synchronised = false;
    receiveShow("endless.seq");
    // The second show has another start, so it isn't passed over as a repeat; the single log line
    // shows that the warning isn't given again for a new show.
    receiveShow("endless.seq", "0", kAt + 1s);
    EXPECT_EQ(log, std::vector<std::string>{GroupMembership::kNotSynchronised});
}

TEST_F(Member, ASetClockPutsTheStepTheGridSaysOnTheBoard)
{
    receiveShow("endless.seq");
    sent();
    // What the show does when the clock was set: the show is entered again where the grid says.
    now = kAt + 7300ms;
    // The start passed to `play` lies 7.3 seconds in the past, so the show is entered at step 3
    // with mask 4, the same place a member reaches by joining that late.
    control.play("endless.seq", "0", "group street", kAt);
    EXPECT_EQ(sent(), std::vector<std::string>{"@00 WR 4\r"});
    EXPECT_EQ(control.status().step, 3);
}

TEST_F(Member, OtherMembersAreListedInTheStatusAsTheirMessagesSay)
{
    receive("pellago/group/street/members/b",
            R"({"clock":{"estimatedErrorMs":1,"maximumErrorMs":2,"synchronised":false},"sequence":"endless.seq","state":"playing","step":2})");
    // Unreadable JSON adds no member, and the empty payload sent for "d" below takes out the entry
    // its earlier message made, which leaves "b" alone in the list.
    receive("pellago/group/street/members/c", "not json");
    receive("pellago/group/street/members/d", R"({"state":"stopped"})");
    receive("pellago/group/street/members/d", "");
    const QByteArray status = statusJson(control.status());
    const auto groups = status.indexOf("\"groups\"");
    ASSERT_GE(groups, 0) << status.toStdString();
    // Cuts the groups part out of the whole status, which relies on "mismatches" being the key
    // that follows it. "show" is null because this group has had no show message.
    EXPECT_EQ(status.mid(groups, status.indexOf(",\"mismatches\"") - groups).toStdString(),
              R"("groups":[{"members":[{"clock":{"estimatedErrorMs":1,"maximumErrorMs":2,"synchronised":false},"id":"b","sequence":"endless.seq","state":"playing","step":2}],"name":"street","show":null}])");
    EXPECT_FALSE(membership.received("pellago/group/avenue/show", ""));
}

TEST_F(Member, MembersBeyondTheMostAreNotListed)
{
    // Six distinct members more than the limit; the list must stop growing at the limit, so a
    // flood of member topics can't make the status grow without end.
    for (std::size_t member = 0; member < GroupMembership::kMostMembers + 6; ++member)
        receive("pellago/group/street/members/m" + std::to_string(member), R"({"state":"stopped"})");
    EXPECT_EQ(control.status().groups.front().members.size(), GroupMembership::kMostMembers);
}

TEST_F(Member, PlayPublishesTheShowRetainedForEveryMember)
{
    // With the clock at 18:00:00 and a delay of 2 seconds, the published start is 18:00:02.
    // Members get this instant rather than the delay, so the time a message takes to reach them
    // doesn't shift the show.
    const GroupShow played = membership.play("street", "endless.seq", "3", 2s);
    EXPECT_EQ(published.back(),
              Published(kShow, R"({"at":"2026-12-17T18:00:02.000Z","repeat":"3","sequence":"endless.seq"})", true));
    EXPECT_EQ(played.at, kAt + 2s);
    membership.stop("street");
    // An empty retained message makes the broker forget the retained show, so a member that
    // connects later isn't told to play it.
    EXPECT_EQ(published.back(), Published(kShow, "", true));
    EXPECT_EQ(sent(), std::vector<std::string>{}); // played as the broker hands it back, not before
}

TEST_F(Member, PlayRefusesWhatNoMemberCouldPlay)
{
    const std::vector<std::tuple<std::string, std::string, std::string, std::string>> refusals{
        {"avenue", "endless.seq", "0", "This player is no member of the group 'avenue'."},
        {"street", "../endless.seq", "0", "Invalid sequence name."},
        {"street", "endless.seq", "x", "'x' is not a valid integer value"},
    };
    for (const auto& [group, sequence, repeat, message] : refusals) {
        // Emptied in each round, so the check below shows that this refusal came before anything
        // was published.
        published.clear();
        try {
            membership.play(group, sequence, repeat, 2s);
            ADD_FAILURE() << group << " " << sequence << " " << repeat;
        } catch (const UserError& error) {
            EXPECT_EQ(error.message(), message);
        }
        EXPECT_TRUE(published.empty());
    }
}

TEST(GroupPlayRequest, IsReadOrRefusedWithItsShape)
{
    // "in" is given in seconds and may be a fraction: 0.25 becomes 250 ms. When left out, repeat
    // is "0" and the delay 2 seconds.
    const GroupPlayRequest full = parseGroupPlayRequest(R"({"sequence":"a.seq","repeat":"2","in":0.25})");
    EXPECT_EQ(std::tie(full.sequence, full.repeat, full.in), std::make_tuple(std::string("a.seq"), std::string("2"), 250ms));
    const GroupPlayRequest least = parseGroupPlayRequest(R"({"sequence":"a.seq"})");
    EXPECT_EQ(std::tie(least.repeat, least.in), std::make_tuple(std::string("0"), 2000ms));
    const std::string shape = "A group's play is {\"sequence\": NAME, \"repeat\": TEXT, \"in\": SECONDS}; repeat and in may be left out";
    // The shape message covers a missing sequence, a wrong JSON type (repeat as a number, in as
    // text) and an unknown key such as "at". A number outside the range gets its own message,
    // tried one second beyond either end.
    const std::vector<std::pair<std::string, std::string>> refusals{
        {R"({"repeat":"2"})", shape},
        {R"({"sequence":"a.seq","repeat":2})", shape},
        {R"({"sequence":"a.seq","in":"2"})", shape},
        {R"({"sequence":"a.seq","at":"now"})", shape},
        {R"({"sequence":"a.seq","in":-1})", "A group's show starts 0 to 86400 seconds from now."},
        {R"({"sequence":"a.seq","in":86401})", "A group's show starts 0 to 86400 seconds from now."},
    };
    for (const auto& [body, message] : refusals) {
        try {
            parseGroupPlayRequest(QByteArray::fromStdString(body));
            ADD_FAILURE() << body;
        } catch (const UserError& error) {
            EXPECT_EQ(error.message(), message) << body;
        }
    }
}

TEST(GroupName, TakesWhatATopicLevelCanHoldSafely)
{
    for (const std::string& good : std::vector<std::string>{"street", "Hall-2_b.c", std::string(64, 'x')})
        EXPECT_NO_THROW(GroupMembership::checkName(good)) << good;
    // A slash would add a topic level, and + and # are wildcards in a subscription, so a name
    // holding one could reach other topics. The length limit lies at 64 characters: 64 pass above,
    // 65 fail here.
    for (const std::string& bad : std::vector<std::string>{"", "a/b", "a+", "#", "a b", std::string(65, 'x')})
        EXPECT_THROW(GroupMembership::checkName(bad), UserError) << bad;
}

} // namespace
