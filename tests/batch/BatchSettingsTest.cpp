// The remembered script and the host program's folder in the settings store.
#include "BatchSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "BatchTestHost.h"
#include "Settings.h"

namespace {

// Points the settings store at a fresh folder for one test.
class BatchSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) Saved = old;
    setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
  }
  void TearDown() override {
    CloseProgramSetup();
    if (Saved.empty())
      unsetenv("XDG_CONFIG_HOME");
    else
      setenv("XDG_CONFIG_HOME", Saved.c_str(), 1);
  }
  TTempFolder dir;
  std::string Saved;
};

}  // namespace

TEST_F(BatchSettingsTest, RememberedScript) {
  const std::string folder = ProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  EXPECT_EQ(ReadKorvelaHome(), folder);
  // The default Process.txt beside the program does not exist.
  EXPECT_EQ(ReadRememberedScript(), "");

  const std::string job = dir / "job.bsc";
  WriteFile(job, "Invert\n");
  WriteRememberedScript(job);
  EXPECT_EQ(ReadRememberedScript(), job);
  WriteRememberedScript(dir / "gone.bsc");
  EXPECT_EQ(ReadRememberedScript(), "");  // a remembered file that is gone

  // A command-line run opens only the host program's key and leaves the
  // remembered script alone.
  WriteRememberedScript(job);
  ReadKorvelaHome();
  WriteRememberedScript(dir / "other.bsc");
  EXPECT_EQ(ReadRememberedScript(), job);
}
