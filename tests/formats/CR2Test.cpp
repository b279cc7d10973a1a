// The CR2/DNG reader: a TIFF structure made here around a JPEG encoded by
// the JPEG writer, read with each orientation; other compressions handed to
// a TIF reader (a stand-in registered here); big-endian files refused; and
// hostile structures (directory loops, offsets and strips past the end).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "BitmapLoaders.h"
#include "BitmapTestKit.h"
#include "BufStream.h"
#include "CR2Loader.h"
#include "IconFixtures.h"
#include "JPEGLoader.h"
#include "TestKit.h"

using namespace iconfix;

namespace {

// Stands in for a format plug-in that reads TIF: gives a 3 x 2 picture and
// tells how it was called. Registered once, after the built-in formats, and
// accepting TIF only while a test switches it on.
class TFakeTIFLoader : public TBitmapLoader {
 public:
  // Matches only upper-case "TIF", and only while Active is set, so other tests find no TIF
  // reader.
  bool CanLoad(std::string_view ext) const override { return Active && ext == "TIF"; }
  bool CanSave(std::string_view) const override { return false; }
  // Records the name it was asked to read, so a test can tell a load by file name from a load by
  // stream.
  void LoadFromFile(const std::string& fileName, const std::string&, TLinearBitmap& bitmap) override {
    FileName = fileName;
    Fill(bitmap);
  }
  void LoadFromStream(TBaseStream& stream, const std::string&, TLinearBitmap& bitmap) override {
    // Keeps the first two bytes it is handed. "II" there shows the stream was passed on from the
    // file's start, not from the strip.
    std::uint8_t start[2] = {};
    stream.Read(start, 2);
    StreamStart = std::string(reinterpret_cast<char*>(start), 2);
    Fill(bitmap);
  }
  static void Fill(TLinearBitmap& bitmap) {
    // Fills a 3 x 2 BGR24 picture by writing bytes 0..17 through the first scan line, which spans
    // both rows. The orientation test below expects the pixel at column 0, row 1 to start with 9.
    bitmap.Allocate(3, 2, TPixelFormat::BGR24);
    for (int i = 0; i < 18; ++i) bitmap.ScanLine(0)[i] = static_cast<std::uint8_t>(i);
  }

  bool Active = false;
  std::string FileName;
  std::string StreamStart;
};

TFakeTIFLoader& FakeTIF() {
  // The static local makes registration happen once, on the first call; later calls return the
  // same registered object.
  static TFakeTIFLoader* fake = [] {
    static TFakeTIFLoader object;
    RegisterLoader(&object);
    return &object;
  }();
  return *fake;
}

// A picture with a different colour in each quadrant and a gradient, so a
// wrong turn shows.
TLinearBitmap Photo() {
  // Blue is 40 on the left half and 220 on the right, green is 30 on the top half and 200 on the
  // bottom, and red is 4x + 2y mod 256.
  TLinearBitmap b(48, 32, TPixelFormat::BGR24);
  for (int y = 0; y < b.Height; ++y)
    for (int x = 0; x < b.Width; ++x) {
      std::uint8_t* p = b.ScanLine(y) + 3 * x;
      p[0] = static_cast<std::uint8_t>(x < 24 ? 40 : 220);
      p[1] = static_cast<std::uint8_t>(y < 16 ? 30 : 200);
      p[2] = static_cast<std::uint8_t>(4 * x + 2 * y);
    }
  return b;
}

TBytes Jpeg(const TLinearBitmap& picture) {
  TMemStream stream;
  // Encodes through the registered JPEG writer; the result is the strip that the CR2 files carry.
  JPEGLoader->SaveToStream(stream, "JPG", picture);
  return StreamBytes(stream);
}

struct TTag {
  std::uint16_t Tag;
  std::uint32_t Value;
};

// "II", 42, one directory at 8 with the tags (type LONG, count 1), a next
// offset, then the strip.
TBytes Raw(const std::vector<TTag>& tags, const TBytes& strip, std::uint32_t next = 0) {
  // The buffer holds an 8-byte header, a 2-byte entry count, 12 bytes per entry and a 4-byte
  // next-directory offset, all zero until filled in.
  TBytes b(8 + 2 + 12 * tags.size() + 4, 0);
  b[0] = b[1] = 'I';
  Put16(b, 2, 42);
  Put32(b, 4, 8);
  Put16(b, 8, static_cast<std::uint32_t>(tags.size()));
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const std::size_t at = 10 + 12 * i;
    Put16(b, at, tags[i].Tag);
    // Field type 4 (LONG) with count 1 keeps each value inside the entry itself.
    Put16(b, at + 2, 4);
    Put32(b, at + 4, 1);
    Put32(b, at + 8, tags[i].Value);
  }
  // A next offset of 0 ends the directory chain; any other value points to another directory.
  Put32(b, 10 + 12 * tags.size(), next);
  b.insert(b.end(), strip.begin(), strip.end());
  return b;
}

