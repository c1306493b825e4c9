/*
 * Plays several recordings in step as one rig, each drawn as a strip of the stacked images and as
 * tinted points in one cloud. rigSources turns the paths given into named sources, and openRig
 * turns those into a Member each: the first member drives the player's own playback and play
 * state, and the others get a Playback and PlayState of their own. pictureRigFrame then asks the
 * pairing (rigFrame over rigMembersNow) which frame of each member belongs to rig frame k, and
 * reads those frames. It redraws only the strips whose band text or colour range changed, then
 * copies every strip into the stacked images. All of this state lives in the one file-local `rig`,
 * so openRig must run before any of the per-member accessors.
 */
#include "player/rig_play.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "cli/command_line.h"
#include "export/frame_files.h"
#include "output/whole_file.h"
#include "pipeline/back_projection.h"
#include "pipeline/calibration.h"
#include "player/frame_pictures.h"
#include "player/frame_saving.h"
#include "player/measuring.h"
#include "player/play_state.h"
#include "player/playback.h"
#include "recording/open_recording.h"
#include "recording/recording_pose.h"
#include "recording/rig_frames.h"

// Defined here and declared extern in the header, where kRigStripRows adds it to kRecordHeight.
const int kRigBandRows = 10;

namespace {

// The components run from 0 to 1. They are mixed into cloud colours as they are, and scaled by 255
// for an image colour in rigMemberTint.
struct Tint {
  const char *name;
  float red, green, blue;
};
// Each sensor's points are half its tint, half the ramp's colour of their
// distance: which sensor a point is from, and how far it is.
const Tint kTints[] = {{"red", 1, 0.2f, 0.2f},   {"green", 0.2f, 1, 0.2f},   {"blue", 0.3f, 0.5f, 1},
                       {"yellow", 1, 1, 0.2f},   {"magenta", 1, 0.3f, 1},    {"cyan", 0.2f, 1, 1},
                       {"orange", 1, 0.6f, 0.1f}, {"white", 1, 1, 1}};
// Eight tints, taken by member index modulo this count, so a ninth sensor is tinted red again.
const size_t kTintCount = sizeof(kTints) / sizeof(kTints[0]);

struct Member {
  RigSource source;
  // Member 0 points at the global playback; the others point at a Playback owned by rigPlaybacks.
  Playback *playback = nullptr;  // the first: the player's own
  // Points either at the global playState (member 0) or at ownState, which keeps the PlayState
  // alive for as long as the member lives.
  PlayState *state = nullptr;
  std::unique_ptr<PlayState> ownState;
  // Replaced in openRig only when a pose was given or the recording keeps a readable one.
  PoseTransform pose = poseTransform(SensorPose());
  std::unique_ptr<RecordFrame> frame = std::make_unique<RecordFrame>();
  long number = -1;  // its frame in the strip, 0-based; -1: none of the rig frame's moment
  // True only when `frame` holds the frame `number` read whole; cloud points and clicks use
  // `frame` only then.
  bool whole = false;
  std::string why;   // why its strip is grey
  std::string ended; // a live sensor's: why its frames stopped
  bool poseSpoilt = false;  // it keeps a pose that is none, and none was given: its points are unplaced
  // Its strip and points as last drawn, and the band and colours they were
  // drawn with: a strip whose sensor has no new frame is not drawn again.
  cv::Mat raw = cv::Mat::zeros(kRigStripRows, kRecordWidth, CV_16UC1);
  // The strip's images start at zero, but the first pictureRigFrame always draws them, because
  // drawnBand starts empty and a band always contains ": ".
  cv::Mat undistorted = cv::Mat::zeros(kRigStripRows, kRecordWidth, CV_16UC1);
  cv::Mat rawColor = cv::Mat::zeros(kRigStripRows, kRecordWidth, CV_8UC3);
  cv::Mat undistortedColor = cv::Mat::zeros(kRigStripRows, kRecordWidth, CV_8UC3);
  // This member's placed and tinted points from its last drawing, added to rig.cloud on every
  // call.
  std::vector<CloudPoint> cloud;
  std::string drawnBand;
  ColorRange drawnColors;
};

// The single instance, `rig`, is shared by every function of this file.
struct Rig {
  std::vector<Member> members;
  std::vector<CloudPoint> cloud;
  bool repaint = false;  // a band changed: drawn again though no frame did
} rig;

// The pose a recording keeps; none for a record file or one that keeps none.
RecordingPose keptPose(const Member &member, SensorPose &pose) {
  // attributesPose fills `pose` from the recording's attributes. A malformed pose only warns here;
  // openRig records it as poseSpoilt and leaves the member at its default placement.
  const RecordingPose kept = attributesPose(member.playback->recording->attributes(), pose);
  if (kept == RecordingPose::kMalformed)
    fprintf(stderr, "rangeview-play: %s: its %s; its points are placed as it sees them\n",
            printable(member.source.name).c_str(), spoiltPoseWords(printable(member.source.name)).c_str());
  return kept;
}

// Each recording of the rig opened and its first frame found, all at once:
// a store's open reads all its times, which for an hour of four sensors
// takes longer than any one of them. False after each failure's line.
bool openMembers(std::vector<RigSource> &sources, bool &choiceNeeded) {
  // Uses char rather than bool because the opener threads write their own elements concurrently,
  // and vector<bool> packs several elements into shared bytes.
  std::vector<char> opened(sources.size(), 0), choice(sources.size(), 0);
  std::vector<std::thread> openers;
  for (size_t i = 0; i < sources.size(); i++) {
    Member &member = rig.members[i];
    // A live source's FollowedRecording is moved into its playback, leaving sources[i].live null.
    // Neither a live source nor one whose recording is already open gets a thread.
    if (sources[i].live || member.playback->recording) {  // a live lead: opened by the caller
      if (sources[i].live) openLivePlayback(*member.playback, *member.state, sources[i].name, std::move(sources[i].live));
      opened[i] = 1;
      continue;
    }
    // Each thread captures its index by value and the result vectors by reference. Every thread
    // writes only its own slot.
    openers.emplace_back([&, i] {
      bool needed = false;
      opened[i] = openPlayback(*rig.members[i].playback, *rig.members[i].state, sources[i].path, sources[i].sensor,
                               needed) &&
                  waitForFrame(*rig.members[i].playback, *rig.members[i].state, 0);
      choice[i] = needed;
    });
  }
  // Every thread is joined before `opened` and `choice` are read, so their writes are visible
  // here.
  for (std::thread &opener : openers) opener.join();
  bool all = true;
  // choiceNeeded is only ever ORed, so a true passed in by the caller stays true.
  for (size_t i = 0; i < sources.size(); i++) all = all && opened[i], choiceNeeded = choiceNeeded || choice[i];
  return all;
}

// Records what the member's strip should show for frame `number`. If that is already the frame
// held, it is not read again, so a sensor with no new frame keeps its frame and its message.
void readMemberFrame(Member &member, long number) {
  if (number < 0) {
    member.number = -1, member.whole = false, member.why = "no frame of this moment";
    return;
  }
  if (number == member.number) return;
  std::string damage;
  const FrameRead read = readPlaybackFrame(*member.playback, *member.state, number, *member.frame, damage);
  member.number = number;
  member.whole = read == kFrameWhole;
  // The message counts from 1: a damaged frame 41 reads "frame 42 damaged: ...". A read that is
  // neither whole nor damaged means the file no longer has that frame.
  member.why = read == kFrameWhole ? "" : read == kFrameDamaged ? "frame " + std::to_string(number + 1) + " damaged: " + damage
                                                               : "its file no longer holds frame " + std::to_string(number + 1);
}

// Fills the top kRigBandRows rows of a colour strip with dark grey and writes `text` in white,
// with its baseline two rows above the band's bottom edge.
void drawBand(cv::Mat &color, const std::string &text) {
  cv::Mat band = color.rowRange(0, kRigBandRows);
  band.setTo(cv::Scalar(40, 40, 40));
  cv::putText(band, text, cv::Point(2, kRigBandRows - 2), cv::FONT_HERSHEY_PLAIN, 0.6, cv::Scalar(255, 255, 255), 1,
              cv::LINE_AA);
}

// `undistortedColor` is the strip below its band, so its row r is the frame's row r. Pixels at
// distance 0 have no point. Each colour is half the pixel's colour and half the tint: a pure red
// pixel (B,G,R = 0,0,255) under the red tint (1, 0.2, 0.2) becomes red 1, green 0.1, blue 0.1.
void addCloudPoints(Member &member, size_t index, const cv::Mat &undistortedColor) {
  const Calibration &calibration = sensorCalibration();
  const Tint &tint = kTints[index % kTintCount];
  for (int r = 0; r < kRecordHeight; r++)
    for (int c = 0; c < kRecordWidth; c++) {
      const uint16_t distance = member.frame->distance[r][c];
      if (distance == 0) continue;
      const SpacePoint at = placePoint(member.pose, spacePoint(calibration, r, c, distance));
      const uint8_t *bgr = undistortedColor.ptr<uint8_t>(r) + 3 * c;
      CloudPoint point;
      // As the cloud window draws a sensor's own points: height stretched by 3, the rig's origin at z = -100.
      point.x = at.x;
      point.y = at.y * 3.0f;
      point.z = at.z - 100.0f;
      point.red = 0.5f * (float)(bgr[2] / 255.0) + 0.5f * tint.red;
      point.green = 0.5f * (float)(bgr[1] / 255.0) + 0.5f * tint.green;
      point.blue = 0.5f * (float)(bgr[0] / 255.0) + 0.5f * tint.blue;
      member.cloud.push_back(point);
    }
}

std::string frameText(const Member &member) {
  // The number shown counts from 1, as the band and the clicks print it.
  return member.whole ? "frame " + std::to_string(member.number + 1) : member.why;
}

// What a strip's band says after its name: its frame or why it has none,
// and why a live sensor's frames ended (alone, for one that never sent any).
std::string bandText(const Member &member) {
  // A live sensor that has ended shows its reason alone if it never sent a frame. Otherwise the
  // reason follows its frame, as in "frame 12 - ended: <why>".
  if (!member.ended.empty() && member.state->frames == 0) return member.ended;
  return frameText(member) + (member.ended.empty() ? "" : " - ended: " + member.ended);
}

// A path with a trailing separator has no filename, so its parent is used: "/data/rig.zarr/" gives
// "rig.zarr".
std::string fileName(const std::string &path) {
  std::filesystem::path name = std::filesystem::u8path(path);
  if (!name.has_filename()) name = name.parent_path();
  return name.filename().u8string();
}

}  // namespace

