#include "device/loss_counter.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

const double kShort = 0.25;       // of the period: a gap this short is a burst's
const double kBurstsFrom = 0.4;   // short gaps among the window's: a bursty sensor
const double kSteadyUnder = 0.2;  // and a steady one again
const double kSeedStall = 32;     // a stall, in means of the other gaps, in the window
// Gaps this short are frames that came together, never a sensor's period
// (10,000 frames/s): frames queued before the receiver first read, say.
const double kTogetherMs = 0.1;
const double kOnWhole = 0.25;     // of a period off a whole number of them: a frame on its tick
const double kOtherPeriod = 0.1;  // the window's period this far from the one followed replaces it
const int kLookEvery = 8;         // gaps kept between two looks at the window
const int kRateFromCycles = 3;    // whole cycles in the window that may tell a new rate
const double kMemory = 4096;      // periods in the period's estimate, about

double steadyPeriod(const LossCounter &c) { return c.wholePeriods > 0 ? c.wholeMs / c.wholePeriods : 0; }
double burstPeriod(const LossCounter &c) { return c.cycleGaps > 0 ? c.cycleMs / c.cycleGaps : 0; }
double periodOf(const LossCounter &c) { return !c.warm ? 0 : c.bursts ? burstPeriod(c) : steadyPeriod(c); }
// A gap longer is a stall: twice the usual cycle.
double stallMs(const LossCounter &c) { return std::max(2 * c.gapsPerCycle, kLossStallPeriods) * burstPeriod(c); }

// The nearest whole number, kept in range whatever the gaps were.
long long whole(double x) { return std::llround(std::max(-1e15, std::min(1e15, x))); }

void add(double &ms, double &count, double moreMs, double more) {
  ms += moreMs, count += more;
  if (count > kMemory) ms /= 2, count /= 2;  // older ones weigh less: a slow drift is followed
}

void keep(LossCounter &c, double gapMs, double asideMs) {
  int at = c.oldest;
  if (c.recentCount < kLossWindow)
    at = (c.oldest + c.recentCount++) % kLossWindow;
  else
    c.oldest = (c.oldest + 1) % kLossWindow;
  c.recentMs[at] = (float)gapMs, c.recentAsideMs[at] = (float)asideMs;
  c.sinceLook++;
}

// The window's gaps, oldest first: as judged, and on the sensor's clock
// (with the receiver's time set aside from them, up to `asideUpToMs`).
struct Window {
  std::vector<float> judged, clock;
};

Window recent(const LossCounter &c, double asideUpToMs) {
  Window w;
  for (int i = 0; i < c.recentCount; i++) {
    const int at = (c.oldest + i) % kLossWindow;
    const float aside = c.recentAsideMs[at];
    w.judged.push_back(c.recentMs[at]);
    w.clock.push_back(c.recentMs[at] + (aside <= asideUpToMs ? aside : 0));
  }
  return w;
}

// The mean of the gaps but the stalls, a stall being many times that mean.
double meanButStalls(const std::vector<float> &gaps) {
  if (gaps.empty()) return 0;
  double mean = 0;
  for (float gap : gaps) mean += gap;
  mean /= (double)gaps.size();
  for (int pass = 0; pass < 16; pass++) {
    double sum = 0, count = 0;
    for (float gap : gaps)
      if (gap <= kSeedStall * mean) sum += gap, count++;
    const double next = sum / count;
    if (next == mean) break;
    mean = next;
  }
  return mean;
}

// A steady sensor's period from the window: the mean of the gaps within
// half of the gap two in five are under. Dropped frames leave gaps of two
// periods or more, frames catching up a schedule gaps under one: neither
// moves that gap much, while the mean of the single gaps around it cancels
// what frames were late.
void singleGapsOf(std::vector<float> gaps, double &sum, double &count) {
  sum = count = 0;
  // Frames that came together (queued behind a late one) are no period.
  gaps.erase(std::remove_if(gaps.begin(), gaps.end(), [](float gap) { return gap < kTogetherMs; }), gaps.end());
  if (gaps.empty()) return;
  std::nth_element(gaps.begin(), gaps.begin() + gaps.size() * 2 / 5, gaps.end());
  const double around = gaps[gaps.size() * 2 / 5];
  for (float gap : gaps)
    if (gap >= 0.5 * around && gap < 1.5 * around) sum += gap, count++;
}

// The window's single gaps as so many cycles of a period each.
void seedSteady(LossCounter &c, double ms, double gaps) {
  c.wholeMs = ms, c.wholePeriods = ms > 0 ? gaps : 0;
  c.openMs = 0;
  c.spanMs = c.spanFrames = c.balance = c.shown = 0;
}

