// The batch run: job checks, the input list, and the per-file loop.
#include "BatchRun.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <utility>

#include "AsciiCase.h"
#include "BatchFiles.h"
#include "BatchFormats.h"
#include "BitmapLoaders.h"
#include "Exceptions.h"
#include "ExpressionEval.h"
#include "LinarBitmap.h"
#include "Platform.h"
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

// The absolute, normal form of a path without a trailing separator, for
// comparing a source with a destination.
std::string ComparablePath(const std::string& path) {
  return Platform::ExcludeTrailingPathDelimiter(Platform::ExpandFileName(path));
}

// Creates folder and all its missing parents.
void ForceDirectories(const std::string& folder) {
  if (folder.empty() || Platform::ForceDirectories(folder)) return;
  throw EInOutError("Cannot create folder " + folder + ": " + SystemErrorMessage(errno));
}

// Orders paths case-insensitively; paths equal but for case by their bytes,
// so the order never depends on the listing.
bool PathLess(const TFileEntry& a, const TFileEntry& b) {
  const int order = AsciiCompareText(a.Path, b.Path);
  if (order != 0) return order < 0;
  return a.Path < b.Path;
}

// List mode: one path per line, optional attached text after the last ';'
// or '|' (from the second character on); relative paths are taken from the
// list file's folder.
void ReadListFile(const std::string& listFile, std::vector<TFileEntry>& files) {
  const std::string folder = Platform::ExtractFilePath(listFile);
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

// A pipe, device or socket named by a list file or as the single source:
// opening or reading it could block the run for ever. Folder listings leave
// such entries out already.
void CheckNotSpecialFile(const std::string& path) {
  Platform::TFileStatus status;
  if (Platform::GetFileStatus(path, status) && !status.Regular && !status.Directory)
    throw EInOutError("Error opening \"" + path + "\" - not a regular file");
}

void FindFilesIn(const std::string& folder, bool recursive, std::vector<std::string>& files) {
  std::vector<Platform::TDirEntry> entries;
  try {
    entries = Platform::ListDirectory(folder);
  } catch (const EInOutError&) {
    return;  // a folder that cannot be read has no files for us
  }
  for (const Platform::TDirEntry& entry : entries) {
    if (entry.Directory) {
      // Linked folders are not entered: a link back up would never end.
      if (recursive && !entry.SymbolicLink) FindFilesIn(folder + entry.Name + PathDelim, true, files);
    } else if (!entry.System) {
      // Pipes, devices and dangling links are no image files; a pipe would
      // block the run.
      files.push_back(folder + entry.Name);
    }
  }
}

// Everything the run holds from the job checks on, released on every exit.
class TRunResources {
 public:
  explicit TRunResources(TBatchHost& host)
      : Priority(Platform::BelowNormalPriority), State(host) {
    host.CreateProgress();
    ProgressCreated = true;
  }
  ~TRunResources() {
    State.PreviousImage.reset();
    State.StampCache.Release();
    // OutputFileSize keeps the image object; its pixels go now.
    State.WorkImage->Release();
    State.ReleaseSourceExif();
    if (ProgressCreated) State.Host.DestroyProgress();
  }
  TRunResources(const TRunResources&) = delete;
  TRunResources& operator=(const TRunResources&) = delete;

  // The run's thread works below normal priority; restored at the end as
  // far as the system allows.
  Platform::TThreadPriorityScope Priority;
  TBatchRunState State;
  std::vector<TFileEntry> FileList;

 private:
  bool ProgressCreated = false;
};

// The end of every file: the estimate, the progress position (position of
// count, from 0), the cancel check and the repaint.
void FinishFile(TBatchHost& host, int position, int count,
                std::uint32_t startTicks) {
  const std::int64_t remaining = EstimateRemaining(position + 1, count, Platform::TickCount() - startTicks);
  host.SetProgressText("ETA: " + FormatDuration(remaining));
  host.SetProgressPosition(position);
  if (host.PollCancel()) throw EAbort();
  host.RepaintMain();
}

}  // namespace

void FindFiles(const std::string& folder, bool recursive, std::vector<std::string>& files) {
  FindFilesIn(folder, recursive, files);
}

const char* const SkippedFileLogLine = "   skipped: the output exists and is not older than the input";

TShardRange ShardRange(std::size_t count, int index, int shardCount) {
  if (shardCount < 1 || index < 1 || index > shardCount) return {};
  // Slice k ends at floor(count * k / shardCount); the product fits in 64
  // bits, as the run counts its files in an int.
  const auto boundary = [&](int k) {
    return static_cast<std::size_t>(static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(k) /
                                    static_cast<std::uint64_t>(shardCount));
  };
  return {boundary(index - 1), boundary(index)};
}

bool OutputUpToDate(const std::string& input, const std::string& output) {
  Platform::TFileStatus in, out;
  return Platform::GetFileStatus(output, out) && out.Regular && Platform::GetFileStatus(input, in) &&
         out.ModifiedNs >= in.ModifiedNs;
}

void SaveImageSafely(const TLinearBitmap& image, const std::string& path) {
  // An existing output is replaced where a symbolic link leads, and only
  // when it may be written: the rename must not get round its permissions.
  std::string target = path;
  if (Platform::FileExists(path)) {
    target = Platform::ExpandFileName(path);
    if (!Platform::MayWrite(target))
      throw EInOutError("Error opening \"" + path + "\" - " + SystemErrorMessage(errno));
  }
  const std::string extension = target.substr(RemoveExtension(target).size());
  Platform::TTemporaryFile temporary = CreateTemporaryFileBeside(target, extension);
  image.SaveToFile(temporary.Name());
  ReplaceFile(temporary, target);
}