// The recordings as the pairing takes them, with what each index knows now.
std::vector<RigMember> rigMembersNow() {
  std::vector<RigMember> members(rig.members.size());
  for (size_t m = 0; m < rig.members.size(); m++) {
    const Member &member = rig.members[m];
    members[m].times = &member.playback->times;
    members[m].originUtcUs = member.playback->originUtcUs;
    members[m].frames = member.state->frames;
    members[m].gapUs = member.playback->medianGapUs;
  }
  return members;
}

bool isRigStore(const std::string &path, const std::string &sensor) {
  RecordingPlace place;
  std::string reason;
  std::vector<std::string> sensors;
  // A store counts as a rig only if no sensor was named, if placing the path changes nothing (so
  // it does not point at one group inside a store), and if it lists more than one sensor.
  return sensor.empty() && placeRecording(path, "", place, reason) == OpenError::kNone && place.path == path &&
         isRecordingStore(path) && recordingSensors(path, sensors, reason) == OpenError::kNone && sensors.size() > 1;
}

std::vector<RigSource> rigSources(const std::vector<std::string> &paths, const std::string &sensor, std::string &reason) {
  std::vector<RigSource> sources;
  for (const std::string &path : paths) {
    // A rig store becomes one source per sensor. Each keeps the store's path and uses the sensor
    // as both its selector and its name.
    if (isRigStore(path, sensor)) {
      std::vector<std::string> sensors;
      recordingSensors(path, sensors, reason);
      for (const std::string &name : sensors) sources.push_back(RigSource{path, name, name, nullptr});
      continue;
    }
    RecordingPlace place;
    // One path that cannot be placed empties the whole result, with `reason` left by
    // placeRecording.
    if (placeRecording(path, sensor, place, reason) != OpenError::kNone) return {};
    sources.push_back(
        RigSource{path, sensor, place.path != path ? place.sensor : !sensor.empty() ? sensor : fileName(path), nullptr});
  }
  // Names are folders S saves into: each one once.
  for (size_t i = 0; i < sources.size(); i++) {
    const std::string base = sources[i].name;
    // Each name is checked only against those before it. Three sources named "cam" become "cam",
    // "cam_2" and "cam_3", because the third finds "cam_2" taken and tries again.
    for (int n = 2;; n++) {
      bool taken = false;
      for (size_t j = 0; j < i; j++) taken = taken || sources[j].name == sources[i].name;
      if (!taken) break;
      sources[i].name = base + "_" + std::to_string(n);
    }
  }
  return sources;
}