// A steady sensor's cycle: the period learns from it, and what it shows is
// lost goes to the balance.
long long steadyCycle(LossCounter &c, double cycleMs, double frames, bool learn) {
  const double period = steadyPeriod(c);
  if (learn) {
    c.openMs += cycleMs;
    const double periods = c.openMs / period;
    // A long one is closed anyway, a stall maybe, after which the sensor
    // may go on at another phase: left open, the cycles of frames late would
    // be left out, and the period with them.
    if (periods > kLossStallPeriods || (periods > 0.5 && std::fabs(periods - (double)whole(periods)) < kOnWhole)) {
      add(c.wholeMs, c.wholePeriods, c.openMs, (double)whole(periods));
      c.openMs = 0;
    }
  } else {
    c.openMs = 0;
  }
  // The span is taken in periods as now known, so that the error of the
  // first estimates does not stay in the balance; now and then it is folded
  // into it, as the estimate wanders a little still.
  c.spanMs += cycleMs, c.spanFrames += frames;
  double balance = c.balance + c.spanMs / steadyPeriod(c) - c.spanFrames;
  if (balance < -kLossCredit) c.balance += -kLossCredit - balance, balance = -kLossCredit;
  const long long lost = std::max(0LL, whole(std::min(balance, c.shown)));
  c.balance -= (double)lost, balance -= (double)lost;
  c.shown = balance;
  if (c.spanFrames > kMemory) c.balance = balance, c.spanMs = c.spanFrames = 0;
  return lost;
}

// The mean gap of the window's whole cycles, stalls left out; when seeding,
// the first cycle is taken as whole (the stream starts with it).
void cyclesOf(const Window &w, double shortMs, double stall, bool fromStart, double &ms, double &count, int &cycles) {
  ms = count = 0, cycles = 0;
  double runMs = 0, runGaps = 0, firstMs = 0, firstGaps = 0;
  bool closedOne = false;
  for (size_t i = 0; i < w.judged.size(); i++) {
    const float gap = w.judged[i];
    runMs += w.clock[i], runGaps++;
    if (gap < shortMs) continue;
    if (gap <= stall) {
      if (closedOne || fromStart)
        ms += runMs, count += runGaps, cycles++;
      else
        firstMs = runMs, firstGaps = runGaps;
    }
    closedOne = true;
    runMs = runGaps = 0;
  }
  if (count == 0) ms = firstMs, count = firstGaps, cycles = count > 0 ? 1 : 0;  // a single cycle, maybe not whole
}

// What the last gaps say: steady or bursts, and the period when it is not
// known yet or the sensor's rate has changed.
void look(LossCounter &c, bool seeding) {
  c.sinceLook = 0;
  const double upTo = kLossStallPeriods * (seeding ? meanButStalls(recent(c, 0).judged) : periodOf(c));
  const Window w = recent(c, upTo);
  const double n = (double)w.judged.size(), meanMs = meanButStalls(w.judged);
  if (seeding && !(meanMs >= kTogetherMs)) return;  // frames all at once: nothing to go by yet
  const double reference = seeding ? meanMs : periodOf(c), stall = seeding ? kSeedStall * meanMs : stallMs(c);
  double longer = 0;
  for (float gap : w.judged) longer += gap >= kShort * reference ? 1 : 0;
  const double shortShare = 1 - longer / n;
  c.gapsPerCycle = n / std::max(1.0, longer);
  const bool wasBursts = c.bursts;
  if (seeding)
    c.bursts = shortShare >= (kBurstsFrom + kSteadyUnder) / 2;
  else if (!c.bursts && shortShare >= kBurstsFrom)
    c.bursts = true;
  else if (c.bursts && shortShare < kSteadyUnder)
    c.bursts = false;

  double ms, count;
  int cycles;
  cyclesOf(w, kShort * reference, stall, seeding, ms, count, cycles);
  const double windowCycle = count > 0 ? ms / count : 0, known = burstPeriod(c);
  // The rate changed: told by a few whole cycles, not by one (a burst cut
  // in two by a sender held up within it).
  if (seeding || (c.bursts && cycles >= kRateFromCycles && windowCycle > 0 &&
                  (windowCycle < known / 1.5 || windowCycle > known * 1.5)))
    c.cycleMs = ms, c.cycleGaps = count;
  if (c.bursts) {
    if (seeding) c.warm = burstPeriod(c) > 0;
    return;
  }
  double singleMs, singles;
  singleGapsOf(w.judged, singleMs, singles);
  const double period = steadyPeriod(c);
  if (seeding || wasBursts || period <= 0 || std::fabs(singleMs / singles / period - 1) > kOtherPeriod)
    seedSteady(c, singleMs, singles);
  if (seeding) c.warm = steadyPeriod(c) > 0;
}

