// The attributes of a sensor's group in a store: what recorded it, from
// which sensor, with which commands and undistortion constants, and the
// link's figures, brought up to date as the recording goes.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

nlohmann::json sensorAttributes(const std::string &program, const std::string &version, const std::string &address,
                                int port);
nlohmann::json linkFigureAttributes(long framesReceived, long long framesProbablyLost, double medianGapMs,
                                    double longestGapMs);
