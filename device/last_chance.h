// The sensor is told to stop on every way out, also those that skip the
// stop sequence: a toolkit ending the process when the display goes away
// (through exit), a library's abort, a crash. While armed, these send the
// stop and the disconnect command on each armed link with nothing but plain
// sends, then let the process end as it would have (for a signal: its
// default action, core dump included).
#pragma once

#include "platform/socket_layer.h"

// The process's one link (the viewer's, rangeview-record's).
void armLastChance(SOCKET link);
// The stop sequence has sent the stop command: only the disconnect is left.
void noteStopSent();
// The stop sequence has run, or the link is gone: nothing more to send.
void disarmLastChance();

// For a program with several links at once, as many as it opens: each
// armed in a place of its own, disarmed by it. Only the process that armed
// a link sends on it: a child forked after the arming (and exiting, aborting
// or crashing) leaves the parent's sensors alone.
int armLastChanceLink(SOCKET link);
void disarmLastChanceLink(int place);
// Sends the stop and the disconnect on every link still armed, as the
// handlers do; async-signal-safe, for a signal handler of the program's own.
void sendLastChanceStops();
