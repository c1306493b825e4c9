#include "store/store_reader.h"

#include <blosc.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "record/record_naming.h"
#include "store/chunk_codec.h"
#include "store/store_layout.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const size_t kFrameValues = (size_t)kRecordHeight * kRecordWidth;
// Two chunks of each section (a chunk's own frames and the next's) and one
// of times, while they take no more than kCacheBytes; the newest
// kCachedAtLeast whatever their size.
const size_t kCachedChunks = 7, kCachedAtLeast = 4;
const size_t kCacheBytes = (size_t)64 << 20;
// The metadata of a store of a million frames is a few kilobytes.
const long long kMetadataBytes = (long long)16 << 20;
// An array of frames no recording reaches; and a chunk longer than its
// array (Zarr pads the last chunk) up to this many bytes of values.
const long long kLongestArray = (long long)1 << 40;
const size_t kLongChunkBytes = (size_t)64 << 20;

// The regular file `relative` inside `root`, whole, when it holds at most
// `limit` bytes; 0, or the errno of what kept it from being read (EFBIG
// when it is larger).
int readWithin(const std::string &root, const std::string &relative, long long limit, std::string &bytes) {
  const PositionedHandle file = openPositionedWithin(root.c_str(), relative.c_str());
  if (file == kNoPositionedFile) return errno ? errno : EIO;
  const long long size = positionedFileSize(file);
  int error = size < 0 ? (errno ? errno : EIO) : size > limit ? EFBIG : 0;
  if (error == 0) {
    bytes.resize((size_t)size);
    if (size > 0 && readPositioned(file, 0, &bytes[0], (size_t)size) != size) error = errno ? errno : EIO;
  }
  closePositioned(file);
  return error;
}

// What a chunk file that could not be opened is, in words.
std::string whyNot(int error) {
  switch (error) {
    case ENOENT: return "is missing";
    case ELOOP: return "is a link, not a file of the store";
    case ESPIPE: return "is not a regular file";
    case EISDIR: return "is a folder";
    default: return std::string("cannot be read: ") + std::strerror(error);
  }
}

// Values of the metadata, only of the type asked for.
bool integerAt(const json &object, const char *key, long long &value) {
  const auto item = object.find(key);
  if (item == object.end() || !item->is_number_integer()) return false;
  if (item->is_number_unsigned() && item->get<unsigned long long>() > (unsigned long long)LLONG_MAX) return false;
  value = item->get<long long>();
  return true;
}
bool integersAt(const json &object, const char *key, std::vector<long long> &values) {
  const auto item = object.find(key);
  if (item == object.end() || !item->is_array()) return false;
  for (const json &value : *item) {
    if (!value.is_number_integer()) return false;
    if (value.is_number_unsigned() && value.get<unsigned long long>() > (unsigned long long)LLONG_MAX) return false;
    values.push_back(value.get<long long>());
  }
  return true;
}
// The text at `key`; `absent` when there is none or it is null; empty when
// it is not text.
std::string textAt(const json &object, const char *key, const std::string &absent = "") {
  const auto item = object.find(key);
  if (item == object.end() || item->is_null()) return absent;
  return item->is_string() ? item->get<std::string>() : std::string();
}
// Text of a store, shortened for a message.
std::string shortQuoted(const std::string &text) { return "'" + text.substr(0, 40) + (text.size() > 40 ? "...'" : "'"); }

