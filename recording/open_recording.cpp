/*
 * Opens a recording path as a FrameSource. It first turns a store group's folder into its store
 * and sensor, then picks the store reader or the record-file reader. placeRecording must run
 * before isRecordingStore, because a group folder holds a .zgroup and would otherwise be opened as
 * a store. Each failure comes back as an OpenedRecording with a null source, an OpenError and a
 * reason. Store reading exists only when RANGEVIEW_STORES is defined.
 */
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

// Every failure here goes through this, so a refused result has a null source.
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
  // A sensor name is refused before the file is touched.
  if (!sensor.empty()) return refused(OpenError::kNoSensors, "a record file, with no sensors to name");
  auto text = std::make_unique<TextFrameSource>();
  std::string reason;
  if (!text->open(utf8Path, reason)) {
    OpenedRecording opened = refused(OpenError::kIo, reason);
    // systemError takes errno as it stands right after the failed open.
    opened.systemError = errno;
    return opened;
  }
  OpenedRecording opened;
  opened.source = std::move(text);
  return opened;
}

bool holds(const fs::path &folder, const char *name) {
  std::error_code error;
  // The error_code overload reports a check that fails as absent instead of throwing.
  return fs::exists(folder / name, error);
}

// A group's folder holds its .zgroup and no consolidated metadata, inside a
// folder that holds a store's own (a store's root, even one still being
// written, has its .zgroup from the start).
bool isGroupFolder(const fs::path &path) {
  std::error_code error;
  // A folder with .zmetadata is taken as a store root, not a group.
  if (!fs::is_directory(path, error) || !holds(path, ".zgroup") || holds(path, ".zmetadata")) return false;
  // A trailing separator leaves an empty filename, so the parent path names the folder.
  const fs::path folder = path.has_filename() ? path : path.parent_path();
  if (!isSensorName(folder.filename().u8string())) return false;
  const fs::path store = folder.parent_path();
  return holds(store, ".zgroup") || holds(store, ".zmetadata");
}

}  // namespace

OpenError placeRecording(const std::string &utf8Path, const std::string &sensor, RecordingPlace &place,
                         std::string &reason) {
  // Set to the path as given first, so the return at a non-group path leaves it unchanged.
  place.path = utf8Path;
  place.sensor = sensor;
  fs::path path = fs::u8path(utf8Path);
  // "rig.zarr/left/." and "rig.zarr/left/./" are the folder rig.zarr/left.
  while (path.has_relative_path() && (path.filename() == "." || (path.filename().empty() && path.parent_path().filename() == ".")))
    path = path.parent_path();
  const fs::path folder = path.has_filename() ? path : path.parent_path();
  const std::string group = folder.filename().u8string();
  // A sensor's folder the store lacks: the store is asked for that sensor, and names the ones it holds.
  std::error_code error;
  const bool missingGroup = !fs::exists(folder, error) && isSensorName(group) && !folder.parent_path().empty() &&
                            (holds(folder.parent_path(), ".zgroup") || holds(folder.parent_path(), ".zmetadata"));
  if (!missingGroup && !isGroupFolder(path)) return OpenError::kNone;
  // "rig.zarr/left" with sensor "right" is refused; an empty sensor or "left" passes.
  if (!sensor.empty() && sensor != group) {
    reason = "the folder is the group of sensor " + group + ": name " + group + " or none";
    return OpenError::kNoSuchSensor;
  }
  // "rig.zarr/left" becomes path "rig.zarr" and sensor "left".
  place.path = folder.parent_path().u8string();
  place.sensor = group;
  return OpenError::kNone;
}

bool insideStore(const std::string &utf8Path, std::string &store) {
  fs::path path = fs::u8path(utf8Path);
  if (!path.has_filename()) path = path.parent_path();
  const fs::path folder = path.parent_path();
  // Only the immediate parent is checked for store metadata: "rig.zarr/notes.txt" gives store
  // "rig.zarr".
  if (folder.empty() || !(holds(folder, ".zgroup") || holds(folder, ".zmetadata"))) return false;
  store = folder.u8string();
  return true;
}

bool isRecordingStore(const std::string &utf8Path) {
  std::error_code error;
  const fs::path path = fs::u8path(utf8Path);
  if (!fs::is_directory(path, error)) return false;
  // "NAME.zarr/" is the folder NAME.zarr.
  const std::string name = (path.has_filename() ? path : path.parent_path()).filename().u8string();
  return isStoreName(name) || fs::exists(path / ".zgroup", error) || fs::exists(path / ".zmetadata", error);
}

OpenedRecording openRecording(const std::string &utf8Path, const std::string &sensor) {
  RecordingPlace place;
  std::string reason;
  const OpenError misnamed = placeRecording(utf8Path, sensor, place, reason);
  // A group folder named together with a different sensor stops here.
  if (misnamed != OpenError::kNone) return refused(misnamed, reason);
  return isRecordingStore(place.path) ? openStore(place.path, place.sensor) : openTextFile(place.path, place.sensor);
}

OpenedRecording openRecordingPart(const std::string &utf8Path, const std::string &sensor,
                                  const FrameSource::Part &part) {
  OpenedRecording opened = openRecording(utf8Path, sensor);
  // The part's start is applied only to an opened source; failures return as they are.
  if (opened.source) opened.source->startAt(part);
  return opened;
}

OpenError recordingSensors(const std::string &utf8Path, std::vector<std::string> &sensors, std::string &reason) {
  sensors.clear();
  RecordingPlace place;
  // The path changed only when it named a group's folder, present or missing, so that one sensor
  // is the whole list.
  if (placeRecording(utf8Path, "", place, reason) == OpenError::kNone && place.path != utf8Path) {
    sensors.push_back(place.sensor);
    return OpenError::kNone;
  }
  // Any path that is not a store, existing or not, is answered as a record file.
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
