// The desktop program's test runner: a private settings folder, the process
// start-up, the toolkit's idle moment, then every test class.
#include <QApplication>
#include <QTemporaryDir>
#include <fstream>
#include <iterator>

#include "AppStartup.h"
#include "AppTests.h"
#include "ImageDLLLoader.h"
#include "LinarBitmap.h"
#include "Settings.h"
#include "Startup.h"

TMessageResult TFakeDialogs::Message(QWidget*, TMessageKind kind, const std::string& text) {
  static constexpr const char* Kinds[] = {"Error", "Information", "Confirmation"};
  Messages.push_back(std::string(Kinds[static_cast<int>(kind)]) + ": " + text);
  if (kind != TMessageKind::Confirmation) return TMessageResult::Ok;
  if (Answers.empty()) return TMessageResult::Cancel;
  const TMessageResult answer = Answers.front();
  Answers.pop_front();
  return answer;
}

std::optional<std::string> TFakeDialogs::InputQuery(QWidget*, const std::string& caption,
                                                    const std::string& prompt,
                                                    const std::string& text, int) {
  Inputs.push_back({caption, prompt, text});
  return InputAnswer;
}

std::optional<std::string> TFakeDialogs::BrowseFolder(QWidget*, const std::string& prompt,
                                                      const std::string& folder) {
  Folders.push_back({prompt, {}, folder});
  return FolderAnswer;
}

std::unique_ptr<TMainForm> ShowForm(TFakeDialogs& dialogs, const QStringList& parameters) {
  auto form = std::make_unique<TMainForm>(dialogs, parameters);
  form->show();
  return form;
}

void WriteSampleImage(const std::string& path, int width, int height) {
  TLinearBitmap bitmap(width, height, TPixelFormat::BGR24);
  bitmap.SaveToFile(path);
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

int main(int argc, char** argv) {
  // The settings store goes to a folder of the test's own.
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Pixmill"));
  // Windows close and open again in every test; none of that ends anything.
  QApplication::setQuitOnLastWindowClosed(false);
  PixmillStartup();
  // The program these tests start loads the format plug-ins built beside it;
  // the windows here see the same formats, so a job file's format number
  // means the same in both.
  ImageDLLLoader->LoadFormatDLLs(PIXMILL_PLUGIN_DIR);
  TQtIdleScheduler scheduler;
  SetIdleScheduler(&scheduler);
  int status = 0;
  status |= RunProgressFormTests(argc, argv);
  status |= RunMainFormTests(argc, argv);
  status |= RunScriptFileTests(argc, argv);
  status |= RunCommandLineTests(argc, argv);
  status |= RunRunThreadTests(argc, argv);
  SetIdleScheduler(nullptr);
  CloseProgramSetup();
  PixmillShutdown();
  return status;
}
