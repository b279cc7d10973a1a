// What an interactive preview dialog lends the readers while it loads a
// picture: the global progress callback (told a percentage) and the host's
// one-line text-input dialog. Both are empty outside such a dialog, and so
// always during a batch run.
#pragma once

#include <functional>
#include <optional>
#include <string>

struct TPreviewHooks {
  std::function<void(int percent)> Progress;
  // (caption, prompt, initial text) -> the edited text, or nothing on Cancel.
  std::function<std::optional<std::string>(const std::string& caption, const std::string& prompt,
                                           const std::string& initial)>
      InputQuery;
};

// The process-wide hooks; set and cleared by the preview dialogs only.
TPreviewHooks& PreviewHooks();
