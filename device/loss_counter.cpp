#include "device/loss_counter.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct Period {
  double ms = 0;      // 0 while warming up
  bool bursts = false;
  double stallMs = 0;  // a gap this long is a stall
};

Period periodOf(const LossCounter &counter) {
  Period period;
  const size_t n = counter.recentMs.size();
  if (n < (size_t)kLossWarmUp) return period;
  std::vector<float> sorted(counter.recentMs.begin(), counter.recentMs.end());
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[n / 2], ninetieth = sorted[n * 9 / 10];
  // The mean of the gaps but the stalls: a pause of the sensor is no burst.
  double sum = 0;
  size_t counted = 0;
  for (float gap : sorted)
    if (gap <= 4 * ninetieth) sum += gap, counted++;
  const double mean = sum / (double)counted;
  period.bursts = median < mean / 2;
  period.ms = !period.bursts ? median : counter.runGaps > 0 ? counter.runMs / (double)counter.runGaps : mean;
  period.stallMs = 4 * ninetieth;
  return period;
}

long long count(LossCounter &counter, double gapMs, const Period &period) {
  if (gapMs <= period.stallMs) counter.runMs += gapMs, counter.runGaps++;
  if (period.bursts) return gapMs > period.stallMs ? std::max(0LL, std::llround(gapMs / period.ms) - 1) : 0;
  counter.balance = std::max(-kLossCredit, counter.balance + gapMs / period.ms - 1);
  const long long lost = std::max(0LL, std::llround(counter.balance));
  counter.balance -= (double)lost;
  return lost;
}

}  // namespace

double lossPeriodMs(const LossCounter &counter) { return periodOf(counter).ms; }

long long countLostBefore(LossCounter &counter, double gapMs) {
  const Period period = periodOf(counter);
  counter.recentMs.push_back((float)gapMs);
  if (counter.recentMs.size() > (size_t)kLossWindow) counter.recentMs.pop_front();
  long long lost = 0;
  if (period.ms > 0) {
    lost = count(counter, gapMs, period);
  } else if (counter.recentMs.size() == (size_t)kLossWarmUp) {
    // The period is known now: the gaps so far are counted with it, their
    // frames lost told with this frame.
    const Period known = periodOf(counter);
    for (float gap : counter.recentMs) lost += count(counter, gap, known);
  }
  counter.lost += lost;
  return lost;
}