// The store's metadata files by their path in it: the consolidated copy,
// or (a store written without one) each file as it stands.
class Metadata {
 public:
  explicit Metadata(const std::string &root) : root_(root) {
    std::string text;
    error_ = readWithin(root, ".zmetadata", kMetadataBytes, text);
    if (error_ == ENOENT) error_ = 0;
    if (error_ != 0) return;
    const json all = json::parse(text, nullptr, false);
    const auto metadata = all.is_object() ? all.find("metadata") : all.end();
    if (all.is_object() && metadata != all.end() && metadata->is_object()) all_ = *metadata;
  }
  // The errno of a consolidated copy that is there but cannot be read.
  int error() const { return error_; }
  bool consolidated() const { return all_.is_object(); }
  json get(const std::string &relative) const {
    if (consolidated()) {
      const auto item = all_.find(relative);
      return item != all_.end() ? *item : json();
    }
    std::string text;
    if (readWithin(root_, relative, kMetadataBytes, text) != 0) return json();
    return json::parse(text, nullptr, false);
  }
  // The groups named as the recorder names sensors that hold recordings.
  std::vector<std::string> groups() const {
    std::vector<std::string> names;
    if (consolidated()) {
      for (const auto &item : all_.items()) {
        const std::string &key = item.key();
        const size_t slash = key.find('/');
        if (slash != std::string::npos && key.compare(slash, std::string::npos, "/.zgroup") == 0)
          names.push_back(key.substr(0, slash));
      }
    } else {
      std::error_code error;
      for (const auto &entry : fs::directory_iterator(fs::u8path(root_), error)) {
        const std::string name = entry.path().filename().u8string();
        std::string text;
        if (isSensorName(name) && readWithin(root_, name + "/.zgroup", kMetadataBytes, text) == 0)
          names.push_back(name);
      }
    }
    std::vector<std::string> recordings;
    for (const std::string &name : names)
      if (isSensorName(name) && get(name + "/distance/.zarray").is_object()) recordings.push_back(name);
    std::sort(recordings.begin(), recordings.end());
    return recordings;
  }

 private:
  std::string root_;
  json all_;
  int error_ = 0;
};

// Whether `array` is laid out as the writer lays one out; its layout, or
// false with `reason`.
bool checkArray(const json &array, const std::string &name, const char *dtype, bool frameShaped, size_t valueBytes,
                size_t valuesPerFrame, StoreArrayLayout &layout, std::string &reason) {
  auto refuse = [&](const std::string &why) {
    reason = name + ": " + why;
    return false;
  };
  if (!array.is_object()) return refuse("no array metadata");
  long long format = 0;
  if (!integerAt(array, "zarr_format", format) || format != 2) return refuse("not a Zarr version 2 array");
  const std::string type = textAt(array, "dtype");
  if (type != dtype) return refuse("values of type " + (type.empty() ? "?" : shortQuoted(type)) + ", not " + dtype);
  std::vector<long long> shape, chunks;
  const size_t rank = frameShaped ? 3 : 1;
  if (!integersAt(array, "shape", shape) || !integersAt(array, "chunks", chunks) || shape.size() != rank ||
      chunks.size() != rank)
    return refuse("not an array of frames");
  if (frameShaped && (shape[1] != kRecordHeight || shape[2] != kRecordWidth || chunks[1] != kRecordHeight ||
                      chunks[2] != kRecordWidth))
    return refuse("frames are not 24 x 320 in whole-frame chunks");
  if (textAt(array, "order", "C") != "C") return refuse("not in C order");
  const auto filters = array.find("filters");
  if (filters != array.end() && !filters->is_null() && !(filters->is_array() && filters->empty()))
    return refuse("filters are not read here");
  const auto compressor = array.find("compressor");
  if (compressor == array.end() || !compressor->is_object() || textAt(*compressor, "id") != "blosc")
    return refuse("only Blosc-compressed chunks are read here");
  layout.separator = textAt(array, "dimension_separator", ".");
  if (layout.separator != "." && layout.separator != "/") return refuse("unknown dimension separator");
  if (chunks[0] <= 0 || shape[0] < 0 || shape[0] > kLongestArray || chunks[0] > kLongestArray)
    return refuse("not an array of frames");
  const size_t frameBytes = valueBytes * valuesPerFrame;
  const unsigned long long chunkBytes = (unsigned long long)chunks[0] * frameBytes;
  // Memory goes by a chunk's length: one far longer than the frames it
  // must hold is not believed, nor one longer than a Blosc chunk can be.
  if ((chunks[0] > std::max(shape[0], 1LL) && chunkBytes > kLongChunkBytes) ||
      chunkBytes > (unsigned long long)(INT_MAX - BLOSC_MAX_OVERHEAD))
    return refuse("chunks of " + std::to_string(chunks[0]) + " frames for " + std::to_string(shape[0]) + " frames");
  layout.length = (long)shape[0], layout.chunkFrames = (long)chunks[0];
  layout.valueBytes = valueBytes, layout.valuesPerFrame = valuesPerFrame;
  const auto fill = array.find("fill_value");
  layout.filled = fill != array.end() && !fill->is_null();
  if (layout.filled) {
    long long value = 0;
    const bool fits = integerAt(array, "fill_value", value) && (valueBytes == 8 || (value >= 0 && value <= 65535));
    if (!fits) return refuse("a fill value that is not a " + std::string(dtype) + " value");
    layout.fill = value;
  }
  return true;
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

// Digits at `p`, exactly `count` of them, as a number; false otherwise.
bool digitsAt(const char *&p, int count, int &value) {
  value = 0;
  for (int i = 0; i < count; i++, p++) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
  }
  return true;
}

