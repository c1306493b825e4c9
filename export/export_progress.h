// The exporter's progress bar: on a terminal only, never into a log or a pipe.
#pragma once

// Progress over `total` frames.
void startProgress(long long total);
void showProgress(long frames);
void endProgress();
