// Window titles in UTF-8 on every platform: the image toolkit's and
// freeglut's Win32 backends set titles through the system's code page, which
// turns a recording's name with U+FF1A (or any non-ASCII name) into other
// characters; on Windows the titles are set in UTF-16 here instead.
#pragma once

#include <string>

// The title of the image window `name` (as the image toolkit knows it).
void setImageWindowTitle(const char *name, const std::string &utf8Title);
// The title of the point cloud window (the current freeglut window).
void setCloudWindowTitle(const std::string &utf8Title);
