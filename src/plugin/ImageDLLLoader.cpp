// The format plug-in loader.
#include "ImageDLLLoader.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "AsciiCase.h"
#include "BitmapConversion.h"
#include "Exceptions.h"
#include "FormatPluginSlot.h"
#include "LinarBitmap.h"
#include "MultiCoreProcessing.h"

// Set by the factory in InstallImageDLLLoader to the newest loader and cleared by that loader's
// destructor.
TImageDLLLoader* ImageDLLLoader = nullptr;

namespace {

// The option text goes to a plug-in in a buffer of at least this size, so a
// plug-in that writes its answer into the text it got has room to do so.
constexpr std::size_t OptionBufferSize = 1024;

// A text a plug-in handed back: null reads as empty; a text without a
// terminator within MaxPluginText is refused.
bool TakeText(const char* text, std::string& result) {
  if (!text) {
    result.clear();
    return true;
  }
  // strnlen looks at no more than MaxPluginText bytes; reaching that bound means no terminator was
  // found, e.g. 65536 bytes without a zero are refused.
  const std::size_t length = strnlen(text, MaxPluginText);
  if (length == MaxPluginText) return false;
  result.assign(text, length);
  return true;
}

// Plug-in calls may leave the floating-point environment changed.
struct TFloatStateScope {
  // Restores the default state when the scope ends, also when it is left by an exception.
  ~TFloatStateScope() { SetDefaultFloatState(); }
};

// Writable, zero-terminated copies of the call arguments that live for the whole plug-in call.
struct TCallBuffers {
  std::vector<char> FileName;
  // Format holds up to 260 characters of the upper-cased extension; the last byte stays zero from
  // its value-initialisation, so the text is always terminated.
  std::array<char, 261> Format{};
  std::vector<char> Options;
  TCallBuffers(const std::string& fileName, const std::string& ext, const std::string& options)
      : FileName(fileName.begin(), fileName.end()), Options(std::max(OptionBufferSize, options.size() + 1), '\0') {
    FileName.push_back('\0');
    const std::string upper = AsciiUpperCase(ext);
    std::memcpy(Format.data(), upper.data(), std::min<std::size_t>(upper.size(), 260));
    std::memcpy(Options.data(), options.data(), options.size());
  }
};

// Others may not write the folder of plug-ins, nor the plug-in files.
bool WritableByOthers(const struct stat& status) { return (status.st_mode & S_IWOTH) != 0; }

// Why a folder entry may not be loaded, or empty when it may; target is
// the file a link leads to.
std::string RefusalOf(const std::string& realFolder, const std::string& path, std::string& target) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return SystemErrorMessage(errno);
  target = path;
  if (S_ISLNK(status.st_mode)) {
    target = Platform::ResolveLinks(path);
    if (target.empty()) return SystemErrorMessage(errno);
    // realFolder ends with a delimiter, so the prefix test plus the lack of a further '/' keeps
    // only files directly in the folder; with prefix /p/, /p/sub/x.so is refused.
    if (target.compare(0, realFolder.size(), realFolder) != 0 ||
        target.find('/', realFolder.size()) != std::string::npos)
      return "symbolic link leading out of the plug-in folder";
    // From here status describes the link's target, so the file-type and permission checks apply
    // to it.
    if (stat(target.c_str(), &status) != 0) return SystemErrorMessage(errno);
  }
  if (!S_ISREG(status.st_mode)) return "not a regular file";
  if (WritableByOthers(status)) return "others may write the file";
  return {};
}

}  // namespace

TImageDLLLoader::TImageDLLLoader() = default;

// The global is cleared only while it still refers to this loader, so destroying an older loader
// leaves the newest in place.
TImageDLLLoader::~TImageDLLLoader() {
  if (ImageDLLLoader == this) ImageDLLLoader = nullptr;
}

// Compares the lower-cased name up to its last dot, so MSVCP140.so is skipped but
// vcruntime140_1.so is not; a name without a dot is compared whole.
bool IsSkippedPluginFile(std::string_view fileName) {
  static constexpr std::string_view skipped[] = {"msvcr120", "msvcp140", "concrt140", "vcamp140",
                                                 "vcruntime140"};
  const std::string name = AsciiLowerCase(fileName);
  const std::size_t dot = name.rfind('.');
  const std::string_view stem = std::string_view(name).substr(0, dot);
  return std::find(std::begin(skipped), std::end(skipped), stem) != std::end(skipped);
}

std::string PluginLoadMessage(int code) {
  switch (code) {
    case PIXMILL_RESULT_CANNOT_OPEN: return "Unable to open file";
    case PIXMILL_RESULT_BAD_DATA: return "Error in bitmap data";
    case PIXMILL_RESULT_PIXEL_FORMAT: return "Unsupported pixel format";
    case PIXMILL_RESULT_CANNOT_CLOSE: return "Unable to close file";
    case PIXMILL_RESULT_NOT_SUPPORTED: return "Operation not supported";
    default: return "Error in bitmap data: " + std::to_string(code);
  }
}

