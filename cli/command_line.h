// Command lines of the tools, the GNU way: --help and --version print and
// end with status 0; a wrong option, a missing value or a bad number ends
// with status 2 and one line naming the option and the value.
#pragma once

#include <cstdint>

#include <string>

struct CommandLine {
  const char *program;  // the name in messages
  int argc;
  char **argv;
  int next = 1;         // the argument to read next
  bool operandsOnly = false;  // past "--": what follows names files, even "-x"
};

// The next argument, or nullptr at the end. A first "--" is taken here and
// ends the options.
const char *nextArgument(CommandLine &line);
// The value of option `name`, which takes one; a usage error when missing.
const char *optionValue(CommandLine &line, const char *name);
// A whole number from min to max, all of the text; a usage error otherwise.
long wholeNumber(CommandLine &line, const char *name, const char *text, long min, long max);
// A finite number above 0, all of the text; a usage error otherwise.
double positiveNumber(CommandLine &line, const char *name, const char *text);
// "MIN:MAX", whole distances with 0 <= MIN < MAX <= 65535.
void distanceRange(CommandLine &line, const char *name, const char *text, uint16_t *low, uint16_t *high);
// A number from 0 to 1, all of the text; a usage error otherwise.
double shareOf(CommandLine &line, const char *name, const char *text);
// The tools that read a recording: `argument` (not an option) names the
// record file, and only one may be named.
void takeRecordFile(CommandLine &line, const char *argument, const char **input);
// A record file and --out DIR were given, and frames first to last (last 0:
// to the end) are in order.
void checkRecordArguments(CommandLine &line, const char *input, bool outGiven, long first, long last);
// Prints "PROGRAM: MESSAGE" on stderr and ends with status 2.
[[noreturn]] void usageError(const CommandLine &line, const char *format, ...)
    __attribute__((format(gnu_printf, 2, 3)));
// Prints "PROGRAM VERSION" and ends with status 0.
[[noreturn]] void printVersion(const CommandLine &line);
// The build's version, as --version prints it.
const char *buildVersion();
// `text` for a one-line message: control characters (a newline in a file
// name) shown as \n, \r, \t or \xNN, so a message stays one line.
std::string printable(const std::string &text);
