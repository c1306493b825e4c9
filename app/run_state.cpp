/*
 * Defines the run flag, starting at 1, and the point cloud's view.
 */
#include "app/run_state.h"

volatile std::sig_atomic_t running = 1;
ViewState viewState;
