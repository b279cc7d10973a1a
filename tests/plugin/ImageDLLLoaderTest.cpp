// The format plug-in loader against plug-ins built for the tests: which
// files of a folder load, the filters they add, every container code, the
// checks on what a plug-in hands back, the result-code messages, the option
// text both ways, and saving.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cfenv>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "BitmapConversion.h"
#include "BitmapLoaders.h"
#include "ImageDLLLoader.h"
#include "LinarBitmap.h"
#include "PluginTestKit.h"

namespace {

// The fixture gives each test its own scratch folder and an empty loader. Script and Frees assume
// LoadScripted has already run, because Frees reads the first loaded plug-in.
class ImageDLLLoaderTest : public ::testing::Test {
 protected:
  // A loader with the scripted plug-in (extension PMT) loaded.
  void LoadScripted() {
    // The ASSERT sits inside a void helper, so a failure returns only from this helper. The
    // calling test keeps running and should not rely on the loader being filled.
    ASSERT_TRUE(loader.LoadFormatDLLs(PluginFolder(scratch, "scripted", {{"scripted", "scripted.so"}})));
  }
  std::string Script(const std::string& text) {
    // The counter is static and never reset, so every script file gets a new name (image1.pmt,
    // image2.pmt, ...). Two scripts loaded one after the other in a test therefore never overwrite
    // each other.
    static int count = 0;
    return scratch.MakeFile("image" + std::to_string(++count) + ".pmt", text);
  }
  int Frees() const {
    using TCount = int();
    // Calls ScriptedFreeCount, an export of the first loaded plug-in. This is only valid after
    // LoadScripted, when the scripted plug-in is the only entry.
    return loader.DLLs().front().Module.FunctionAddress<TCount>("ScriptedFreeCount")();
  }

