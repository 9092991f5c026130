/*
 * Lets a write fail with EPIPE or EFBIG instead of ending the program.
 */
#include "writesignals.h"

#include <csignal>

void IgnoreWriteSignals()
{
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}
