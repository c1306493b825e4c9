// The calling process's id: a link remembers the process that opened it, so
// that a child forked from that process never stops or closes it.
#pragma once

#ifdef _WIN32
#include <winsock2.h>  // before windows.h, which would bring the old winsock.h
#include <windows.h>
inline unsigned long currentProcessId() { return GetCurrentProcessId(); }
#else
#include <unistd.h>
// getpid is async-signal-safe.
inline unsigned long currentProcessId() { return (unsigned long)getpid(); }
#endif
