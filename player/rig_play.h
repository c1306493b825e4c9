// A rig played in step: several recordings (a store's sensors, or files
// named together), the first of which drives the play state (the rig's
// frames are its frames). Each rig frame shows every sensor's frame of the
// same moment in strips stacked in the image windows, each under a band
// with its name, and their points, placed by each sensor's pose and tinted
// by sensor, in the point cloud.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "pipeline/sensor_pose.h"
#include "player/playback.h"
#include "recording/followed_recording.h"
#include "record/record_reader.h"
#include "viewer/cloud_point.h"

// A recording of the rig: where it is, or a live sensor's kept frames, and
// the name its strip shows.
struct RigSource {
  std::string path, sensor, name;
  std::unique_ptr<FollowedRecording> live;
};

// The rig of the recordings named: each store of several sensors (not named
// by a group's folder or `sensor`) gives all of them, named by their groups;
// any other recording is one, named by its group when it is a store's, else
// by its file name ("_2" ... when taken). Empty, with `reason`, when a store
// cannot be listed.
std::vector<RigSource> rigSources(const std::vector<std::string> &paths, const std::string &sensor, std::string &reason);
// Whether `path` alone is a rig: a store of several sensors, none named.
bool isRigStore(const std::string &path, const std::string &sensor);

bool rigPlaying();
int rigStripCount();
// The rows of one strip in the stacked images: its name's band, then the frame.
extern const int kRigBandRows;
const int kRigStripRows = kRigBandRows + kRecordHeight;

// Opens the rig, each recording waiting for its first frame: sources[0]
// into `playback` (a live sensor's the caller opened), the others into
// recordings of their own. Poses: `given` over those the recordings keep.
// False after one line on stderr for each that failed.
bool openRig(std::vector<RigSource> &sources, const std::vector<std::pair<std::string, SensorPose>> &given,
             bool &choiceNeeded);
// A live sensor's capture ended: its strip says why from now on.
void markRigMemberEnded(size_t strip, const std::string &why);
// Whether the strips must be drawn again though the first's frame is the
// same: live, another sensor's newest frame came, or a band changed.
bool rigNeedsRepaint();
// What each other recording's index knows now.
void followRig();
// Rig frame `k` (the first recording's frame, `first`, null when damaged,
// with `firstDamage`) into the stacked images, sized here, and the
// placed points of the cloud.
void pictureRigFrame(long k, const RecordFrame *first, const std::string &firstDamage, cv::Mat &raw,
                     cv::Mat &undistorted, cv::Mat &rawColor, cv::Mat &undistortedColor);
const std::vector<CloudPoint> &rigCloudPoints();
// The rig's name for the titles ("rig.zarr: left, right, tilted"), and the
// cloud's tints ("left red, right green").
std::string rigTitleName();
std::string rigTintText();
// A click at (x, y) of the stacked image: the sensor, its frame, the pixel
// and its value in the section clicked (0 undistorted, 2 raw). True, with
// the sensor's strip and the pixel's row in it, for a click on an image.
bool printRigClick(int x, int y, int section, int &strip, int &row);
// A Shift+click at (x, y) of the stacked undistorted image: a measure
// between points of any sensors, each placed by its pose.
struct MeasureStart;
void measureRigClick(MeasureStart &start, int x, int y);
// Sensor m's frame of rig frame k (both 0-based), -1 for none of that
// moment, and its reading into a frame of the caller's.
long rigMemberFrame(size_t m, long k);
std::vector<long> rigMemberFrames(long k);  // every sensor's
FrameRead readRigMemberFrame(size_t m, long number, RecordFrame &frame, std::string &damage);
// Its name, and its tint in the cloud as an image colour (BGR).
const std::string &rigMemberName(size_t m);
cv::Scalar rigMemberTint(size_t m);
const PoseTransform &rigMemberPose(size_t m);
// A sensor whose kept pose is none and was given none, which places no
// rig cloud (as rangeview-export refuses it); empty when there is none.
std::string rigSpoiltPose();
const Playback &rigMemberPlayback(size_t m);
// Sensor m's frame in its strip, its number (0-based), or null with why.
const RecordFrame *rigMemberShown(size_t m, long &number, std::string &why);
