// Frame recorder: O starts writing every frame as decimal text to a file
// named after the local time, P closes it. Each frame is one 75-line block
// (Distance, Amp, Rawdist), every line ended with CR LF and flushed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

extern unsigned char recording;
extern FILE *recordFile;
extern std::string recordFileName;  // UTF-8, any length the system takes
extern int64_t recordStartTime;

void startRecording();
void pauseRecording();
void writeFrameRecord();

// For a recording under a name of the caller's (never an existing file):
// false, after a warning, when the file cannot be created.
bool startRecordingAs(const char *name);
// Closes the file. A file that holds no frame is no recording (every tool
// refuses it): it is removed, and a line says so.
void closeRecording();
// Bytes and frames of whole frame blocks in the file.
long long recordBytesWritten();
long recordFramesWritten();

// The record file name for `startTime` in local time; `attempt` 1 is the
// plain name, 2 and on add "_2", "_3" ... for names already taken.
void formatRecordFileName(char *buffer, size_t size, int64_t startTime, int attempt);
