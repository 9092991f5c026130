#include "bearertoken.h"
#include "fakes/casename.h"
#include "requestframer.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace {

using Verdict = RequestFramer::Verdict;

struct Framing {
    const char* name;
    std::string bytes;
    Verdict verdict;
};

const std::string kGet = "GET /api/status HTTP/1.1\r\nHost: x\r\n\r\n";

// A request with Host and more fields, count in all.
std::string withHeaders(int count)
{
    std::string request = "GET / HTTP/1.1\r\nHost: x\r\n";
    for (int i = 1; i < count; ++i)
        request += "X-" + std::to_string(i) + ": 1\r\n";
    return request + "\r\n";
}

const Framing kFramings[] = {
    {"OneRequest", kGet, Verdict::Fine},
    {"TwoRequestsInARow", kGet + kGet, Verdict::Fine},
    {"ABodyWithinItsLength", "PUT /a HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n12345" + kGet, Verdict::Fine},
    {"ABodyOf64KiB", "PUT /a HTTP/1.1\r\nHost: x\r\nContent-Length: 65536\r\n\r\n" + std::string(65536, 'x') + kGet, Verdict::Fine},
    {"AHeaderOf16KiB", "GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(16 * 1024 - 32, 'y') + "\r\n\r\n", Verdict::Fine},
    {"AHeaderOver16KiB", "GET / HTTP/1.1\r\nX: " + std::string(16 * 1024, 'y'), Verdict::HeadTooLarge},
    {"AHeaderThatNeverEnds", "GET / HTTP/1.1\r\n" + std::string(20000, 'y'), Verdict::HeadTooLarge},
    {"ABodyOver64KiB", "PUT /a HTTP/1.1\r\nHost: x\r\nContent-Length: 65537\r\n\r\n", Verdict::BodyTooLarge},
    {"AHugeLength", "PUT /a HTTP/1.1\r\nHost: x\r\ncontent-length: 99999999999999999999\r\n\r\n", Verdict::Malformed},
    {"ALengthThatIsNoNumber", "PUT /a HTTP/1.1\r\nHost: x\r\nContent-Length: 5x\r\n\r\n", Verdict::Malformed},
    {"TwoLengthsThatDiffer", "PUT /a HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", Verdict::Malformed},
    {"AChunkedBody", "PUT /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", Verdict::Malformed},
    {"AHeaderWithoutAColon", "GET / HTTP/1.1\r\nnonsense\r\n\r\n", Verdict::Malformed},
    {"BareLineFeeds", "GET /api/status HTTP/1.1\nHost: x\n\n", Verdict::Malformed},
    {"ABareLineFeedAfterGoodLines", "GET / HTTP/1.1\r\nHost: x\r\nX: 1\n\r\n", Verdict::Malformed},
    {"AChunkedBodyWithBareLineFeeds", "PUT /a HTTP/1.1\nHost: x\nTransfer-Encoding: chunked\n\n5\nhello\n0\n\n", Verdict::Malformed},
    {"SixtyFourHeaders", withHeaders(64), Verdict::Fine},
    {"SixtyFiveHeaders", withHeaders(65), Verdict::TooManyHeaders},
    // Found by fuzzing: a bare LF after the head belongs to the next request, which the verdict on
    // this one must not depend on.
    {"ABareLineFeedOnlyAfterTheHead", "GET /a HTTP/1.1\r\nContent-Length: 3\r\n\r\n0\r\0GET /api\n", Verdict::MissingHost},
    {"HttpOneOneWithoutHost", "GET /api/status HTTP/1.1\r\nX: 1\r\n\r\n", Verdict::MissingHost},
    {"HttpOneZeroWithoutHost", "GET /api/status HTTP/1.0\r\n\r\n", Verdict::Fine},
    {"ASmuggledSecondRequestTooLarge", "PUT /a HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab" + std::string("GET / HTTP/1.1\r\nHost: x\r\nX: ") +
                                          std::string(17000, 'z'), Verdict::HeadTooLarge},
};

class RequestFraming : public testing::TestWithParam<Framing> {};

TEST_P(RequestFraming, GivesItsVerdictWhateverTheChunks)
{
    const Framing& framing = GetParam();
    for (const std::size_t chunk : {framing.bytes.size(), std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        SCOPED_TRACE(chunk);
        RequestFramer framer;
        Verdict verdict = Verdict::Fine;
        for (std::size_t at = 0; at < framing.bytes.size(); at += chunk)
            verdict = framer.feed(std::string_view(framing.bytes).substr(at, chunk));
        EXPECT_EQ(verdict, framing.verdict);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RequestFraming, testing::ValuesIn(kFramings), CaseName());

TEST(RequestFraming, KnowsWhichRequestsEndTheirConnection)
{
    RequestFramer framer;
    ASSERT_EQ(framer.feed(kGet + "GET / HTTP/1.1\r\nHost: x\r\nConnection: keep-alive, Close\r\n\r\n" +
                          "GET / HTTP/1.0\r\n\r\n" + "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n" +
                          "PUT /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 3\r\n\r\nab"),
              Verdict::Fine);
    EXPECT_EQ(framer.closesAfterAnswer(), (std::deque<bool>{false, true, true, false}));
    EXPECT_TRUE(framer.inBody()) << "the last request's body is not all here";
    ASSERT_EQ(framer.feed("c"), Verdict::Fine);
    EXPECT_EQ(framer.closesAfterAnswer(), (std::deque<bool>{false, true, true, false, true}));
    EXPECT_FALSE(framer.midRequest());
}

TEST(BearerToken, AuthorizesTheSchemeInAnyCaseAndTheTokenExactly)
{
    for (const char* header : {"Bearer s3cret", "bearer s3cret", "BEARER s3cret", "bEaReR s3cret"})
        EXPECT_TRUE(authorizes(header, "s3cret")) << header;
    for (const char* header : {"", "Bearer", "Bearer ", "Bearer s3cre", "Bearer s3cret ", "Bearer s3creT", "Bearer S3CRET",
                               "Basic s3cret", "Bearer  s3cret"})
        EXPECT_FALSE(authorizes(header, "s3cret")) << header;
    EXPECT_FALSE(authorizes("Bearer ", "")) << "an empty token never authorizes";
}

} // namespace
