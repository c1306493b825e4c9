/*
 * Builds the bytes of each export file for a frame without writing any: 16-bit PNGs of the
 * distance and raw images, ASCII PLY, binary PCD and CSV. Each result is an Output holding the
 * path frame_NNNNNN plus a suffix in outDir, together with its bytes. PLY and PCD share one list
 * of back-projected, coloured points. For a rig, each sensor's points are placed by its pose and
 * tagged with the sensor's index. firstFileToReplace scans outDir for existing frame files of the
 * chosen formats within a frame range.
 */
#include "export/frame_files.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <opencv2/imgcodecs.hpp>

#include "pipeline/back_projection.h"
#include "pipeline/color_map.h"
#include "pipeline/calibration.h"

namespace {

std::string framePath(const FrameFileFormats &options, long number, const char *suffix) {
  char name[64];
  // Frame 42 with ".ply" gives "frame_000042.ply".
  snprintf(name, sizeof(name), "frame_%06ld%s", number, suffix);
  // u8path keeps a UTF-8 outDir intact on Windows.
  return (std::filesystem::u8path(options.outDir) / name).u8string();
}

void append(std::vector<char> &bytes, const char *text, size_t length) { bytes.insert(bytes.end(), text, text + length); }
void append(std::vector<char> &bytes, const std::string &text) { append(bytes, text.data(), text.size()); }

bool encodePng(const uint16_t (*rows)[kRecordWidth], std::vector<char> &bytes) {
  // The Mat wraps the frame's rows without copying them; imencode only reads them, and the
  // const_cast is needed only to build the Mat.
  const cv::Mat image(kRecordHeight, kRecordWidth, CV_16UC1, const_cast<uint16_t *>(&rows[0][0]));
  std::vector<uchar> encoded;
  // On failure the output's bytes stay empty and the caller records its path.
  if (!cv::imencode(".png", image, encoded)) return false;
  bytes.assign(encoded.begin(), encoded.end());
  return true;
}

// The points of the pixels with a distance, as the point-cloud window's
// back-projection puts them, coloured like the windows.
struct ExportPoint {
  float x, y, z;
  uint8_t red, green, blue;
  // Written only in rig outputs; single-frame files leave it 0 and do not emit it.
  uint8_t sensor;  // a rig's cloud: the sensor's index
};

// A frame's points; a rig's sensor's placed by its pose.
void appendFramePoints(const RecordFrame &frame, const ColorRange &colors, std::vector<ExportPoint> &points,
                       const PoseTransform *pose = nullptr, uint8_t sensor = 0) {
  const Calibration &calibration = sensorCalibration();
  // Reserves room for the whole grid, the most points a frame can add.
  points.reserve(points.size() + kRecordWidth * kRecordHeight);
  for (int r = 0; r < kRecordHeight; r++)
    for (int c = 0; c < kRecordWidth; c++) {
      const uint16_t distance = frame.distance[r][c];
      // A distance of 0 marks a pixel without a measurement, so clouds hold only measured pixels.
      if (distance == 0) continue;
      SpacePoint at = spacePoint(calibration, r, c, distance);
      // The pose is applied after back-projection, moving the point from the sensor's frame into
      // the rig's.
      if (pose != nullptr) at = placePoint(*pose, at);
      ExportPoint p = {at.x, at.y, at.z, 0, 0, 0, sensor};
      rangedColor(distance, colors, &p.red, &p.green, &p.blue);
      points.push_back(p);
    }
}

std::vector<ExportPoint> framePoints(const RecordFrame &frame, const ColorRange &colors) {
  std::vector<ExportPoint> points;
  appendFramePoints(frame, colors, points);
  return points;
}

const char kFrameComment[] = "rangeview frame, undistorted distances in the sensor's unit";
const char kRigComment[] =
    "rangeview rig frame, each sensor's undistorted distances placed by its pose, in the sensors' unit";

void encodePly(const std::vector<ExportPoint> &points, const std::string &time, std::vector<char> &bytes,
               bool rig = false) {
  char header[768];
  // An empty time leaves out the comment line altogether.
  const std::string timeComment = time.empty() ? "" : "comment time " + time + " UTC\n";
  const int length = snprintf(header, sizeof(header),
                              "ply\nformat ascii 1.0\ncomment %s\n"
                              "%selement vertex %zu\nproperty float x\nproperty float y\nproperty float z\n"
                              "property uchar red\nproperty uchar green\nproperty uchar blue\n%send_header\n",
                              rig ? kRigComment : kFrameComment, timeComment.c_str(), points.size(),
                              rig ? "property uchar sensor\n" : "");
  append(bytes, header, (size_t)length);
  // Each number through its own buffer: no line buffer for a compiler to
  // doubt the length of.
  auto number = [&](auto value, char separator) {
    char text[32];
    // to_chars writes the shortest text that reads back to the same value, with no locale
    // involved.
    const char *end = std::to_chars(text, text + sizeof(text), value).ptr;
    append(bytes, text, (size_t)(end - text));
    bytes.push_back(separator);
  };
  for (const ExportPoint &p : points) {
    number(p.x, ' ');
    number(p.y, ' ');
    number(p.z, ' ');
    // Widened so each colour is written as a decimal number.
    number((unsigned)p.red, ' ');
    number((unsigned)p.green, ' ');
    // Plain frames end the line after blue; rig lines add the sensor column to match the extra
    // property in their header.
    if (!rig) {
      number((unsigned)p.blue, '\n');
      continue;
    }
    number((unsigned)p.blue, ' ');
    number((unsigned)p.sensor, '\n');
  }
}

// PCL's binary PCD: x, y, z as floats, colour packed as 0x00RRGGBB in a
// float's bytes, which PCL and Open3D read.
// A rig's adds the sensor's index as an unsigned 32-bit field `sensor`.
void encodePcd(const std::vector<ExportPoint> &points, const std::string &time, std::vector<char> &bytes,
               bool rig = false) {
  char header[640];
  const std::string timeComment = time.empty() ? "" : "# time " + time + " UTC\n";
  // A rig adds one entry to each field line: the name "sensor", size 4, type U and count 1.
  const int length = snprintf(header, sizeof(header),
                              "# .PCD v0.7 - Point Cloud Data file format\n%sVERSION 0.7\nFIELDS x y z rgb%s\n"
                              "SIZE 4 4 4 4%s\nTYPE F F F F%s\nCOUNT 1 1 1 1%s\nWIDTH %zu\nHEIGHT 1\n"
                              "VIEWPOINT 0 0 0 1 0 0 0\nPOINTS %zu\nDATA binary\n",
                              timeComment.c_str(), rig ? " sensor" : "", rig ? " 4" : "", rig ? " U" : "",
                              rig ? " 1" : "", points.size(), points.size());
  append(bytes, header, (size_t)length);
  for (const ExportPoint &p : points) {
    // For example, red 255, green 128 and blue 0 give 0x00FF8000.
    const uint32_t rgb = (uint32_t)p.red << 16 | (uint32_t)p.green << 8 | p.blue;
    const uint32_t sensor = p.sensor;
    const float record[3] = {p.x, p.y, p.z};
    char raw[20];
    // Host byte order: 12 bytes of floats, then 4 of colour, then 4 of sensor. Plain frames copy
    // only the first 16 bytes.
    memcpy(raw, record, 12);
    memcpy(raw + 12, &rgb, 4);
    memcpy(raw + 16, &sensor, 4);
    append(bytes, raw, rig ? 20 : 16);
  }
}

void encodeCsv(const RecordFrame &frame, const std::string &time, std::vector<char> &bytes) {
  append(bytes, std::string(time.empty() ? "row,column,undistorted,amplitude,raw\n"
                                         : "row,column,undistorted,amplitude,raw,time\n"));
  // The same time value ends every row.
  const std::string timeColumn = time.empty() ? "" : "," + time;
  char line[96];
  // One line per pixel, including pixels without a distance, unlike the point clouds.
  for (int r = 0; r < kRecordHeight; r++)
    for (int c = 0; c < kRecordWidth; c++) {
      const int length = snprintf(line, sizeof(line), "%d,%d,%u,%u,%u%s\n", r, c, frame.distance[r][c],
                                  frame.amplitude[r][c], frame.raw[r][c], timeColumn.c_str());
      append(bytes, line, (size_t)length);
    }
}

}  // namespace

