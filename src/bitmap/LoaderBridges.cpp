// The base forms of TBitmapLoader: file operations over a file stream, and
// stream operations bridged through a uniquely named temporary file that is
// deleted on every exit path.
#include <cerrno>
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

}  // namespace

void TBitmapLoader::LoadFromStream(TBaseStream& stream, const std::string& ext,
                                   TLinearBitmap& bitmap) {
  TBridgeGuard guard(*this, ext);
  Platform::TTemporaryFile temp(Platform::TempDirectory(), "pixmill", "." + ext);
  {
    TFileStream file(temp.Name(), fsRead | fsWrite);
    const TEndOfDataScope endOfDataOff(stream);
    CopyTo(stream, &file, MaxBridgeCopy);
  }
  LoadFromFile(temp.Name(), ext, bitmap);
}

void TBitmapLoader::SaveToStream(TBaseStream& stream, const std::string& ext,
                                 const TLinearBitmap& bitmap) {
  TBridgeGuard guard(*this, ext);
  Platform::TTemporaryFile temp(Platform::TempDirectory(), "pixmill", "." + ext);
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
  Platform::TFileStatus status;
  if (Platform::GetFileStatus(fileName, status, false)) {
    if (status.SymbolicLink) {
      target = Platform::ResolveLinks(fileName);
      if (target.empty()) OpenError(fileName, errno);
    }
    // Replacing by rename must not get round a file that may not be written.
    if (!Platform::MayWrite(target)) OpenError(fileName, errno);
  }
  // The temporary file goes beside the target, named after it (cut short
  // enough to stay a valid file name).
  const std::string folder = Platform::ExtractFilePath(target);
  const std::string base = Platform::ExtractFileName(target).substr(0, 100);
  Platform::TTemporaryFile temp(folder.empty() ? "./" : folder, "." + base + ".", ".tmp");
  {
    TFileStream file(temp.Name(), fsRead | fsWrite);
    SaveToStream(file, ext, bitmap);
  }
  if (!Platform::RenameFile(temp.Name(), target)) OpenError(fileName, errno);
  temp.Keep();
}
