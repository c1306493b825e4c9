/*
 * Reads tool arguments one at a time from a shared CommandLine cursor and checks option values.
 * Every failed check goes through usageError, which prints one line and exits with status 2, so
 * each caller gets back only valid values. nextArgument consumes a first "--"; after it,
 * takeRecordFile accepts names that start with '-'. printable keeps names in these messages on one
 * line.
 */
#include "cli/command_line.h"

#include <cstring>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#ifndef RANGEVIEW_VERSION
#define RANGEVIEW_VERSION "unknown"
#endif

const char *nextArgument(CommandLine &line) {
  // Only the first "--" is swallowed; once operandsOnly is set, a later "--" comes back as an
  // ordinary argument.
  if (line.next < line.argc && !line.operandsOnly && strcmp(line.argv[line.next], "--") == 0) {
    line.operandsOnly = true;
    line.next++;
  }
  return line.next < line.argc ? line.argv[line.next++] : nullptr;
}

const char *optionValue(CommandLine &line, const char *name) {
  const char *value = nextArgument(line);
  if (value == nullptr) usageError(line, "%s needs a value", name);
  return value;
}

long wholeNumber(CommandLine &line, const char *name, const char *text, long min, long max) {
  char *end = nullptr;
  // errno is cleared so that an ERANGE left by an earlier call is not taken for an overflow in
  // this one.
  errno = 0;
  const long value = strtol(text, &end, 10);
  // Empty text, trailing characters (as in "12x"), overflow and values outside min..max are all
  // refused.
  if (*text == '\0' || *end != '\0' || errno == ERANGE || value < min || value > max)
    usageError(line, "%s takes a whole number from %ld to %ld, not '%s'", name, min, max, text);
  return value;
}

void distanceRange(CommandLine &line, const char *name, const char *text, uint16_t *low, uint16_t *high) {
  unsigned long values[2];
  const char *at = text;
  for (int k = 0; k < 2; k++) {
    char *end = nullptr;
    errno = 0;
    // strtoul would accept a sign or leading spaces, so text that does not start with a digit
    // leaves end null and fails the check below.
    values[k] = std::isdigit((unsigned char)*at) ? strtoul(at, &end, 10) : 0;
    // The first number must stop at ':' and the second at the end of the text; "100:2000" gives
    // 100, then 2000.
    const char want = k == 0 ? ':' : '\0';
    if (end == nullptr || *end != want || errno == ERANGE || values[k] > 65535) {
      usageError(line, "%s takes MIN:MAX, whole distances with 0 <= MIN < MAX <= 65535, not '%s'", name, text);
    }
    // Steps past the ':'; after the second pass this points past the end but is never read.
    at = end + 1;
  }
  // MIN must be strictly below MAX, so "5:5" is refused.
  if (values[0] >= values[1])
    usageError(line, "%s takes MIN:MAX, whole distances with 0 <= MIN < MAX <= 65535, not '%s'", name, text);
  *low = (uint16_t)values[0], *high = (uint16_t)values[1];
}

double positiveNumber(CommandLine &line, const char *name, const char *text) {
  char *end = nullptr;
  const double value = strtod(text, &end);
  // NaN and infinities are refused through isfinite; "0" and negatives are refused by value <= 0.
  if (*text == '\0' || *end != '\0' || !std::isfinite(value) || value <= 0)
    usageError(line, "%s takes a number above 0, not '%s'", name, text);
  return value;
}

double shareOf(CommandLine &line, const char *name, const char *text) {
  char *end = nullptr;
  const double value = strtod(text, &end);
  // Written as the negation of the range test, so NaN, which fails every comparison, is refused
  // too.
  if (*text == '\0' || *end != '\0' || !(value >= 0 && value <= 1))
    usageError(line, "%s takes a number from 0 to 1, not '%s'", name, text);
  return value;
}

void takeRecordFile(CommandLine &line, const char *argument, const char **input) {
  // A lone "-" is taken as a file name; any other argument starting with '-' before "--" is an
  // unknown option.
  if (!line.operandsOnly && argument[0] == '-' && argument[1] != '\0') usageError(line, "unknown option '%s'", argument);
  if (*input != nullptr) usageError(line, "one record file only, not also '%s'", argument);
  *input = argument;
}

void checkRecordArguments(CommandLine &line, const char *input, bool outGiven, long first, long last) {
  if (input == nullptr) usageError(line, "no record file given");
  if (!outGiven) usageError(line, "--out DIR is missing");
  if (last != 0 && last < first) usageError(line, "--last %ld comes before --first %ld", last, first);
}

void usageError(const CommandLine &line, const char *format, ...) {
  char message[512];
  va_list args;
  va_start(args, format);
  // vsnprintf cuts a message longer than 511 characters to fit the buffer.
  vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  fprintf(stderr, "%s: %s (see --help)\n", line.program, message);
  exit(2);
}

const char *buildVersion() { return RANGEVIEW_VERSION; }

void printVersion(const CommandLine &line) {
  printf("%s %s\n", line.program, RANGEVIEW_VERSION);
  exit(0);
}

// Each other control byte becomes an escape, so byte 0x01 shows as \x01; bytes from 0x80 up pass
// through unchanged, which keeps UTF-8 names readable.
std::string printable(const std::string &text) {
  std::string shown;
  for (const char ch : text) {
    const unsigned char byte = (unsigned char)ch;
    if (ch == '\n') shown += "\\n";
    else if (ch == '\r') shown += "\\r";
    else if (ch == '\t') shown += "\\t";
    else if (byte < 0x20 || byte == 0x7F) {
      // The four characters of an escape plus the terminator fit in eight bytes.
      char escape[8];
      snprintf(escape, sizeof(escape), "\\x%02X", byte);
      shown += escape;
    } else {
      shown += ch;
    }
  }
  return shown;
}
