#pragma once

// Members of one group on one broker: the spread of their step starts across 2 and 3 members,
// with and without a proxy that delays every message, and a member's lateness after its tick of
// the grid against a player on its own.
void playGroupRows(double seconds);
