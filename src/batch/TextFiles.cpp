// Whole text files for the batch engine.
#include "TextFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "BatchFiles.h"
#include "Exceptions.h"
#include "Streams.h"

std::string ReadTextFile(const std::string& fileName) {
  TFileStream stream(fileName, fsRead | fsShareRead);
  const std::int32_t size = stream.Size();
  if (size > MaxTextFileBytes) throw EInOutError("File too large: " + fileName);
  std::string text(static_cast<std::size_t>(size), '\0');
  stream.SetEndOfDataError(false);
  const int read = size > 0 ? stream.Read(text.data(), size) : 0;
  text.resize(static_cast<std::size_t>(read));
  return text;
}

namespace {
// A unique name beside target: the folder of target, a dot, the file name,
// a random part and the given extension.
std::string TemporaryNameBeside(const std::string& target, const std::string& extension) {
  static std::atomic<unsigned> counter{0};
  const auto ticks = static_cast<unsigned long long>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  const unsigned long long mix =
      ticks ^ (static_cast<unsigned long long>(getpid()) << 32) ^ (counter++ * 0x9E3779B97F4A7C15ull);
  static constexpr char Digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string random;
  unsigned long long rest = mix;
  for (int i = 0; i < 8; ++i, rest /= 36) random += Digits[rest % 36];
  return ExtractFilePath(target) + ".~" + RemoveExtension(ExtractFileName(target)) + "-" + random +
         extension;
}
}  // namespace

std::string CreateTemporaryFileBeside(const std::string& target, const std::string& extension) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = TemporaryNameBeside(target, extension);
    const int handle = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (handle >= 0) {
      close(handle);
      return name;
    }
    if (errno != EEXIST)
      throw EInOutError("Cannot create " + name + ": " + SystemErrorMessage(errno));
  }
  throw EInOutError("Cannot create a temporary file beside " + target);
}

void ReplaceFile(const std::string& temporary, const std::string& target) {
  if (rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    throw EInOutError("Cannot write " + target + ": " + SystemErrorMessage(error));
  }
}

void WriteTextFile(const std::string& fileName, const std::string& text) {
  const std::string temporary = CreateTemporaryFileBeside(fileName, ".tmp");
  try {
    TFileStream stream(temporary, fsWrite | fsCreate);
    if (!text.empty()) stream.Write(text.data(), static_cast<int>(text.size()));
    stream.Flush();
  } catch (...) {
    unlink(temporary.c_str());
    throw;
  }
  ReplaceFile(temporary, fileName);
}

void SaveLogLines(const std::string& fileName, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  WriteTextFile(fileName, text);
}
