// TBatchHost: the one interface through which a batch run reads its job and
// talks to its front end. The Qt main window, the console front end and the
// tests implement it; the run knows nothing else of them.
//
// The run calls the host only from the thread that started the run (the
// desktop program starts it on a thread of its own and carries the calls
// that touch a window to the window's thread, src/app/RunThread.h), and reads
// the job fields at defined moments: the texts and options of the job once at
// the start, the log template and the slash option again for every file, and
// the script line count and lines again for every script line (so the run
// always executes the editor's current text).
#pragma once

#include <cstdint>
#include <span>
#include <string>

// Kinds of message dialog: Error and Information offer OK; Confirmation
// offers Yes, No and Cancel.
enum class TMessageKind { Error, Information, Confirmation };

// Answer of a message dialog (closing a confirmation without an answer is
// Cancel).
enum class TMessageResult { Ok, Yes, No, Cancel };

class TBatchHost {
 public:
  virtual ~TBatchHost() = default;

  // --- Job fields -----------------------------------------------------------
  // The source text: a folder, a folder and a wildcard pattern, one image
  // file, or a list file (.txt, .csv). Untrimmed, as typed.
  virtual std::string SourceText() = 0;
  // The destination folder text, untrimmed.
  virtual std::string DestinationText() = 0;
  // The chosen output-format description, such as "Windows bitmap (*.bmp)";
  // empty when no format is chosen.
  virtual std::string OutputFormatText() = 0;
  // Also take the files of all subfolders (folder modes only).
  virtual bool Recursive() = 0;
  // The per-file log template; "|f" stands for the file's display name.
  virtual std::string LogTemplate() = 0;
  // Show folder separators as "/" in the log line and in FileName.
  virtual bool UseSlash() = 0;
  // The script, line by line, numbered from 0.
  virtual int ScriptLineCount() = 0;
  virtual std::string ScriptLine(int index) = 0;

  // --- Log ------------------------------------------------------------------
  virtual void ClearLog() = 0;
  // Adds one line to the log; a front end shows it at once.
  virtual void AddLogLine(const std::string& line) = 0;
  // Enables the "Save log as..." action (a run has found files).
  virtual void EnableSaveLog() = 0;

  // --- Message dialogs ------------------------------------------------------
  // Shows a message and waits for the answer (Ok for Error and Information).
  virtual TMessageResult ShowMessage(TMessageKind kind, const std::string& text) = 0;

  // --- Progress window ------------------------------------------------------
  // Creates the progress window, not yet shown.
  virtual void CreateProgress() = 0;
  // Shows it: a bar up to `maximum` (hidden when maximum <= 0) and, with
  // withText, the estimate text (centred when there is no bar). While it
  // shows, the main window is disabled and the cursor shows work.
  virtual void StartProgress(int maximum, bool withText) = 0;
  // The estimate text ("ETA: 00:01:30") and the bar position.
  virtual void SetProgressText(const std::string& text) = 0;
  virtual void SetProgressPosition(int position) = 0;
  // Tells which input file the run starts on now (its full path), before it
  // is loaded. The desktop window shows only the estimate and ignores this;
  // the console's progress line shows it.
  virtual void SetProgressFile(const std::string& path) { (void)path; }
  // Repaints the progress window, processes pending user input and tells
  // whether Cancel was requested (once true, it stays true).
  virtual bool PollCancel() = 0;
  // Destroys the progress window, enables the main window again and restores
  // the cursor. Called on every exit of a run that created it; must not throw.
  virtual void DestroyProgress() noexcept = 0;
  // Repaints the main window after each file.
  virtual void RepaintMain() = 0;

  // --- Clipboard --------------------------------------------------------------
  // Receives a packed device-independent bitmap (BITMAPINFOHEADER, palette,
  // bottom-up rows) for the clipboard. A front end without a clipboard throws
  // Exception("Clipboard not available").
  virtual void CopyToClipboard(std::span<const std::uint8_t> dib) = 0;
};
