// How the console and the stop signals are set up, the one place of the
// viewer's own that differs between Windows and the rest.
#pragma once

// The interrupt (Ctrl-C), SIGTERM and SIGHUP clear `running`, once: the
// next of them ends the process at once. A console nobody reads any more
// (SIGPIPE) costs only the lost lines. On Windows, closing the console
// window, logging off or shutting down clear `running` too, and the process
// is given the time to stop the sensor before the system ends it.
void installStopHandlers();
// At the ENTER prompt, an interrupt answers the prompt as ENTER would.
void letInterruptAnswerThePrompt(int status);
