#include "device/loss_counter.h"

#include <algorithm>
#include <cmath>
#include <vector>

double lossPeriodMs(const LossCounter &counter) {
  const size_t n = counter.recentMs.size();
  if (n < (size_t)kLossWarmUp) return 0;
  std::vector<float> sorted(counter.recentMs.begin(), counter.recentMs.end());
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[n / 2], ninetieth = sorted[n * 9 / 10];
  // The mean of the gaps but the stalls: a pause of the sensor is no burst.
  double sum = 0;
  size_t counted = 0;
  for (float gap : sorted)
    if (gap <= 4 * ninetieth) sum += gap, counted++;
  const double mean = sum / (double)counted;
  return median < mean / 2 ? mean : median;
}

long long countLostBefore(LossCounter &counter, double gapMs) {
  const double period = lossPeriodMs(counter);
  counter.recentMs.push_back((float)gapMs);
  if (counter.recentMs.size() > (size_t)kLossWindow) counter.recentMs.pop_front();
  if (period <= 0) return 0;
  counter.balance = std::max(-kLossCredit, counter.balance + gapMs / period - 1);
  const long long lost = std::max(0LL, std::llround(counter.balance));
  counter.balance -= (double)lost;
  counter.lost += lost;
  return lost;
}
