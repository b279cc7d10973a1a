// A batch host that shows nothing: the job comes from its public fields,
// messages are answered with Ok and log lines are counted. The benchmarks
// and the script fuzz target run the engine through it; override a method
// to watch or steer one thing (cancel after some polls, say), as the batch
// tests' recording host does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "BatchHost.h"

class TQuietBatchHost : public TBatchHost {
 public:
  // The job.
  std::string Source, Dest, Format, Template;
  bool RecursiveOn = false;
  bool Slash = false;
  std::vector<std::string> Script;
  std::size_t LogLines = 0;

  std::string SourceText() override { return Source; }
  std::string DestinationText() override { return Dest; }
  std::string OutputFormatText() override { return Format; }
  bool Recursive() override { return RecursiveOn; }
  std::string LogTemplate() override { return Template; }
  bool UseSlash() override { return Slash; }
  int ScriptLineCount() override { return static_cast<int>(Script.size()); }
  std::string ScriptLine(int index) override { return Script.at(static_cast<std::size_t>(index)); }
  void ClearLog() override { LogLines = 0; }
  void AddLogLine(const std::string&) override { ++LogLines; }
  void EnableSaveLog() override {}
  TMessageResult ShowMessage(TMessageKind, const std::string&) override { return TMessageResult::Ok; }
  void CreateProgress() override {}
  void StartProgress(int, bool) override {}
  void SetProgressText(const std::string&) override {}
  void SetProgressPosition(int) override {}
  bool PollCancel() override { return false; }
  void DestroyProgress() noexcept override {}
  void RepaintMain() override {}
  void CopyToClipboard(std::span<const std::uint8_t>) override {}
};
