// The viewer's recorder: O starts recording every frame to a file named
// after the local time, P closes it. Its state is the viewer's, process-wide:
// the frame written is the viewer's frame images and amplitude block.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "record/record_writer.h"

extern unsigned char recording;
extern FILE *recordFile;
extern std::string recordFileName;  // UTF-8, any length the system takes
extern int64_t recordStartTime;

void startRecording();
void pauseRecording();

// Appends the frame in frameImages (and the amplitude block) to the file.
void writeFrameRecord();
// The same frame as the three sections a reader hands out.
void captureRecordFrame(RecordFrame &frame);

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