TBatchRunResult RunBatch(TBatchHost& host, const TBatchSelection& selection) {
  TBatchRunResult result;

  // The source: a wildcard pattern in the last part, a file, or a folder.
  std::string source = TrimSpaces(host.SourceText());
  std::string sourceMask;
  const std::size_t last = source.find_last_of(std::string("?*") + PathDelim);
  if (last != std::string::npos && source[last] != PathDelim) {
    const std::size_t separator = source.rfind(PathDelim);
    const std::size_t maskStart = separator == std::string::npos ? 0 : separator + 1;
    sourceMask = AsciiLowerCase(std::string_view(source).substr(maskStart));
    source.erase(maskStart);
  } else if (!Platform::FileExists(source)) {
    source = IncludeTrailingDelimiter(source);
  }
  const std::string destFolder = IncludeTrailingDelimiter(TrimSpaces(host.DestinationText()));
  if (source.empty() || destFolder.empty()) {
    host.ShowMessage(TMessageKind::Error, "Source or destination not specified");
    result.Refused = true;
    return result;
  }
  if (ComparablePath(source) == ComparablePath(destFolder)) {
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
  if (Platform::FileExists(source)) {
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
      return !WildcardMatch(AsciiLowerCase(Platform::ExtractFileName(entry.Path)), sourceMask);
    });
  }
  result.FileCount = static_cast<int>(fileList.size());
  if (fileList.empty()) {
    host.ShowMessage(TMessageKind::Information, "No files found");
    result.NoFiles = true;
    return result;
  }

  // The output name of a file: its path below the source folder (or its
  // name alone) with the output extension.
  const auto outputNameOf = [&](const TFileEntry& entry) {
    const std::string relative =
        sourceFolder.empty() ? Platform::ExtractFileName(entry.Path) : entry.Path.substr(sourceFolder.size());
    return RemoveExtension(relative) + outputExt;
  };

  // The shard: a contiguous slice of the sorted list.
  std::stable_sort(fileList.begin(), fileList.end(), PathLess);
  const TShardRange range = ShardRange(fileList.size(), selection.ShardIndex, selection.ShardCount);
  const int first = static_cast<int>(range.First);
  const int end = static_cast<int>(range.End);
  if (first == end) {
    host.ShowMessage(TMessageKind::Information,
                     "No files in shard " + std::to_string(selection.ShardIndex) + "/" +
                         std::to_string(selection.ShardCount) + " (the whole job has " +
                         std::to_string(fileList.size()) + (fileList.size() == 1 ? " file)" : " files)"));
    result.NoFiles = true;
    return result;
  }
  if (selection.ListFile) {
    for (int i = first; i < end; ++i) {
      const TFileEntry& entry = fileList[static_cast<std::size_t>(i)];
      const std::string outputPath = destFolder + outputNameOf(entry);
      if (selection.OnlyMissing && OutputUpToDate(entry.Path, outputPath)) continue;
      selection.ListFile(entry.Path, outputPath);
    }
    return result;
  }

  // Run set-up.
  const int count = end - first;
  host.EnableSaveLog();
  host.StartProgress(count - 1, true);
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
  const std::uint32_t startTicks = Platform::TickCount();

  // Index counts in the whole list, so a shard's files get the numbers they
  // have in one run.
  for (int i = first; i < end; ++i) {
    const TFileEntry& entry = fileList[static_cast<std::size_t>(i)];
    TLinearBitmap& image = *state.WorkImage;
    host.SetProgressFile(entry.Path);
    if (state.PreviousImage) state.PreviousImage->TakeStorage(image);
    state.PreviousImageArmedNow = false;
    SetValueSymbol("Index", i + 1);
    ResetWriterOptions();
    state.ReleaseSourceExif();

    const std::string outputName = outputNameOf(entry);
    const std::string outputPath = destFolder + outputName;
    *displayName = DisplayName(outputName, host.UseSlash());
    host.AddLogLine(BuildFileLogLine(host.LogTemplate(), *displayName));
    if (selection.OnlyMissing && OutputUpToDate(entry.Path, outputPath)) {
      host.AddLogLine(SkippedFileLogLine);
      ++result.SkippedFiles;
      // The next file must not take this one's neighbour as its previous
      // image; it starts as the first file of a slice does.
      state.PreviousImage.reset();
      FinishFile(host, i - first, count, startTicks);
      continue;
    }
    if (entry.Text) {
      GlobalSymbols->SetSymbol(
          "Str", std::make_unique<TVarTextSymbol>(
                     std::shared_ptr<const std::string>(entry.Text, &entry.Text->Text)));
    }

    try {
      CheckNotSpecialFile(entry.Path);
      const TBitmapLoader* reader = image.LoadFromFile(entry.Path);
      state.SourceExif = ReadSourceExif(reader, entry.Path);
      if (host.PollCancel()) throw EAbort();
      if (image.PixelFormat == TPixelFormat::Gray16) image.ChangePixelFormat(TPixelFormat::Palette8);
      SetValueSymbol("InputFileSize", static_cast<long double>(FileSizeByName(entry.Path)));
      if (interpreter.ExecuteScript()) {
        ForceDirectories(Platform::ExtractFilePath(outputPath));
        if (const TLinearBitmap* alpha = PNGAlphaChannel())
          if (alpha->Width != image.Width || alpha->Height != image.Height) ReleasePNGAlphaChannel();
        SaveWithExif(state.SourceExif.get(), [&] { SaveImageSafely(image, outputPath); });
      } else {
        ++result.FailedFiles;
      }
    } catch (const std::exception& error) {
      host.AddLogLine(FileErrorPrefix + ErrorMessage(error));
      ++result.FailedFiles;
    }
    ++result.FilesDone;
    FinishFile(host, i - first, count, startTicks);
  }
  return result;
}