// "microseconds since 2026-12-13T09:41:07.123456" as microseconds since
// 1970: a date, then optionally a time ('T' or a space before it, seconds
// and their fraction optional), then optionally UTC said as "Z", "+00:00"
// or " UTC"; nothing else, not even after it.
bool parseOrigin(const std::string &units, int64_t &utcUs) {
  const std::string prefix = "microseconds since ";
  if (units.compare(0, prefix.size(), prefix) != 0) return false;
  const char *p = units.c_str() + prefix.size();
  int year, month, day, hour = 0, minute = 0, second = 0;
  if (!digitsAt(p, 4, year) || *p++ != '-' || !digitsAt(p, 2, month) || *p++ != '-' || !digitsAt(p, 2, day))
    return false;
  int64_t micro = 0;
  if ((*p == 'T' || *p == ' ') && p[1] >= '0' && p[1] <= '9') {
    p++;
    if (!digitsAt(p, 2, hour) || *p++ != ':' || !digitsAt(p, 2, minute)) return false;
    if (*p == ':') {
      p++;
      if (!digitsAt(p, 2, second)) return false;
      if (*p == '.') {
        int digits = 0;
        for (p++; *p >= '0' && *p <= '9'; p++)
          if (digits++ < 6) micro = micro * 10 + (*p - '0');
        if (digits == 0) return false;
        for (; digits < 6; digits++) micro *= 10;
      }
    }
  }
  const std::string zone = p;
  if (!(zone.empty() || zone == "Z" || zone == "+00:00" || zone == " UTC")) return false;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
  utcUs = ((daysFromCivil(year, (unsigned)month, (unsigned)day) * 24 + hour) * 60 + minute) * 60 + second;
  utcUs = utcUs * 1000000 + micro;
  return true;
}

}  // namespace

namespace {

// The store's metadata and groups; kNone, or why it is no store (with `reason`).
OpenError listGroups(const std::string &utf8Path, std::unique_ptr<Metadata> &metadata, std::vector<std::string> &groups,
                     std::string &reason) {
  std::error_code error;
  if (!fs::is_directory(fs::u8path(utf8Path), error)) {
    reason = error ? error.message() : "not a folder";
    return !error || error.value() == ENOENT ? OpenError::kNotARecording : OpenError::kIo;
  }
  metadata = std::make_unique<Metadata>(utf8Path);
  if (metadata->error() != 0) {
    reason = std::string(".zmetadata cannot be read: ") + std::strerror(metadata->error());
    return OpenError::kIo;
  }
  if (!metadata->get(".zgroup").is_object()) {
    reason = "not a Zarr store (no .zgroup)";
    return OpenError::kNotARecording;
  }
  groups = metadata->groups();
  return OpenError::kNone;
}

}  // namespace

OpenError storeGroups(const std::string &utf8Path, std::vector<std::string> &groups, std::string &reason) {
  std::unique_ptr<Metadata> metadata;
  return listGroups(utf8Path, metadata, groups, reason);
}

bool StoreReader::refuse(OpenError error, const std::string &why, std::string &reason) {
  openError_ = error;
  reason = why;
  return false;
}

