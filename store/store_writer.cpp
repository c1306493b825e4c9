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

bool StoreWriter::create(const std::string &utf8Path, const std::vector<std::string> &groups,
                         const std::vector<json> &attributes, std::string &reason, bool timed) {
  path_ = utf8Path;
  timed_ = timed;
  std::error_code error;
  if (fs::exists(fs::symlink_status(fs::u8path(utf8Path), error))) {
    reason = std::strerror(EEXIST);
    return false;
  }
  if (!makeFolder(utf8Path, reason)) return false;
  bool made = writeFile(path_ + "/.zgroup", groupMetadata().dump(4), reason) &&
              writeFile(path_ + "/.zattrs", "{}", reason);
  consolidated_[".zgroup"] = groupMetadata();
  consolidated_[".zattrs"] = json::object();
  const std::string startUtc = isoUtc(utcUs());
  for (size_t g = 0; g < groups.size() && made; g++) {
    auto group = std::make_unique<Group>();
    group->name = groups[g];
    group->attributes = g < attributes.size() ? attributes[g] : json::object();
    const std::string base = utf8Path + "/" + group->name;
    made = makeFolder(base, reason);
    for (const char *name : kSections) made = made && makeFolder(base + "/" + name, reason);
    made = made && (!timed_ || makeFolder(base + "/" + kTimeArray, reason)) &&
           writeGroupMetadata(*group, 0, group->attributes, startUtc, reason);
    for (auto &section : group->sections) section.assign(kChunkFrames * kFramePixels, 0);
    group->times.assign(kChunkFrames, 0);
    groups_.push_back(std::move(group));
  }
  made = made && writeConsolidated(reason);
  if (!made) {
    fs::remove_all(fs::u8path(utf8Path), error);  // ours alone: it did not exist
    groups_.clear();
    return false;
  }
  open_ = true;
  worker_ = std::thread([this] { work(); });
  return true;
}

StoreWriter::~StoreWriter() {
  std::string ignored;
  close(ignored);
}

long StoreWriter::frames(size_t group) const {
  std::lock_guard<std::mutex> lock(appending_);
  return group < groups_.size() ? groups_[group]->frames : 0;
}

void StoreWriter::updateAttributes(size_t group, const json &attributes) {
  std::lock_guard<std::mutex> lock(appending_);
  if (group < groups_.size()) groups_[group]->attributes.update(attributes);
}

bool StoreWriter::failed(std::string &reason) {
  std::lock_guard<std::mutex> lock(guard_);
  reason = failure_;
  return !failure_.empty();
}

bool StoreWriter::append(size_t index, const RecordFrame &frame, int64_t arrivalUs, std::string &reason) {
  if (failed(reason)) return false;
  std::lock_guard<std::mutex> lock(appending_);
  if (!started_) {
    started_ = true;
    firstArrivalUs_ = arrivalUs;
    startUtc_ = isoUtc(utcUs() - (steadyUs() - arrivalUs));
  }
  Group &group = *groups_[index];
  if (group.frames == 0) group.lastQueuedUs = arrivalUs;
  const size_t at = (size_t)(group.frames - group.chunkStart);
  std::memcpy(&group.sections[0][at * kFramePixels], &frame.distance[0][0], kFramePixels * 2);
  std::memcpy(&group.sections[1][at * kFramePixels], &frame.amplitude[0][0], kFramePixels * 2);
  std::memcpy(&group.sections[2][at * kFramePixels], &frame.raw[0][0], kFramePixels * 2);
  group.times[at] = arrivalUs - firstArrivalUs_;
  group.frames++;
  if (group.frames - group.chunkStart == kChunkFrames || steadyUs() - group.lastQueuedUs >= kRewriteUs)
    queueChunk(group, index);
  return true;
}

// Hands a group's chunk filling to the writing thread: a full chunk whole,
// one still filling as a copy (replacing an older copy of it not yet
// begun). Called with appending_ held.
void StoreWriter::queueChunk(Group &group, size_t index) {
  group.lastQueuedUs = steadyUs();
  Job job;
  job.group = index;
  job.chunk = group.chunkStart / kChunkFrames;
  job.frames = group.frames;
  job.full = group.frames - group.chunkStart == kChunkFrames;
  job.attributes = group.attributes;
  job.startUtc = startUtc_;
  for (int s = 0; s < 3; s++) job.sections[s] = job.full ? std::move(group.sections[s]) : group.sections[s];
  job.times = job.full ? std::move(group.times) : group.times;
  if (job.full) {
    group.chunkStart = group.frames;
    for (auto &section : group.sections) section.assign(kChunkFrames * kFramePixels, 0);
    group.times.assign(kChunkFrames, 0);
  }
  queueJob(std::move(job));
}

