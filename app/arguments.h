// The viewer's command line. It connects to its built-in address and takes
// no options but --help and --version, which print and end with status 0
// before anything else happens; any other argument ends with status 2 and
// one line, the sensor untouched.
#pragma once

void readViewerArguments(int argc, char **argv);
