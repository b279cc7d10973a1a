// layer: pixmill_batch
// The script line reader: the input is a script, run over a small image by
// the interpreter, and then fed piece by piece to the argument readers.
// Cancel is reported after a bounded number of polls, so jumps end; lines
// naming the commands that resize the canvas are dropped, because a script
// may legitimately ask for a picture of gigabytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "QuietBatchHost.h"
#include "Exceptions.h"
#include "ScriptFile.h"
#include "ScriptInterpreter.h"
#include "Startup.h"

namespace {

// Cancels after 200 polls, so a script that loops forever ends.
struct TFuzzHost : TQuietBatchHost {
  int Polls = 0;
  bool PollCancel() override { return ++Polls > 200; }
};

bool Dropped(const std::string& line) {
  for (const char* name : {"Resize", "MaxSize", "Canvas"})
    if (line.find(name) != std::string::npos) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    PixmillStartup();
    return true;
  }();
  (void)started;
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);

  TFuzzHost host;
  for (std::string& line : SplitLines(text))
    if (!Dropped(line)) host.Script.push_back(std::move(line));
  TBatchRunState state(host);
  state.WorkImage->Allocate(3, 2, TPixelFormat::BGR24);
  state.WorkImage->FillBytes(7);
  TScriptInterpreter interpreter(state);
  interpreter.ExecuteScript();

  // Every reader over the same argument text until it is used up.
  for (int reader = 0; reader < 6; ++reader) {
    interpreter.Arguments = text;
    for (int i = 0; i < 64 && interpreter.MoreArguments(); ++i) {
      try {
        switch (reader) {
          case 0: interpreter.NextArgument(); break;
          case 1: interpreter.NumberArgument(-1e9L, 1e9L, 0.0L); break;
          case 2: interpreter.IntegerArgument(-1000, 1000, 0); break;
          case 3: interpreter.ColorArgument(); break;
          case 4: interpreter.TextArgument(); break;
          default: interpreter.KeywordArgument(); break;
        }
      } catch (const Exception&) {
        if (!interpreter.MoreArguments()) break;
        interpreter.Arguments.erase(0, 1);  // step past what failed
      }
    }
  }
  return 0;
}
