#include "store/store_reader.h"

#include <blosc.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "store/store_layout.h"
#include "record/record_naming.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const size_t kFrameValues = (size_t)kRecordHeight * kRecordWidth;
// Two chunks of each section (a chunk's own frames and the next's) and one of times.
const size_t kCachedChunks = 7;

bool readText(const std::string &utf8Path, std::string &text) {
  std::ifstream in(fs::u8path(utf8Path), std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  if (size < 0) return false;
  text.resize((size_t)size);
  in.seekg(0);
  return (bool)in.read(&text[0], size) || size == 0;
}

// The store's metadata files by their path in it: the consolidated copy,
// or (a store written without one) each file as it stands.
class Metadata {
 public:
  explicit Metadata(const std::string &root) : root_(root) {
    std::string text;
    if (!readText(root + "/.zmetadata", text)) return;
    const json all = json::parse(text, nullptr, false);
    if (all.is_object() && all.contains("metadata") && all["metadata"].is_object()) all_ = all["metadata"];
  }
  bool consolidated() const { return all_.is_object(); }
  json get(const std::string &relative) const {
    if (consolidated()) return all_.contains(relative) ? all_[relative] : json();
    std::string text;
    if (!readText(root_ + "/" + relative, text)) return json();
    return json::parse(text, nullptr, false);
  }
  std::vector<std::string> groups() const {
    std::vector<std::string> names;
    if (consolidated()) {
      for (const auto &item : all_.items()) {
        const std::string &key = item.key();
        const size_t slash = key.find('/');
        if (slash != std::string::npos && key.compare(slash, std::string::npos, "/.zgroup") == 0) names.push_back(key.substr(0, slash));
      }
    } else {
      std::error_code error;
      for (const auto &entry : fs::directory_iterator(fs::u8path(root_), error))
        if (fs::exists(entry.path() / ".zgroup", error)) names.push_back(entry.path().filename().u8string());
    }
    std::vector<std::string> recordings;
    for (const std::string &name : names)
      if (get(name + "/distance/.zarray").is_object()) recordings.push_back(name);
    std::sort(recordings.begin(), recordings.end());
    return recordings;
  }

 private:
  std::string root_;
  json all_;
};

// The length of an array laid out as the writer lays it out, its chunk
// length and separator; -1 with `reason` when it is not.
long checkArray(const json &array, const std::string &name, const char *dtype, bool frameShaped, long &chunk,
                std::string &separator, std::string &reason) {
  auto refuse = [&](const std::string &why) {
    reason = name + ": " + why;
    return -1L;
  };
  if (!array.is_object()) return refuse("no array metadata");
  if (array.value("zarr_format", 0) != 2) return refuse("not a Zarr version 2 array");
  if (array.value("dtype", "") != dtype) return refuse("values of type " + array.value("dtype", std::string("?")) + ", not " + dtype);
  const json shape = array.value("shape", json()), chunks = array.value("chunks", json());
  const size_t rank = frameShaped ? 3 : 1;
  if (!shape.is_array() || !chunks.is_array() || shape.size() != rank || chunks.size() != rank)
    return refuse("not an array of frames");
  if (frameShaped && (shape[1] != kRecordHeight || shape[2] != kRecordWidth || chunks[1] != kRecordHeight ||
                      chunks[2] != kRecordWidth))
    return refuse("frames are not 24 x 320 in whole-frame chunks");
  if (array.value("order", "C") != "C") return refuse("not in C order");
  if (array.contains("filters") && !array["filters"].is_null() && !array["filters"].empty())
    return refuse("filters are not read here");
  const json compressor = array.value("compressor", json());
  if (!compressor.is_object() || compressor.value("id", "") != "blosc")
    return refuse("only Blosc-compressed chunks are read here");
  separator = array.value("dimension_separator", ".");
  if (separator != "." && separator != "/") return refuse("unknown dimension separator");
  chunk = chunks[0].get<long>();
  const long length = shape[0].get<long>();
  if (chunk <= 0 || length < 0) return refuse("not an array of frames");
  return length;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = (unsigned)(year - era * 400);
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + (int64_t)dayOfEra - 719468;
}

// "microseconds since 2026-12-13T09:41:07.123456" as microseconds since 1970.
bool parseOrigin(const std::string &units, int64_t &utcUs) {
  const std::string prefix = "microseconds since ";
  if (units.compare(0, prefix.size(), prefix) != 0) return false;
  int year, month, day, hour, minute, second, used = 0;
  const char *text = units.c_str() + prefix.size();
  if (sscanf(text, "%d-%d-%d%*c%d:%d:%d%n", &year, &month, &day, &hour, &minute, &second, &used) != 6) return false;
  int64_t micro = 0;
  if (text[used] == '.') {
    int digits = 0;
    for (const char *p = text + used + 1; *p >= '0' && *p <= '9'; p++)
      if (digits++ < 6) micro = micro * 10 + (*p - '0');
    for (; digits < 6; digits++) micro *= 10;
  }
  utcUs = ((daysFromCivil(year, (unsigned)month, (unsigned)day) * 24 + hour) * 60 + minute) * 60 + second;
  utcUs = utcUs * 1000000 + micro;
  return true;
}

std::string rangeText(long first, long last) {
  return "frames " + std::to_string(first) + " to " + std::to_string(last);
}

bool isSection(const std::string &array) { return array != kTimeArray; }

}  // namespace

