// The format registry: lookups, the output-format list, the base rules of a
// format object and its file and temporary-file bridges.
#include "BitmapLoaders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "TestKit.h"
#include "LinarBitmap.h"
#include "MemStream.h"

namespace fs = std::filesystem;

namespace {

// A format object described by its filters only (base rules everywhere).
class TFilterLoader : public TBitmapLoader {
 public:
  // Overrides only the two filters, so every lookup and every load or save form falls back to the
  // base rules.
  TFilterLoader(std::string load, std::string save) : load_(std::move(load)), save_(std::move(save)) {}
  std::string GetLoadFilter() const override { return load_; }
  std::string GetSaveFilter() const override { return save_; }

 private:
  std::string load_, save_;
};

// The built-in filters, in registration order.
const char* const kBuiltInSaveFilters[] = {
    "Joint Photographic Experts Group (*.jpg)|*.jpg",
    "Portable Network Graphics (*.png)|*.png|Multiple-image Network Graphics (*.mng)|*.mng",
    "Graphics Interchange Format (*.gif)|*.gif",
    "Windows bitmap (*.bmp)|*.bmp",
    "Zsoft Paintbrush (*.pcx)|*.pcx",
    "",
    "",
    "Windows Enhanced metafile (*.emf)|*.emf|Windows metafile (*.wmf)|*.wmf",
    "Windows icon (*.ico)|*.ico|Windows cursor (*.cur)|*.cur",
    "",
};

// Splits a filter list on '|' and keeps every second part, the descriptions: "A (*.a)|*.a|B
// (*.b)|*.b" gives {"A (*.a)", "B (*.b)"}, and an empty list gives one empty description.
std::vector<std::string> Descriptions(const std::string& list) {
  std::vector<std::string> parts, result;
  std::size_t start = 0;
  for (std::size_t bar; (bar = list.find('|', start)) != std::string::npos; start = bar + 1)
    parts.push_back(list.substr(start, bar - start));
  parts.push_back(list.substr(start));
  for (std::size_t i = 0; i < parts.size(); i += 2) result.push_back(parts[i]);
  return result;
}

// Returns the message of an EUnsupportedFileFormat thrown by action, or "no exception" if none is
// thrown; any other exception passes through.
std::string UnsupportedMessage(const std::function<void()>& action) {
  try {
    action();
  } catch (const EUnsupportedFileFormat& e) {
    return e.Message();
  }
  return "no exception";
}

TEST(BitmapLoaders, FindByExtensionTakesTheFirstMatch) {
  TFilterLoader jpeg("Joint Photographic Experts Group (*.jpg,*.jpeg,*.jpe,*.wdp)|*.jpg;*.jpeg;*.jpe",
                     "Joint Photographic Experts Group (*.jpg)|*.jpg");
  TFilterLoader tiff("TIFF image (*.tiff)|*.tiff", "TIFF image (*.tiff)|*.tiff");
  TFilterLoader other("Second JPEG (*.jpe)|*.jpe", "Second JPEG (*.jpe)|*.jpe");
  TBitmapLoaders registry;
  registry.Add(&jpeg);
  registry.Add(&tiff);
  registry.Add(&other);
  // Loaders are asked in order of adding; "jpe" is in jpeg's load filter and matches in lower case
  // too, so jpeg wins over other.
  EXPECT_EQ(registry.FindLoader("jpe"), &jpeg);
  // jpeg's save filter lists only *.jpg, so the save lookup passes over it and reaches other.
  EXPECT_EQ(registry.FindSaver("JPE"), &other);
  EXPECT_EQ(registry.FindLoader("TIF"), &tiff);  // the base rule is a substring test
  // The message shows the extension in upper case, xyz becoming XYZ, and an empty extension leaves
  // the message ending after the colon and space.
  EXPECT_EQ(UnsupportedMessage([&] { registry.FindLoader(""); }), "Unsupported file format: ");
  EXPECT_EQ(UnsupportedMessage([&] { registry.FindSaver("xyz"); }), "Unsupported file format: XYZ");
  EXPECT_FALSE(jpeg.CanLoad(""));
}

TEST(BitmapLoaders, CapacityGrowsByFive) {
  TFilterLoader loader("", "");
  TBitmapLoaders registry;
  EXPECT_EQ(registry.Count(), 0);
  // Adding the same object again is accepted and counted; capacity rounds up to a multiple of
  // five, so 1 to 5 give 5, 6 gives 10 and 11 gives 15.
  for (int i = 1; i <= 11; ++i) {
    registry.Add(&loader);
    EXPECT_EQ(registry.Count(), i);
    EXPECT_EQ(registry.Capacity(), (i + 4) / 5 * 5);
  }
  EXPECT_EQ(registry.Item(10), &loader);
}

TEST(BitmapLoaders, SaveFilterListIsSortedCaseInsensitively) {
  std::vector<std::unique_ptr<TFilterLoader>> loaders;
  TBitmapLoaders registry;
  // The empty filters stand for formats that add no save filter.
  for (const char* filter : kBuiltInSaveFilters) {
    loaders.push_back(std::make_unique<TFilterLoader>(filter, filter));
    registry.Add(loaders.back().get());
  }
  const std::vector<std::string> expected = {
      "Graphics Interchange Format (*.gif)",  "Joint Photographic Experts Group (*.jpg)",
      "Multiple-image Network Graphics (*.mng)", "Portable Network Graphics (*.png)",
      "Windows bitmap (*.bmp)",               "Windows cursor (*.cur)",
      "Windows Enhanced metafile (*.emf)",    "Windows icon (*.ico)",
      "Windows metafile (*.wmf)",             "Zsoft Paintbrush (*.pcx)"};
  // Filters holding several pairs are split apart, empty filters are dropped, and all pairs are
  // sorted ignoring case, so "Windows Enhanced" falls between "Windows cursor" and "Windows icon".
  EXPECT_EQ(Descriptions(registry.GetSaveFilterList()), expected);
  // Pairs are joined by '|': the 35-character first description, "|*.gif|" and the J of the next
  // one make 43 characters.
  EXPECT_EQ(registry.GetSaveFilterList().substr(0, 43), "Graphics Interchange Format (*.gif)|*.gif|J");

  // A plug-in's TIFF pair falls in between PNG and the Windows bitmap.
  TFilterLoader plugin("TIFF image (*.tif)|*.tif", "TIFF image (*.tif)|*.tif");
  registry.Add(&plugin);
  const std::vector<std::string> withPlugin = Descriptions(registry.GetSaveFilterList());
  ASSERT_EQ(withPlugin.size(), 11u);
  // After GIF, JPEG, MNG and PNG, the TIFF description comes fifth.
  EXPECT_EQ(withPlugin[4], "TIFF image (*.tif)");
  // No built-in filter contains "TIF", so the later plug-in is found.
  EXPECT_EQ(registry.FindLoader("TIF"), &plugin);
}

TEST(BitmapLoaders, OutputExtensionOfDescription) {
  // The extension comes from the pattern in parentheses, with its dot.
  EXPECT_EQ(OutputExtensionOf("Windows bitmap (*.bmp)"), ".bmp");
  EXPECT_EQ(OutputExtensionOf("Multiple-image Network Graphics (*.mng)"), ".mng");
}

// A format that works on files only: it stores the image's width in a text
// file, or fails on request.
class TFileOnlyLoader : public TBitmapLoader {
 public:
  // Only the file forms are overridden, so the stream forms reach this code through temporary
  // files.
  bool CanLoad(std::string_view ext) const override { return ext == "FOF"; }
  bool CanSave(std::string_view ext) const override { return ext == "FOF"; }
  void LoadFromFile(const std::string& fileName, const std::string&, TLinearBitmap& bitmap) override {
    seenFile = fileName;
    EXPECT_TRUE(fs::exists(fileName));
    // Throws only after the file exists, so the caller has to remove its temporary file on failure
    // too.
    if (fail) throw Exception("load failed");
    std::ifstream in(fileName);
    int width = 0;
    in >> width;
    bitmap.Allocate(width, 1, TPixelFormat::Palette8);
  }
  void SaveToFile(const std::string& fileName, const std::string&, const TLinearBitmap& bitmap) override {
    seenFile = fileName;
    // Writes the file before throwing, so a failing save still leaves a written file that the
    // caller must handle.
    std::ofstream(fileName) << bitmap.Width;
    if (fail) throw Exception("save failed");
  }
  bool fail = false;
  std::string seenFile;
};

// A format that works on streams only: one byte, the width.
class TStreamOnlyLoader : public TBitmapLoader {
 public:
  bool CanLoad(std::string_view ext) const override { return ext == "SOF"; }
  bool CanSave(std::string_view ext) const override { return ext == "SOF"; }
  // Only the stream forms are overridden; widths over 255 lose their high bits in the single byte.
  void LoadFromStream(TBaseStream& stream, const std::string&, TLinearBitmap& bitmap) override {
    std::uint8_t width = 0;
    stream.Read(&width, 1);
    bitmap.Allocate(width, 1, TPixelFormat::Gray16);
  }
  void SaveToStream(TBaseStream& stream, const std::string&, const TLinearBitmap& bitmap) override {
    const auto width = static_cast<std::uint8_t>(bitmap.Width);
    stream.Write(&width, 1);
    if (fail) throw Exception("save failed");
  }
  bool fail = false;
};

class BridgeTest : public ::testing::Test {
 protected:
  // tmp has to exist before each test, and tmpdir_ points TMPDIR at it so temporary files can be
  // watched.
  void SetUp() override { fs::create_directories(folder_ / "tmp"); }
  bool TemporaryFolderEmpty() const { return fs::is_empty(folder_ / "tmp"); }
  std::vector<std::string> FolderContents(const fs::path& path) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Members are set up in declaration order: folder_ reads scratch_ and tmpdir_ reads folder_, so
  // this order must stay.
  TScratchDir scratch_;
  const fs::path folder_ = scratch_.Root();
  TScopedEnvironment tmpdir_{"TMPDIR", (folder_ / "tmp").c_str()};
};

TEST_F(BridgeTest, StreamFormsOfAFileOnlyFormatGoThroughTemporaryFiles) {
  TFileOnlyLoader loader;
  TMemStream stream;
  stream.Write("42", 2);
  stream.Seek(0);
  TLinearBitmap bitmap;
  // The stream's "42" is written to a temporary file carrying the extension, and that file's name
  // is handed to LoadFromFile.
  loader.LoadFromStream(stream, "FOF", bitmap);
  EXPECT_EQ(bitmap.Width, 42);
  EXPECT_EQ(fs::path(loader.seenFile).parent_path(), folder_ / "tmp");
  EXPECT_EQ(fs::path(loader.seenFile).extension(), ".FOF");
  EXPECT_TRUE(TemporaryFolderEmpty());
  // EndOfDataError is set, so the stream was read until its data ran out.
  EXPECT_TRUE(stream.EndOfDataError);

  TMemStream out;
  bitmap.Allocate(7, 1, TPixelFormat::Palette8);
  loader.SaveToStream(out, "FOF", bitmap);
  // The save writes "7" into a temporary file, whose one byte is copied into out.
  EXPECT_EQ(out.Size(), 1);
  EXPECT_TRUE(TemporaryFolderEmpty());

  // Both failures must propagate and still leave no temporary file behind.
  loader.fail = true;
  stream.Seek(0);
  EXPECT_THROW(loader.LoadFromStream(stream, "FOF", bitmap), Exception);
  EXPECT_THROW(loader.SaveToStream(out, "FOF", bitmap), Exception);
  EXPECT_TRUE(TemporaryFolderEmpty());
}

TEST_F(BridgeTest, TemporaryFolderMissing) {
  // With TMPDIR naming a missing folder no temporary file can be made, and an EInOutError is
  // raised.
  setenv("TMPDIR", (folder_ / "missing").c_str(), 1);
  TFileOnlyLoader loader;
  TMemStream stream;
  TLinearBitmap bitmap;
  EXPECT_THROW(loader.LoadFromStream(stream, "FOF", bitmap), EInOutError);
}

TEST_F(BridgeTest, FileFormsOfAStreamOnlyFormat) {
  TStreamOnlyLoader loader;
  TLinearBitmap bitmap(9, 1, TPixelFormat::BGR24);
  const std::string name = folder_ / "image.sof";
  loader.SaveToFile(name, "SOF", bitmap);
  EXPECT_EQ(fs::file_size(name), 1u);
  // The new file must be readable by its owner.
  EXPECT_EQ((fs::status(name).permissions() & fs::perms::owner_read), fs::perms::owner_read);
  TLinearBitmap loaded;
  loader.LoadFromFile(name, "SOF", loaded);
  EXPECT_EQ(loaded.Width, 9);
  EXPECT_EQ(loaded.PixelFormat, TPixelFormat::Gray16);

  // A failing save leaves the old file as it was and nothing beside it.
  loader.fail = true;
  bitmap.Allocate(5, 1, TPixelFormat::BGR24);
  // The stream form writes its byte before throwing; the old file must keep width 9, and no other
  // file may remain beside it.
  EXPECT_THROW(loader.SaveToFile(name, "SOF", bitmap), Exception);
  EXPECT_EQ(FolderContents(folder_), (std::vector<std::string>{"image.sof", "tmp"}));
  loader.fail = false;
  loader.LoadFromFile(name, "SOF", loaded);
  EXPECT_EQ(loaded.Width, 9);

  // A missing folder on save and a missing file on load both give EInOutError.
  EXPECT_THROW(loader.SaveToFile((folder_ / "nofolder" / "x.sof").string(), "SOF", bitmap), EInOutError);
  EXPECT_THROW(loader.LoadFromFile((folder_ / "absent.sof").string(), "SOF", loaded), EInOutError);
}

TEST_F(BridgeTest, AFormatWithoutAnyFormFailsCleanly) {
  TFilterLoader loader("Nothing (*.non)|*.non", "Nothing (*.non)|*.non");
  TMemStream stream;
  stream.Write("x", 1);
  stream.Seek(0);
  TLinearBitmap bitmap;
  // Neither the stream nor the file forms are overridden, so both directions raise
  // EUnsupportedFileFormat without making a temporary file.
  EXPECT_THROW(loader.LoadFromStream(stream, "NON", bitmap), EUnsupportedFileFormat);
  EXPECT_THROW(loader.SaveToStream(stream, "NON", bitmap), EUnsupportedFileFormat);
  EXPECT_TRUE(TemporaryFolderEmpty());
}

TEST_F(BridgeTest, LinearBitmapFilesGoThroughTheRegistry) {
  static TStreamOnlyLoader loader;  // the registry keeps references for the whole run
  // The static initializer registers the loader once per process, even when the test is repeated.
  static const bool registered = (RegisterLoader(&loader), true);
  ASSERT_TRUE(registered);
  TLinearBitmap bitmap(3, 1, TPixelFormat::BGR24);
  const std::string name = folder_ / "picture.Sof";
  // The extension matches regardless of case, so ".Sof" finds the loader, which the call returns.
  EXPECT_EQ(bitmap.SaveToFile(name), &loader);
  TLinearBitmap loaded;
  EXPECT_EQ(loaded.LoadFromFile(name), &loader);
  EXPECT_EQ(loaded.Width, 3);

  // An unknown extension raises before the old image is released.
  EXPECT_EQ(UnsupportedMessage([&] { loaded.LoadFromFile((folder_ / "picture.xyz").string()); }),
            "Unsupported file format: XYZ");
  EXPECT_TRUE(loaded.HasData);
  // A name without a dot has an empty extension.
  EXPECT_EQ(UnsupportedMessage([&] { loaded.SaveToFile((folder_ / "noext").string()); }),
            "Unsupported file format: ");

  TMemStream stream;
  // The stream forms take the extension as given, here in lower case.
  EXPECT_EQ(bitmap.SaveToStream(stream, "sof"), &loader);
  stream.Seek(0);
  EXPECT_EQ(loaded.LoadFromStream(stream, "sof"), &loader);
  EXPECT_EQ(loaded.Width, 3);
}

}  // namespace
