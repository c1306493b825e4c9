// The exporter's progress bar: on a terminal only, never into a log or a pipe.
#pragma once

#include <cstdio>

void startProgress(FILE *input);
void showProgress(long frames, long long bytesRead);
void endProgress();