long long take(LossCounter &c, double gapMs, double asideMs, bool keepIt) {
  const double period = periodOf(c);
  // In a burst, the receiver's own work on a frame while the next one
  // waited took the sensor's time: it counts in the cycle. A longer wait
  // (a full queue, a slow disk) is the reader's, and may have held the
  // sensor up: it never counts. A steady sensor's frames that waited came
  // with the one before.
  if (!c.bursts || asideMs > kLossStallPeriods * period) asideMs = 0;
  if (gapMs < kShort * period) {
    c.shortGaps++, c.shortMs += gapMs + asideMs;
    if (c.shortGaps > kLossLongestBacklog && c.shortMs >= kLossNewRateMs) {
      // No backlog lasts this long, in frames and in time: the sensor runs
      // faster now. (A sender catching up on a long wait sends thousands
      // of frames at once, but in far less time.)
      const long long lost = c.lost;
      c = LossCounter();
      c.lost = lost;
      keep(c, gapMs, asideMs);
    } else if (keepIt && c.shortGaps <= kLossLongestBurst) {
      keep(c, gapMs, asideMs);
    }
    return 0;
  }
  // This gap closes a cycle. A backlog's frames came late, not early.
  const bool backlog = c.shortGaps > kLossLongestBurst;
  const double cycleMs = (backlog ? 0 : c.shortMs) + gapMs + asideMs, frames = (backlog ? 0 : c.shortGaps) + 1;
  const double stall = stallMs(c);
  const bool stalled = c.bursts && gapMs > stall;
  long long lost = 0;
  bool cycleTaken = false;  // into a stall's span, not into the period alone
  if (c.stallFrames > 0) {
    // After a stall: a sender that woke late sends what was due at once,
    // cycles with more frames than periods. Its frames are told lost once
    // the cycles no longer catch up: the periods since the stall less the
    // frames, when the stall and what followed it are seen whole.
    const double came = c.shortGaps + 1, cameMs = c.shortMs + gapMs + asideMs;
    const bool settle = stalled || !c.bursts;
    if (!settle) c.stallMs += cameMs, c.stallFrames += came, c.stallCycles++, cycleTaken = true;
    const bool catchingUp = !settle && came - cameMs / period > 0.5 && c.stallCycles <= kLossLongestBurst;
    if (!catchingUp) {
      const long long missing = std::max(0LL, std::min(whole(c.stallHeld), whole(c.stallMs / period - c.stallFrames)));
      // Nothing lost: whole cycles, for the period too.
      if (missing == 0) add(c.cycleMs, c.cycleGaps, c.stallMs, c.stallFrames);
      else cycleTaken = false;
      lost += missing;
      c.stallHeld = c.stallMs = c.stallFrames = 0, c.stallCycles = 0;
    }
  }
  if (!c.bursts) lost += steadyCycle(c, cycleMs, frames, !backlog);
  // (Gaps told again once the counter is warm are in its seed already.)
  const bool taken = keepIt && !cycleTaken && !backlog && gapMs <= stall;
  if (taken) add(c.cycleMs, c.cycleGaps, cycleMs, frames);
  if (stalled) {
    // The periods of the cycle it closes less its frames, held until the
    // cycles after it are seen. A burst cut in two just before it (a sender
    // held up within it: the cycle before and this one together hold no
    // more than a burst's frames) is one cycle, or the frames before the
    // hold-up would count lost.
    const bool cutInTwo = c.lastFrames < c.gapsPerCycle && c.lastFrames + frames <= (double)whole(c.gapsPerCycle);
    // Its first part is no cycle of the period either.
    if (cutInTwo && c.lastTaken && c.cycleGaps > 2 * c.lastFrames) c.cycleMs -= c.lastMs, c.cycleGaps -= c.lastFrames;
    const double heldMs = cycleMs + (cutInTwo ? c.lastMs : 0), heldFrames = frames + (cutInTwo ? c.lastFrames : 0);
    c.stallHeld = std::max(0.0, (double)whole(heldMs / burstPeriod(c) - heldFrames));
    c.stallMs = c.shortMs + gapMs + asideMs, c.stallFrames = c.shortGaps + 1, c.stallCycles = 0;
  }
  c.lastMs = cycleMs, c.lastFrames = backlog ? 0 : frames, c.lastTaken = taken;
  c.shortGaps = 0, c.shortMs = 0;
  if (keepIt) {
    keep(c, gapMs, asideMs);
    if (c.sinceLook >= kLookEvery) look(c, false);
  }
  return lost;
}

}  // namespace

double lossPeriodMs(const LossCounter &counter) { return periodOf(counter); }

long long countLostBefore(LossCounter &counter, double gapMs, double asideMs) {
  if (!(gapMs > 0)) gapMs = 0;  // frames stamped alike
  if (!(asideMs > 0)) asideMs = 0;
  long long lost = 0;
  if (counter.warm) {
    lost = take(counter, gapMs, asideMs, true);
  } else {
    // Frames that all came together from the start, more than a burst of
    // them: a backlog from before the receiver read, which tells nothing of
    // the sensor's pattern.
    if (counter.recentCount > kLossLongestBurst && gapMs < kTogetherMs) {
      const std::vector<float> gaps = recent(counter, 0).judged;
      if (std::all_of(gaps.begin(), gaps.end(), [](float gap) { return gap < kTogetherMs; }))
        counter.recentCount = counter.oldest = 0;
    }
    keep(counter, gapMs, asideMs);
    if (counter.recentCount >= kLossWarmUp) look(counter, true);
    if (counter.warm) {
      // The period is known now: the gaps so far are counted with it, their
      // frames lost told with this frame.
      const Window w = recent(counter, 1e300);  // told with the period now known
      for (size_t i = 0; i < w.judged.size(); i++) lost += take(counter, w.judged[i], w.clock[i] - w.judged[i], false);
    }
  }
  counter.lost += lost;
  return lost;
}