// The offset the strip gets in Raw with n tags.
std::uint32_t StripAt(std::size_t n) { return static_cast<std::uint32_t>(8 + 2 + 12 * n + 4); }

TBytes Cr2(const TBytes& jpeg, std::uint32_t orientation, std::uint32_t compression = 6) {
  // Tags go in ascending order: width 48 (256), height 32 (257), compression (259), strip offset
  // (273), orientation (274) and strip byte count (279). With six tags the strip starts at 8 + 2 +
  // 72 + 4 = 86. Compression 6 is the value the tests treat as an embedded JPEG.
  return Raw({{256, 48}, {257, 32}, {259, compression}, {273, StripAt(6)}, {274, orientation},
              {279, static_cast<std::uint32_t>(jpeg.size())}},
             jpeg);
}

// The same object answers for "DNG", as the first test checks.
TBitmapLoader& Cr2Loader() { return *BitmapLoaders->FindLoader("CR2"); }

void LoadBytes(const TBytes& file, const std::string& ext, TLinearBitmap& bitmap) {
  TMemStream stream;
  Fill(stream, file);
  Cr2Loader().LoadFromStream(stream, ext, bitmap);
}

// Pixel (x, y) of the turned image comes from source pixel Map(x, y).
struct TOrientationCase {
  std::uint32_t Orientation;
  // Quarter marks the turns that swap width and height.
  bool Quarter;
  std::pair<int, int> (*Map)(int x, int y, int w, int h);
};
// Orientation 5 is expected to leave the picture as stored. For orientation 6, output (0, 0) comes
// from source (0, h - 1), the bottom-left corner.
const TOrientationCase OrientationCases[] = {
    {1, false, [](int x, int y, int, int) { return std::pair{x, y}; }},
    {3, false, [](int x, int y, int w, int h) { return std::pair{w - 1 - x, h - 1 - y}; }},
    {6, true, [](int x, int y, int, int h) { return std::pair{y, h - 1 - x}; }},
    {8, true, [](int x, int y, int w, int) { return std::pair{w - 1 - y, x}; }},
    {5, false, [](int x, int y, int, int) { return std::pair{x, y}; }},
};

TEST(CR2, EmbeddedJpegIsReadAndTurnedAsTheOrientationSays) {
  ASSERT_EQ(&Cr2Loader(), BitmapLoaders->FindLoader("DNG"));
  const TBytes jpeg = Jpeg(Photo());
  TLinearBitmap plain;
  {
    TMemStream stream;
    Fill(stream, jpeg);
    // The strip is also decoded directly, so turned pictures are compared with the decoded JPEG
    // rather than with Photo, and lossy coding does not matter.
    JPEGLoader->LoadFromStream(stream, "JPG", plain);
  }
  for (const TOrientationCase& c : OrientationCases) {
    SCOPED_TRACE(c.Orientation);
    TLinearBitmap b;
    LoadBytes(Cr2(jpeg, c.Orientation), "CR2", b);
    ASSERT_EQ(b.PixelFormat, TPixelFormat::BGR24);
    ASSERT_EQ(b.Width, c.Quarter ? 32 : 48);
    ASSERT_EQ(b.Height, c.Quarter ? 48 : 32);
    for (int y = 0; y < b.Height; ++y)
      for (int x = 0; x < b.Width; ++x) {
        const auto [sx, sy] = c.Map(x, y, plain.Width, plain.Height);
        // Each output pixel must equal its mapped source pixel byte for byte.
        ASSERT_EQ(0, std::memcmp(b.ScanLine(y) + 3 * x, plain.ScanLine(sy) + 3 * sx, 3)) << x << "," << y;
      }
  }
  // Orientation 6 puts the source's bottom-left quadrant (blue 40, green
  // 200) at the top left.
  TLinearBitmap turned;
  LoadBytes(Cr2(jpeg, 6), "CR2", turned);
  // For output (2, 2), the map for orientation 6 gives source (2, 29): left half and bottom half,
  // so blue is near 40 and green near 200. The tolerance of 8 absorbs JPEG loss.
  EXPECT_NEAR(turned.ScanLine(2)[3 * 2], 40, 8);
  EXPECT_NEAR(turned.ScanLine(2)[3 * 2 + 1], 200, 8);
}

