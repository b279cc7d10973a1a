// The format plug-in loader: TImageDLLLoader, the format object of
// registration place 7, hands the extensions of the loaded plug-ins (shared
// objects in a plug-in folder, PluginApi.h) to them. It is registered empty
// at start-up and filled by LoadFormatDLLs, which the front ends call for the
// host program's folder and the folder of plug-ins shipped with Pixmill.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "BitmapLoaders.h"
#include "ImageContainer.h"
#include "Platform.h"

using TLibLoadImage = int32_t(char* fileName, char* format, TImageContainer* image);
using TLibSaveImage = int32_t(char* fileName, char* format, TImageContainer* image);
using TLibFreeImage = int32_t(TImageContainer* image);
using TLibGetFilter = char*();

// One loaded plug-in.
struct TImageDLLInfo {
  Platform::TDynamicLibrary Module;
  std::string FileName;
  std::string LoadFilter;
  std::string SaveFilter;
  TLibLoadImage* LibLoadImage = nullptr;
  TLibSaveImage* LibSaveImage = nullptr;
  TLibFreeImage* LibFreeImage = nullptr;
};

// Told about every plug-in file before it is loaded (message null), and
// again with the message when it was refused.
using TPluginProgress = void (*)(void* userData, const std::string& fileName, const std::string* message);

class TImageDLLLoader : public TBitmapLoader {
 public:
  TImageDLLLoader();
  ~TImageDLLLoader() override;

  // Loads every plug-in of folder (file names ending in ".so", in name
  // order, the runtime libraries of the skip list left out); true when at
  // least one was loaded. A folder or file that others may write, and a
  // symbolic link leading out of the folder, are refused; so is a file that
  // lacks LibFreeImage or both LibLoadImage and LibSaveImage. Refusals go to
  // the callback (silently skipped without one). The floating-point
  // environment is put back to the program's default afterwards.
  bool LoadFormatDLLs(const std::string& folder, TPluginProgress callback = nullptr, void* userData = nullptr);

  // The non-empty filters of the plug-ins that load (save), joined by "|".
  std::string GetLoadFilter() const override;
  std::string GetSaveFilter() const override;

  // The first plug-in (loading order) whose filter names "*." + ext.
  void LoadFromFile(const std::string& fileName, const std::string& ext, TLinearBitmap& bitmap) override;
  // Written beside the target under a temporary name and renamed over it.
  void SaveToFile(const std::string& fileName, const std::string& ext, const TLinearBitmap& bitmap) override;

  const std::vector<TImageDLLInfo>& DLLs() const { return dlls_; }

  // The option text handed to the plug-ins: set by SetPluginOptions,
  // replaced by what a plug-in returns from a load; never reset by a run.
  std::string OptionString;

 private:
  void LoadOne(const std::string& fileName);
  const TImageDLLInfo* FindDLL(std::string_view ext, bool save) const;
  std::vector<TImageDLLInfo> dlls_;
};

// The registered object while the formats are up, else null.
extern TImageDLLLoader* ImageDLLLoader;

// Gives registration place 7 to TImageDLLLoader; called before the formats
// start (PixmillStartup).
void InstallImageDLLLoader();

// The runtime libraries that are never loaded as plug-ins (compared
// case-insensitively).
bool IsSkippedPluginFile(std::string_view fileName);

// The result-code messages: a load's (fallback "Error in bitmap data: N")
// and a save's (fallback "Error writing image file: N").
std::string PluginLoadMessage(int code);
std::string PluginSaveMessage(int code);
