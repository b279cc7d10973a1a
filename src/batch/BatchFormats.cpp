// The run's contact with the JPEG, PNG and plug-in format objects.
#include "BatchFormats.h"

#include "CommandTable.h"
#include "ImageDLLLoader.h"
#include "JPEGExif.h"
#include "JPEGLoader.h"
#include "LinarBitmap.h"
#include "PNGLoader.h"
#include "Platform.h"

void ResetWriterOptions() {
  // Each format object is tested for null because a format may not be built. Only the objects that
  // exist are reset.
  if (JPEGLoader) JPEGLoader->ResetOptions();
  if (PNGLoader) {
    PNGLoader->ResetForNextFile();
    // The alpha channel belongs to the PNG file it was read from; a later
    // input of another format must not be saved with it.
    PNGLoader->AlphaChannel.reset();
  }
}

void SetJPEGQuality(int quality) {
  // When the JPEG object is missing, NotAvailable makes the command fail with its name instead of
  // storing the value.
  if (!JPEGLoader) NotAvailable(TBatchCommand::SetJPEGQuality);
  JPEGLoader->Quality = quality;
}

void SetJPEGSizeLimit(int bytes) {
  if (!JPEGLoader) NotAvailable(TBatchCommand::SetJPEGSizeLimit);
  JPEGLoader->SizeLimit = bytes;
}

void SetPNGLossLevel(int level) {
  if (!PNGLoader) NotAvailable(TBatchCommand::SetPNGQuality);
  PNGLoader->LossLevel = level;
}

void SetPNGFilterMode(int mode) {
  if (!PNGLoader) NotAvailable(TBatchCommand::SetPNGFilter);
  PNGLoader->FilterMode = mode;
}

void SetPluginOptionText(const std::string& text) {
  if (!ImageDLLLoader) NotAvailable(TBatchCommand::SetPluginOptions);
  ImageDLLLoader->OptionString = text;
}

// This is null both when there is no PNG object and when no alpha channel was kept.
TLinearBitmap* PNGAlphaChannel() { return PNGLoader ? PNGLoader->AlphaChannel.get() : nullptr; }

void ReleasePNGAlphaChannel() {
  if (PNGLoader) PNGLoader->AlphaChannel.reset();
}

std::int32_t LoadStampFile(const std::string& fileName, TLinearBitmap& bitmap) {
  Platform::TFileStatus status;
  // A name with no status passes this check and goes on to LoadFromFile.
  if (Platform::GetFileStatus(fileName, status) && !status.Regular && !status.Directory)
    throw EInOutError("Error opening \"" + fileName + "\" - not a regular file");
  // Without a PNG object no file can report a PNG transparent colour, so the comma expression
  // loads the file and returns -1.
  if (!PNGLoader) return bitmap.LoadFromFile(fileName), -1;
  // The working image's reader state, put back on every path.
  struct TKeptState {
    TPNGLoader& Loader;
    std::optional<TPalette> SuggestedPalette = std::move(Loader.SuggestedPalette);
    std::unique_ptr<TLinearBitmap> AlphaChannel = std::move(Loader.AlphaChannel);
    std::optional<std::array<std::uint8_t, 256>> PaletteAlpha = std::move(Loader.PaletteAlpha);
    double Gamma = Loader.Gamma;
    std::int32_t TransparentColor = Loader.TransparentColor;
    std::int32_t LoadedBitsPerPixel = Loader.LoadedBitsPerPixel;
    ~TKeptState() {
      Loader.SuggestedPalette = std::move(SuggestedPalette);
      Loader.AlphaChannel = std::move(AlphaChannel);
      Loader.PaletteAlpha = std::move(PaletteAlpha);
      Loader.Gamma = Gamma;
      Loader.TransparentColor = TransparentColor;
      Loader.LoadedBitsPerPixel = LoadedBitsPerPixel;
    }
  } kept{*PNGLoader};
  const TBitmapLoader* reader = bitmap.LoadFromFile(fileName);
  // The return value is read before kept's destructor restores the old TransparentColor, so a PNG
  // stamp reports its own colour.
  return reader == PNGLoader ? PNGLoader->TransparentColor : -1;
}

std::unique_ptr<TExifBlock> ReadSourceExif(const TBitmapLoader* reader, const std::string& fileName) {
  if (!JPEGLoader || reader != JPEGLoader) return nullptr;
  std::unique_ptr<TExifBlock> exif = TExifBlock::ReadFromFile(fileName);
  // A block without EXIF data is treated the same as no block at all.
  if (exif && !exif->HasExif()) exif.reset();
  return exif;
}

void SaveWithExif(TExifBlock* exif, const std::function<void()>& save) {
  // An invalid block is not prepared, but it is still handed to the scope below.
  if (exif && exif->IsValid()) exif->PrepareForWrite();
  if (!JPEGLoader) {
    save();
    return;
  }
  TJPEGExifScope scope(*JPEGLoader, exif);
  save();
}
