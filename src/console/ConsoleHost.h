// TConsoleHost: the batch host of pixmill-cli. The job comes from a job file
// and options; log lines go to the output stream as they are made, messages
// to the error stream, and while the error stream is a terminal a one-line
// progress display shows the files done, the estimate and the current file.
#pragma once

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "BatchHost.h"
#include "ScriptFile.h"

class TConsoleHost : public TBatchHost {
 public:
  // out and err stay owned by the caller; cancelFlag (may be null) is set by
  // the Ctrl+C handler. showProgress: draw the progress line on err.
  TConsoleHost(TBatchJob job, std::string outputFormat, std::FILE* out, std::FILE* err,
               const volatile std::sig_atomic_t* cancelFlag, bool showProgress);
  ~TConsoleHost() override;

  std::string SourceText() override { return Job.Folder; }
  std::string DestinationText() override { return Job.DestFolder; }
  std::string OutputFormatText() override { return OutputFormat; }
  bool Recursive() override { return Job.Recursive; }
  std::string LogTemplate() override { return Job.FormatString; }
  bool UseSlash() override { return Job.UseSlash; }
  int ScriptLineCount() override { return static_cast<int>(Job.Script.size()); }
  std::string ScriptLine(int index) override;

  void ClearLog() override { Log.clear(); }
  void AddLogLine(const std::string& line) override;
  void EnableSaveLog() override {}

  TMessageResult ShowMessage(TMessageKind kind, const std::string& text) override;

  void CreateProgress() override {}
  void StartProgress(int maximum, bool withText) override;
  void SetProgressText(const std::string& text) override;
  void SetProgressPosition(int position) override;
  void SetProgressFile(const std::string& path) override;
  bool PollCancel() override;
  void DestroyProgress() noexcept override;
  void RepaintMain() override {}

  // There is no clipboard on the console: throws "Clipboard not available".
  void CopyToClipboard(std::span<const std::uint8_t> dib) override;

  // The log of the last run, line by line.
  const std::vector<std::string>& LogLines() const { return Log; }
  // The kinds of the messages shown, in order.
  const std::vector<TMessageKind>& MessageKinds() const { return Messages; }

 private:
  void ClearProgressLine();
  void DrawProgressLine();

  TBatchJob Job;
  std::string OutputFormat;
  std::FILE* Out;
  std::FILE* Err;
  const volatile std::sig_atomic_t* CancelFlag;
  bool ShowProgress;
  bool ProgressActive = false;
  bool ProgressDrawn = false;
  int Total = 0;
  int Done = 0;
  std::string Estimate;
  std::string CurrentFile;
  std::vector<std::string> Log;
  std::vector<TMessageKind> Messages;
};
