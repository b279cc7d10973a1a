// The format registry: TBitmapLoader is the base of every format object
// (one per format family, a long-lived singleton that also carries the
// writer's options), TBitmapLoaders the registry BitmapLoaders that finds
// them by upper-case extension. The built-in formats register themselves in
// src/formats (InitializeFormats); lookups take the first match.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class TBaseStream;
class TLinearBitmap;

class TBitmapLoader {
 public:
  TBitmapLoader() = default;
  TBitmapLoader(const TBitmapLoader&) = delete;
  TBitmapLoader& operator=(const TBitmapLoader&) = delete;
  virtual ~TBitmapLoader() = default;

  // ext is an upper-case extension without dot. The base rules: "*." + ext
  // occurs in the upper-cased filter; never for an empty ext.
  virtual bool CanLoad(std::string_view ext) const;
  virtual bool CanSave(std::string_view ext) const;
  // File-dialog filters: "description|*.a;*.b|description|*.c".
  virtual std::string GetLoadFilter() const { return {}; }
  virtual std::string GetSaveFilter() const { return GetLoadFilter(); }

  // A format overrides the stream or the file form of each direction; the
  // base classes bridge the other form (a temporary file for streams, a file
  // stream for files). A load receives a bitmap just released by the caller.
  virtual void LoadFromStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap);
  virtual void SaveToStream(TBaseStream& stream, const std::string& ext,
                            const TLinearBitmap& bitmap);
  virtual void LoadFromFile(const std::string& fileName, const std::string& ext,
                            TLinearBitmap& bitmap);
  // Writes a temporary file beside the target and renames it over the
  // target, so the file is written completely or not at all.
  virtual void SaveToFile(const std::string& fileName, const std::string& ext,
                          const TLinearBitmap& bitmap);

 private:
  // Guards the two bridges against calling each other for ever in a format
  // that overrides neither form.
  int bridgeDepth_ = 0;
  friend class TBridgeGuard;
};

// Formats whose readers could fill a bitmap in place (BMP, PCX, PNG); nothing
// tests for it.
class TFileMappedBitmapLoader : public TBitmapLoader {};

class TBitmapLoaders {
 public:
  // Appends; the registry holds references only (format objects belong to
  // their units).
  void Add(TBitmapLoader* loader);
  // The first object whose CanLoad / CanSave accepts ext (upper-cased here);
  // EUnsupportedFileFormat "Unsupported file format: EXT" when none does.
  TBitmapLoader* FindLoader(std::string_view ext) const;
  TBitmapLoader* FindSaver(std::string_view ext) const;
  // Every save filter pair of every object, sorted case-insensitively and
  // joined by "|": the output-format list of the main window.
  std::string GetSaveFilterList() const;

  int Count() const { return static_cast<int>(items_.size()); }
  // Allocated entries; grows by 5 whenever Count reaches it.
  int Capacity() const { return static_cast<int>(items_.capacity()); }
  TBitmapLoader* Item(int index) const { return items_.at(static_cast<std::size_t>(index)); }

 private:
  std::vector<TBitmapLoader*> items_;
};

// The one registry; null before InitializeBitmapCore and after
// FinalizeBitmapCore.
extern TBitmapLoaders* BitmapLoaders;
// Adds a format object to BitmapLoaders (start-up only).
void RegisterLoader(TBitmapLoader* loader);

// Creates and destroys BitmapLoaders; called by InitializeBitmapCore and
// FinalizeBitmapCore.
void CreateBitmapLoaders();
void DestroyBitmapLoaders();

// The output extension of a save-filter description: everything up to and
// including the first "*" and the last character are deleted, so
// "Windows bitmap (*.bmp)" gives ".bmp".
std::string OutputExtensionOf(std::string_view description);
