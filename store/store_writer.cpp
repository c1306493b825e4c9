#include "store/store_writer.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "output/whole_file.h"
#include "store/chunk_codec.h"
#include "store/store_layout.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const size_t kFramePixels = (size_t)kRecordHeight * kRecordWidth;
const int64_t kRewriteUs = 1000000;  // the chunk filling is on disk at least this often

int64_t steadyUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t utcUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

bool makeFolder(const std::string &utf8Path, std::string &reason) {
  std::error_code error;
  if (fs::create_directory(fs::u8path(utf8Path), error)) return true;
  reason = error ? error.message() : std::strerror(EEXIST);
  return false;
}

}  // namespace

bool StoreWriter::create(const std::string &utf8Path, const std::string &group, const json &attributes,
                         std::string &reason) {
  path_ = utf8Path;
  group_ = group;
  attributes_ = attributes;
  std::error_code error;
  if (fs::exists(fs::symlink_status(fs::u8path(utf8Path), error))) {
    reason = std::strerror(EEXIST);
    return false;
  }
  if (!makeFolder(utf8Path, reason)) return false;
  bool made = makeFolder(utf8Path + "/" + group, reason);
  for (const char *name : kSections) made = made && makeFolder(utf8Path + "/" + group + "/" + name, reason);
  made = made && makeFolder(utf8Path + "/" + group + "/" + kTimeArray, reason) &&
         writeMetadata(0, attributes_, isoUtc(utcUs()), reason);
  if (!made) {
    fs::remove_all(fs::u8path(utf8Path), error);  // ours alone: it did not exist
    return false;
  }
  for (auto &section : sections_) section.assign(kChunkFrames * kFramePixels, 0);
  times_.assign(kChunkFrames, 0);
  open_ = true;
  worker_ = std::thread([this] { work(); });
  return true;
}

StoreWriter::~StoreWriter() {
  std::string ignored;
  close(ignored);
}

bool StoreWriter::failed(std::string &reason) {
  std::lock_guard<std::mutex> lock(guard_);
  reason = failure_;
  return !failure_.empty();
}

bool StoreWriter::append(const RecordFrame &frame, int64_t arrivalUs, std::string &reason) {
  if (failed(reason)) return false;
  if (frames_ == 0) {
    firstArrivalUs_ = arrivalUs;
    startUtc_ = isoUtc(utcUs() - (steadyUs() - arrivalUs));
    lastQueuedUs_ = arrivalUs;
  }
  const size_t at = (size_t)(frames_ - chunkStart_);
  std::memcpy(&sections_[0][at * kFramePixels], &frame.distance[0][0], kFramePixels * 2);
  std::memcpy(&sections_[1][at * kFramePixels], &frame.amplitude[0][0], kFramePixels * 2);
  std::memcpy(&sections_[2][at * kFramePixels], &frame.raw[0][0], kFramePixels * 2);
  times_[at] = arrivalUs - firstArrivalUs_;
  frames_++;
  if (frames_ - chunkStart_ == kChunkFrames || steadyUs() - lastQueuedUs_ >= kRewriteUs) queueChunk();
  return true;
}

// Hands the chunk filling to the writing thread: a full chunk whole, one
// still filling as a copy (replacing an older copy of it not yet begun).
void StoreWriter::queueChunk() {
  lastQueuedUs_ = steadyUs();
  Job job;
  job.chunk = chunkStart_ / kChunkFrames;
  job.frames = frames_;
  job.full = frames_ - chunkStart_ == kChunkFrames;
  job.attributes = attributes_;
  job.startUtc = startUtc_;
  for (int s = 0; s < 3; s++) job.sections[s] = job.full ? std::move(sections_[s]) : sections_[s];
  job.times = job.full ? std::move(times_) : times_;
  if (job.full) {
    chunkStart_ = frames_;
    for (auto &section : sections_) section.assign(kChunkFrames * kFramePixels, 0);
    times_.assign(kChunkFrames, 0);
  }
  std::lock_guard<std::mutex> lock(guard_);
  if (!jobs_.empty() && !jobs_.back().full && jobs_.back().chunk == job.chunk) jobs_.pop_back();
  jobs_.push_back(std::move(job));
  changed_.notify_all();
}

