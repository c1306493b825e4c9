#include "capture/recording_outputs.h"

#include <chrono>
#include <cstdio>
#include <ctime>


namespace {

// The steady clock the receivers time frames on, and the system's.
int64_t steadyUsNow() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t utcUsNow() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// A sensor's way into whichever piece takes its frames.
class RecordingOutputs::PieceSink : public FrameSink {
 public:
  PieceSink(RecordingOutputs &outputs, size_t sensor) : outputs_(outputs), sensor_(sensor) {}
  bool put(const RecordFrame &frame, long long atUs, std::string &reason) override {
    return outputs_.put(sensor_, frame, atUs, reason);
  }
  void noteFigures(const LinkFigures &figures) override { outputs_.noteFigures(sensor_, figures); }
  bool finish(std::string &) override { return true; }  // the pieces are closed by their owner
  long framesKept() const override { return outputs_.framesKept(sensor_); }
  std::string where() const override { return outputs_.whereOf(sensor_); }

 private:
  RecordingOutputs &outputs_;
  size_t sensor_;
};

RecordingOutputs::RecordingOutputs(PieceSettings settings, int64_t periodUs)
    : settings_(std::move(settings)), periodUs_(periodUs) {
  const size_t sensors = settings_.sensors.size();
  handed_.assign(sensors, 0);
  keptBefore_.assign(sensors, 0);
  failures_.assign(sensors, "");
  figures_.assign(sensors, LinkFigures());
  figuresNoted_.assign(sensors, false);
}

RecordingOutputs::~RecordingOutputs() { finish(); }

int64_t RecordingOutputs::localSecondsAt(int64_t steadyUs) const {
  const int64_t utcUs = clockUtcUs_ + (steadyUs - clockSteadyUs_);
  return utcUs >= 0 ? utcUs / 1000000 : -((-utcUs + 999999) / 1000000);
}

bool RecordingOutputs::open() {
  auto first = std::make_unique<Live>();
  first->piece = std::make_unique<OutputPiece>();
  PieceContext context;
  if (periodUs_ > 0) {
    clockSteadyUs_ = steadyUsNow();
    clockUtcUs_ = utcUsNow();
    context.number = made_ + 1;
    context.framesBefore = handed_;
    context.clockSteadyUs = clockSteadyUs_;
    context.clockUtcUs = clockUtcUs_;
  }
  if (!first->piece->open(settings_, (int64_t)time(nullptr), context)) return false;
  made_ = 1;
  firstWhere_ = first->piece->where();
  for (size_t s = 0; s < settings_.sensors.size(); s++)
    sinks_.push_back(periodUs_ > 0 ? std::unique_ptr<FrameSink>(new PieceSink(*this, s)) : nullptr);
  current_ = std::move(first);
  if (periodUs_ > 0) cutter_ = std::thread([this] { cutPieces(); });
  return true;
}

FrameSink &RecordingOutputs::sink(size_t sensor) {
  return periodUs_ > 0 ? *sinks_[sensor] : current_->piece->sink(sensor);
}

// On a sensor's receiver thread.
bool RecordingOutputs::put(size_t sensor, const RecordFrame &frame, int64_t atUs, std::string &reason) {
  std::unique_lock<std::mutex> lock(guard_);
  for (;;) {
    if (!failures_[sensor].empty()) {
      reason = failures_[sensor];
      failures_[sensor].clear();
      return false;
    }
    if (!cutFailure_.empty()) {
      reason = cutFailure_;
      return false;
    }
    if (!started_) {
      started_ = true;
      nextCutUs_ = atUs + periodUs_;
    } else if (atUs >= nextCutUs_) {
      // The first frame past the period's end: a new piece from it on, for every sensor.
      nextCutUs_ += ((atUs - nextCutUs_) / periodUs_ + 1) * periodUs_;
      newest_++;
      cuts_.push_back(Cut{atUs, handed_});
      wake_.notify_one();
    }
    if (cuts_.empty()) break;
    if (waiting_.size() < kMaxWaiting) {
      waiting_.push_back(Waiting{sensor, std::make_unique<RecordFrame>(frame), atUs, newest_});
      handed_[sensor]++;
      return true;
    }
    room_.wait(lock);
  }
  Live &live = *current_;
  live.busy++;
  handed_[sensor]++;
  lock.unlock();
  const bool kept = live.piece->sink(sensor).put(frame, atUs, reason);
  lock.lock();
  if (--live.busy == 0) room_.notify_all();
  return kept;
}

void RecordingOutputs::noteFigures(size_t sensor, const LinkFigures &figures) {
  std::lock_guard<std::mutex> lock(guard_);
  figures_[sensor] = figures;
  figuresNoted_[sensor] = true;
  if (current_) current_->piece->sink(sensor).noteFigures(figures);
}

long RecordingOutputs::framesKept(size_t sensor) const {
  std::lock_guard<std::mutex> lock(guard_);
  long kept = keptBefore_[sensor];
  if (retiring_) kept += retiring_->piece->sink(sensor).framesKept();
  if (current_) kept += current_->piece->sink(sensor).framesKept();
  return kept;
}

std::string RecordingOutputs::whereOf(size_t sensor) const {
  std::lock_guard<std::mutex> lock(guard_);
  return made_ > 1 ? std::to_string(made_) + " pieces" : current_ ? current_->piece->sink(sensor).where() : "";
}

// The cutting thread: makes each piece asked for in turn, hands it the
// frames that waited for it, puts it in the last one's place and closes
// the last one.
void RecordingOutputs::cutPieces() {
  std::unique_lock<std::mutex> lock(guard_);
  for (;;) {
    wake_.wait(lock, [this] { return !cuts_.empty() || ending_; });
    if (cuts_.empty()) return;
    PieceContext context;
    context.number = made_ + 1;
    context.framesBefore = cuts_.front().before;
    context.clockSteadyUs = clockSteadyUs_;
    context.clockUtcUs = clockUtcUs_;
    const int64_t startTime = localSecondsAt(cuts_.front().atUs);
    lock.unlock();
    auto next = std::make_unique<Live>();
    next->piece = std::make_unique<OutputPiece>();
    const bool opened = next->piece->open(settings_, startTime, context);
    lock.lock();
    if (!opened) {
      // Nothing more can be kept: every sensor's next frame is refused, and the frames that waited are lost.
      cutFailure_ = "piece " + std::to_string(context.number) + " of the recording could not be made";
      waiting_.clear();
      cuts_.clear();
      room_.notify_all();
      continue;
    }
    made_++;
    // The frames that waited for this piece come first in the queue; more
    // may come until a later piece is asked for.
    for (;;) {
      std::deque<Waiting> taken;
      while (!waiting_.empty() && waiting_.front().piece == context.number) {
        taken.push_back(std::move(waiting_.front()));
        waiting_.pop_front();
      }
      if (taken.empty()) break;
      room_.notify_all();
      std::vector<std::string> failed = failures_;
      lock.unlock();
      for (Waiting &frame : taken) {
        std::string &reason = failed[frame.sensor];
        if (reason.empty()) next->piece->sink(frame.sensor).put(*frame.frame, frame.atUs, reason);
      }
      lock.lock();
      for (size_t s = 0; s < failed.size(); s++)
        if (failures_[s].empty()) failures_[s] = failed[s];
    }
    std::unique_ptr<Live> last = std::move(current_);
    current_ = std::move(next);
    cuts_.pop_front();  // with no later piece asked for, frames go to this one directly
    for (size_t s = 0; s < figures_.size(); s++)
      if (figuresNoted_[s]) current_->piece->sink(s).noteFigures(figures_[s]);  // the latest, noted while it was made
    room_.notify_all();
    retiring_ = last.get();
    room_.wait(lock, [&] { return last->busy == 0; });
    lock.unlock();
    retire(std::move(last));
    lock.lock();
  }
}

// A piece no frame goes to any more, closed; its frames and bytes counted
// with the pieces before.
void RecordingOutputs::retire(std::unique_ptr<Live> piece) {
  const bool closed = piece->piece->finish();
  std::lock_guard<std::mutex> lock(guard_);
  for (size_t s = 0; s < keptBefore_.size(); s++) keptBefore_[s] += piece->piece->sink(s).framesKept();
  bytesBefore_ += piece->piece->bytes();
  for (const std::string &line : piece->piece->contents()) contents_.push_back(line);
  closedWell_ = closedWell_ && closed;
  if (retiring_ == piece.get()) retiring_ = nullptr;
}

bool RecordingOutputs::finish() {
  if (finished_ || !current_) return closedWell_;
  finished_ = true;
  if (cutter_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(guard_);
      ending_ = true;
      wake_.notify_all();
    }
    cutter_.join();
  }
  // The last piece is closed and kept: its sinks are the sensors' own when
  // the recording is not cut, and they count its frames.
  const bool closed = current_->piece->finish();
  std::lock_guard<std::mutex> lock(guard_);
  closedWell_ = closedWell_ && closed;
  if (periodUs_ > 0)
    for (const std::string &line : current_->piece->contents()) contents_.push_back(line);
  for (size_t s = 0; s < failures_.size(); s++)
    if (!failures_[s].empty()) {
      printf("WARN:\n  %s\n", failures_[s].c_str());  // a failed write no frame was left to tell
      closedWell_ = false;
    }
  return closedWell_;
}

std::string RecordingOutputs::where() const { return firstWhere_; }

long long RecordingOutputs::bytes() const {
  std::lock_guard<std::mutex> lock(guard_);
  long long total = bytesBefore_;
  if (retiring_) total += retiring_->piece->bytes();
  if (current_) total += current_->piece->bytes();
  return total;
}

int RecordingOutputs::pieces() const {
  std::lock_guard<std::mutex> lock(guard_);
  return made_;
}

std::vector<std::string> RecordingOutputs::contents() const {
  std::lock_guard<std::mutex> lock(guard_);
  return contents_;
}
