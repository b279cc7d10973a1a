// The base forms of TBitmapLoader: file operations over a file stream, and
// stream operations bridged through a uniquely named temporary file that is
// deleted on every exit path.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <utility>

#include "BitmapLoaders.h"
#include "Exceptions.h"
#include "Platform.h"
#include "Streams.h"

// Refuses a stream bridge that is entered again from within itself, which
// only happens when a format overrides neither the stream nor the file form.
class TBridgeGuard {
 public:
  TBridgeGuard(TBitmapLoader& loader, const std::string& ext) : loader_(loader) {
    if (loader_.bridgeDepth_ > 0) throw EUnsupportedFileFormat("Unsupported file format: " + ext);
    ++loader_.bridgeDepth_;
  }
  ~TBridgeGuard() { --loader_.bridgeDepth_; }
  TBridgeGuard(const TBridgeGuard&) = delete;
  TBridgeGuard& operator=(const TBridgeGuard&) = delete;

 private:
  TBitmapLoader& loader_;
};

namespace {

// Streams larger than this are cut when copied into a temporary file.
constexpr int MaxBridgeCopy = 104857600;

[[noreturn]] void OpenError(const std::string& fileName, int error) {
  throw EInOutError("Error opening \"" + fileName + "\" - " + SystemErrorMessage(error));
}

// A new, empty, uniquely named file (folder/prefix<random>suffix), deleted
// when the object goes unless Keep was called.
class TTemporaryFile {
 public:
  TTemporaryFile(const std::string& folder, std::string_view prefix, std::string_view suffix)
      : name_(Platform::CreateTempFile(folder, prefix, suffix)) {}
  ~TTemporaryFile() {
    if (!kept_) unlink(name_.c_str());
  }
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;

  const std::string& Name() const { return name_; }
  void Keep() { kept_ = true; }

 private:
  std::string name_;
  bool kept_ = false;
};

// Switches a stream's end-of-data errors off and restores them.
class TEndOfDataOff {
 public:
  explicit TEndOfDataOff(TBaseStream& stream) : stream_(stream), was_(stream.EndOfDataError) {
    if (was_) stream_.SetEndOfDataError(false);
  }
  ~TEndOfDataOff() {
    if (was_) stream_.SetEndOfDataError(true);
  }
  TEndOfDataOff(const TEndOfDataOff&) = delete;
  TEndOfDataOff& operator=(const TEndOfDataOff&) = delete;

 private:
  TBaseStream& stream_;
  bool was_;
};

}  // namespace

void TBitmapLoader::LoadFromStream(TBaseStream& stream, const std::string& ext,
                                   TLinearBitmap& bitmap) {
  TBridgeGuard guard(*this, ext);
  TTemporaryFile temp(Platform::TempDirectory(), "pixmill", "." + ext);
  {
    TFileStream file(temp.Name(), fsRead | fsWrite);
    TEndOfDataOff off(stream);
    CopyTo(stream, &file, MaxBridgeCopy);
  }
  LoadFromFile(temp.Name(), ext, bitmap);
}

void TBitmapLoader::SaveToStream(TBaseStream& stream, const std::string& ext,
                                 const TLinearBitmap& bitmap) {
  TBridgeGuard guard(*this, ext);
  TTemporaryFile temp(Platform::TempDirectory(), "pixmill", "." + ext);
  SaveToFile(temp.Name(), ext, bitmap);
  TFileStream file(temp.Name(), fsRead);
  stream.CopyFrom(file);
}

void TBitmapLoader::LoadFromFile(const std::string& fileName, const std::string& ext,
                                 TLinearBitmap& bitmap) {
  TFileStream file(fileName, fsRead | fsShareRead);
  LoadFromStream(file, ext, bitmap);
}

void TBitmapLoader::SaveToFile(const std::string& fileName, const std::string& ext,
                               const TLinearBitmap& bitmap) {
  // The new file replaces what a symbolic link points to, not the link.
  std::string target = fileName;
  struct stat info {};
  if (lstat(fileName.c_str(), &info) == 0) {
    if (S_ISLNK(info.st_mode)) {
      char resolved[PATH_MAX];
      if (!realpath(fileName.c_str(), resolved)) OpenError(fileName, errno);
      target = resolved;
    }
    // Replacing by rename must not get round a file that may not be written.
    if (access(target.c_str(), W_OK) != 0) OpenError(fileName, errno);
  }
  // The temporary file goes beside the target, named after it (cut short
  // enough to stay a valid file name).
  const std::string folder = Platform::ExtractFilePath(target);
  const std::string base = Platform::ExtractFileName(target).substr(0, 100);
  TTemporaryFile temp(folder.empty() ? "./" : folder, "." + base + ".", ".tmp");
  {
    TFileStream file(temp.Name(), fsRead | fsWrite);
    SaveToStream(file, ext, bitmap);
  }
  if (rename(temp.Name().c_str(), target.c_str()) != 0) OpenError(fileName, errno);
  temp.Keep();
}