  TScratchDir scratch;
  TImageDLLLoader loader;
};

TEST_F(ImageDLLLoaderTest, ContainerRecordHasTheNativePointerWidth) {
  // The record is 16 bytes of fixed fields followed by three pointers. With 8-byte pointers that
  // makes 16 + 24 = 40 bytes, with Map at 16 and Options at 32.
  EXPECT_EQ(sizeof(TImageContainer), 16 + 3 * sizeof(void*));
  EXPECT_EQ(offsetof(TImageContainer, PixelType), 12u);
  EXPECT_EQ(offsetof(TImageContainer, Map), 16u);
  EXPECT_EQ(offsetof(TImageContainer, Options), 16 + 2 * sizeof(void*));
}

// Only LibFreeImage and one of the image functions are required; a plug-in
// that lacks LibFreeImage is refused, and each contributes only the filters
// of the directions it exports.
TEST_F(ImageDLLLoaderTest, ExportsDecideWhatAPlugInOffers) {
  // Three plug-ins go into one folder: one exports only load, one only save, and one lacks
  // LibFreeImage.
  const std::string folder = PluginFolder(
      scratch, "three", {{"loadonly", "loadonly.so"}, {"saveonly", "saveonly.so"}, {"nofree", "nofree.so"}});
  std::vector<std::string> refused;
  // Only callbacks that carry a message are recorded, as "name: message", so accepted files leave
  // no trace.
  auto callback = [](void* data, const std::string& name, const std::string* message) {
    if (message) static_cast<std::vector<std::string>*>(data)->push_back(name + ": " + *message);
  };
  EXPECT_TRUE(loader.LoadFormatDLLs(folder, callback, &refused));
  // Two of the three load, because nofree.so is refused.
  ASSERT_EQ(loader.DLLs().size(), 2u);
  // Each filter lists only the plug-ins that export that direction.
  EXPECT_EQ(loader.GetLoadFilter(), "Load only (*.pml)|*.pml");
  EXPECT_EQ(loader.GetSaveFilter(), "Save only (*.pms)|*.pms");
  EXPECT_TRUE(loader.CanLoad("PML"));
  EXPECT_FALSE(loader.CanSave("PML"));
  EXPECT_TRUE(loader.CanSave("PMS"));
  EXPECT_FALSE(loader.CanLoad("PMS"));
  EXPECT_FALSE(loader.CanLoad("PMN"));
  ASSERT_EQ(refused.size(), 1u);
  // The name handed to the callback is the full path, folder plus "/nofree.so".
  EXPECT_EQ(refused[0], folder + "/nofree.so: The plug-in does not export LibFreeImage");
  // The floating-point environment a plug-in changed is put back.
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
  // Naming the folder again loads nothing twice.
  EXPECT_FALSE(loader.LoadFormatDLLs(folder));
  // The plug-ins from the first call stay, and none is added twice.
  EXPECT_EQ(loader.DLLs().size(), 2u);
}

TEST_F(ImageDLLLoaderTest, RuntimeLibrariesOfTheSkipListAreNeverLoaded) {
  // Matching ignores case ("MSVCP140.so", "VCRUNTIME140.so") and the extension (.dll or .so).
  for (const char* name : {"msvcr120.dll", "MSVCP140.so", "concrt140.so", "vcamp140.so", "vcruntime140.so"})
    EXPECT_TRUE(IsSkippedPluginFile(name)) << name;
  // Near names are not on the list: another version number, another library, or extra characters
  // before the extension.
  for (const char* name : {"msvcp141.so", "tiff.so", "msvcp140x.so"}) EXPECT_FALSE(IsSkippedPluginFile(name)) << name;
  // Both files are copies of a working plug-in, so only their names can be the reason they are
  // refused.
  const std::string folder =
      PluginFolder(scratch, "skip", {{"scripted", "msvcp140.so"}, {"scripted", "VCRUNTIME140.so"}});
  // When nothing loads, the call returns false.
  EXPECT_FALSE(loader.LoadFormatDLLs(folder));
  EXPECT_TRUE(loader.DLLs().empty());
}

// Two plug-ins offering one extension: the first in name order handles it.
TEST_F(ImageDLLLoaderTest, TheFirstOfTwoPlugInsForAnExtensionHandlesIt) {
  // Both copy orders are tried, so the winner follows the file names 1.so then 2.so, not which
  // plug-in is behind them.
  for (const auto& [first, second] : {std::pair{"twin-a", "twin-b"}, std::pair{"twin-b", "twin-a"}}) {
    TImageDLLLoader twins;
    ASSERT_TRUE(twins.LoadFormatDLLs(
        PluginFolder(scratch, std::string("twins-") + first, {{first, "1.so"}, {second, "2.so"}})));
    TLinearBitmap bitmap;
    twins.LoadFromFile(scratch.MakeFile("a.twn", "type 3\n"), "TWN", bitmap);
    // The check relies on each twin answering with its own name as the option text, which tells
    // which one read the file.
    EXPECT_EQ(twins.OptionString, first);
  }
}

// Plug-ins are code the user installed: files and folders others may write,
// and links out of the folder, are refused; other files are left alone.
TEST_F(ImageDLLLoaderTest, UnsafeFilesAndFoldersAreRefused) {
  std::vector<std::string> messages;
  auto callback = [](void* data, const std::string& name, const std::string* message) {
    // Only the file name is kept, so the expected messages do not depend on the scratch path.
    if (message) static_cast<std::vector<std::string>*>(data)->push_back(
        std::filesystem::path(name).filename().string() + ": " + *message);
  };
  const std::string outside = PluginFolder(scratch, "outside", {{"scripted", "elsewhere.so"}});
  const std::string folder = PluginFolder(scratch, "mixed", {{"scripted", "open.so"}, {"loadonly", "real.so"}});
  // A file anyone may write is refused.
  chmod((folder + "/open.so").c_str(), 0666);
  // An absolute link pointing into another folder is refused.
  symlink((outside + "/elsewhere.so").c_str(), (folder + "/away.so").c_str());
  // A relative link to real.so in the same folder is accepted but loads nothing new.
  symlink("real.so", (folder + "/inside.so").c_str());
  // A folder whose name ends in .so, and notes.txt below, are skipped without a message.
  std::filesystem::create_directory(folder + "/folder.so");
  scratch.MakeFile("mixed/notes.txt", "not a plug-in");
  EXPECT_TRUE(loader.LoadFormatDLLs(folder, callback, &messages));
  ASSERT_EQ(loader.DLLs().size(), 1u);  // real.so, and inside.so is the same file
  // Only the two refusals are reported, in this order.
  EXPECT_EQ(messages, (std::vector<std::string>{"away.so: symbolic link leading out of the plug-in folder",
                                                "open.so: others may write the file"}));

  const std::string open = PluginFolder(scratch, "open", {{"scripted", "scripted.so"}});
  // When the folder itself may be written by others, the whole folder is refused and the message
  // names the folder.
  chmod(open.c_str(), 0777);
  messages.clear();
  TImageDLLLoader other;
  EXPECT_FALSE(other.LoadFormatDLLs(open, callback, &messages));
  EXPECT_EQ(messages, std::vector<std::string>{"open: others may write the plug-in folder"});
  // A folder that does not exist also returns false.
  EXPECT_FALSE(other.LoadFormatDLLs(scratch.File("missing")));
}

TEST_F(ImageDLLLoaderTest, EveryPixelTypeBecomesTheDocumentedBitmap) {
  LoadScripted();
  struct TCase {
    const char* Script;
    TPixelFormat Format;
    std::vector<std::uint8_t> FirstRow;  // the bitmap's first bytes
    const char* Error;
  };
  // Without a pixels line, the scripted bytes count up from 0, as the expected rows show.
  const TCase cases[] = {
      {"type 1\nsize 3 2\n", TPixelFormat::Palette8, {0, 1, 2}, nullptr},
      {"type 49\nsize 3 1\npixels 7 8 9\n", TPixelFormat::Palette8, {7, 8, 9}, nullptr},
      {"type 33\nsize 2 2\n", TPixelFormat::Gray16, {0, 1, 2, 3}, nullptr},
      {"type 3\nsize 2 2\nstride 8\n", TPixelFormat::BGR24, {0, 1, 2, 3, 4, 5}, nullptr},
      {"type 4\nsize 2 1\n", TPixelFormat::BGR24, {0, 1, 2, 4, 5, 6},
       "The image contains 4 color planes, only 3 were loaded"},
      // c 0, m 64, y 128, k 0: red f(0, 0) = 255, green f(64, 0) = round(203.8),
      // blue f(128, 0) = round(152.6).
      {"type 100\nsize 1 1\npixels 0 64 128 0\n", TPixelFormat::BGR24, {153, 204, 255},
       "The image contains 4 color planes, only 3 were loaded"},
      {"type 19\nsize 2 1\npixels 1 2 3 4 5 6\n", TPixelFormat::BGR24, {1, 3, 5, 2, 4, 6}, nullptr},
      {"type 18\nsize 2 1\npixels 1 2 3 4\n", TPixelFormat::BGR24, {1, 3, 0, 2, 4, 0}, nullptr},
      {"type 20\nsize 2 1\npixels 1 2 3 4 5 6 7 8\n", TPixelFormat::BGR24, {1, 3, 5, 2, 4, 6},
       "The image contains 4 color planes, only 3 were loaded"},
      {"type 31\nsize 1 1\n", TPixelFormat::BGR24, {0, 1, 2}, "The image contains 15 color planes, only 3 were loaded"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Script);
    TLinearBitmap bitmap;
    const std::string file = Script(c.Script);
    // Even in the error cases the bitmap is checked afterwards. The message is raised after the
    // pixels are copied, not instead of copying them.
    if (c.Error)
      ExpectThrowsWithMessage<ELinearBitmap>([&] { loader.LoadFromFile(file, "PMT", bitmap); }, c.Error);
    else
      loader.LoadFromFile(file, "PMT", bitmap);
    ASSERT_EQ(bitmap.PixelFormat, c.Format);
    EXPECT_EQ(std::vector<std::uint8_t>(bitmap.ScanLine(0), bitmap.ScanLine(0) + c.FirstRow.size()), c.FirstRow);
    if (c.Format == TPixelFormat::BGR24 && std::string(c.Script).find("stride 8") != std::string::npos) {
      // Rows are 6 bytes with a stride of 8, so row 1 begins at byte 8 of the plug-in's map and
      // the 2 padding bytes are skipped.
      EXPECT_EQ(bitmap.ScanLine(1)[0], 8);
    }
  }
  TLinearBitmap gray;
  // A palette image without a palette line gets the gray palette.
  loader.LoadFromFile(Script("type 1\nsize 1 1\n"), "PMT", gray);
  EXPECT_EQ(*gray.Palette, GrayPalette);
  TLinearBitmap colours;
  // With a palette line, the plug-in's own colours arrive.
  loader.LoadFromFile(Script("type 1\nsize 1 1\npalette\n"), "PMT", colours);
  EXPECT_EQ((*colours.Palette)[10], (TPaletteEntry{10, 245, 5}));
}

// What a plug-in hands back is checked before anything is copied, and the
// container goes back to the plug-in on every path.
TEST_F(ImageDLLLoaderTest, BadContainersAndResultCodesRaiseTheirMessages) {
  LoadScripted();
  const struct {
    const char* Script;
    const char* Message;
  } cases[] = {
      {"type 0\n", "Unsupported bitmap format"},
      {"type 32\n", "Unsupported bitmap format"},
      {"type 2\n", "Unsupported pixel format"},
      {"type 5\n", "Unsupported pixel format"},
      {"type 34\n", "Unsupported pixel format"},
      {"type 3\nmap null\n", "Error in bitmap data"},
      {"type 3\nsize 0 5\n", "Error in bitmap data"},
      {"type 3\nsize 4 2\nstride 11\n", "Error in bitmap data"},
      {"type 1\nsize 70000 70000\nstride 1\n", "Error in bitmap data"},
      {"type 3\noptions unterminated\n", "Error in bitmap data"},
      {"result 2\n", "Unable to open file"},
      {"result 3\n", "Error in bitmap data"},
      {"result 4\n", "Unsupported pixel format"},
      {"result 5\n", "Unable to close file"},
      {"result 6\n", "Operation not supported"},
      {"result 7\n", "Error in bitmap data: 7"},
      {"result -1\n", "Error in bitmap data: -1"},
  };
  // Starts from the plug-in's current count, since earlier loads in the process may already have
  // added to it.
  int frees = Frees();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Script);
    TLinearBitmap bitmap;
    ExpectThrowsWithMessage([&] { loader.LoadFromFile(Script(c.Script), "PMT", bitmap); }, c.Message);
    // A failed load frees nothing it did not get.
    if (std::string(c.Script).rfind("result", 0) != 0) ++frees;
    EXPECT_EQ(Frees(), frees);
  }
  TLinearBitmap bitmap;
  // No loaded plug-in offers XYZ.
  ExpectThrowsWithMessage<ELinearBitmap>([&] { loader.LoadFromFile(Script("type 3\n"), "XYZ", bitmap); },
                                         "Unsupported file format");
}