bool looksLikeStore(const std::string &utf8Path) {
  std::error_code error;
  const fs::path path = fs::u8path(utf8Path);
  if (!fs::is_directory(path, error)) return false;
  const std::string name = path.filename().u8string();
  return isStoreName(name) || fs::exists(path / ".zgroup", error) ||
         fs::exists(path / ".zmetadata", error);
}

bool storeGroups(const std::string &utf8Path, std::vector<std::string> &groups, std::string &reason) {
  std::error_code error;
  if (!fs::is_directory(fs::u8path(utf8Path), error)) {
    reason = error ? error.message() : "not a folder";
    return false;
  }
  Metadata metadata(utf8Path);
  if (!metadata.get(".zgroup").is_object()) {
    reason = "not a Zarr store (no .zgroup)";
    return false;
  }
  groups = metadata.groups();
  return true;
}

bool StoreReader::reopen(const std::string &utf8Path, const std::string &group, long frames, std::string &reason) {
  if (!open(utf8Path, group, reason)) return false;
  if (frames_ < frames) {
    reason = "the store holds " + std::to_string(frames_) + " frames, fewer than the " + std::to_string(frames) +
             " it held";
    return false;
  }
  frames_ = frames;
  return true;
}

bool StoreReader::open(const std::string &utf8Path, const std::string &group, std::string &reason) {
  std::vector<std::string> groups;
  if (!storeGroups(utf8Path, groups, reason)) return false;
  path_ = utf8Path;
  group_ = group;
  if (group_.empty()) {
    if (groups.size() != 1) {
      std::string names;
      for (const std::string &name : groups) names += (names.empty() ? "" : ", ") + name;
      reason = groups.empty() ? "the store holds no sensor's frames"
                              : "the store holds several sensors (" + names + "): name one";
      return false;
    }
    group_ = groups[0];
  } else if (std::find(groups.begin(), groups.end(), group_) == groups.end()) {
    std::string names;
    for (const std::string &name : groups) names += (names.empty() ? "" : ", ") + name;
    reason = "no sensor '" + group_ + "' in the store (it holds " + (names.empty() ? "none" : names) + ")";
    return false;
  }
  Metadata metadata(utf8Path);
  long frames = -1;
  for (const char *section : kSections) {
    long chunk = 0;
    const long length = checkArray(metadata.get(group_ + "/" + section + "/.zarray"), section, "<u2", true, chunk,
                                   separator_, reason);
    if (length < 0) return false;
    if (chunkFrames_ != 0 && chunk != chunkFrames_) {
      reason = std::string(section) + ": chunks of another length than the other sections'";
      return false;
    }
    chunkFrames_ = chunk;
    frames = frames < 0 ? length : std::min(frames, length);
  }
  const json timeArray = metadata.get(group_ + "/" + kTimeArray + "/.zarray");
  if (timeArray.is_object()) {
    long chunk = 0;
    std::string separator;
    const long length = checkArray(timeArray, kTimeArray, "<i8", false, chunk, separator, reason);
    if (length < 0) return false;
    const json attributes = metadata.get(group_ + "/" + kTimeArray + "/.zattrs");
    if (!attributes.is_object() || !parseOrigin(attributes.value("units", ""), originUtcUs_)) {
      reason = "time: its units are not \"microseconds since\" a UTC time";
      return false;
    }
    if (chunk != chunkFrames_) {
      reason = "time: chunks of another length than the sections'";
      return false;
    }
    timed_ = true;
    frames = std::min(frames, length);
  }
  frames_ = frames;
  const json attributes = metadata.get(group_ + "/.zattrs");
  attributes_ = attributes.is_object() ? attributes.dump() : "{}";
  // A missing chunk file: its frames cannot be read; the others can.
  std::error_code error;
  const long chunks = (frames_ + chunkFrames_ - 1) / chunkFrames_;
  for (long k = 0; k < chunks && damage_.text.empty(); k++)
    for (int s = 0; s < (timed_ ? 4 : 3) && damage_.text.empty(); s++) {
      const std::string array = s < 3 ? kSections[s] : kTimeArray;
      const std::string name = s < 3 ? std::to_string(k) + separator_ + "0" + separator_ + "0" : std::to_string(k);
      if (!fs::exists(fs::u8path(path_ + "/" + group_ + "/" + array + "/" + name), error))
        damage_.text = rangeText(k * chunkFrames_, std::min(frames_, (k + 1) * chunkFrames_) - 1) + ": chunk " +
                       array + "/" + name + " is missing";
    }
  return true;
}

