// The run's contact with particular format objects: the per-file reset of
// the writer options, the writer-option commands, the PNG alpha channel that
// follows the image's geometry, and the EXIF hand-over from a JPEG input to
// the output. Everything the batch engine knows of the JPEG, PNG and plug-in
// format objects goes through here; a format that is not built yet makes its
// option commands fail with "Command not available: " + the command's name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TBitmapLoader;
class TExifBlock;
class TLinearBitmap;

// Called for every file before its script runs, so writer options set by
// one file's script never reach the next: JPEG Quality 90, SizeLimit 0; PNG
// LossLevel 0, FilterMode MinSum, TransparentColor -1, KeepExtras true.
void ResetWriterOptions();

void SetJPEGQuality(int quality);
void SetJPEGSizeLimit(int bytes);
// Stores the PNG writer's LossLevel (0..1000).
void SetPNGLossLevel(int level);
// -1 MinSum, -2 Runs, -3 TryAll, 0 None.
void SetPNGFilterMode(int mode);
// The option text handed to format plug-ins; never reset by the run.
void SetPluginOptionText(const std::string& text);

// The alpha channel the PNG reader kept for the current image, or null.
TLinearBitmap* PNGAlphaChannel();
void ReleasePNGAlphaChannel();

// Reads a stamp picture (the Stamp command's TStampLoader): the file's PNG
// transparent colour, or -1 for none and for other formats. The PNG format
// object's reader state of the working image (alpha channel, transparency,
// palette extras) is kept: reading a stamp never changes how the output is
// saved. Pipes and devices are refused like the run's own inputs.
std::int32_t LoadStampFile(const std::string& fileName, TLinearBitmap& bitmap);

// The EXIF block of a file that `reader` (the reader LoadFromFile used) read:
// only the JPEG reader's files have one; null when reading fails or finds
// no EXIF data (such failures are not errors).
std::unique_ptr<TExifBlock> ReadSourceExif(const TBitmapLoader* reader, const std::string& fileName);

// Runs `save` with the EXIF block handed to the JPEG writer (prepared for
// writing when it is valid), and takes it back afterwards, also when the
// save fails.
void SaveWithExif(TExifBlock* exif, const std::function<void()>& save);