// The option text goes to the plug-in and comes back: a plug-in's answer
// replaces it, and "YCbCr" and "Lab" convert the pixels.
TEST_F(ImageDLLLoaderTest, OptionTextsComeBackAndConvertColours) {
  LoadScripted();
  TLinearBitmap bitmap;
  // Text set before a load goes to the plug-in, and the plug-in's answer "scripted" replaces it.
  loader.OptionString = "set by the script";
  loader.LoadFromFile(Script("type 3\n"), "PMT", bitmap);
  EXPECT_EQ(loader.OptionString, "scripted");
  // When the plug-in answers with no text, the option text becomes empty.
  loader.LoadFromFile(Script("type 3\noptions null\n"), "PMT", bitmap);
  EXPECT_EQ(loader.OptionString, "");

  for (const char* space : {"YCbCr", "Lab"}) {
    SCOPED_TRACE(space);
    const std::string script = "type 3\nsize 2 1\npixels 200 90 30 60 128 140\noptions " + std::string(space) + "\n";
    TLinearBitmap converted, expected;
    loader.LoadFromFile(Script(script), "PMT", converted);
    // The same pixels without a colour-space name, run through the library conversion, are what
    // the loader must produce itself.
    loader.LoadFromFile(Script("type 3\nsize 2 1\npixels 200 90 30 60 128 140\n"), "PMT", expected);
    if (std::string(space) == "YCbCr") YCbCrToRGB(expected);
    else LabToRGB(expected);
    EXPECT_EQ(loader.OptionString, "scripted");
    EXPECT_EQ(std::vector<std::uint8_t>(converted.ScanLine(0), converted.ScanLine(0) + 6),
              std::vector<std::uint8_t>(expected.ScanLine(0), expected.ScanLine(0) + 6));
  }
}

