// The front ends' plug-in folders.
#include "FormatPlugins.h"

#include "BatchSettings.h"
#include "ImageDLLLoader.h"
#include "Platform.h"
#include "Settings.h"

void LoadFormatPlugins(const std::string& hostFolder) {
  // With no plug-in loader registered, nothing is loaded.
  if (!ImageDLLLoader) return;
  const std::string host = Platform::ResolveLinks(hostFolder);
  const std::string shipped = Platform::ResolveLinks(ShippedPluginFolder());
  if (!host.empty()) ImageDLLLoader->LoadFormatDLLs(host);
  // The host folder loads first; the shipped folder is skipped when it resolves to the same path
  // after links, so no plug-in is loaded twice.
  if (!shipped.empty() && shipped != host) ImageDLLLoader->LoadFormatDLLs(shipped);
}

std::string PeekKorvelaHome() {
  try {
    TProgramSetupRegistry setup(KorvelaKey, true);
    return setup.ReadStringDefault("KorvelaPath", ProgramFolder());
  } catch (const std::exception&) {
    return ProgramFolder();
  }
}
