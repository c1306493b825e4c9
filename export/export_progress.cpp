/*
 * Draws a progress bar on stderr that is redrawn in place with a carriage return. It is drawn only
 * when stderr is a terminal and at most once per 100 ms. Its state is file-level, so one export's
 * progress runs at a time: call startProgress, then showProgress, then endProgress.
 */
#include "export/export_progress.h"

#include <chrono>
#include <cstdio>

#include "platform/files.h"


namespace {

bool shown = false;
long long totalFrames = 0;
std::chrono::steady_clock::time_point startedAt, lastDrawnAt;

}  // namespace

void startProgress(long long total) {
  shown = isTerminal(stderr);
  totalFrames = total;
  startedAt = std::chrono::steady_clock::now();
  // Set a second back so the first showProgress call draws at once instead of waiting out the
  // throttle.
  lastDrawnAt = startedAt - std::chrono::seconds(1);
}

void showProgress(long frames) {
  if (!shown) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastDrawnAt < std::chrono::milliseconds(100)) return;
  lastDrawnAt = now;
  const double seconds = std::chrono::duration<double>(now - startedAt).count();
  // With an unknown total (0) the bar stays empty at 0%. Otherwise 450 of 1000 frames gives share
  // 0.45: 13 of 30 cells filled, shown as 45%.
  const double share = totalFrames > 0 ? (double)frames / (double)totalFrames : 0;
  const int width = 30, filled = (int)(share * width);
  char bar[width + 1];
  for (int i = 0; i < width; i++) bar[i] = i < filled ? '#' : '.';
  bar[width] = '\0';
  fprintf(stderr, "\r[%s] %3d%%  %ld frames  %.0f frames/s ", bar, (int)(share * 100), frames,
          seconds > 0 ? frames / seconds : 0.0);
  fflush(stderr);
}

void endProgress() {
  if (!shown) return;
  fprintf(stderr, "\n");
  shown = false;
}