std::string PluginSaveMessage(int code) {
  switch (code) {
    case PIXMILL_RESULT_CANNOT_OPEN:
    case PIXMILL_RESULT_BAD_DATA:
    case PIXMILL_RESULT_PIXEL_FORMAT:
    case PIXMILL_RESULT_CANNOT_CLOSE:
    // The five known codes read as they do on loading; only other codes get the writing text.
    case PIXMILL_RESULT_NOT_SUPPORTED: return PluginLoadMessage(code);
    default: return "Error writing image file: " + std::to_string(code);
  }
}

// The plug-in is added to dlls_ only after every check has passed, so one that throws here is
// never listed; a missing filter getter leaves its filter text empty.
void TImageDLLLoader::LoadOne(const std::string& fileName) {
  TImageDLLInfo info;
  info.FileName = fileName;
  if (!info.Module.Load(fileName)) throw Exception(info.Module.Error());
  info.LibLoadImage = info.Module.FunctionAddress<TLibLoadImage>(PIXMILL_LIB_LOAD_IMAGE);
  info.LibSaveImage = info.Module.FunctionAddress<TLibSaveImage>(PIXMILL_LIB_SAVE_IMAGE);
  info.LibFreeImage = info.Module.FunctionAddress<TLibFreeImage>(PIXMILL_LIB_FREE_IMAGE);
  if (!info.LibLoadImage && !info.LibSaveImage)
    throw Exception("The plug-in exports neither LibLoadImage nor LibSaveImage");
  if (!info.LibFreeImage) throw Exception("The plug-in does not export LibFreeImage");
  auto filter = [&](const char* name, std::string& text) {
    auto* get = info.Module.FunctionAddress<TLibGetFilter>(name);
    if (get && !TakeText(get(), text)) throw Exception("The plug-in's filter text has no end");
  };
  filter(PIXMILL_LIB_GET_LOAD_FILTER, info.LoadFilter);
  filter(PIXMILL_LIB_GET_SAVE_FILTER, info.SaveFilter);
  dlls_.push_back(std::move(info));
}