bool StoreReader::open(const std::string &utf8Path, const std::string &group, std::string &reason) {
  openError_ = OpenError::kNone;
  damage_ = SourceFault();
  std::vector<std::string> groups;
  std::unique_ptr<Metadata> listed;
  const OpenError notAStore = listGroups(utf8Path, listed, groups, reason);
  if (notAStore != OpenError::kNone) return refuse(notAStore, reason, reason);
  const Metadata &metadata = *listed;
  path_ = utf8Path;
  group_ = group;
  std::string names;
  for (const std::string &name : groups) names += (names.empty() ? "" : ", ") + name;
  if (group_.empty()) {
    if (groups.size() != 1)
      return refuse(groups.empty() ? OpenError::kNotARecording : OpenError::kChooseSensor,
                    groups.empty() ? "the store holds no sensor's frames"
                                   : "the store holds several sensors (" + names + "): name one",
                    reason);
    group_ = groups[0];
  } else if (std::find(groups.begin(), groups.end(), group_) == groups.end()) {
    return refuse(OpenError::kNoSuchSensor,
                  "no sensor " + shortQuoted(group_) + " in the store (it holds " + (names.empty() ? "none" : names) + ")",
                  reason);
  }
  long frames = -1;
  for (int s = 0; s < 3; s++) {
    if (!checkArray(metadata.get(group_ + "/" + kSections[s] + "/.zarray"), kSections[s], "<u2", true, 2,
                    kFrameValues, layouts_[s], reason))
      return refuse(OpenError::kDamaged, reason, reason);
    frames = frames < 0 ? layouts_[s].length : std::min(frames, layouts_[s].length);
  }
  frames_ = frames;
  // The first damage: where the frames stop being whole, and what.
  long damageAt = LONG_MAX;
  auto damage = [&](long at, const SourceFault &found) {
    if (at < damageAt) damageAt = at, damage_ = found, damage_.frame = std::min(at, frames_);
  };
  const json timeArray = metadata.get(group_ + "/" + kTimeArray + "/.zarray");
  if (!timeArray.is_null()) {
    if (!checkArray(timeArray, kTimeArray, "<i8", false, 8, 1, layouts_[kTime], reason))
      return refuse(OpenError::kDamaged, reason, reason);
    const json attributes = metadata.get(group_ + "/" + kTimeArray + "/.zattrs");
    if (!attributes.is_object() || !parseOrigin(textAt(attributes, "units"), originUtcUs_))
      return refuse(OpenError::kDamaged, "time: its units are not \"microseconds since\" a UTC time", reason);
    timed_ = true;
    const long times = layouts_[kTime].length;
    if (times != frames_) {
      SourceFault found;
      if (times < frames_) found.spanFirst = times, found.spanLast = frames_ - 1;
      found.text = "time holds " + std::to_string(times) + " values for " + std::to_string(frames_) + " frames";
      damage(std::min(times, frames_), found);
    }
  }
  const json attributes = metadata.get(group_ + "/.zattrs");
  attributes_ = attributes.is_object() ? attributes.dump() : "{}";
  framesProbablyLost_ = -1;
  long long lost = 0;
  if (attributes.is_object() && integerAt(attributes, "frames_probably_lost", lost) && lost >= 0)
    framesProbablyLost_ = lost;
  // Each chunk file as it stands now: a missing one is damage to its frames
  // (unless its array has a fill value); one whose frames are all in the
  // recording is not to change while it is read.
  identities_.assign(kArrays, {});
  for (int a = 0; a < (timed_ ? kArrays : 3); a++) {
    const StoreArrayLayout &layout = layouts_[a];
    const long length = std::min(frames_, layout.length);
    const long chunks = (length + layout.chunkFrames - 1) / layout.chunkFrames;
    for (long k = 0; k < chunks && k * layout.chunkFrames < damageAt; k++) {
      const std::string relative = group_ + "/" + arrayName(a) + "/" + chunkName(a, k);
      FileIdentity identity;
      const PositionedHandle file = openPositionedWithin(path_.c_str(), relative.c_str());
      const int error = file == kNoPositionedFile ? (errno ? errno : EIO) : 0;
      if (file != kNoPositionedFile) {
        if (!positionedFileIdentity(file, identity)) identity = FileIdentity();
        closePositioned(file);
      } else if (error == ENOENT && layout.filled) {
        identity.size = -1;  // missing, under a fill value
      } else {
        SourceFault found;
        setChunkFault(a, k, whyNot(error), found);
        damage(k * layout.chunkFrames, found);
        break;
      }
      if ((k + 1) * layout.chunkFrames <= length) identities_[a].push_back(identity);
    }
  }
  return true;
}

long StoreReader::framesReadTogether() const {
  return std::min(layouts_[0].chunkFrames, (long)(kLongChunkBytes / (kFrameValues * 2)));
}

std::vector<std::string> StoreReader::files() const {
  const fs::path store = fs::u8path(path_);
  std::vector<std::string> files{(store / ".zmetadata").u8string()};
  for (int a = 0; a < (timed_ ? kArrays : 3); a++) {
    const long chunkFrames = layouts_[a].chunkFrames;
    const long length = std::min(frames_, layouts_[a].length);
    for (long k = 0; k * chunkFrames < length; k++)
      files.push_back((store / fs::u8path(group_) / arrayName(a) / chunkName(a, k)).u8string());
  }
  return files;
}