TEST_F(ImageDLLLoaderTest, SavingHandsTheBitmapOverAndReportsCodes) {
  LoadScripted();
  TLinearBitmap image(3, 2, TPixelFormat::BGR24);
  // The bytes count up from 10, so the output shows which bytes were handed over.
  for (int i = 0; i < image.DataSize; ++i) image.Pixels[i] = static_cast<std::uint8_t>(10 + i);
  loader.OptionString = "level 5";
  const std::string target = scratch.File("out.pmt");
  loader.SaveToFile(target, "PMT", image);
  // The plug-in writes a description line (extension, type, width, height, row bytes, palette
  // flag, option text) and then pixel values.
  EXPECT_EQ(TScratchDir::ReadFile(target), "PMT 3 3 2 " + std::to_string(image.RowBytes) +
                                               " no-palette level 5\n10 11 12 13 14 15 \n");
  TLinearBitmap palette(2, 2, TPixelFormat::Palette8);
  palette.FillBytes(1);
  loader.SaveToFile(target, "PMT", palette);
  const std::string described = "PMT 1 2 2 " + std::to_string(palette.RowBytes) + " palette";
  // Only the description is compared, because the palette bytes that follow are not fixed here.
  EXPECT_EQ(TScratchDir::ReadFile(target).substr(0, described.size()), described);

  const std::string other = scratch.File("other.pmt");
  TLinearBitmap deep(2, 2, TPixelFormat::Gray16);
  // Gray16 is refused before the plug-in is called.
  ExpectThrowsWithMessage<ELinearBitmap>([&] { loader.SaveToFile(other, "PMT", deep); }, "Unsupported pixel format");
  // The option text "result=N" makes the plug-in answer with code N. On save, unknown codes read
  // "Error writing image file" with the number.
  for (const auto& [options, message] : {std::pair{"result=7", "Error writing image file: 7"},
                                         std::pair{"result=3", "Error in bitmap data"},
                                         std::pair{"result=6", "Operation not supported"}}) {
    loader.OptionString = options;
    ExpectThrowsWithMessage([&] { loader.SaveToFile(other, "PMT", image); }, message);
  }
  // The only loaded plug-in does not save PML.
  ExpectThrowsWithMessage<ELinearBitmap>([&] { loader.SaveToFile(other, "PML", image); }, "Unsupported file format");
  // A failed save leaves neither the file nor a temporary one.
  EXPECT_FALSE(std::filesystem::exists(other));
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(scratch.Root())) ++files;
  // Besides the plug-in folder "scripted", only out.pmt remains in the scratch root.
  EXPECT_EQ(files, 2);  // the plug-in's folder and out.pmt
}

}  // namespace
