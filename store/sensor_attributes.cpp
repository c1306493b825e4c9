#include "store/sensor_attributes.h"

#include <vector>

#include "device/protocol.h"
#include "pipeline/frame_images.h"

using nlohmann::json;

json sensorAttributes(const std::string &program, const std::string &version, const std::string &address, int port) {
  std::vector<std::vector<double>> camera(3, std::vector<double>(3));
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) camera[r][c] = frameImages.cameraMatrix.at<double>(r, c);
  std::vector<double> distortion(5);
  for (int i = 0; i < 5; i++) distortion[i] = frameImages.distCoeffs.at<double>(i, 0);
  std::string commands[2] = {kRoiCommand, kStartCommand};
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