std::string StoreReader::arrayName(int array) const { return array < 3 ? kSections[array] : kTimeArray; }

std::string StoreReader::chunkName(int array, long chunk) const {
  const std::string &separator = layouts_[array].separator;
  return array < 3 ? std::to_string(chunk) + separator + "0" + separator + "0" : std::to_string(chunk);
}

size_t StoreReader::chunkBytes(int array) const {
  const StoreArrayLayout &layout = layouts_[array];
  return (size_t)layout.chunkFrames * layout.valuesPerFrame * layout.valueBytes;
}

void StoreReader::setChunkFault(int array, long chunk, const std::string &what, SourceFault &fault) const {
  const long frames = layouts_[array].chunkFrames;
  fault.spanFirst = chunk * frames;
  fault.spanLast = std::min(frames_, (chunk + 1) * frames) - 1;
  fault.text = "chunk " + arrayName(array) + "/" + chunkName(array, chunk) + " " + what;
}

bool StoreReader::readChunkFile(int array, long chunk, std::string &bytes, bool &missing, SourceFault &fault) const {
  const std::string key = arrayName(array) + "/" + chunkName(array, chunk);
  const std::string relative = group_ + "/" + key;
  const size_t expected = chunkBytes(array);
  const FileIdentity *was = (size_t)chunk < identities_[array].size() ? &identities_[array][(size_t)chunk] : nullptr;
  auto changed = [&](const FileIdentity &now) {
    return was && (was->device != now.device || was->number != now.number || was->size != now.size ||
                   was->modifiedNs != now.modifiedNs);
  };
  auto failed = [&](const std::string &what) {
    setChunkFault(array, chunk, what, fault);
    return false;
  };
  missing = false;
  const PositionedHandle file = openPositionedWithin(path_.c_str(), relative.c_str());
  if (file == kNoPositionedFile) {
    const int error = errno ? errno : EIO;
    FileIdentity absent;
    absent.size = -1;
    if (error == ENOENT && layouts_[array].filled && !changed(absent)) return missing = true;
    return failed(error == ENOENT && was ? "was removed since the store was opened" : whyNot(error));
  }
  FileIdentity now;
  std::string why;
  if (!positionedFileIdentity(file, now)) {
    why = std::string("cannot be read: ") + std::strerror(errno ? errno : EIO);
  } else if (changed(now)) {
    why = "changed since the store was opened";
  } else if (now.size < BLOSC_MIN_HEADER_LENGTH || (uint64_t)now.size > expected + BLOSC_MAX_OVERHEAD) {
    why = "is not a Blosc chunk of " + std::to_string(expected) + " bytes";
  } else {
    bytes.resize((size_t)now.size);
    if (readPositioned(file, 0, &bytes[0], bytes.size()) != now.size)
      why = std::string("cannot be read: ") + std::strerror(errno ? errno : EIO);
  }
  closePositioned(file);
  if (!why.empty()) return failed(why);
  if (!chunkClaims(bytes, expected)) return failed("is not a Blosc chunk of " + std::to_string(expected) + " bytes");
  return true;
}

bool StoreReader::decodeChunk(int array, long chunk, const std::string &bytes, bool missing, void *out,
                              SourceFault &fault) const {
  const StoreArrayLayout &layout = layouts_[array];
  const size_t size = chunkBytes(array);
  if (missing) {
    // Zarr leaves out a chunk that holds only the fill value.
    if (layout.valueBytes == 2)
      std::fill_n(static_cast<uint16_t *>(out), size / 2, (uint16_t)layout.fill);
    else
      std::fill_n(static_cast<int64_t *>(out), size / 8, layout.fill);
    return true;
  }
  if (decompressChunk(bytes, out, size)) return true;
  setChunkFault(array, chunk, "cannot be decompressed", fault);
  return false;
}

StoreReader::Chunk StoreReader::chunkOf(int array, long chunk, SourceFault &fault) const {
  Chunk values;
  if (cached(array, chunk, values)) return values;
  // The file is checked before anything is allocated for its values.
  std::string bytes;
  bool missing = false;
  if (!readChunkFile(array, chunk, bytes, missing, fault)) return nullptr;
  auto decompressed = std::make_shared<std::string>(chunkBytes(array), '\0');
  if (!decodeChunk(array, chunk, bytes, missing, &(*decompressed)[0], fault)) return nullptr;
  std::lock_guard<std::mutex> lock(cacheGuard_);
  cache_.emplace_front(std::to_string(array) + "/" + std::to_string(chunk), decompressed);
  size_t kept = 0, keptBytes = 0;
  for (auto entry = cache_.begin(); entry != cache_.end(); ++entry, ++kept) {
    keptBytes += entry->second->size();
    if (kept >= kCachedChunks || (kept >= kCachedAtLeast && keptBytes > kCacheBytes)) {
      cache_.erase(entry, cache_.end());
      break;
    }
  }
  return decompressed;
}

