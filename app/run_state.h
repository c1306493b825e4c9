#pragma once

#include <csignal>

#include "viewer/view_state.h"

// 1 while the frame loop runs; cleared by Q, by closing a window and by the
// interrupt handler, never set again.
extern volatile std::sig_atomic_t running;

// The point cloud's view: its keys and the pointer change it, the window
// draws with it.
extern ViewState viewState;