void StoreWriter::queueJob(Job job) {
  std::lock_guard<std::mutex> lock(guard_);
  for (auto older = jobs_.begin(); older != jobs_.end(); ++older)
    if (!older->full && older->group == job.group && older->chunk == job.chunk) {
      *older = std::move(job);  // the newer copy of the same chunk, in the older one's place
      changed_.notify_all();
      return;
    }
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
  Group &group = *groups_[job.group];
  const std::string base = path_ + "/" + group.name + "/";
  for (int s = 0; s < 3 && job.chunk >= 0; s++)
    if (!writeFile(base + kSections[s] + "/" + sectionChunkName(job.chunk),
                   compressChunk(job.sections[s].data(), job.sections[s].size() * 2, 2), reason))
      return false;
  if (timed_ && job.chunk >= 0 && !writeFile(base + kTimeArray + "/" + timeChunkName(job.chunk),
                                   compressChunk(job.times.data(), job.times.size() * 8, 8), reason))
    return false;
  // Only now do the arrays reach the frames just written.
  if (!writeGroupMetadata(group, job.frames, job.attributes, job.startUtc, reason) || !writeConsolidated(reason))
    return false;
  group.onDisk = job.frames;
  return true;
}

bool StoreWriter::flush(std::string &reason) {
  if (!open_) return !failed(reason);
  {
    std::lock_guard<std::mutex> lock(appending_);
    for (size_t g = 0; g < groups_.size(); g++) {
      Group &group = *groups_[g];
      if (group.frames > group.chunkStart) {
        queueChunk(group, g);  // the chunk still filling, as it is now
        continue;
      }
      // Chunks all whole and queued: the metadata again, with the attributes as they are now.
      Job job;
      job.group = g;
      job.chunk = -1;
      job.frames = group.frames;
      job.attributes = group.attributes;
      job.startUtc = started_ ? startUtc_ : isoUtc(utcUs());
      queueJob(std::move(job));
    }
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
  long onDisk = 0;
  for (const auto &group : groups_) onDisk += group->onDisk;
  if (onDisk == 0) {
    std::error_code ignored;
    fs::remove_all(fs::u8path(path_), ignored);  // no frame, no recording
  }
  return flushed;
}

bool StoreWriter::writeFile(const std::string &path, const std::string &data, std::string &reason) {
  std::string why;
  if (!writeWholeFile(path, data.data(), data.size(), true, why)) {
    if (failureErrno_ == 0) failureErrno_ = errno != 0 ? errno : EIO;
    reason = "cannot write " + path + ": " + why;
    return false;
  }
  bytes_ += (long long)data.size();
  return true;
}

// A group's and its arrays' metadata for `frames` frames.
bool StoreWriter::writeGroupMetadata(const Group &group, long frames, const json &attributes,
                                     const std::string &startUtc, std::string &reason) {
  auto put = [&](const std::string &relative, const json &value) {
    consolidated_[relative] = value;
    return writeFile(path_ + "/" + relative, value.dump(4), reason);
  };
  const std::string base = group.name + "/";
  if (!put(base + ".zgroup", groupMetadata()) || !put(base + ".zattrs", attributes)) return false;
  for (const char *name : kSections)
    if (!put(base + name + "/.zarray", sectionArray(frames)) || !put(base + name + "/.zattrs", sectionAttributes()))
      return false;
  return !timed_ || (put(base + kTimeArray + "/.zarray", timeArray(frames)) &&
                     put(base + kTimeArray + "/.zattrs", timeAttributes(startUtc)));
}

// The copy of every metadata file that readers open first.
bool StoreWriter::writeConsolidated(std::string &reason) {
  const json consolidated = {{"metadata", consolidated_}, {"zarr_consolidated_format", 1}};
  return writeFile(path_ + "/.zmetadata", consolidated.dump(4), reason);
}