TEST(CR2, FilesAndForwardOnlyStreamsReadAlike) {
  const TBytes file = Cr2(Jpeg(Photo()), 8);
  TLinearBitmap fromStream;
  LoadBytes(file, "CR2", fromStream);
  const TScratchDir scratch;
  // The same bytes are read three ways: from a memory stream, from a file on disk, and through a
  // TBufferedStream over the memory stream.
  const std::string path = scratch.MakeFile("photo.cr2", std::string(file.begin(), file.end()));
  TLinearBitmap fromFile;
  fromFile.LoadFromFile(path);
  EXPECT_TRUE(SamePixels(fromFile, fromStream));
  TMemStream memory;
  Fill(memory, file);
  TBufferedStream sequential(-1, memory, 0);
  TLinearBitmap sequentialRead;
  Cr2Loader().LoadFromStream(sequential, "CR2", sequentialRead);
  // All three reads must give identical pixels.
  EXPECT_TRUE(SamePixels(sequentialRead, fromStream));
}

TEST(CR2, OtherCompressionsGoToTheTifReader) {
  TFakeTIFLoader& tif = FakeTIF();
  // Compression 1 with 64 zero bytes as the strip and orientation 6 is not JPEG, so the loader
  // passes the whole file to whatever reader accepts "TIF".
  const TBytes file = Cr2(TBytes(64, 0), 6, 1);
  TLinearBitmap b;
  tif.Active = false;
  // With no TIF reader active, the load fails and the message names TIF.
  ExpectThrowsWithMessage<EUnsupportedFileFormat>([&] { LoadBytes(file, "CR2", b); },
                                                  "Unsupported file format: TIF");
  tif.Active = true;
  tif.StreamStart.clear();
  LoadBytes(file, "DNG", b);
  EXPECT_EQ(tif.StreamStart, "II") << "read from the stream's start";
  // Orientation 6 turns the 3 x 2 result to 2 x 3.
  ASSERT_EQ(b.Width, 2) << "turned by the orientation tag";
  ASSERT_EQ(b.Height, 3);
  // Byte 9 starts the fake's pixel at column 0, row 1, which the quarter turn moves to the top
  // left.
  EXPECT_EQ(b.ScanLine(0)[0], 9) << "the source's bottom-left pixel";

  const TScratchDir scratch;
  const std::string path = scratch.MakeFile("scan.dng", std::string(file.begin(), file.end()));
  TLinearBitmap fromFile;
  // Loaded by name, the file reaches the TIF reader through its LoadFromFile with the same path.
  fromFile.LoadFromFile(path);
  EXPECT_EQ(tif.FileName, path) << "read by name";
  EXPECT_EQ(fromFile.Width, 2);
  // Switched off again so later tests find no TIF reader.
  tif.Active = false;
}