void StoreWriter::work() {
  std::unique_lock<std::mutex> lock(guard_);
  for (;;) {
    changed_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // ending, and nothing left
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    lock.unlock();
    std::string reason;
    const bool written = writeJob(job, reason);
    lock.lock();
    busy_ = false;
    if (!written) {
      failure_ = reason;
      jobs_.clear();  // nothing after a failed write: the store stays as it was
    }
    changed_.notify_all();
    if (!written) {
      changed_.wait(lock, [this] { return ending_; });
      return;
    }
  }
}

bool StoreWriter::writeJob(const Job &job, std::string &reason) {
  const std::string base = path_ + "/" + group_ + "/";
  for (int s = 0; s < 3 && job.chunk >= 0; s++)
    if (!writeFile(base + kSections[s] + "/" + sectionChunkName(job.chunk),
                   compressChunk(job.sections[s].data(), job.sections[s].size() * 2, 2), reason))
      return false;
  if (job.chunk >= 0 && !writeFile(base + kTimeArray + "/" + timeChunkName(job.chunk),
                                   compressChunk(job.times.data(), job.times.size() * 8, 8), reason))
    return false;
  // Only now do the arrays reach the frames just written.
  if (!writeMetadata(job.frames, job.attributes, job.startUtc, reason)) return false;
  onDisk_ = job.frames;
  return true;
}

bool StoreWriter::flush(std::string &reason) {
  if (!open_) return !failed(reason);
  if (frames_ > chunkStart_) {
    queueChunk();  // the chunk still filling, as it is now
  } else {
    // Chunks all whole and queued: the metadata again, with the attributes as they are now.
    Job job;
    job.chunk = -1;
    job.frames = frames_;
    job.attributes = attributes_;
    job.startUtc = startUtc_.empty() ? isoUtc(utcUs()) : startUtc_;
    std::lock_guard<std::mutex> lock(guard_);
    jobs_.push_back(std::move(job));
    changed_.notify_all();
  }
  std::unique_lock<std::mutex> lock(guard_);
  changed_.wait(lock, [this] { return (jobs_.empty() && !busy_) || !failure_.empty(); });
  reason = failure_;
  return failure_.empty();
}

bool StoreWriter::close(std::string &reason) {
  if (!open_) return failed(reason) ? false : true;
  const bool flushed = flush(reason);
  {
    std::lock_guard<std::mutex> lock(guard_);
    ending_ = true;
    changed_.notify_all();
  }
  worker_.join();
  open_ = false;
  if (onDisk_ == 0) {
    std::error_code ignored;
    fs::remove_all(fs::u8path(path_), ignored);  // no frame, no recording
  }
  return flushed;
}

bool StoreWriter::writeFile(const std::string &path, const std::string &data, std::string &reason) {
  std::string why;
  if (!writeWholeFile(path, data.data(), data.size(), true, why)) {
    reason = "cannot write " + path + ": " + why;
    return false;
  }
  bytes_ += (long long)data.size();
  return true;
}

// The group's and arrays' metadata for `frames` frames, then the
// consolidated copy that readers open first.
bool StoreWriter::writeMetadata(long frames, const json &attributes, const std::string &startUtc,
                                std::string &reason) {
  json all = json::object();
  auto put = [&](const std::string &relative, const json &value) {
    all[relative] = value;
    return writeFile(path_ + "/" + relative, value.dump(4), reason);
  };
  const std::string group = group_ + "/";
  if (!put(".zgroup", groupMetadata()) || !put(".zattrs", json::object()) || !put(group + ".zgroup", groupMetadata()))
    return false;
  if (!put(group + ".zattrs", attributes)) return false;
  for (const char *name : kSections)
    if (!put(group + name + "/.zarray", sectionArray(frames)) || !put(group + name + "/.zattrs", sectionAttributes()))
      return false;
  if (!put(group + kTimeArray + "/.zarray", timeArray(frames)) ||
      !put(group + kTimeArray + "/.zattrs", timeAttributes(startUtc)))
    return false;
  const json consolidated = {{"metadata", all}, {"zarr_consolidated_format", 1}};
  return writeFile(path_ + "/.zmetadata", consolidated.dump(4), reason);
}
