// The state of one batch run that the script interpreter and the commands
// share with the run's file loop. Created at the start of a run and released
// at its end.
#pragma once

#include <memory>

#include "BatchHost.h"
#include "JPEGExif.h"
#include "LinarBitmap.h"
#include "StringLists.h"
#include "TextDrawing.h"

class TBatchRunState {
 public:
  explicit TBatchRunState(TBatchHost& host) : Host(host) {
    LabelTable.SetDuplicates(TDuplicates::Ignore);
    LabelTable.SetSorted(true);
  }

  TBatchHost& Host;
  // The working image: one object for the whole run, reloaded for every
  // file. Shared with the OutputFileSize symbol.
  std::shared_ptr<TLinearBitmap> WorkImage = std::make_shared<TLinearBitmap>();
  // Armed by the first RegisterWithPrevious or CombineWithPrevious; from
  // then on it takes over the last image at the start of every file.
  std::unique_ptr<TLinearBitmap> PreviousImage;
  // Set when PreviousImage was armed during the current file: the other
  // previous-image commands of that file's script have nothing to work with
  // yet either.
  bool PreviousImageArmedNow = false;
  // The EXIF block of the current JPEG input, written again with the
  // output unless released (ClearEXIF).
  std::unique_ptr<TExifBlock> SourceExif;
  void ReleaseSourceExif() { SourceExif.reset(); }

  // The last picture the Stamp command read, kept for the whole run.
  TStampCache StampCache;

  // Label name to script line index; shared by all files of the run.
  TStringIntegerList LabelTable;
};
