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
  if (!makeFolder(utf8Path, reason) || !makeFolder(utf8Path + "/" + group, reason)) return false;
  for (const char *name : kSections)
    if (!makeFolder(utf8Path + "/" + group + "/" + name, reason)) return false;
  if (!makeFolder(utf8Path + "/" + group + "/" + kTimeArray, reason)) return false;
  for (auto &section : sections_) section.assign(kChunkFrames * kFramePixels, 0);
  times_.assign(kChunkFrames, 0);
  open_ = true;
  return writeMetadata(reason);
}

bool StoreWriter::append(const RecordFrame &frame, int64_t arrivalUs, std::string &reason) {
  if (frames_ == 0) {
    firstArrivalUs_ = arrivalUs;
    startUtc_ = isoUtc(utcUs() - (steadyUs() - arrivalUs));
    lastWriteUs_ = arrivalUs;
  }
  const size_t at = (size_t)(frames_ - chunkStart_);
  std::memcpy(&sections_[0][at * kFramePixels], &frame.distance[0][0], kFramePixels * 2);
  std::memcpy(&sections_[1][at * kFramePixels], &frame.amplitude[0][0], kFramePixels * 2);
  std::memcpy(&sections_[2][at * kFramePixels], &frame.raw[0][0], kFramePixels * 2);
  times_[at] = arrivalUs - firstArrivalUs_;
  frames_++;
  if (frames_ - chunkStart_ == kChunkFrames || steadyUs() - lastWriteUs_ >= kRewriteUs) return flush(reason);
  return true;
}

bool StoreWriter::flush(std::string &reason) {
  if (!open_ || frames_ == onDisk_) return true;
  lastWriteUs_ = steadyUs();
  const long chunk = chunkStart_ / kChunkFrames;
  const std::string base = path_ + "/" + group_ + "/";
  for (int s = 0; s < 3; s++)
    if (!writeFile(base + kSections[s] + "/" + sectionChunkName(chunk),
                   compressChunk(sections_[s].data(), sections_[s].size() * 2, 2), reason))
      return false;
  if (!writeFile(base + kTimeArray + "/" + timeChunkName(chunk), compressChunk(times_.data(), times_.size() * 8, 8),
                 reason))
    return false;
  const long written = frames_;
  if (frames_ - chunkStart_ == kChunkFrames) {
    chunkStart_ = frames_;
    for (auto &section : sections_) std::fill(section.begin(), section.end(), 0);
    std::fill(times_.begin(), times_.end(), 0);
  }
  // Only now do the arrays reach the frames just written.
  const long before = onDisk_;
  onDisk_ = written;
  if (!writeMetadata(reason)) {
    onDisk_ = before;
    return false;
  }
  return true;
}

bool StoreWriter::close(std::string &reason) {
  if (!open_) return true;
  const bool flushed = flush(reason);
  open_ = false;
  if (frames_ == 0) {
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

// The group's and arrays' metadata for the frames on disk, then the
// consolidated copy that readers open first.
bool StoreWriter::writeMetadata(std::string &reason) {
  json all = json::object();
  auto put = [&](const std::string &relative, const json &value) {
    all[relative] = value;
    return writeFile(path_ + "/" + relative, value.dump(4), reason);
  };
  const std::string group = group_ + "/";
  if (!put(".zgroup", groupMetadata()) || !put(".zattrs", json::object()) || !put(group + ".zgroup", groupMetadata()))
    return false;
  json attributes = attributes_;
  if (!put(group + ".zattrs", attributes)) return false;
  for (const char *name : kSections)
    if (!put(group + name + "/.zarray", sectionArray(onDisk_)) || !put(group + name + "/.zattrs", sectionAttributes()))
      return false;
  if (!put(group + kTimeArray + "/.zarray", timeArray(onDisk_)) ||
      !put(group + kTimeArray + "/.zattrs", timeAttributes(startUtc_.empty() ? isoUtc(utcUs()) : startUtc_)))
    return false;
  const json consolidated = {{"metadata", all}, {"zarr_consolidated_format", 1}};
  return writeFile(path_ + "/.zmetadata", consolidated.dump(4), reason);
}
