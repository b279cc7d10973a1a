// The batch run: checks the job the host describes, lists and sorts the
// input files, and for every file loads the image, runs the script over it,
// saves the result under the destination folder and logs it.
#pragma once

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
};

// Runs the job on the calling thread. Job errors are shown through the host
// (and end the run); file and script errors go to the log. Throws EAbort when
// Cancel was requested, and the error when the job has no output format
// ("No file format selected") or the input list cannot be made. Everything
// the run creates is released on every exit.
TBatchRunResult RunBatch(TBatchHost& host);

// Every file of folder (which ends in '/'), and with recursive of all its
// subfolders depth first, as folder + name; "." and ".." are skipped. A
// folder reached twice through symbolic links is entered once.
void FindFiles(const std::string& folder, bool recursive, std::vector<std::string>& files);

// Saves the image to path through a temporary file in the same folder that
// is renamed over path only when the save succeeded; on failure the
// temporary file is removed and an older file of that name stays.
void SaveImageSafely(const class TLinearBitmap& image, const std::string& path);
