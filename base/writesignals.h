#pragma once

// Makes a write past the file size limit, or into a pipe or FIFO whose reader has gone, fail
// with its error (EFBIG, EPIPE) instead of ending the program by SIGXFSZ or SIGPIPE, so a save
// reports "I/O error 27." or "I/O error 32." and nothing unsaved is lost. Every program calls
// it first thing.
void ignoreWriteSignals();
