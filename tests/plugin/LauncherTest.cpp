// libpixlaunch.so as its host program sees it: a stand-in host, copied into
// a folder with or without "ProcessingPlugins/pixmill", loads the plug-in by
// the exports' decorated names and calls them with a fake callback.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "TestKit.h"

namespace {

// Runs the stand-in host from folder with the given steps.
std::string RunHost(const std::filesystem::path& folder, const std::string& steps) {
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(PIXMILL_PIXLAUNCH_HOST, folder / "host",
                             std::filesystem::copy_options::overwrite_existing);
  std::string command = "'";
  command += (folder / "host").string();
  command += "' '" PIXMILL_PIXLAUNCH "' ";
  command += steps;
  return CommandOutput(command);
}

// A "pixmill" that leaves a file "started" beside itself.
void InstallProgram(const std::filesystem::path& folder) {
  const std::filesystem::path plugins = folder / "ProcessingPlugins";
  std::filesystem::create_directories(plugins);
  {
    std::ofstream program(plugins / "pixmill");
    program << "#!/bin/sh\necho started > \"$(dirname \"$0\")/started\"\n";
  }
  chmod((plugins / "pixmill").c_str(), 0755);
}

bool AppearsWithin(const std::filesystem::path& file, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (std::filesystem::exists(file)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

const std::string Registered =
    "callback 1|Plugins|Batch processor|Batch conversion and/or processing|3\nregister 42\n";

TEST(Launcher, RegistersTheCommandOnlyWhenTheProgramIsInstalled) {
  const TScratchDir scratch;
  const std::filesystem::path without = scratch.Root() / "without";
  EXPECT_EQ(RunHost(without, "register-null"), "register-null 0\n");
  EXPECT_EQ(RunHost(without, "register"), "register 1\n");
  EXPECT_EQ(RunHost(without, "process 3"), "process 1\n");

  const std::filesystem::path with = scratch.Root() / "with";
  InstallProgram(with);
  EXPECT_EQ(RunHost(with, "register-null"), "register-null 0\n");
  EXPECT_EQ(RunHost(with, "register"), Registered);
}

TEST(Launcher, StartsTheProgramForItsCommandOnly) {
  const TScratchDir scratch;
  const std::filesystem::path with = scratch.Root() / "with";
  InstallProgram(with);
  const std::filesystem::path marker = with / "ProcessingPlugins/started";
  EXPECT_EQ(RunHost(with, "register process 2"), Registered + "process 6\n");
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(RunHost(with, "register-null process 3"), "register-null 0\nprocess 1\n");
  EXPECT_TRUE(AppearsWithin(marker, 30));
}

// Paths are built in 256-byte buffers: one longer than 255 characters is
// cut, and the program is then not found.
TEST(Launcher, APathLongerThan255CharactersIsCutAndFindsNothing) {
  const TScratchDir scratch;
  std::filesystem::path deep = scratch.Root();
  while (deep.string().size() + 1 + std::string("ProcessingPlugins/pixmill").size() <= 255) deep /= "folder";
  ASSERT_LE(deep.string().size() + std::string("/ProcessingPlugins/").size(), 255u);
  InstallProgram(deep);
  EXPECT_EQ(RunHost(deep, "register"), "register 1\n");
  const std::filesystem::path shallow = scratch.Root() / "short";
  InstallProgram(shallow);
  EXPECT_EQ(RunHost(shallow, "register"), Registered);
}

}  // namespace