bool rigPlaying() { return !rig.members.empty(); }
int rigStripCount() { return (int)rig.members.size(); }

bool openRig(std::vector<RigSource> &sources, const std::vector<std::pair<std::string, SensorPose>> &given,
             bool &choiceNeeded) {
  // Every --pose name is checked before any member is built or opened. An unknown name fails at
  // once, listing the rig's names.
  for (const auto &pose : given) {
    bool named = false;
    for (const RigSource &source : sources) named = named || source.name == pose.first;
    if (!named) {
      std::string names;
      for (const RigSource &source : sources) names += (names.empty() ? "" : ", ") + source.name;
      fprintf(stderr, "rangeview-play: --pose %s names no sensor of the rig (%s)\n", printable(pose.first).c_str(),
              printable(names).c_str());
      choiceNeeded = true;
      return false;
    }
  }
  for (size_t i = 0; i < sources.size(); i++) {
    Member member;
    // `live` is left null here; openMembers moves it from sources[i] into the playback.
    member.source = RigSource{sources[i].path, sources[i].sensor, sources[i].name, nullptr};
    if (i == 0) {
      member.playback = &playback;
      member.state = &playState;
    } else {
      rigPlaybacks.push_back(std::make_unique<Playback>());
      member.playback = rigPlaybacks.back().get();
      member.ownState = std::make_unique<PlayState>();
      member.state = member.ownState.get();
    }
    rig.members.push_back(std::move(member));
  }
  if (!openMembers(sources, choiceNeeded)) return false;
  for (Member &member : rig.members) {
    SensorPose pose;
    bool posed = false;
    // A given pose overrides the recording's kept one. If a name is given more than once, the last
    // one wins.
    for (const auto &over : given)
      if (over.first == member.source.name) pose = over.second, posed = true;
    const RecordingPose kept = posed ? RecordingPose::kNone : keptPose(member, pose);
    if (posed || kept == RecordingPose::kKept) member.pose = poseTransform(pose);
    // Set only when no pose was given, because a given pose skips keptPose and leaves `kept` at
    // kNone.
    member.poseSpoilt = kept == RecordingPose::kMalformed;
  }
  return true;
}

