// The sensor is told to stop on every way out, also those that skip the
// stop sequence: a toolkit ending the process when the display goes away
// (through exit), a library's abort, a crash. While armed, these send the
// stop and the disconnect command on the link with nothing but two plain
// sends, then let the process end as it would have (for a signal: its
// default action, core dump included).
#pragma once

#include "device/socket_layer.h"

void armLastChance(SOCKET link);
// The stop sequence has sent the stop command: only the disconnect is left.
void noteStopSent();
// The stop sequence has run, or the link is gone: nothing more to send.
void disarmLastChance();
