#pragma once

// Frames the loopback sender sends in one run of the live-loop benchmark.
const int kLiveLoopFrames = 1500;