std::vector<Output> rigCloudOutputs(const FrameFileFormats &options, long number, const std::vector<RigSensorFrame> &frames,
                                    const std::string &time) {
  std::vector<ExportPoint> points;
  for (size_t s = 0; s < frames.size(); s++)
    if (frames[s].frame != nullptr) appendFramePoints(*frames[s].frame, options.colors, points, &frames[s].pose, (uint8_t)s);
  std::vector<Output> outputs;
  if (options.ply) {
    outputs.push_back({framePath(options, number, ".ply"), {}});
    encodePly(points, time, outputs.back().bytes, true);
  }
  // An empty rig cloud gets no PCD, while a PLY with zero vertices is still produced.
  if (options.pcd && points.empty()) {
    fprintf(stderr, "rangeview-export: rig frame %ld has no pixel with a distance; no PCD file for it\n", number);
  } else if (options.pcd) {
    outputs.push_back({framePath(options, number, ".pcd"), {}});
    encodePcd(points, time, outputs.back().bytes, true);
  }
  return outputs;
}

std::vector<Output> frameOutputs(const FrameFileFormats &options, long number, const RecordFrame &frame,
                                 std::string &failedPath, const std::string &time) {
  std::vector<Output> outputs;
  if (options.png) {
    outputs.push_back({framePath(options, number, "_undistorted.png"), {}});
    outputs.push_back({framePath(options, number, "_raw.png"), {}});
    // size()-2 is the undistorted entry pushed just before the raw one. If both encodings fail,
    // failedPath names the raw file.
    if (!encodePng(frame.distance, outputs[outputs.size() - 2].bytes)) failedPath = outputs[outputs.size() - 2].path;
    if (!encodePng(frame.raw, outputs.back().bytes)) failedPath = outputs.back().path;
  }
  if (options.ply || options.pcd) {
    // Computed once and shared by the PLY and the PCD.
    const std::vector<ExportPoint> points = framePoints(frame, options.colors);
    if (options.ply) {
      outputs.push_back({framePath(options, number, ".ply"), {}});
      encodePly(points, time, outputs.back().bytes);
    }
    // A PCD of no point is refused by the readers users have (Open3D):
    // none is written, and the export says so.
    if (options.pcd && points.empty()) {
      fprintf(stderr, "rangeview-export: frame %ld has no pixel with a distance; no PCD file for it\n", number);
    } else if (options.pcd) {
      outputs.push_back({framePath(options, number, ".pcd"), {}});
      encodePcd(points, time, outputs.back().bytes);
    }
  }
  if (options.csv) {
    outputs.push_back({framePath(options, number, ".csv"), {}});
    encodeCsv(frame, time, outputs.back().bytes);
  }
  return outputs;
}

