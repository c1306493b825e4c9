// The image toolkit's pending events (painting the images shown, the mouse,
// closing) run at once, without the toolkit's own wait: its cv::waitKey(1)
// sleeps a millisecond a call, a fifth of a frame's time at 200 frames a
// second. False where that cannot be done (another toolkit): wait as usual.
#pragma once

bool runToolkitEvents();
