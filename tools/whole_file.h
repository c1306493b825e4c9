// Output files that are either whole or not there: written under a
// temporary name beside the target and renamed into place only when every
// byte is written and the file closed.
#pragma once

#include <cstddef>
#include <string>

// False with the system's reason; then nothing is left but what was there before.
bool writeWholeFile(const std::string &utf8Path, const char *data, size_t size, std::string &reason);