void followRig() {
  // Starts at 1: only the other recordings' indexes are refreshed here.
  for (size_t m = 1; m < rig.members.size(); m++) followIndex(*rig.members[m].playback, *rig.members[m].state);
}

void pictureRigFrame(long k, const RecordFrame *first, const std::string &firstDamage, cv::Mat &raw,
                     cv::Mat &undistorted, cv::Mat &rawColor, cv::Mat &undistortedColor) {
  const std::vector<RigMember> members = rigMembersNow();
  std::vector<RigPick> picks = rigFrame(members, k);
  // Live, each sensor shows its newest frame, at its own pace.
  for (size_t m = 1; playState.live && m < picks.size(); m++) picks[m].frame = members[m].frames - 1;
  Member &lead = rig.members[0];
  lead.number = k;
  lead.whole = first != nullptr;
  lead.why = first != nullptr ? "" : "frame " + std::to_string(k + 1) + " damaged: " + firstDamage;
  // The lead's frame is handed in by the caller rather than read here.
  if (first != nullptr) *lead.frame = *first;
  for (size_t m = 1; m < rig.members.size(); m++) readMemberFrame(rig.members[m], picks[m].frame);

  rig.repaint = false;
  const int rows = kRigStripRows * (int)rig.members.size();
  // create reallocates only when the size or type changes. Every row is overwritten by the strip
  // copies below.
  raw.create(rows, kRecordWidth, CV_16UC1);
  undistorted.create(rows, kRecordWidth, CV_16UC1);
  rawColor.create(rows, kRecordWidth, CV_8UC3);
  undistortedColor.create(rows, kRecordWidth, CV_8UC3);
  rig.cloud.clear();
  for (size_t m = 0; m < rig.members.size(); m++) {
    Member &member = rig.members[m];
    const std::string band = member.source.name + ": " + bandText(member);
    // The band text includes the frame number, so a new frame, a new message or a new colour range
    // forces a redraw; otherwise the strip and points drawn last time are reused.
    if (band != member.drawnBand || member.drawnColors.low != playState.colors.low ||
        member.drawnColors.high != playState.colors.high) {
      const cv::Range image(kRigBandRows, kRigStripRows);
      cv::Mat rawImage = member.raw.rowRange(image), undistortedImage = member.undistorted.rowRange(image);
      cv::Mat rawColorImage = member.rawColor.rowRange(image), undistortedColorImage = member.undistortedColor.rowRange(image);
      pictureFrame(member.whole ? member.frame.get() : nullptr, playState.colors, rawImage, undistortedImage,
                   rawColorImage, undistortedColorImage);
      drawBand(member.rawColor, band);
      drawBand(member.undistortedColor, band);
      member.cloud.clear();
      if (member.whole) addCloudPoints(member, m, undistortedColorImage);
      member.drawnBand = band;
      member.drawnColors = playState.colors;
    }
    // Strip m covers rows m*kRigStripRows up to (m+1)*kRigStripRows; stripAt inverts this for
    // clicks.
    const cv::Range strip((int)m * kRigStripRows, (int)(m + 1) * kRigStripRows);
    member.raw.copyTo(raw.rowRange(strip));
    member.undistorted.copyTo(undistorted.rowRange(strip));
    member.rawColor.copyTo(rawColor.rowRange(strip));
    member.undistortedColor.copyTo(undistortedColor.rowRange(strip));
    // The rig cloud is rebuilt in member order from each member's kept points, whether or not they
    // were redrawn.
    rig.cloud.insert(rig.cloud.end(), member.cloud.begin(), member.cloud.end());
  }
}

