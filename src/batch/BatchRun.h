// The batch run: checks the job the host describes, lists and sorts the
// input files, and for every file loads the image, runs the script over it,
// saves the result under the destination folder and logs it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "BatchHost.h"

// How a run ended, for front ends that report it (the console's exit code).
struct TBatchRunResult {
  bool Refused = false;  // a job check showed an error message
  bool NoFiles = false;  // "No files found"
  int FileCount = 0;     // files in the list
  int FilesDone = 0;     // files that were processed (saved or failed)
  int FailedFiles = 0;   // files with a load, script or save error
  int SkippedFiles = 0;  // files left out because their output was up to date
};

// Which files of the job a run takes, and what it does with them. The file
// list is always built and sorted as for the whole job; a shard is then one
// contiguous slice of it, so several runs of the same job with the shards
// 1/N .. N/N together process every file exactly once, each file with the
// same Index and the same output as in one run. Only the previous-image
// commands differ: the first file of a slice has no previous image, as the
// first file of a run has none.
struct TBatchSelection {
  int ShardIndex = 1;  // 1-based, 1..ShardCount
  int ShardCount = 1;
  // Leaves out a file whose output exists and is not older than the file,
  // with a log line saying so. A file left out has no image for the next
  // file's previous-image commands: the next file starts as a slice does.
  bool OnlyMissing = false;
  // When set, the run processes nothing: it makes the checks and the file
  // list as always and reports every file it would process, in order, with
  // the full path of the output it would write.
  std::function<void(const std::string& input, const std::string& output)> ListFile;
};

// The slice of a list of count files that shard index (1-based) of
// shardCount takes: [First, End). The slices are contiguous, in order, cover
// the list and differ in size by at most one file.
struct TShardRange {
  std::size_t First = 0;
  std::size_t End = 0;
};
TShardRange ShardRange(std::size_t count, int index, int shardCount);

// True when output names an existing regular file whose modification time
// is not older than that of input.
bool OutputUpToDate(const std::string& input, const std::string& output);

// The log line of a file left out by TBatchSelection::OnlyMissing.
extern const char* const SkippedFileLogLine;

// Runs the job on the calling thread. Job errors are shown through the host
// (and end the run); file and script errors go to the log. Throws EAbort when
// Cancel was requested, and the error when the job has no output format
// ("No file format selected") or the input list cannot be made. Everything
// the run creates is released on every exit. selection picks a shard of the
// files, skips finished ones, or only lists them.
TBatchRunResult RunBatch(TBatchHost& host, const TBatchSelection& selection = {});

// Every file of folder (which ends in '/'), and with recursive of all its
// subfolders depth first, as folder + name; "." and ".." are skipped. A
// folder reached twice through symbolic links is entered once.
void FindFiles(const std::string& folder, bool recursive, std::vector<std::string>& files);

// Saves the image to path through a temporary file in the same folder that
// is renamed over path only when the save succeeded; on failure the
// temporary file is removed and an older file of that name stays.
void SaveImageSafely(const class TLinearBitmap& image, const std::string& path);
