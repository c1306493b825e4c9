/*
 * Builds the JSON attributes of a store's root and of a sensor's group, and reads a sensor pose
 * back from a group's attributes. The root's history line pairs a UTC time from utcText with the
 * command line, each argument quoted by shellWord so the line can be pasted into a shell and stays
 * valid UTF-8. poseAttribute and keptPose share the field order kPoseFields, so a written pose
 * reads back into the same members.
 */
#include "store/sensor_attributes.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "device/protocol.h"
#include "pipeline/calibration.h"

using nlohmann::json;

namespace {

const char kTitle[] = "rangeview recording";

// The length of the UTF-8 sequence at `text[at]`, 0 when it is none
// (a stray, overlong or surrogate byte, or one cut short).
size_t utf8Length(const std::string &text, size_t at) {
  const unsigned char lead = (unsigned char)text[at];
  size_t length = 0;
  // The second byte's allowed range depends on the lead byte, while later bytes are always
  // 0x80..0xBF. Example: lead 0xE0 needs a second byte of at least 0xA0, because E0 80..9F would
  // encode a code point that fits in two bytes.
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;  // not overlong
    high = lead == 0xED ? 0x9F : 0xBF;  // not a surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;  // not overlong
    high = lead == 0xF4 ? 0x8F : 0xBF;  // not past U+10FFFF
  }
  if (length == 0 || at + length > text.size()) return 0;
  for (size_t i = 1; i < length; i++) {
    const unsigned char next = (unsigned char)text[at + i];
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

bool plainShellCharacter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string("_@%+=:,./-").find((char)c) != std::string::npos;
}

std::string shellWord(const std::string &word) {
  std::string shown;
  bool plain = !word.empty();
  for (size_t at = 0; at < word.size();) {
    const unsigned char c = (unsigned char)word[at];
    // A valid multibyte sequence is copied as it is, and an invalid high byte falls through to the
    // \x escape below.
    if (c >= 0x80) {
      const size_t length = utf8Length(word, at);
      if (length > 0) {
        shown.append(word, at, length);
        at += length;
        continue;
      }
    }
    if (c < 0x20 || c >= 0x7F) {
      char escaped[8];
      snprintf(escaped, sizeof(escaped), "\\x%02X", c);
      shown += escaped;
      plain = false;
    } else if (c == '\'') {
      // Inside single quotes a quote cannot be escaped, so quoting is closed, an escaped quote is
      // added and quoting is reopened: it's becomes 'it'\''s'.
      shown += "'\\''";
      plain = false;
    } else {
      shown += (char)c;
      plain = plain && plainShellCharacter(c);
    }
    at++;
  }
  // A word made only of plain characters goes out bare, so --out stays --out. A word with a space,
  // a quote or an escape is wrapped in single quotes.
  return plain ? shown : "'" + shown + "'";
}

std::string utcText(int64_t seconds) {
  const std::time_t t = (std::time_t)seconds;
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &t);
#else
  gmtime_r(&t, &utc);
#endif
  char text[80];  // room for any int a field may hold
  snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
           utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

}  // namespace

std::string commandLineText(const std::vector<std::string> &arguments) {
  std::string line;
  for (const std::string &argument : arguments) line += (line.empty() ? "" : " ") + shellWord(argument);
  return line;
}

json storeAttributes(const std::string &program, const std::string &version, const std::vector<std::string> &arguments,
                     int64_t utcSeconds) {
  json root = {{"title", kTitle}};
  if (program.empty()) return root;
  root["program"] = program;
  root["version"] = version;
  // History ends in the command line, or in the version when there are no arguments, or with the
  // program alone when both are empty.
  const std::string how = arguments.empty() ? version : commandLineText(arguments);
  root["history"] = utcText(utcSeconds) + " " + program + (how.empty() ? "" : " " + how);
  return root;
}

json sensorAttributes(const std::string &program, const std::string &version, const std::string &address, int port) {
  std::vector<std::vector<double>> camera(3, std::vector<double>(3));
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) camera[r][c] = sensorCalibration().cameraMatrix.at<double>(r, c);
  std::vector<double> distortion(5);
  for (int i = 0; i < 5; i++) distortion[i] = sensorCalibration().distCoeffs.at<double>(i, 0);
  std::string commands[2] = {kRoiCommand, kStartCommand};
  // Trailing spaces are cut from each command. A command of only spaces becomes empty, because
  // npos + 1 wraps to 0.
  for (std::string &command : commands) command.erase(command.find_last_not_of(' ') + 1);
  return json{{"program", program},
              {"version", version},
              {"address", address},
              {"port", port},
              {"commands", {commands[0], commands[1]}},
              {"camera_matrix", camera},
              {"distortion_coefficients", distortion},
              {"frames_received", 0}};
}

json linkFigureAttributes(long framesReceived, long long framesProbablyLost, double medianGapMs,
                          double longestGapMs) {
  return json{{"frames_received", framesReceived},
              {"frames_probably_lost", framesProbablyLost},
              {"median_gap_ms", medianGapMs},
              {"longest_gap_ms", longestGapMs}};
}

namespace {
const char *const kPoseFields[] = {"x", "y", "z", "yaw", "pitch", "roll"};
}

json poseAttribute(const SensorPose &pose) {
  const double values[] = {pose.x, pose.y, pose.z, pose.yaw, pose.pitch, pose.roll};
  json kept = json::object();
  for (int i = 0; i < 6; i++) kept[kPoseFields[i]] = values[i];
  return kept;
}

KeptPose keptPose(const json &attributes, SensorPose &pose) {
  if (!attributes.is_object() || !attributes.contains("pose")) return KeptPose::kNone;
  const json &kept = attributes["pose"];
  SensorPose read;
  double *const into[] = {&read.x, &read.y, &read.z, &read.yaw, &read.pitch, &read.roll};
  // Exactly six members are required, so a pose with extra keys is refused rather than partly
  // read.
  if (!kept.is_object() || kept.size() != 6) return KeptPose::kMalformed;
  for (int i = 0; i < 6; i++) {
    const auto value = kept.find(kPoseFields[i]);
    if (value == kept.end() || !value->is_number() || !std::isfinite(value->get<double>())) return KeptPose::kMalformed;
    *into[i] = value->get<double>();
  }
  // `pose` is written only after all six values pass and the position is in range, so a malformed
  // pose leaves the caller's pose unchanged.
  if (!positionInRange(read)) return KeptPose::kMalformed;
  pose = read;
  return KeptPose::kPose;
}
