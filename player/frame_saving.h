// Frames of the recording written as rangeview-export writes them: S the
// frame on screen, W the marked range. By default in a folder named after
// the recording beside it (or `--save-to DIR`); when that cannot be made,
// in the working directory, said once. Nothing is ever replaced, and a
// frame's files are written all or none.
#pragma once

#include <string>
#include <vector>

#include "record/record_reader.h"

// The folder S and W write to, made on first use; false after a line on
// the console when none can be made.
bool readySaveFolder(std::string &folder);
// A frame's files as the exporter writes them (with its UTC `time` when
// it has one, else empty), all or none, in `folder`; false with the file
// and the reason in `why`.
bool writeFrameFilesIn(const std::string &folder, long number, const RecordFrame &frame, const std::string &time,
                       std::vector<std::string> &saved, std::string &why);
// --save-to DIR; empty for the default.
void chooseSaveFolder(const std::string &utf8Dir);
// S: `frame` as frame number `number` (1-based) of the recording played,
// with its time as the exporter gives it; what became of it on the console.
void saveShownFrame(long number, const RecordFrame &frame);
// W: starts writing frames first to last (0-based) of the recording; each
// call of exportRangeStep writes one, with progress in playState.busy.
void startRangeExport(long first, long last);
bool rangeExportUnderWay();
void exportRangeStep();
// Quitting during W: the range ends at the frame boundary it is at, the
// frames written kept, and a line says which.
void stopRangeExport();
