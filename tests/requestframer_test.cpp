#include "bearertoken.h"
#include "fakes/casename.h"
#include "requestframer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Verdict = RequestFramer::Verdict;

struct Framing {
    const char* name;
    std::string bytes;
    Verdict verdict;
};

const std::string kGet = "GET /api/status HTTP/1.1\r\nHost: x\r\n\r\n";

const Framing kFramings[] = {
    {"OneRequest", kGet, Verdict::Fine},
    {"TwoRequestsInARow", kGet + kGet, Verdict::Fine},
    {"ABodyWithinItsLength", "PUT /a HTTP/1.1\r\nContent-Length: 5\r\n\r\n12345" + kGet, Verdict::Fine},
    {"ABodyOf64KiB", "PUT /a HTTP/1.1\r\nContent-Length: 65536\r\n\r\n" + std::string(65536, 'x') + kGet, Verdict::Fine},
    {"AHeaderOf16KiB", "GET / HTTP/1.1\r\nX: " + std::string(16 * 1024 - 23, 'y') + "\r\n\r\n", Verdict::Fine},
    {"AHeaderOver16KiB", "GET / HTTP/1.1\r\nX: " + std::string(16 * 1024, 'y'), Verdict::HeadTooLarge},
    {"AHeaderThatNeverEnds", "GET / HTTP/1.1\r\n" + std::string(20000, 'y'), Verdict::HeadTooLarge},
    {"ABodyOver64KiB", "PUT /a HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", Verdict::BodyTooLarge},
    {"AHugeLength", "PUT /a HTTP/1.1\r\ncontent-length: 99999999999999999999\r\n\r\n", Verdict::Malformed},
    {"ALengthThatIsNoNumber", "PUT /a HTTP/1.1\r\nContent-Length: 5x\r\n\r\n", Verdict::Malformed},
    {"TwoLengthsThatDiffer", "PUT /a HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", Verdict::Malformed},
    {"AChunkedBody", "PUT /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", Verdict::Malformed},
    {"AHeaderWithoutAColon", "GET / HTTP/1.1\r\nnonsense\r\n\r\n", Verdict::Malformed},
    {"ASmuggledSecondRequestTooLarge", "PUT /a HTTP/1.1\r\nContent-Length: 2\r\n\r\nab" + std::string("GET / HTTP/1.1\r\nX: ") +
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

TEST(BearerToken, AuthorizesOnlyTheExactHeader)
{
    EXPECT_TRUE(authorizes("Bearer s3cret", "s3cret"));
    for (const char* header : {"", "Bearer", "Bearer ", "bearer s3cret", "Bearer s3cre", "Bearer s3cret ", "Bearer s3creT",
                               "Basic s3cret", "Bearer  s3cret"})
        EXPECT_FALSE(authorizes(header, "s3cret")) << header;
    EXPECT_FALSE(authorizes("Bearer ", "")) << "an empty token never authorizes";
}

} // namespace
