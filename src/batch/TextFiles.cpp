// Whole text files for the batch engine.
#include "TextFiles.h"

#include <cerrno>

#include "BatchFiles.h"
#include "Exceptions.h"
#include "Platform.h"
#include "Streams.h"

std::string ReadTextFile(const std::string& fileName) {
  TFileStream stream(fileName, fsRead | fsShareRead);
  // The size is checked before the buffer is allocated.
  const std::int32_t size = stream.Size();
  if (size > MaxTextFileBytes) throw EInOutError("File too large: " + fileName);
  std::string text(static_cast<std::size_t>(size), '\0');
  // With end-of-data errors off, a short read does not throw, and the text is cut to the bytes
  // actually read.
  stream.SetEndOfDataError(false);
  const int read = size > 0 ? stream.Read(text.data(), size) : 0;
  text.resize(static_cast<std::size_t>(read));
  return text;
}

Platform::TTemporaryFile CreateTemporaryFileBeside(const std::string& target, const std::string& extension) {
  // A dot keeps it out of sight; the name tells whose it is.
  return Platform::TTemporaryFile(Platform::ExtractFilePath(target),
                                  ".~" + RemoveExtension(Platform::ExtractFileName(target)) + "-", extension);
}

void ReplaceFile(Platform::TTemporaryFile& temporary, const std::string& target) {
  if (!Platform::RenameFile(temporary.Name(), target))
    throw EInOutError("Cannot write " + target + ": " + SystemErrorMessage(errno));
  // Keep is called only after a successful rename, so the object's destructor does not delete the
  // file that now stands at target.
  temporary.Keep();
}

void WriteTextFile(const std::string& fileName, const std::string& text) {
  // The temporary lies in the target's folder, so the final rename stays within one folder.
  Platform::TTemporaryFile temporary = CreateTemporaryFileBeside(fileName, ".tmp");
  {
    // The inner block closes the stream before the rename.
    TFileStream stream(temporary.Name(), fsWrite | fsCreate);
    if (!text.empty()) stream.Write(text.data(), static_cast<int>(text.size()));
    stream.Flush();
  }
  ReplaceFile(temporary, fileName);
}

void SaveLogLines(const std::string& fileName, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  WriteTextFile(fileName, text);
}
