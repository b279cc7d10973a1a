// Folders of test plug-ins: copies of the plug-ins CMake built for the
// tests, under the names a case needs.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "TestKit.h"

inline std::string BuiltTestPlugin(const std::string& name) {
  return std::string(PIXMILL_TEST_PLUGIN_DIR) + "/" + name + ".so";
}

// folder/<copy name> for every (built plug-in, copy name); the folder is
// made owner-only, as a plug-in folder should be.
inline std::string PluginFolder(const TScratchDir& scratch, const std::string& folder,
                                const std::vector<std::pair<std::string, std::string>>& plugins) {
  const std::filesystem::path path = scratch.Root() / folder;
  std::filesystem::create_directories(path);
  chmod(path.c_str(), 0755);
  for (const auto& [built, copy] : plugins)
    std::filesystem::copy_file(BuiltTestPlugin(built), path / copy,
                               std::filesystem::copy_options::overwrite_existing);
  return path.string();
}
