/*
 * Writes frames into a Zarr-style store of folders, chunk files and JSON metadata, with one group
 * per sensor and a background writing thread. create builds the folders and the empty arrays'
 * metadata, then starts work. append copies each frame into a Block and queues it on its group
 * under shared_. work waits for a backlog, a deadline, a flush or the end, moves the queued blocks
 * out under the lock, and then fills chunks without the lock through takeFrame. writeChunk and
 * writeGroup write the chunks, then the grown metadata, then .zmetadata, syncing the folders in
 * between. flush and close talk to the thread through counters and ending_, and the first failure
 * is kept in failure_ and reported once.
 */
#include "store/store_writer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "output/whole_file.h"
#include "platform/files.h"
#include "platform/steady_time.h"
#include "platform/utc_time.h"
#include "platform/thread_priority.h"
#include "store/chunk_codec.h"
#include "store/sensor_attributes.h"
#include "store/store_layout.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Pixels in one section of a frame. Each pixel is a uint16_t, which is why byte counts below
// multiply by 2.
const size_t kFramePixels = (size_t)kRecordHeight * kRecordWidth;
// Waiting frames that wake the writing thread before its next deadline.
const size_t kWakeFrames = 32;
// Blocks kept for reuse, so appenders seldom allocate.
const size_t kSpareBlocks = 256;

// False with `reason`, and `taken` when the name exists.
bool makeFolder(const std::string &utf8Path, std::string &reason, bool *taken = nullptr) {
  std::error_code error;
  // create_directory returns false with no error when the name already exists, so that case is
  // reported as EEXIST and counted as taken.
  if (fs::create_directory(fs::u8path(utf8Path), error)) return true;
  reason = error ? error.message() : std::strerror(EEXIST);
  // taken is true for an existing name, whether or not an error code was set. Any other failure,
  // such as a missing parent, leaves it false.
  if (taken != nullptr) *taken = !error || error == std::errc::file_exists;
  return false;
}

std::string textAt(const json &object, const char *key) {
  // Gives empty text when the value is not an object, the key is missing, or its value is not a
  // string.
  const auto item = object.is_object() ? object.find(key) : object.end();
  return item != object.end() && item->is_string() ? item->get<std::string>() : std::string();
}

// The root of a store whose writer said nothing of it: the program and
// version its first group names.
json rootNamedByGroup(const std::vector<json> &attributes) {
  // With no attributes, both fields come from an empty object, so textAt yields empty text for
  // each.
  const json first = attributes.empty() ? json::object() : attributes[0];
  // The last argument is whole seconds since 1970, from microseconds.
  return storeAttributes(textAt(first, "program"), textAt(first, "version"), {}, utcUs() / 1000000);
}

