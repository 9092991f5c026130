#pragma once

// The rows of one show over several ports: how far apart one tick's first bytes reach the ports
// (skew), how a stalled port shows on the others (isolation), and what more ports cost.
void playPortRows(double seconds);