namespace {

// The frame number of a frame file's name, "frame_" and exactly six
// digits, then one of `suffixes`; 0 for any other name.
long frameFileNumber(const std::string &name, const std::vector<std::string> &suffixes) {
  const size_t kDigitsAt = 6, kDigits = 6;
  // "frame_" takes positions 0 to 5 and the digits take 6 to 11; shorter names fail one of the two
  // checks.
  if (name.compare(0, kDigitsAt, "frame_") != 0 || name.size() < kDigitsAt + kDigits) return 0;
  long number = 0;
  for (size_t i = kDigitsAt; i < kDigitsAt + kDigits; i++) {
    if (name[i] < '0' || name[i] > '9') return 0;
    number = number * 10 + (name[i] - '0');
  }
  for (const std::string &suffix : suffixes)
    if (name.compare(kDigitsAt + kDigits, std::string::npos, suffix) == 0) return number;
  // Because 0 means "not a frame file", a file numbered 000000 is never reported.
  return 0;
}

}  // namespace

bool firstFileToReplace(const FrameFileFormats &options, long firstFrame, long lastFrame, std::string &first,
                        std::string &reason) {
  std::vector<std::string> suffixes;
  // Assigned rather than appended because it comes first; PNG output writes two files per frame.
  if (options.png) suffixes = {"_undistorted.png", "_raw.png"};
  if (options.ply) suffixes.push_back(".ply");
  if (options.pcd) suffixes.push_back(".pcd");
  if (options.csv) suffixes.push_back(".csv");
  std::error_code error;
  std::filesystem::directory_iterator entries(std::filesystem::u8path(options.outDir), error);
  // increment(error) reports failures through `error` instead of throwing; a directory that cannot
  // be opened skips the loop.
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const std::string name = entries->path().filename().u8string();
    const long number = frameFileNumber(name, suffixes);
    // A lastFrame of 0 means the range has no upper end.
    if (number == 0 || number < firstFrame || (lastFrame != 0 && number > lastFrame)) continue;
    // With zero-padded numbers, string order equals frame order for the same suffix. `first` is
    // compared with whatever the caller passed in, so it should start empty.
    if (first.empty() || entries->path().u8string() < first) first = entries->path().u8string();
  }
  // On an error, `first` may still hold a file found before the error occurred.
  if (error) reason = error.message();
  return !error;
}