const std::vector<CloudPoint> &rigCloudPoints() { return rig.cloud; }

void markRigMemberEnded(size_t strip, const std::string &why) {
  // A strip index past the rig is ignored.
  if (strip >= rig.members.size()) return;
  rig.members[strip].ended = why;
  // The band text changes without any new frame, so the next drawing has to be forced.
  rig.repaint = true;
}

bool rigNeedsRepaint() {
  if (rig.repaint) return true;
  for (size_t m = 1; playState.live && m < rig.members.size(); m++)
    if (rig.members[m].number != rig.members[m].state->frames - 1) return true;
  return false;
}

std::string rigTitleName() {
  std::string names;
  for (const Member &member : rig.members) names += (names.empty() ? "" : ", ") + member.source.name;
  // rig.members must not be empty: the first member's path is read unchecked.
  const std::filesystem::path first = std::filesystem::u8path(rig.members[0].source.path);
  const bool oneStore = std::all_of(rig.members.begin(), rig.members.end(),
                                    [&](const Member &m) { return m.source.path == rig.members[0].source.path; });
  // An empty first path marks a live rig. A rig whose members share one path is titled by that
  // store's file name.
  if (rig.members[0].source.path.empty()) return "live: " + names;
  return oneStore ? first.filename().u8string() + ": " + names : "rig: " + names;
}

std::string rigTintText() {
  std::string text;
  for (size_t m = 0; m < rig.members.size(); m++)
    text += (text.empty() ? "" : ", ") + rig.members[m].source.name + " " + kTints[m % kTintCount].name;
  return text;
}

