// The Exif block that the batch run carries from a JPEG input to its output,
// read, changed and written with libexif.
//
// How the batch run uses it for each file:
//
//   std::unique_ptr<TExifBlock> SourceExif;                 // released per file
//   ...load: const TBitmapLoader* reader = WorkImage.LoadFromFile(path);
//   if (reader == JPEGLoader)
//     SourceExif = TExifBlock::ReadFromFile(path);          // null: no usable block
//   ...ClearEXIF:  SourceExif.reset();
//   ...save:
//   if (SourceExif && SourceExif->IsValid())
//     SourceExif->PrepareForWrite();                       // drops the thumbnail
//   {
//     TJPEGExifScope exif(*JPEGLoader, SourceExif.get());  // ExifData for this save only
//     WorkImage.SaveToFile(outputPath);
//   }
//
// Reading never throws: a file without an Exif block, an unreadable file or a
// block that libexif cannot parse all give null. The JPEG writer then writes
// the block as the first segment after SOI, with the pixel dimensions of the
// saved image (TJPEGLoader::SaveToStream).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct _ExifData;
struct _ExifMem;

class TExifBlock {
  struct TKey {
    explicit TKey() = default;
  };

 public:
  // The Exif block of a JPEG file (its first APP1 segment that starts with
  // "Exif\0\0", looked for before the image data); null when there is none or
  // it cannot be read or parsed.
  static std::unique_ptr<TExifBlock> ReadFromFile(const std::string& fileName) noexcept;
  // The same for a JPEG file held in memory.
  static std::unique_ptr<TExifBlock> ReadFromJPEG(std::span<const uint8_t> jpeg) noexcept;
  // From the payload of an APP1 segment ("Exif\0\0" and the TIFF structure).
  static std::unique_ptr<TExifBlock> ReadFromPayload(std::span<const uint8_t> payload) noexcept;

  explicit TExifBlock(TKey) {}  // made by the Read functions only
  ~TExifBlock();
  TExifBlock(const TExifBlock&) = delete;
  TExifBlock& operator=(const TExifBlock&) = delete;

  // Whether any directory holds a tag.
  bool HasExif() const;
  // Whether the block can be written again: the main or the Exif directory
  // holds a tag.
  bool IsValid() const;
  // Makes the block fit for another image: drops the thumbnail directory
  // (IFD1) and the thumbnail it points to.
  void PrepareForWrite();
  bool HasThumbnail() const;

  // The complete APP1 segment (marker, length, "Exif\0\0", TIFF structure)
  // after setting the pixel dimensions (PixelXDimension, PixelYDimension, and
  // ImageWidth, ImageLength where present) to width and height. Empty when the
  // block does not fit into one segment.
  std::vector<uint8_t> MakeSegment(int width, int height);

  // The libexif data, for inspection.
  _ExifData* Data() const { return Block; }

 private:
  _ExifMem* Mem = nullptr;
  _ExifData* Block = nullptr;
};

// The encoded JPEG file with `segment` as its first segment after SOI. Of the
// encoder's own segments directly after SOI an APP0, APP1, APP13 and COM
// segment are dropped (checked in that order, each at most once); the rest
// follows unchanged. Throws EJPEG when `encoded` does not start with SOI.
std::vector<uint8_t> InsertExifSegment(std::span<const uint8_t> encoded,
                                       std::span<const uint8_t> segment);