bool StoreReader::readChunkFile(const std::string &array, long chunk, std::string &bytes, SourceFault &fault) const {
  const std::string key = array + "/" + chunkName(array, chunk);
  const size_t expected = chunkBytes(array);
  size_t size = 0;
  if (!readText(path_ + "/" + group_ + "/" + key, bytes)) {
    fault.text = chunkRange(chunk) + ": chunk " + key + " cannot be read: " + std::strerror(errno ? errno : EIO);
    return false;
  }
  if (blosc_cbuffer_validate(bytes.data(), bytes.size(), &size) != 0 || size != expected) {
    fault.text = chunkRange(chunk) + ": chunk " + key + " is not a Blosc chunk of " + std::to_string(expected) + " bytes";
    return false;
  }
  return true;
}

bool StoreReader::decompressChunk(const std::string &array, long chunk, const std::string &bytes, void *out,
                                  SourceFault &fault) const {
  const size_t size = chunkBytes(array);
  if (blosc_decompress_ctx(bytes.data(), out, size, 1) == (int)size) return true;
  fault.text = chunkRange(chunk) + ": chunk " + array + "/" + chunkName(array, chunk) + " cannot be decompressed";
  return false;
}

std::string StoreReader::chunkName(const std::string &array, long chunk) const {
  return isSection(array) ? std::to_string(chunk) + separator_ + "0" + separator_ + "0" : std::to_string(chunk);
}

size_t StoreReader::chunkBytes(const std::string &array) const {
  return (size_t)chunkFrames_ * (isSection(array) ? kFrameValues * 2 : 8);
}

std::string StoreReader::chunkRange(long chunk) const {
  return rangeText(chunk * chunkFrames_, std::min(frames_, (chunk + 1) * chunkFrames_) - 1);
}

StoreReader::Chunk StoreReader::chunkOf(const std::string &array, long chunk, SourceFault &fault) const {
  Chunk values;
  if (cached(array, chunk, values)) return values;
  std::string bytes;
  if (!readChunkFile(array, chunk, bytes, fault)) return nullptr;
  auto decompressed = std::make_shared<std::string>(chunkBytes(array), '\0');
  if (!decompressChunk(array, chunk, bytes, &(*decompressed)[0], fault)) return nullptr;
  std::lock_guard<std::mutex> lock(cacheGuard_);
  cache_.emplace_front(array + "/" + chunkName(array, chunk), decompressed);
  if (cache_.size() > kCachedChunks) cache_.pop_back();
  return decompressed;
}

bool StoreReader::cached(const std::string &array, long chunk, Chunk &values) const {
  const std::string key = array + "/" + chunkName(array, chunk);
  std::lock_guard<std::mutex> lock(cacheGuard_);
  for (auto entry = cache_.begin(); entry != cache_.end(); ++entry)
    if (entry->first == key) {
      cache_.splice(cache_.begin(), cache_, entry);  // the newest first
      values = entry->second;
      return true;
    }
  return false;
}

bool StoreReader::readValues(const std::string &array, size_t valueBytes, size_t valuesPerFrame, long start, long end,
                             void *out, SourceFault &fault) const {
  char *to = static_cast<char *>(out);
  const size_t frameBytes = valuesPerFrame * valueBytes;
  for (long frame = start; frame < end;) {
    const long chunk = frame / chunkFrames_;
    const long first = chunk * chunkFrames_;
    const long stop = std::min(end, first + chunkFrames_);
    Chunk values;
    if (frame == first && stop == first + chunkFrames_ && !cached(array, chunk, values)) {
      // A whole chunk asked for: decompressed straight into the caller's memory.
      std::string bytes;
      if (!readChunkFile(array, chunk, bytes, fault) || !decompressChunk(array, chunk, bytes, to, fault)) return false;
    } else {
      // Part of one: the chunk is decompressed whole and kept, as the frames
      // after it are usually asked for next (Blosc's item access would
      // decompress a whole block, many frames, for each frame).
      if (!values && !(values = chunkOf(array, chunk, fault))) return false;
      memcpy(to, values->data() + (size_t)(frame - first) * frameBytes, (size_t)(stop - frame) * frameBytes);
    }
    to += (size_t)(stop - frame) * frameBytes;
    frame = stop;
  }
  return true;
}

bool StoreReader::readFrame(long i, RecordFrame &frame, SourceFault &fault) const {
  return readValues(kSections[0], 2, kFrameValues, i, i + 1, &frame.distance[0][0], fault) &&
         readValues(kSections[1], 2, kFrameValues, i, i + 1, &frame.amplitude[0][0], fault) &&
         readValues(kSections[2], 2, kFrameValues, i, i + 1, &frame.raw[0][0], fault);
}

bool StoreReader::readSection(int section, long start, long end, uint16_t *out, SourceFault &fault) const {
  return readValues(kSections[section], 2, kFrameValues, start, end, out, fault);
}

bool StoreReader::readTimes(long start, long end, int64_t *out, SourceFault &fault) const {
  if (!timed_) return FrameSource::readTimes(start, end, out, fault);
  return readValues(kTimeArray, 8, 1, start, end, out, fault);
}