bool TImageDLLLoader::LoadFormatDLLs(const std::string& folder, TPluginProgress callback, void* userData) {
  const TFloatStateScope floatState;
  const std::string path = Platform::IncludeTrailingPathDelimiter(folder);
  const std::string realFolder = Platform::ResolveLinks(path);
  struct stat status {};
  // A folder that does not resolve or is not a directory gives false without calling back.
  if (realFolder.empty() || stat(realFolder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  if (WritableByOthers(status)) {
    if (callback) {
      const std::string message = "others may write the plug-in folder";
      callback(userData, Platform::ExcludeTrailingPathDelimiter(folder), &message);
    }
    return false;
  }
  std::vector<std::string> names;
  try {
    for (const Platform::TDirEntry& entry : Platform::ListDirectory(realFolder)) {
      // Only names ending in .so with at least one character before it count.
      if (entry.Directory || entry.Name.size() < 4 || entry.Name.compare(entry.Name.size() - 3, 3, ".so") != 0)
        continue;
      if (!IsSkippedPluginFile(entry.Name)) names.push_back(entry.Name);
    }
  } catch (const Exception&) {
    return false;
  }
  // The folder's listing order is arbitrary on Linux; name order makes
  // "the first plug-in found" the same on every run.
  std::sort(names.begin(), names.end());
  // The result is true only when this call added at least one plug-in.
  const std::size_t before = dlls_.size();
  const std::string realPrefix = Platform::IncludeTrailingPathDelimiter(realFolder);
  for (const std::string& name : names) {
    const std::string fileName = path + name;
    std::string target;
    // Entries are checked under the resolved folder, while messages name them under the folder as
    // given.
    const std::string refusal = RefusalOf(realPrefix, realPrefix + name, target);
    // Each plug-in is loaded once, however often its folder is named or
    // linked to.
    if (refusal.empty() && std::any_of(dlls_.begin(), dlls_.end(),
                                       [&](const TImageDLLInfo& dll) { return dll.FileName == target; }))
      continue;
    // Every attempt is announced with a null message and a failure then reported with its text; a
    // refused entry takes the same path by being thrown.
    if (callback) callback(userData, fileName, nullptr);
    try {
      if (!refusal.empty()) throw Exception(refusal);
      LoadOne(target);
    } catch (const std::exception& error) {
      if (callback) {
        const std::string message = error.what();
        callback(userData, fileName, &message);
      }
    }
  }
  return dlls_.size() > before;
}

// Filters are joined with '|' in load order, from plug-ins that export the matching function and
// give a non-empty text.
std::string TImageDLLLoader::GetLoadFilter() const {
  std::string joined;
  for (const TImageDLLInfo& dll : dlls_)
    if (dll.LibLoadImage && !dll.LoadFilter.empty()) joined += (joined.empty() ? "" : "|") + dll.LoadFilter;
  return joined;
}

std::string TImageDLLLoader::GetSaveFilter() const {
  std::string joined;
  for (const TImageDLLInfo& dll : dlls_)
    if (dll.LibSaveImage && !dll.SaveFilter.empty()) joined += (joined.empty() ? "" : "|") + dll.SaveFilter;
  return joined;
}

const TImageDLLInfo* TImageDLLLoader::FindDLL(std::string_view ext, bool save) const {
  if (ext.empty()) return nullptr;
  // A case-insensitive substring search for "*.EXT" in the filter; the first plug-in in load order
  // that matches wins, and "*.TIF" is also found inside "*.TIFF".
  const std::string pattern = "*." + AsciiUpperCase(ext);
  for (const TImageDLLInfo& dll : dlls_) {
    if (save ? !dll.LibSaveImage : !dll.LibLoadImage) continue;
    if (AsciiUpperCase(save ? dll.SaveFilter : dll.LoadFilter).find(pattern) != std::string::npos) return &dll;
  }
  return nullptr;
}

void TImageDLLLoader::LoadFromFile(const std::string& fileName, const std::string& ext, TLinearBitmap& bitmap) {
  const TImageDLLInfo* dll = FindDLL(ext, false);
  if (!dll) throw ELinearBitmap("Unsupported file format");
  TCallBuffers buffers(fileName, ext, OptionString);
  TImageContainer container{};
  // The plug-in gets the options buffer and may hand back a different text through
  // container.Options.
  container.Options = buffers.Options.data();
  int32_t result;
  {
    const TFloatStateScope floatState;
    result = dll->LibLoadImage(buffers.FileName.data(), buffers.Format.data(), &container);
  }
  // A failed load returns before release exists, so LibFreeImage is called only for a container
  // the plug-in filled.
  if (result != 0) throw Exception(PluginLoadMessage(result));
  // The container stays the plug-in's until everything below is done, also
  // when a step fails.
  struct TRelease {
    const TImageDLLInfo& Dll;
    TImageContainer& Container;
    ~TRelease() {
      const TFloatStateScope floatState;
      Dll.LibFreeImage(&Container);
    }
  } release{*dll, container};

  ContainerToBitmap(container, bitmap);
  if (bitmap.PixelFormat == TPixelFormat::BGR32) bitmap.ChangePixelFormat(TPixelFormat::BGR24);
  std::string options;
  // The returned options text names the colour space of the data; YCbCr and Lab are converted to
  // RGB, and the text is kept in OptionString for the next call.
  if (!TakeText(container.Options, options)) throw ELinearBitmap("Error in bitmap data");
  if (options == "YCbCr") YCbCrToRGB(bitmap);
  else if (options == "Lab") LabToRGB(bitmap);
  OptionString = options;
  const int planes = container.PixelType & 15;
  // The bitmap already holds the first three planes when this is thrown.
  if (planes > 3)
    throw ELinearBitmap("The image contains " + std::to_string(planes) + " color planes, only 3 were loaded");
}

void TImageDLLLoader::SaveToFile(const std::string& fileName, const std::string& ext,
                                 const TLinearBitmap& bitmap) {
  const TImageDLLInfo* dll = FindDLL(ext, true);
  if (!dll) throw ELinearBitmap("Unsupported file format");
  TImageContainer container{};
  BitmapToContainer(bitmap, container);

  // The new file replaces what a symbolic link points to, not the link, and
  // is written under a temporary name beside it first.
  std::string target = fileName;
  Platform::TFileStatus status;
  auto openError = [&](int error) {
    throw EInOutError("Error opening \"" + fileName + "\" - " + SystemErrorMessage(error));
  };
  // These checks run only when the file exists; a link is followed to its target, which MayWrite
  // must accept.
  if (Platform::GetFileStatus(fileName, status, false)) {
    if (status.SymbolicLink) {
      target = Platform::ResolveLinks(fileName);
      if (target.empty()) openError(errno);
    }
    if (!Platform::MayWrite(target)) openError(errno);
  }
  const std::string folder = Platform::ExtractFilePath(target);
  // The temporary file sits in the target's folder, its name made of '.', the first 100 characters
  // of the target's name, '.' and the suffix '.tmp'.
  const std::string base = Platform::ExtractFileName(target).substr(0, 100);
  Platform::TTemporaryFile temp(folder.empty() ? "./" : folder, "." + base + ".", ".tmp");

  TCallBuffers buffers(temp.Name(), ext, OptionString);
  container.Options = buffers.Options.data();
  int32_t result;
  {
    const TFloatStateScope floatState;
    result = dll->LibSaveImage(buffers.FileName.data(), buffers.Format.data(), &container);
  }
  // Keep is reached only after the plug-in succeeded and the rename replaced target; a failure at
  // either step throws before it.
  if (result != 0) throw Exception(PluginSaveMessage(result));
  if (!Platform::RenameFile(temp.Name(), target)) openError(errno);
  temp.Keep();
}

// Each loader the factory makes becomes the one ImageDLLLoader points to.
void InstallImageDLLLoader() {
  SetFormatPluginFactory([]() -> std::unique_ptr<TBitmapLoader> {
    auto loader = std::make_unique<TImageDLLLoader>();
    ImageDLLLoader = loader.get();
    return loader;
  });
}
