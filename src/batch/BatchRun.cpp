// The batch run: job checks, the input list, and the per-file loop.
#include "BatchRun.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <new>
#include <set>
#include <utility>

#include "BatchFiles.h"
#include "BatchFormats.h"
#include "BitmapLoaders.h"
#include "Exceptions.h"
#include "ExpressionEval.h"
#include "LinarBitmap.h"
#include "RunEstimate.h"
#include "RunState.h"
#include "RunSymbols.h"
#include "ScriptFile.h"
#include "ScriptInterpreter.h"
#include "TextFiles.h"

namespace {

// One input file and the text a list file attached to it.
struct TFileEntry {
  std::string Path;
  std::shared_ptr<TStringBox> Text;
};

// The middle dot that opens a file error line.
constexpr const char* FileErrorPrefix = " \xC2\xB7 ";

std::string LowerText(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// An existing name that is not a folder.
bool FileExists(const std::string& path) {
  struct stat info {};
  return !path.empty() && stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// The absolute, normal form of a path: "." and ".." folded, symbolic links
// resolved for the parts that exist, no trailing separator.
std::string ExpandFullPath(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path full = fs::absolute(path, error);
  if (error) full = fs::path(path);
  fs::path normal = fs::weakly_canonical(full, error);
  if (error) normal = full.lexically_normal();
  std::string text = normal.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Milliseconds of a steady clock.
std::int64_t TickCount() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Creates folder and all its missing parents.
void ForceDirectories(const std::string& folder) {
  if (folder.empty()) return;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw EInOutError("Cannot create folder " + folder + ": " + error.message());
}

// Orders paths case-insensitively; paths equal but for case by their bytes,
// so the order never depends on the listing.
bool PathLess(const TFileEntry& a, const TFileEntry& b) {
  const std::string& x = a.Path;
  const std::string& y = b.Path;
  const std::size_t n = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < n; ++i) {
    char cx = x[i], cy = y[i];
    if (cx >= 'A' && cx <= 'Z') cx = static_cast<char>(cx - 'A' + 'a');
    if (cy >= 'A' && cy <= 'Z') cy = static_cast<char>(cy - 'A' + 'a');
    if (cx != cy) return static_cast<unsigned char>(cx) < static_cast<unsigned char>(cy);
  }
  if (x.size() != y.size()) return x.size() < y.size();
  return x < y;
}

// List mode: one path per line, optional attached text after the last ';'
// or '|' (from the second character on); relative paths are taken from the
// list file's folder.
void ReadListFile(const std::string& listFile, std::vector<TFileEntry>& files) {
  const std::string folder = ExtractFilePath(listFile);
  for (std::string& line : SplitLines(ReadTextFile(listFile))) {
    if (line.empty()) continue;
    TFileEntry entry;
    const std::size_t delimiter = line.find_last_of(";|");
    if (delimiter != std::string::npos && delimiter >= 1) {
      entry.Text = std::make_shared<TStringBox>(line.substr(delimiter + 1));
      line.erase(delimiter);
    }
    entry.Path = IsRelativePath(line) ? folder + line : std::move(line);
    files.push_back(std::move(entry));
  }
}

void FindFilesIn(const std::string& folder, bool recursive, std::vector<std::string>& files,
                 std::set<std::pair<dev_t, ino_t>>& visited) {
  struct stat folderInfo {};
  if (stat(folder.c_str(), &folderInfo) != 0) return;
  if (!visited.insert({folderInfo.st_dev, folderInfo.st_ino}).second) return;
  // Read the whole folder first, so only one folder is open at a time.
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  for (const std::string& name : names) {
    const std::string path = folder + name;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
      files.push_back(path);  // a broken link: its load reports the error
    } else if (S_ISDIR(info.st_mode)) {
      if (recursive) FindFilesIn(path + "/", true, files, visited);
    } else if (S_ISREG(info.st_mode)) {
      files.push_back(path);  // pipes and devices are not image files
    }
  }
}

// Everything the run holds from the job checks on, released on every exit.
class TRunResources {
 public:
  explicit TRunResources(TBatchHost& host) : State(host) {
    host.CreateProgress();
    ProgressCreated = true;
  }
  ~TRunResources() {
    State.PreviousImage.reset();
    // OutputFileSize keeps the image object; its pixels go now.
    State.WorkImage->Release();
    State.ReleaseSourceExif();
    if (ProgressCreated) State.Host.DestroyProgress();
  }
  TRunResources(const TRunResources&) = delete;
  TRunResources& operator=(const TRunResources&) = delete;

  TBatchRunState State;
  std::vector<TFileEntry> FileList;

 private:
  bool ProgressCreated = false;
};

void SetValueSymbol(const char* name, long double value) {
  GlobalSymbols->SetSymbol(name, std::make_unique<TSymbolValue>(value));
}

std::string ErrorMessage(const std::exception& error) {
  if (const auto* exception = dynamic_cast<const Exception*>(&error)) return exception->Message();
  if (dynamic_cast<const std::bad_alloc*>(&error)) return "Out of memory";
  return error.what();
}

}  // namespace

void FindFiles(const std::string& folder, bool recursive, std::vector<std::string>& files) {
  std::set<std::pair<dev_t, ino_t>> visited;
  FindFilesIn(folder, recursive, files, visited);
}

void SaveImageSafely(const TLinearBitmap& image, const std::string& path) {
  const std::string extension = path.substr(RemoveExtension(path).size());
  const std::string temporary = CreateTemporaryFileBeside(path, extension);
  try {
    image.SaveToFile(temporary);
  } catch (...) {
    unlink(temporary.c_str());
    throw;
  }
  ReplaceFile(temporary, path);
}

TBatchRunResult RunBatch(TBatchHost& host) {
  TBatchRunResult result;

  // The source: a wildcard pattern in the last part, a file, or a folder.
  std::string source = TrimSpaces(host.SourceText());
  std::string sourceMask;
  const std::size_t last = source.find_last_of("?*/");
  if (last != std::string::npos && source[last] != '/') {
    const std::size_t separator = source.rfind('/');
    const std::size_t maskStart = separator == std::string::npos ? 0 : separator + 1;
    sourceMask = LowerText(std::string_view(source).substr(maskStart));
    source.erase(maskStart);
  } else if (!FileExists(source)) {
    source = IncludeTrailingDelimiter(source);
  }
  const std::string destFolder = IncludeTrailingDelimiter(TrimSpaces(host.DestinationText()));
  if (source.empty() || destFolder.empty()) {
    host.ShowMessage(TMessageKind::Error, "Source or destination not specified");
    result.Refused = true;
    return result;
  }
  if (ExpandFullPath(source) == ExpandFullPath(destFolder)) {
    host.ShowMessage(TMessageKind::Error, "Destination must be different from source");
    result.Refused = true;
    return result;
  }

  TRunResources resources(host);
  TBatchRunState& state = resources.State;
  std::vector<TFileEntry>& fileList = resources.FileList;
  host.ClearLog();

  const std::string format = host.OutputFormatText();
  if (format.empty()) throw Exception("No file format selected");
  const std::string outputExt = OutputExtensionOf(format);

  // The input files.
  std::string sourceFolder;
  if (FileExists(source)) {
    const std::string ext = ExtractUpperExt(source);
    if (ext == "TXT" || ext == "CSV")
      ReadListFile(source, fileList);
    else
      fileList.push_back({source, nullptr});
  } else {
    sourceFolder = source;
    std::vector<std::string> paths;
    FindFiles(sourceFolder, host.Recursive(), paths);
    fileList.reserve(paths.size());
    for (std::string& path : paths) fileList.push_back({std::move(path), nullptr});
  }
  if (!sourceMask.empty()) {
    std::erase_if(fileList, [&](const TFileEntry& entry) {
      return !WildcardMatch(LowerText(ExtractFileName(entry.Path)), sourceMask);
    });
  }
  result.FileCount = static_cast<int>(fileList.size());
  if (fileList.empty()) {
    host.ShowMessage(TMessageKind::Information, "No files found");
    result.NoFiles = true;
    return result;
  }

  // Run set-up.
  const int count = static_cast<int>(fileList.size());
  host.EnableSaveLog();
  host.StartProgress(count - 1, true);
  std::stable_sort(fileList.begin(), fileList.end(), PathLess);
  InitializeCommandIndex();
  auto displayName = std::make_shared<std::string>();
  SetValueSymbol("Center", -1);
  GlobalSymbols->SetSymbol(
      "OutputFileSize",
      std::make_unique<TOutputFileSize>(
          state.WorkImage, outputExt.empty() ? outputExt : std::string_view(outputExt).substr(1)));
  GlobalSymbols->SetSymbol("FileName", std::make_unique<TFileNameSymbol>(displayName));
  SetValueSymbol("Index", 0);
  SetValueSymbol("ImageGamma", 2.2L);
  TScriptInterpreter interpreter(state);
  const std::int64_t startTicks = TickCount();

  for (int i = 0; i < count; ++i) {
    const TFileEntry& entry = fileList[static_cast<std::size_t>(i)];
    TLinearBitmap& image = *state.WorkImage;
    host.SetProgressFile(entry.Path);
    if (state.PreviousImage) state.PreviousImage->TakeStorage(image);
    SetValueSymbol("Index", i + 1);
    ResetWriterOptions();
    state.ReleaseSourceExif();

    const std::string relative =
        sourceFolder.empty() ? ExtractFileName(entry.Path) : entry.Path.substr(sourceFolder.size());
    const std::string outputName = RemoveExtension(relative) + outputExt;
    *displayName = DisplayName(outputName, host.UseSlash());
    host.AddLogLine(BuildFileLogLine(host.LogTemplate(), *displayName));
    if (entry.Text) {
      GlobalSymbols->SetSymbol(
          "Str", std::make_unique<TVarTextSymbol>(
                     std::shared_ptr<const std::string>(entry.Text, &entry.Text->Text)));
    }

    try {
      image.LoadFromFile(entry.Path);
      if (host.PollCancel()) throw EAbort();
      if (image.PixelFormat == TPixelFormat::Gray16) image.ChangePixelFormat(TPixelFormat::Palette8);
      SetValueSymbol("InputFileSize", static_cast<long double>(FileSizeByName(entry.Path)));
      if (interpreter.ExecuteScript()) {
        const std::string outputPath = destFolder + outputName;
        ForceDirectories(ExtractFilePath(outputPath));
        if (const TLinearBitmap* alpha = PNGAlphaChannel())
          if (alpha->Width != image.Width || alpha->Height != image.Height) ReleasePNGAlphaChannel();
        SaveImageSafely(image, outputPath);
      } else {
        ++result.FailedFiles;
      }
    } catch (const std::exception& error) {
      host.AddLogLine(FileErrorPrefix + ErrorMessage(error));
      ++result.FailedFiles;
    }
    ++result.FilesDone;

    const std::int64_t remaining = EstimateRemaining(i + 1, count, TickCount() - startTicks);
    host.SetProgressText("ETA: " + FormatDuration(remaining));
    host.SetProgressPosition(i);
    if (host.PollCancel()) throw EAbort();
    host.RepaintMain();
  }
  return result;
}
