#include "record/record_naming.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/files.h"

namespace {

// The two colons of the name are U+FF1A FULLWIDTH COLON, in UTF-8 on every
// platform: the name is created through the platform's Unicode file API and
// printed to a UTF-8 console.
#define FULLWIDTH_COLON "\xEF\xBC\x9A"

const int kMaxNameAttempts = 1000;

bool toLocalTime(int64_t seconds, std::tm *local) {
  const std::time_t t = (std::time_t)seconds;
#ifdef _WIN32
  return localtime_s(local, &t) == 0;
#else
  return localtime_r(&t, local) != nullptr;
#endif
}

// The local time of `startTime` as a recording's name gives it.
std::string timeText(int64_t startTime) {
  int year = 0, month = 0, day = 0, hour = -1, minute = -1, second = -1;
  std::tm local;
  if (toLocalTime(startTime, &local)) {
    year = local.tm_year + 1900;
    month = local.tm_mon + 1;
    day = local.tm_mday;
    hour = local.tm_hour;
    minute = local.tm_min;
    second = local.tm_sec;
  }
  char time[64];
  snprintf(time, sizeof(time), "%.4d-%.2d-%.2d %.2d" FULLWIDTH_COLON "%.2d" FULLWIDTH_COLON "%.2d", year, month,
           day, hour, minute, second);
  return time;
}

// What a name's attempt adds: nothing for the first, "_2" for the second.
std::string attemptText(int attempt) { return attempt > 1 ? "_" + std::to_string(attempt) : std::string(); }

}  // namespace

std::string formatRecordFileName(int64_t startTime, int attempt, const std::string &label) {
  return timeText(startTime) + (label.empty() ? "" : " " + label) + attemptText(attempt) + ".txt";
}

std::string formatStoreName(int64_t startTime, int attempt) {
  return timeText(startTime) + attemptText(attempt) + ".zarr";
}

std::string formatPieceName(const std::string &name, int64_t startTime, int attempt) {
  const size_t slash = name.find_last_of("/\\");
  const size_t dot = name.find_last_of('.');
  const bool hasSuffix = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const size_t end = hasSuffix ? dot : name.size();
  return name.substr(0, end) + "_" + timeText(startTime) + attemptText(attempt) + name.substr(end);
}

FILE *createTimeNamedRecord(int64_t startTime, std::string &name, const std::string &label) {
  FILE *file = nullptr;
  // Never truncate an earlier recording: O, P and O within one second give
  // the same time-based name, so a taken name gets a numbered suffix.
  for (int attempt = 1; attempt <= kMaxNameAttempts; attempt++) {
    name = formatRecordFileName(startTime, attempt, label);
    file = createNewFile(name.c_str());
    if (file != nullptr || errno != EEXIST) break;
  }
  return file;
}

bool isStoreName(const std::string &name) {
  const std::string suffix = ".zarr";  // in any case: RUN.ZARR is a store on every file system
  if (name.size() <= suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); i++)
    if (std::tolower((unsigned char)name[name.size() - suffix.size() + i]) != suffix[i]) return false;
  return true;
}

bool isSensorName(const std::string &name) {
  if (name.empty() || name.size() > 64 || name[0] == '.') return false;
  for (char c : name)
    if (!isalnum((unsigned char)c) && c != '_' && c != '-' && c != '.') return false;
  return true;
}
