#pragma once

#include "relayset.h"

#include <QByteArray>

#include <cstdint>
#include <string>
#include <string_view>

// A sequence file's step table as the page edits it, and back:
//   {"repeat":"<text>","steps":[{"period":<tenths>,"relays":<mask>},...]}
// The server alone reads and writes the file format; the page sees only this.

// The steps run up to and including the first whose period is 0, which ends a pass, and on to
// the last step that holds anything when more follow it, so that an edit never drops a step
// the file had; all 100 when none has period 0. Throws UserError with the reader's message for
// bytes that File > Load would refuse.
QByteArray sequenceTableJson(std::string_view fileBytes);

// The bytes File > Save writes for a table in that shape, checked as the windows' editing
// checks it: at most 100 steps; relays within allMask (what "All" stores); a period either as
// "period", whole tenths from 0 to 30000, or as "seconds", the text of a period box, read as
// the box is read (the box's messages, "Step 3: " before them). Steps after the last given are
// empty. The repeat text is read as the repeat box is. Throws UserError with the message.
std::string sequenceFileFromTableJson(const QByteArray& body, RelaySet all);

// The entity tag of a file's bytes, quoted as HTTP writes it: the first 128 bits of their
// SHA-256 in hex.
std::string entityTagOf(std::string_view fileBytes);
