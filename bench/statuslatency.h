#pragma once

// How soon a change of status reaches an MQTT subscriber: pellago-play end to end, from each
// step's command on the line to its status at a subscriber of a broker on loopback; and, in the
// same run, the connection's own publishing against 1.2.0's (a thread that wrote what was queued
// only between 100 ms waits on the broker), each from publish to subscriber.
void playStatusLatencyRows(double seconds);