std::string folderOf(const std::string &path) {
  // For example "a/b/c" gives "a/b" and a bare "c" gives ".". A path like "/c" gives an empty
  // string, because the slash is at index 0.
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

bool StoreWriter::create(const std::string &utf8Path, const std::vector<std::string> &groups,
                         const std::vector<json> &attributes, std::string &reason, bool timed) {
  path_ = utf8Path;
  timed_ = timed;
  nameTaken_ = false;
  std::error_code error;
  // symlink_status does not follow links, so a dangling symlink at the path also counts as taken.
  if (fs::exists(fs::symlink_status(fs::u8path(utf8Path), error))) {
    reason = std::strerror(EEXIST);
    nameTaken_ = true;
    return false;
  }
  // The name can appear between the check above and this call; makeFolder then sets nameTaken_ as
  // well.
  if (!makeFolder(utf8Path, reason, &nameTaken_)) return false;
  // The attributes given to describe win. Without them, the root is built from the first group's
  // program and version.
  const json root = root_.is_object() ? root_ : rootNamedByGroup(attributes);
  bool made = writeFile(path_ + "/.zgroup", groupMetadata().dump(4), reason) &&
              writeFile(path_ + "/.zattrs", root.dump(4), reason);
  // consolidated_ mirrors every metadata file for .zmetadata. put in writeGroupMetadata compares
  // against it to skip files whose text is unchanged.
  consolidated_[".zgroup"] = groupMetadata();
  consolidated_[".zattrs"] = root;
  createdUtc_ = isoUtc(utcUs());
  // One steady reading for all groups, so their first rewrite deadlines fall together.
  const int64_t now = steadyUs();
  // The loop stops at the first failed step, because each step is chained through made.
  for (size_t g = 0; g < groups.size() && made; g++) {
    auto group = std::make_unique<Group>();
    group->name = groups[g];
    // A group with no matching attributes entry gets an empty object.
    group->attributes = g < attributes.size() ? attributes[g] : json::object();
    group->writtenAttributes = group->attributes;
    const std::string base = utf8Path + "/" + group->name;
    made = makeFolder(base, reason);
    for (const char *name : kSections) made = made && makeFolder(base + "/" + name, reason);
    bool changed = false;
    made = made && (!timed_ || makeFolder(base + "/" + kTimeArray, reason)) &&
           writeGroupMetadata(*group, 0, group->writtenAttributes, createdUtc_, changed, reason);
    // The chunk buffers are allocated and zeroed once. A chunk written while only partly filled
    // therefore has zeros after its last frame.
    for (auto &section : group->sections) section.assign(kChunkFrames * kFramePixels, 0);
    group->times.assign(kChunkFrames, 0);
    group->writtenAtUs = now;
    groups_.push_back(std::move(group));
  }
  // The touched folders are synced first, then the parent folder, so that the new store folder's
  // own entry reaches the disk.
  made = made && writeConsolidated(reason) && syncTouchedFolders(reason) && syncFolder(folderOf(path_), reason);
  if (!made) {
    fs::remove_all(fs::u8path(utf8Path), error);  // ours alone: it did not exist
    groups_.clear();
    return false;
  }
  // open_ is set before the thread starts; append refuses frames until it is true.
  open_ = true;
  worker_ = std::thread([this] { work(); });
  return true;
}

// Both clocks are read back to back, so the pair names one moment for useClock.
StoreWriter::Clock StoreWriter::clockNow() {
  Clock clock;
  clock.steadyUs = steadyUs();
  clock.utcUs = utcUs();
  return clock;
}

StoreWriter::~StoreWriter() {
  std::string ignored;
  // On a writer that never opened, close only reports a failure not yet told.
  close(ignored);
}

long StoreWriter::frames(size_t group) const {
  std::lock_guard<std::mutex> lock(shared_);
  // This counts frames accepted by append, not frames on disk (see framesOnDisk).
  return group < groups_.size() ? groups_[group]->appended : 0;
}

void StoreWriter::updateAttributes(size_t group, const json &attributes) {
  std::lock_guard<std::mutex> lock(shared_);
  if (group >= groups_.size()) return;
  // json update merges top-level keys, overwriting those given and keeping the rest. The writing
  // thread copies the result at its next hand-over.
  groups_[group]->attributes.update(attributes);
  groups_[group]->attributesUpdated = true;
}

std::unique_ptr<StoreWriter::Block> StoreWriter::takeBlock() {
  {
    std::lock_guard<std::mutex> lock(shared_);
    // The lock is held only to pop a spare block. Allocation, when no spare is left, happens
    // outside it.
    if (!spare_.empty()) {
      std::unique_ptr<Block> block = std::move(spare_.back());
      spare_.pop_back();
      return block;
    }
  }
  return std::unique_ptr<Block>(new Block);  // every value is set before it is read
}

bool StoreWriter::append(size_t index, const RecordFrame &frame, int64_t arrivalUs, std::string &reason) {
  // groups_ is fixed once create returns, so indexing it here without the lock is bounded by its
  // size.
  if (!open_ || index >= groups_.size()) {
    reason = "the store is not open for group " + std::to_string(index);
    return false;
  }
  std::unique_ptr<Block> block = takeBlock();
  // The three copies happen outside the lock. They take kFramePixels contiguous 16-bit values from
  // each array of the frame.
  std::memcpy(block->sections[0], &frame.distance[0][0], kFramePixels * 2);
  std::memcpy(block->sections[1], &frame.amplitude[0][0], kFramePixels * 2);
  std::memcpy(block->sections[2], &frame.raw[0][0], kFramePixels * 2);
  block->arrivalUs = arrivalUs;
  std::unique_lock<std::mutex> lock(shared_);
  Group &group = *groups_[index];
  // The wait happens only while this group already holds kMaxWaiting blocks. A failure or the end
  // also releases it, so an appender never waits on a thread that has stopped.
  done_.wait(lock, [&] { return group.waiting.size() < kMaxWaiting || !failure_.empty() || ending_; });
  if (!failure_.empty() || ending_) {
    reason = failure_.empty() ? "the store " + path_ + " is closed" : failure_;
    // Once an append has reported the failure, flush and close no longer repeat it.
    failureTold_ = failureTold_ || !failure_.empty();
    // The refused block goes back to the spares, unless kSpareBlocks are already kept, in which
    // case it is freed.
    if (spare_.size() < kSpareBlocks) spare_.push_back(std::move(block));
    return false;
  }
  // The first frame of any group sets the origin that every group's time counts from.
  if (!started_) {
    started_ = true;
    firstArrivalUs_ = arrivalUs;
    // With a given clock, for example steadyUs 5000000 and arrival 5250000, the UTC is the clock's
    // UTC plus 250000 µs. Without one, it is the current UTC minus how long ago the frame arrived.
    startUtc_ = isoUtc(clockGiven_ ? clock_.utcUs + (arrivalUs - clock_.steadyUs) : utcUs() - (steadyUs() - arrivalUs));
  }
  group.appended++;
  group.waiting.push_back(std::move(block));
  // The first frame waiting gives the writing thread a deadline; a backlog wakes it.
  if (group.waiting.size() == 1 || group.waiting.size() == kWakeFrames) changed_.notify_one();
  return true;
}

int64_t StoreWriter::nextDeadlineUs() const {
  // 0 means that no group has anything to write, so the thread may wait without a limit.
  int64_t deadline = 0;
  for (const auto &group : groups_)
    if (!group->waiting.empty() || group->frames > group->written) {
      // For example, a group last written at 1000000 µs is due at 1800000.
      const int64_t due = group->writtenAtUs + kRewriteUs;
      if (deadline == 0 || due < deadline) deadline = due;
    }
  return deadline;
}

// The writing thread, until the store closes: takes the frames handed over,
// writes chunks as they fill, and every group's chunk filling once its
// deadline comes or a flush asks.
void StoreWriter::work() {
  yieldToOtherThreads();  // the receivers that hand frames over come first
  // Kept across rounds, so its vectors keep their capacity.
  std::vector<std::vector<std::unique_ptr<Block>>> taken(groups_.size());
  for (;;) {
    long flushTo = 0;
    bool ending = false, failedBefore = false;
    int64_t origin = 0;
    {
      std::unique_lock<std::mutex> lock(shared_);
      for (;;) {
        // A pending flush or the end skips waiting altogether.
        if (ending_ || flushAsked_ > flushDone_) break;
        bool backlog = false;
        for (const auto &group : groups_) backlog = backlog || group->waiting.size() >= kWakeFrames;
        const int64_t deadline = nextDeadlineUs();
        if (backlog || (deadline != 0 && steadyUs() >= deadline)) break;
        // The loop checks its conditions again after every wake, spurious or timed out.
        if (deadline == 0) changed_.wait(lock);
        else changed_.wait_for(lock, std::chrono::microseconds(deadline - steadyUs()));
      }
      ending = ending_;
      // One round serves every flush asked so far, because flush waits only for flushDone_ to
      // reach its own number.
      flushTo = flushAsked_ > flushDone_ ? flushAsked_ : 0;
      failedBefore = !failure_.empty();
      // firstArrivalUs_ is written by append, so it is copied here while the lock is held.
      origin = firstArrivalUs_;
      for (size_t g = 0; g < groups_.size(); g++) {
        Group &group = *groups_[g];
        for (auto &block : group.waiting) taken[g].push_back(std::move(block));
        group.waiting.clear();
        // The attributes are copied under the lock. The next writeGroup writes them.
        if (group.attributesUpdated) group.writtenAttributes = group.attributes, group.attributesUpdated = false;
      }
      done_.notify_all();  // room for appenders that waited
    }
    std::string reason;
    // After a failure, the taken blocks are not written but are still recycled below, so
    // appenders' blocks are never held for good.
    bool ok = !failedBefore;
    for (size_t g = 0; g < groups_.size() && ok; g++)
      for (size_t b = 0; b < taken[g].size() && ok; b++) ok = takeFrame(*groups_[g], *taken[g][b], origin, reason);
    const bool flushNow = flushTo != 0 || ending;
    const int64_t now = steadyUs();
    for (size_t g = 0; g < groups_.size() && ok; g++) {
      Group &group = *groups_[g];
      // A chunk is written when there are unwritten frames and either a flush or end is due or the
      // group's deadline has passed. On a flush with nothing new, only the metadata is rewritten,
      // to carry attribute updates.
      if (group.frames > group.written && (flushNow || now - group.writtenAtUs >= kRewriteUs))
        ok = writeChunk(group, reason);
      else if (flushNow)
        ok = writeGroup(group, reason);  // the attributes as they are now
    }
    // Only the first failure is kept. Later rounds skip writing because failedBefore is set.
    if (!ok && !failedBefore) fail(reason);
    std::lock_guard<std::mutex> lock(shared_);
    for (auto &blocks : taken) {
      for (auto &block : blocks)
        if (spare_.size() < kSpareBlocks) spare_.push_back(std::move(block));
      blocks.clear();
    }
    // flushTo is never below the current flushDone_, but the check keeps the counter from moving
    // back.
    if (flushTo > flushDone_) flushDone_ = flushTo;
    done_.notify_all();
    // The end round writes everything first, so close's join follows a last flush.
    if (ending) return;
  }
}

// A frame into its group's chunk filling; a chunk that fills is written.
bool StoreWriter::takeFrame(Group &group, const Block &block, int64_t origin, std::string &reason) {
  // The frame's place in the chunk filling. For example, chunkStart 0 with 5 frames taken puts it
  // at index 5.
  const size_t at = (size_t)(group.frames - group.chunkStart);
  for (int s = 0; s < 3; s++) std::memcpy(&group.sections[s][at * kFramePixels], block.sections[s], kFramePixels * 2);
  // Times are microseconds since the store's first frame, across all groups.
  group.times[at] = block.arrivalUs - origin;
  group.frames++;
  if (group.frames - group.chunkStart < kChunkFrames) return true;
  if (!writeChunk(group, reason)) return false;
  // A new chunk starts only after the full one is on disk. On failure, chunkStart stays and the
  // full chunk remains in the buffers.
  group.chunkStart = group.frames;
  // The zeroing keeps the tail of the next, partly filled chunk at zero.
  for (auto &section : group.sections) std::fill(section.begin(), section.end(), 0);
  std::fill(group.times.begin(), group.times.end(), 0);
  return true;
}

// The chunk filling (or just filled) of a group, then the metadata that
// covers it: the group's arrays reach its frames only once they are on disk.
bool StoreWriter::writeChunk(Group &group, std::string &reason) {
  // chunkStart only ever moves by whole chunks, so this division is exact.
  const long chunk = group.chunkStart / kChunkFrames;
  const std::string base = path_ + "/" + group.name + "/";
  // This is set before the writes, so a failed attempt also moves the group's deadline.
  group.writtenAtUs = steadyUs();
  for (int s = 0; s < 3; s++)
    if (!writeFile(base + kSections[s] + "/" + sectionChunkName(chunk),
                   compressChunk(group.sections[s].data(), group.sections[s].size() * 2, 2), reason))
      return false;
  if (timed_ && !writeFile(base + kTimeArray + "/" + timeChunkName(chunk),
                           compressChunk(group.times.data(), group.times.size() * 8, 8), reason))
    return false;
  // The metadata that grows the arrays comes only after their chunks are written.
  return writeGroup(group, reason);
}

// The group's metadata for the frames taken so far, and .zmetadata when
// any of it changed; each after every folder renamed into before it is synced.
bool StoreWriter::writeGroup(Group &group, std::string &reason) {
  std::string startUtc;
  {
    std::lock_guard<std::mutex> lock(shared_);
    // startUtc_ is written by append under the lock. Until the first frame, the creation time
    // stands in.
    startUtc = started_ ? startUtc_ : createdUtc_;
  }
  bool changed = false;
  // Chunk folders are synced before the metadata that covers those frames is written.
  if (!syncTouchedFolders(reason) ||
      !writeGroupMetadata(group, group.frames, group.writtenAttributes, startUtc, changed, reason))
    return false;
  // .zmetadata is rewritten only when some metadata file changed, with syncs on both sides so it
  // never lists files that are not yet durable.
  if (changed && !(syncTouchedFolders(reason) && writeConsolidated(reason) && syncTouchedFolders(reason)))
    return false;
  // These advance only after every step has succeeded, so onDisk never counts frames whose
  // metadata failed.
  group.written = group.frames;
  group.onDisk = group.frames;
  return true;
}

bool StoreWriter::syncTouchedFolders(std::string &reason) {
  for (const std::string &folder : touched_)
    if (!syncFolder(folder, reason)) return false;
  // touched_ is cleared only when every folder has synced. A failure leaves it for the next
  // attempt.
  touched_.clear();
  return true;
}

void StoreWriter::fail(const std::string &reason) {
  std::lock_guard<std::mutex> lock(shared_);
  // Only the first failure is kept.
  if (failure_.empty()) failure_ = reason;
  done_.notify_all();
}

bool StoreWriter::flush(std::string &reason) {
  std::unique_lock<std::mutex> lock(shared_);
  // On a closed writer there is no thread to wait for, so only a pending failure is reported.
  if (open_) {
    // Each flush takes a number and waits until the thread's flushDone_ reaches it.
    const long asked = ++flushAsked_;
    changed_.notify_one();
    done_.wait(lock, [&] { return flushDone_ >= asked; });
  }
  // true when nothing failed, or when the failure was already reported by an append or an earlier
  // flush.
  if (failure_.empty() || failureTold_) return true;
  failureTold_ = true;
  reason = failure_;
  return false;
}

bool StoreWriter::close(std::string &reason) {
  if (!open_) return flush(reason);
  // The frames are flushed before ending_ is set, so close reports a failure from that last write.
  const bool flushed = flush(reason);
  {
    std::lock_guard<std::mutex> lock(shared_);
    ending_ = true;
    changed_.notify_all();
  }
  // After the join, onDisk and the groups belong to this thread alone.
  worker_.join();
  open_ = false;
  long onDisk = 0;
  for (const auto &group : groups_) onDisk += group->onDisk;
  // If no group has a frame on disk, the whole store folder is removed.
  if (onDisk == 0) {
    std::error_code ignored;
    fs::remove_all(fs::u8path(path_), ignored);  // no frame, no recording
  }
  return flushed;
}

bool StoreWriter::writeFile(const std::string &path, const std::string &data, std::string &reason) {
  std::string why;
  if (!writeWholeFile(path, data.data(), data.size(), true, why, sync_)) {
    // Only the first failed write's errno is kept. EIO is used when errno was not set.
    if (failureErrno_ == 0) failureErrno_ = errno != 0 ? errno : EIO;
    reason = "cannot write " + path + ": " + why;
    return false;
  }
  // The folder is remembered only when syncing is on; it is synced before metadata that depends on
  // it.
  if (sync_) touched_.insert(folderOf(path));
  bytes_ += (long long)data.size();
  return true;
}

bool StoreWriter::syncFolder(const std::string &path, std::string &reason) {
  // With syncing off, every folder sync succeeds.
  if (!sync_ || syncFolderToDisk(path.c_str()) == 0) return true;
  if (failureErrno_ == 0) failureErrno_ = errno != 0 ? errno : EIO;
  reason = "cannot sync " + path + ": " + std::strerror(errno);
  return false;
}

// A group's and its arrays' metadata for `frames` frames: the files whose
// text changed since they were last written.
bool StoreWriter::writeGroupMetadata(Group &group, long frames, const json &attributes, const std::string &startUtc,
                                     bool &changed, std::string &reason) {
  // put writes a file only when its JSON differs from the copy in consolidated_. changed is raised
  // only when a file is actually written.
  auto put = [&](const std::string &relative, const json &value) {
    auto known = consolidated_.find(relative);
    if (known != consolidated_.end() && *known == value) return true;
    if (!writeFile(path_ + "/" + relative, value.dump(4), reason)) return false;
    consolidated_[relative] = value;
    changed = true;
    return true;
  };
  const std::string base = group.name + "/";
  // The group's own files come first, then each section's array, then the time array, if any.
  if (!put(base + ".zgroup", groupMetadata()) || !put(base + ".zattrs", attributes)) return false;
  for (const char *name : kSections)
    if (!put(base + name + "/.zarray", sectionArray(frames)) || !put(base + name + "/.zattrs", sectionAttributes(timed_)))
      return false;
  return !timed_ || (put(base + kTimeArray + "/.zarray", timeArray(frames)) &&
                     put(base + kTimeArray + "/.zattrs", timeAttributes(startUtc)));
}

// The copy of every metadata file that readers open first.
bool StoreWriter::writeConsolidated(std::string &reason) {
  // Every metadata file as last written, under "metadata", in the consolidated form readers open
  // first.
  const json consolidated = {{"metadata", consolidated_}, {"zarr_consolidated_format", 1}};
  return writeFile(path_ + "/.zmetadata", consolidated.dump(4), reason);
}
