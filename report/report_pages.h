// The report's files: the per-pixel maps as 16-bit images with a stated
// scale and in false colour with a colour bar, summary.csv, histogram.csv
// and one self-contained report.html. The figures come from
// report_figures; only the pictures and the page are made here.
#pragma once

#include <string>

#include "report/pixel_stats.h"
#include "report/report_figures.h"

// Writes every file into `outDir` (which exists), each whole or not at all;
// the page names the recording `source`. False on the first file that
// cannot be written, with its path and the system's reason (and its error
// number in `code`, when given).
bool writeReportFiles(const PixelStats &stats, const ReportFigures &figures, const std::string &outDir,
                      const std::string &source, std::string &failedPath, std::string &reason,
                      const RecordingTimes &times = RecordingTimes(), int *code = nullptr);
