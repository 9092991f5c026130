#pragma once

#include <cstdint>

class FileView;
class StepPage;

// File > Save: asks for a name, commits the page, converts the repeat text into repeatTarget,
// then writes the sequence file. Cancel does nothing. Throws UserError; see replaceFileContents
// for what a failed write leaves.
void SaveSequence(StepPage& page, FileView& view, std::int32_t& repeatTarget);

// File > Load: asks for a name, reads the file into the table and repeatTarget, shows the
// repeat value, and redraws the page once the whole file was read. Cancel does nothing.
// Throws UserError, keeping what was stored before the failing field; the file is closed on
// every path.
void LoadSequence(StepPage& page, FileView& view, std::int32_t& repeatTarget);
