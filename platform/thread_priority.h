// Thread priorities, where the OS has them for one thread.
#pragma once

// The calling thread yields the processor to the process's other threads
// when both are ready: for work that may wait (compressing and writing a
// recording) beside threads that must not (a sensor's receiver).
void yieldToOtherThreads();