bool StoreReader::cached(int array, long chunk, Chunk &values) const {
  const std::string key = std::to_string(array) + "/" + std::to_string(chunk);
  std::lock_guard<std::mutex> lock(cacheGuard_);
  for (auto entry = cache_.begin(); entry != cache_.end(); ++entry)
    if (entry->first == key) {
      cache_.splice(cache_.begin(), cache_, entry);  // the newest first
      values = entry->second;
      return true;
    }
  return false;
}

bool StoreReader::readValues(int array, long start, long end, void *out, SourceFault &fault) const {
  const StoreArrayLayout &layout = layouts_[array];
  char *to = static_cast<char *>(out);
  const size_t frameBytes = layout.valuesPerFrame * layout.valueBytes;
  const long chunkFrames = layout.chunkFrames;
  for (long frame = start; frame < end;) {
    const long chunk = frame / chunkFrames;
    const long first = chunk * chunkFrames;
    const long stop = std::min(end, first + chunkFrames);
    Chunk values;
    if (frame == first && stop == first + chunkFrames && !cached(array, chunk, values)) {
      // A whole chunk asked for: decompressed straight into the caller's memory.
      std::string bytes;
      bool missing = false;
      if (!readChunkFile(array, chunk, bytes, missing, fault) || !decodeChunk(array, chunk, bytes, missing, to, fault))
        return false;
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
  return readValues(0, i, i + 1, &frame.distance[0][0], fault) &&
         readValues(1, i, i + 1, &frame.amplitude[0][0], fault) && readValues(2, i, i + 1, &frame.raw[0][0], fault);
}

bool StoreReader::readSectionsInOrder(long start, long end, unsigned wanted,
                                      const std::function<bool(const RecordFrame &)> &take, SourceFault &fault) const {
  // A run of frames at a time, each wanted section's chunks decompressed
  // once and straight into the run; from a run that cannot be read whole,
  // frame by frame up to its damage.
  const long last = std::min(end, frames_), run = std::max(1L, framesReadTogether());
  // Each section's run, left unset until the chunks are decompressed into it.
  std::unique_ptr<uint16_t[]> sections[3];
  const size_t runValues = (size_t)std::min(run, std::max(0L, last - start)) * kFrameValues;
  for (int s = 0; s < 3; s++)
    if (wanted & (1u << s)) sections[s].reset(new uint16_t[runValues]);
  auto frame = std::make_unique<RecordFrame>();
  uint16_t *into[3] = {&frame->distance[0][0], &frame->amplitude[0][0], &frame->raw[0][0]};
  for (long first = start; first < last;) {
    const long stop = std::min(last, (first / run + 1) * run);
    SourceFault runFault;
    bool whole = true;
    for (int s = 0; s < 3 && whole; s++)
      if (sections[s]) whole = readSection(s, first, stop, sections[s].get(), runFault);
    if (!whole) return FrameSource::readFramesInOrder(first, end, take, fault);
    for (long i = first; i < stop; i++) {
      for (int s = 0; s < 3; s++)
        if (sections[s])
          std::memcpy(into[s], sections[s].get() + (size_t)(i - first) * kFrameValues, kFrameValues * sizeof(uint16_t));
      if (!take(*frame)) return true;
    }
    first = stop;
  }
  return FrameSource::readFramesInOrder(std::max(start, last), end, take, fault);  // damage past the last frame
}

bool StoreReader::readSection(int section, long start, long end, uint16_t *out, SourceFault &fault) const {
  return readValues(section, start, end, out, fault);
}

bool StoreReader::readTimes(long start, long end, int64_t *out, SourceFault &fault) const {
  if (!timed_) return FrameSource::readTimes(start, end, out, fault);
  if (end > layouts_[kTime].length) {
    fault = damage_;
    return false;
  }
  return readValues(kTime, start, end, out, fault);
}
