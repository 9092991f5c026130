#include "fakes/casename.h"
#include "messageinbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct InboxCase {
    const char* name;
    std::vector<InboundMessage> put;
    std::vector<std::string> taken; // "topic=payload", oldest first
    std::size_t dropped = 0;
};

// Three rooms: at most 3 commands waiting; 2 under "old/"; the topics under "show/" unbounded.
const InboxCase kInboxCases[] = {
    {"InOrder", {{"a", "1"}, {"b", "2"}}, {"a=1", "b=2"}, 0},
    {"TheNewestOfATopicReplacesItAndGoesLast", {{"play", "A"}, {"stop", ""}, {"play", "B"}}, {"stop=", "play=B"}, 0},
    {"AFloodOfOneTopicEndsOnItsNewest", {{"r/1", "ON"}, {"r/1", "OFF"}, {"r/1", "ON"}, {"r/1", "OFF"}, {"r/1", "ON"}}, {"r/1=ON"}, 0},
    {"BeyondTheBoundTheOldestGoes", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}}, {"c=3", "d=4", "e=5"}, 2},
    {"TopicsKeptApartOutlastAFlood",
     {{"old/1", "x", true}, {"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"old/2", "y", true}, {"e", "5"}},
     {"old/1=x", "c=3", "d=4", "old/2=y", "e=5"},
     2},
    {"KeptApartHaveABoundOfTheirOwn", {{"old/1", "x"}, {"old/2", "y"}, {"old/3", "z"}}, {"old/2=y", "old/3=z"}, 1},
    {"AFloodInAnotherRoomNeverDropsAShow",
     {{"show/a", "stop"}, {"old/1", "x"}, {"old/2", "y"}, {"old/3", "z"}, {"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"show/b", "play"}},
     {"show/a=stop", "old/2=y", "old/3=z", "b=2", "c=3", "d=4", "show/b=play"},
     2},
    {"AShowReplacedIsStillOnlyItsNewest", {{"show/a", "play"}, {"show/a", ""}}, {"show/a="}, 0},
};
class Inbox : public testing::TestWithParam<InboxCase> {};

TEST_P(Inbox, KeepsTheNewestOfEachTopicWithinItsBounds)
{
    MessageInbox inbox({3, 2, MessageInbox::kUnbounded}, [](const std::string& topic) -> std::size_t {
        return topic.starts_with("old/") ? 1 : topic.starts_with("show/") ? 2 : 0;
    });
    int takesDue = 0;
    for (const InboundMessage& message : GetParam().put)
        takesDue += inbox.put(message) ? 1 : 0;
    EXPECT_EQ(takesDue, 1) << "one hand-over for everything that waits";
    const MessageInbox::Batch batch = inbox.take();
    std::vector<std::string> taken;
    for (const InboundMessage& message : batch.messages)
        taken.push_back(message.topic + "=" + message.payload);
    EXPECT_EQ(taken, GetParam().taken);
    EXPECT_EQ(batch.dropped, GetParam().dropped);
    EXPECT_TRUE(inbox.put({"next", ""})) << "taken: the next message asks for a hand-over again";
    EXPECT_EQ(inbox.take().dropped, 0u) << "each drop is said once";
}

INSTANTIATE_TEST_SUITE_P(Cases, Inbox, testing::ValuesIn(kInboxCases), CaseName());

} // namespace
