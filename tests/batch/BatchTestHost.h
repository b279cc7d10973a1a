// A batch host for the tests: the job in fields, the log and the messages
// recorded, and Cancel at a chosen poll.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "QuietBatchHost.h"
#include "TestKit.h"

class TTestHost : public TQuietBatchHost {
 public:
  TTestHost() {
    Format = "Windows bitmap (*.bmp)";
    Template = "|f";
  }

  std::vector<std::string> Log;
  std::vector<std::pair<TMessageKind, std::string>> Messages;
  bool SaveLogEnabled = false;

  // Progress window.
  int ProgressCreated = 0;
  int ProgressDestroyed = 0;
  int ProgressMaximum = -2;
  std::vector<std::string> ProgressTexts;
  std::vector<int> Positions;
  std::vector<std::string> ProgressFiles;
  int Repaints = 0;

  // Cancel: the poll with this 1-based number (and every later one)
  // reports Cancel; 0 never.
  int CancelAtPoll = 0;
  int Polls = 0;

  std::vector<std::vector<std::uint8_t>> Clipboard;

  void ClearLog() override { Log.clear(); }
  void AddLogLine(const std::string& line) override { Log.push_back(line); }
  void EnableSaveLog() override { SaveLogEnabled = true; }

  TMessageResult ShowMessage(TMessageKind kind, const std::string& text) override {
    Messages.emplace_back(kind, text);
    return TMessageResult::Ok;
  }

  void CreateProgress() override { ++ProgressCreated; }
  void StartProgress(int maximum, bool /*withText*/) override { ProgressMaximum = maximum; }
  void SetProgressText(const std::string& text) override { ProgressTexts.push_back(text); }
  void SetProgressPosition(int position) override { Positions.push_back(position); }
  void SetProgressFile(const std::string& path) override { ProgressFiles.push_back(path); }
  bool PollCancel() override {
    ++Polls;
    return CancelAtPoll > 0 && Polls >= CancelAtPoll;
  }
  void DestroyProgress() noexcept override { ++ProgressDestroyed; }
  void RepaintMain() override { ++Repaints; }

  void CopyToClipboard(std::span<const std::uint8_t> dib) override {
    Clipboard.emplace_back(dib.begin(), dib.end());
  }
};

// The test kit's scratch folder, named the way the batch tests use paths.
class TTempFolder {
 public:
  // The folder with a trailing '/'.
  std::string Path() const { return Scratch.Path() + "/"; }
  std::string operator/(const std::string& name) const { return Scratch.File(name); }

 private:
  TScratchDir Scratch;
};

// Writes a width x height BGR24 image whose pixels depend on seed.
void WriteTestImage(const std::string& path, int width, int height, int seed = 0);
// Writes bytes to a file, creating its folder.
void WriteFile(const std::string& path, const std::string& bytes);

// Runs the script over the host's job and returns the command lines of the
// log (results "   ..." and errors " --..."), without the file lines.
std::vector<std::string> RunCommandLines(TTestHost& host, const std::vector<std::string>& script);
// The files below folder (relative, '/'-separated, sorted).
std::vector<std::string> ListFiles(const std::string& folder);
