// What the unit tests need of the OS, on Linux and on Windows alike.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// A new empty folder under the system's temporary folder.
std::string makeTempDir();
void removeTree(const std::string &dir);
// Sets the process's time zone (a POSIX TZ string such as "UTC0") for localtime.
void setTimeZone(const char *tz);
// The calendar time of a broken-down UTC time.
int64_t utcSeconds(std::tm *utc);
