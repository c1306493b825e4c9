// The exporter's progress bar: on a terminal only, never into a log or a pipe.
#pragma once

#include <cstdio>

void startProgress(FILE *input);
// Progress counted in units of `total` (a store's frames) rather than a file's bytes.
void startProgressTotal(long long total);
void showProgress(long frames, long long bytesRead);
void endProgress();