// The strip of the stacked images at row y, and the row of its sensor's
// image there (negative in its name's band); false outside every strip.
static bool stripAt(int x, int y, int &strip, int &row) {
  // With the band at 10 rows, y = kRigStripRows + 3 gives strip 1 and row -7, which is in its
  // band. strip and row are set even when the result is false.
  strip = y / kRigStripRows, row = y % kRigStripRows - kRigBandRows;
  return x >= 0 && x < kRecordWidth && y >= 0 && strip < (int)rig.members.size();
}

bool printRigClick(int x, int y, int section, int &strip, int &row) {
  // The result is false for a click outside the strips or on a band, and true for any click on a
  // strip's image, even one with no whole frame.
  if (!stripAt(x, y, strip, row)) return false;
  const Member &member = rig.members[(size_t)strip];
  if (row < 0) {
    printf("Sensor %s: click its image, under its name\n", printable(member.source.name).c_str());
    return false;
  }
  if (!member.whole) {
    printf("Sensor %s: %s\n", printable(member.source.name).c_str(), bandText(member).c_str());
    return true;
  }
  printf("Sensor %s, frame %ld (rig frame %ld)\n", printable(member.source.name).c_str(), member.number + 1,
         rig.members[0].number + 1);
  printf("Select point: (%d, %d)\n", x, row);
  // Section 2 shows the raw value, and any other section shows the undistorted distance.
  if (section == 2) printf("  Original data: %d\n", (int)member.frame->raw[row][x]);
  else printf("  Undistorted data: %d\n", (int)member.frame->distance[row][x]);
  return true;
}

void measureRigClick(MeasureStart &start, int x, int y) {
  int strip = 0, row = 0;
  if (!stripAt(x, y, strip, row)) return;
  const Member &member = rig.members[(size_t)strip];
  if (row < 0) {
    printf("Sensor %s: Shift+click its image, under its name\n", printable(member.source.name).c_str());
    return;
  }
  if (!member.whole) {
    printf("Sensor %s: %s: nothing to measure\n", printable(member.source.name).c_str(), member.why.c_str());
    return;
  }
  // Passes the member's pose so that both ends of a measure are placed in the rig's space, even
  // when they come from different sensors.
  takeMeasureClick(start, printable(member.source.name), member.number + 1, x, row, member.frame->distance[row][x],
                   &member.pose);
}

long rigMemberFrame(size_t m, long k) {
  // The first recording's frames are the rig's frames, so its frame is k itself. An index past the
  // rig gives -1.
  if (m == 0) return k;
  return m < rig.members.size() ? rigMemberFrames(k)[m] : -1;
}

std::vector<long> rigMemberFrames(long k) {
  std::vector<long> frames;
  // One entry per pick of the pairing, with -1 for a sensor that has no frame of that moment.
  for (const RigPick &pick : rigFrame(rigMembersNow(), k)) frames.push_back(pick.frame);
  return frames;
}

FrameRead readRigMemberFrame(size_t m, long number, RecordFrame &frame, std::string &damage) {
  // `m` must be below rigStripCount(); the same holds for every accessor below that takes one.
  return readPlaybackFrame(*rig.members[m].playback, *rig.members[m].state, number, frame, damage);
}

const std::string &rigMemberName(size_t m) { return rig.members[m].source.name; }

cv::Scalar rigMemberTint(size_t m) {
  const Tint &tint = kTints[m % kTintCount];
  // Swaps to OpenCV's BGR order: the blue tint (0.3, 0.5, 1) becomes Scalar(255, 127.5, 76.5).
  return cv::Scalar(255.0 * tint.blue, 255.0 * tint.green, 255.0 * tint.red);
}

const PoseTransform &rigMemberPose(size_t m) { return rig.members[m].pose; }

std::string rigSpoiltPose() {
  // Returns only the first spoilt member's name, or an empty string if no member's kept pose was
  // malformed without a pose being given.
  for (const Member &member : rig.members)
    if (member.poseSpoilt) return member.source.name;
  return "";
}
const Playback &rigMemberPlayback(size_t m) { return *rig.members[m].playback; }

const RecordFrame *rigMemberShown(size_t m, long &number, std::string &why) {
  // Reports what the last pictureRigFrame left in the member, not a fresh read.
  const Member &member = rig.members[m];
  number = member.number;
  why = member.why;
  return member.whole ? member.frame.get() : nullptr;
}
