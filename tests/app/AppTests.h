// Shared pieces of the desktop program's tests: scripted dialogs, a fresh
// main window, small files made in code.
#pragma once

#include <QString>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppDialogs.h"
#include "MainUnit.h"

// Dialogs that answer from a script and remember what they were asked.
class TFakeDialogs : public TDialogs {
 public:
  struct TAsked {
    std::string Caption;  // input: caption; folder: prompt
    std::string Prompt;
    std::string Text;     // input: initial text; folder: start folder
  };

  // Messages shown, as "Error: text", "Information: text", "Confirmation: text".
  std::vector<std::string> Messages;
  // Answers of confirmations, first to last; Cancel when none is left.
  std::deque<TMessageResult> Answers;

  std::optional<std::string> InputAnswer;
  std::vector<TAsked> Inputs;
  std::optional<std::string> FolderAnswer;
  std::vector<TAsked> Folders;
  std::optional<std::string> OpenAnswer;
  std::optional<std::string> SaveAnswer;
  std::vector<TFileDialogOptions> Saves;
  int AboutCount = 0;
  std::vector<std::string> Urls;
  bool UrlResult = true;

  TMessageResult Message(QWidget*, TMessageKind kind, const std::string& text) override;
  std::optional<std::string> InputQuery(QWidget*, const std::string& caption,
                                        const std::string& prompt, const std::string& text,
                                        int) override;
  std::optional<std::string> BrowseFolder(QWidget*, const std::string& prompt,
                                          const std::string& folder) override;
  std::optional<std::string> OpenFile(QWidget*, const TFileDialogOptions&) override {
    return OpenAnswer;
  }
  std::optional<std::string> SaveFile(QWidget*, const TFileDialogOptions& options) override {
    Saves.push_back(options);
    return SaveAnswer;
  }
  void About(QWidget*) override { ++AboutCount; }
  bool OpenUrl(const std::string& url) override {
    Urls.push_back(url);
    return UrlResult;
  }
  // The icon selection dialog: the images it was shown, and its answer.
  std::vector<TIconChoiceItem> IconsShown;
  std::optional<TIconSelection> IconAnswer;
  std::optional<TIconSelection> SelectIcon(QWidget*, const std::vector<TIconChoiceItem>& images,
                                           std::uint32_t) override {
    IconsShown = images;
    return IconAnswer;
  }
};

// A main window on the scripted dialogs, shown (so its start-up ran).
std::unique_ptr<TMainForm> ShowForm(TFakeDialogs& dialogs, const QStringList& parameters = {});

// Writes a small 24-bit BMP file.
void WriteSampleImage(const std::string& path, int width = 4, int height = 3);
// Writes a text file as it stands.
void WriteFile(const std::string& path, const std::string& text);
std::string ReadFile(const std::string& path);

// Each test class runs through one of these; they return QTest's status.
int RunProgressFormTests(int argc, char** argv);
int RunMainFormTests(int argc, char** argv);
int RunScriptFileTests(int argc, char** argv);
int RunCommandLineTests(int argc, char** argv);
int RunRunThreadTests(int argc, char** argv);
