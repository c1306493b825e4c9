// The record file writer, for the viewer and rangeview-record: every frame
// as decimal text, one 75-line block (Distance, Amp, Rawdist), every line
// ended with CR LF and flushed. A failed write cuts the file back to its
// whole frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

extern unsigned char recording;
extern FILE *recordFile;
extern std::string recordFileName;  // UTF-8, any length the system takes
extern int64_t recordStartTime;

// Appends the frame in frameImages (and the amplitude block) to the file.
void writeFrameRecord();

// A recording begun at `startTime` (seconds), in a file named after it; or
// under a name of the caller's. Never an existing file: false, after a
// warning, when the file cannot be created.
bool startTimeNamedRecording(int64_t startTime);
bool startRecordingAs(const char *name);
// Closes the file. A file that holds no frame is no recording (every tool
// refuses it): it is removed, and a line says so.
void closeRecording();
// Bytes and frames of whole frame blocks in the file.
long long recordBytesWritten();
long recordFramesWritten();