TEST(CR2, HostileAndForeignFilesAreRefusedCleanly) {
  const TBytes jpeg = Jpeg(Photo());
  const TBytes good = Cr2(jpeg, 1);
  struct TCase {
    const char* Name;
    TBytes File;
    const char* Error;  // nullptr: loads the 48 x 32 picture
  };
  // Each case states its outcome: nullptr must load, "*" accepts any Exception, and any other text
  // is the expected ELinearBitmap message.
  std::vector<TCase> cases;
  cases.push_back({"empty", {}, "Unsupported file format"});
  cases.push_back({"big-endian", [&] {
                     TBytes b = good;
                     // "MM" followed by 42 in big-endian order is a well-formed big-endian header,
                     // which this reader refuses.
                     b[0] = b[1] = 'M';
                     b[2] = 0, b[3] = 42;
                     return b;
                   }(), "Unsupported file format"});
  cases.push_back({"not 42", [&] { TBytes b = good; b[2] = 43; return b; }(), "Unsupported file format"});
  // An offset of 0xFFFFFF00 for the first directory lies far beyond the file.
  cases.push_back({"first directory past the end", [&] { TBytes b = good; Put32(b, 4, 0xFFFFFF00); return b; }(),
                   "Unsupported file format"});
  // Forty bytes end inside the six-entry directory, which needs 86 bytes up to its next offset.
  cases.push_back({"directory cut short", TBytes(good.begin(), good.begin() + 40), "Unsupported file format"});
  // An entry count of 65535 would need about 786000 bytes of directory.
  cases.push_back({"65535 entries", [&] { TBytes b = good; Put16(b, 8, 0xFFFF); return b; }(),
                   "Unsupported file format"});
  cases.push_back({"no compression given", Raw({{256, 48}, {257, 32}, {273, StripAt(5)}, {279, 10}, {274, 1}}, jpeg),
                   "Unsupported file format"});
  cases.push_back({"no width", Raw({{257, 32}, {259, 6}, {273, StripAt(5)}, {279, 10}, {274, 1}}, jpeg),
                   "Unsupported file format"});
  // A directory pointing at itself, with nothing usable: the walk ends.
  cases.push_back({"directory loop", Raw({{256, 48}}, {}, 8), "Unsupported file format"});
  // The second directory is usable; the first points to it and it back.
  {
    // The first directory has one tag and points to offset 26 (8 + 2 + 12 + 4), which is exactly
    // where the second directory is appended.
    TBytes b = Raw({{256, 48}}, {}, 8 + 2 + 12 + 4);
    // The second directory is built by Raw with next offset 8, back to the first; its 8-byte
    // header is dropped when it is appended.
    const TBytes second = Raw({{256, 48}, {257, 32}, {259, 6}, {273, 0}, {274, 1}, {279, 0}}, {}, 8);
    const std::uint32_t at = static_cast<std::uint32_t>(b.size());
    b.insert(b.end(), second.begin() + 8, second.end());
    const std::uint32_t strip = static_cast<std::uint32_t>(b.size());
    // Entry 3 of the second directory is tag 273, so its value field at at + 2 + 36 + 8 gets the
    // strip's real offset. Entry 5 (tag 279) gets the JPEG length.
    Put32(b, at + 2 + 12 * 3 + 8, strip);
    Put32(b, at + 2 + 12 * 5 + 8, static_cast<std::uint32_t>(jpeg.size()));
    b.insert(b.end(), jpeg.begin(), jpeg.end());
    // The walk must stop at the loop yet still use the directory it passed.
    cases.push_back({"loop through a usable directory", b, nullptr});
  }
  // Tag 273 is entry 3 of the good file; the value 0x7FFFFFF0 points far past the end.
  cases.push_back({"strip past the end", [&] { TBytes b = good; Put32(b, 10 + 12 * 3 + 8, 0x7FFFFFF0); return b; }(),
                   "Unsupported file format"});
  // A byte count reaching past the end of the file is expected to still load the picture.
  cases.push_back({"strip size beyond the file",
                   [&] { TBytes b = good; Put32(b, 10 + 12 * 5 + 8, 0xFFFFFFF0); return b; }(), nullptr});
  // One hundred bytes of 7 are claimed as JPEG; any Exception is accepted.
  cases.push_back({"strip that is no JPEG", Cr2(TBytes(100, 7), 1), "*"});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TLinearBitmap b;
    if (!c.Error) {
      ASSERT_NO_THROW(LoadBytes(c.File, "CR2", b));
      EXPECT_EQ(b.Width, 48);
    } else if (std::string(c.Error) == "*") {
      EXPECT_THROW(LoadBytes(c.File, "CR2", b), Exception);
    } else {
      // Error cases are read with the "DNG" extension, success cases with "CR2".
      ExpectThrowsWithMessage<ELinearBitmap>([&] { LoadBytes(c.File, "DNG", b); }, c.Error);
    }
  }
}

TEST(CR2, NothingIsSaved) {
  // Neither extension has a saver, and FindSaver throws rather than returning null.
  EXPECT_THROW(BitmapLoaders->FindSaver("CR2"), EUnsupportedFileFormat);
  EXPECT_THROW(BitmapLoaders->FindSaver("DNG"), EUnsupportedFileFormat);
}

}  // namespace
