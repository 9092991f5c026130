// What a client of the control API controls, on arbitrary bytes: the framing of its requests,
// the sequence name rule, the JSON of a play request, a step table sent to be saved and the
// version headers. Properties, not only crashes: the framer's verdict does not depend on how the
// bytes arrive; a valid name never leaves the library folder; a play request is read or refused
// with its one message; a table that is taken is written as a file that reads back as the same
// table, for a board of 8 relays and one of 16.
#include "controljson.h"
#include "preconditions.h"
#include "requestframer.h"
#include "sequencelibrary.h"
#include "sequencetablejson.h"
#include "usererror.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    RequestFramer whole;
    const RequestFramer::Verdict once = whole.feed(bytes);
    RequestFramer pieces;
    RequestFramer::Verdict inPieces = RequestFramer::Verdict::Fine;
    const std::size_t piece = size == 0 ? 1 : data[0] % 13 + 1;
    for (std::size_t at = 0; at < size; at += piece)
        inPieces = pieces.feed(bytes.substr(at, piece));
    if (once != inPieces)
        std::abort();

    if (SequenceLibrary::isValidName(bytes) &&
        (bytes.find('/') != std::string_view::npos || bytes.front() == '.' || bytes.find('\0') != std::string_view::npos ||
         bytes.find("..") == 0 || bytes.size() > SequenceLibrary::kLongestName))
        std::abort();

    try {
        const PlayRequest request = parsePlayRequest(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
        static_cast<void>(request);
    } catch (const UserError& error) {
        if (error.message() != "The request must be a JSON object with a \"sequence\" name and an optional \"repeat\" text.")
            std::abort();
    }

    const QByteArray body(bytes.data(), static_cast<qsizetype>(bytes.size()));
    for (const RelaySet allMask : {RelaySet(255), RelaySet(65535)}) {
        std::string file;
        try {
            file = sequenceFileFromTableJson(body, allMask);
        } catch (const UserError&) {
            continue;
        }
        // Read back and written again, the table gives the same bytes: nothing is lost or moved.
        if (sequenceFileFromTableJson(sequenceTableJson(file), allMask) != file)
            std::abort();
    }

    try {
        static_cast<void>(expectedVersionOf(body, QByteArray()));
        static_cast<void>(expectedVersionOf(QByteArray(), body));
    } catch (const UserError&) {
    }
    return 0;
}
