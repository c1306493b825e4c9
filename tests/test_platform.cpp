/*
 * Gives the tests a fresh temporary folder, tree removal that ignores errors, and time-zone and
 * UTC conversion calls, picking the Windows or POSIX runtime functions at compile time.
 */
#include "tests/test_platform.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>

std::string makeTempDir() {
  static std::atomic<int> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  // A name that is already taken makes create_directory return false, so the loop moves on to the
  // next counter value.
  for (int attempt = 0;; attempt++) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
        ("rangeview-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    if (std::filesystem::create_directory(dir)) return dir.string();
  }
}

void removeTree(const std::string &dir) {
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

#ifdef _WIN32

void setTimeZone(const char *tz) {
  _putenv_s("TZ", tz);
  _tzset();
}

int64_t utcSeconds(std::tm *utc) { return (int64_t)_mkgmtime(utc); }

#else

void setTimeZone(const char *tz) {
  setenv("TZ", tz, 1);
  tzset();
}

int64_t utcSeconds(std::tm *utc) { return (int64_t)timegm(utc); }

#endif
