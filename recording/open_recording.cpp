#include "recording/open_recording.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "record/record_naming.h"
#include "record/text_source.h"
#ifdef RANGEVIEW_STORES
#include "store/store_reader.h"
#endif

namespace fs = std::filesystem;

namespace {

const char kNoStores[] = "this build reads no Zarr stores";

OpenedRecording refused(OpenError error, const std::string &reason) {
  OpenedRecording opened;
  opened.error = error;
  opened.reason = reason;
  return opened;
}

OpenedRecording openStore(const std::string &utf8Path, const std::string &sensor) {
#ifdef RANGEVIEW_STORES
  auto store = std::make_unique<StoreReader>();
  std::string reason;
  if (!store->open(utf8Path, sensor, reason)) return refused(store->openError(), reason);
  OpenedRecording opened;
  opened.source = std::move(store);
  return opened;
#else
  (void)utf8Path, (void)sensor;
  return refused(OpenError::kNotARecording, kNoStores);
#endif
}

OpenedRecording openTextFile(const std::string &utf8Path, const std::string &sensor) {
  if (!sensor.empty()) return refused(OpenError::kNoSensors, "a record file, with no sensors to name");
  auto text = std::make_unique<TextFrameSource>();
  std::string reason;
  if (!text->open(utf8Path, reason)) {
    OpenedRecording opened = refused(OpenError::kIo, reason);
    opened.systemError = errno;
    return opened;
  }
  OpenedRecording opened;
  opened.source = std::move(text);
  return opened;
}

}  // namespace

bool isRecordingStore(const std::string &utf8Path) {
  std::error_code error;
  const fs::path path = fs::u8path(utf8Path);
  if (!fs::is_directory(path, error)) return false;
  // "NAME.zarr/" is the folder NAME.zarr.
  const std::string name = (path.has_filename() ? path : path.parent_path()).filename().u8string();
  return isStoreName(name) || fs::exists(path / ".zgroup", error) || fs::exists(path / ".zmetadata", error);
}

OpenedRecording openRecording(const std::string &utf8Path, const std::string &sensor) {
  return isRecordingStore(utf8Path) ? openStore(utf8Path, sensor) : openTextFile(utf8Path, sensor);
}

OpenedRecording openRecordingPart(const std::string &utf8Path, const std::string &sensor,
                                  const FrameSource::Part &part) {
  OpenedRecording opened = openRecording(utf8Path, sensor);
  if (opened.source) opened.source->startAt(part);
  return opened;
}

OpenError recordingSensors(const std::string &utf8Path, std::vector<std::string> &sensors, std::string &reason) {
  sensors.clear();
  if (!isRecordingStore(utf8Path)) {
    reason = "a record file, with no sensors to name";
    return OpenError::kNotARecording;
  }
#ifdef RANGEVIEW_STORES
  return storeGroups(utf8Path, sensors, reason);
#else
  reason = kNoStores;
  return OpenError::kNotARecording;
#endif
}
