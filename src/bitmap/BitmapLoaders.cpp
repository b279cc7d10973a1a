// The format registry: lookups by extension, the output-format list, and the
// base class rules of the format objects (the file-stream and temporary-file
// bridges live in LoaderBridges.cpp).
#include "BitmapLoaders.h"

#include <algorithm>
#include <memory>

#include "AsciiCase.h"
#include "Exceptions.h"

// Null until CreateBitmapLoaders runs and again after DestroyBitmapLoaders; it is only a view of
// RegistryInstance.
TBitmapLoaders* BitmapLoaders = nullptr;

namespace {

// Owns the registry object; destroying it frees the vector of pointers but not the format objects
// those pointers name.
std::unique_ptr<TBitmapLoaders> RegistryInstance;

bool FilterAccepts(const std::string& filter, std::string_view ext) {
  // An empty extension would turn the search pattern into "*.", which occurs in nearly every
  // filter, so it is refused outright.
  if (ext.empty()) return false;
  return AsciiUpperCase(filter).find("*." + AsciiUpperCase(ext)) != std::string::npos;
}

[[noreturn]] void NoFormatFor(const std::string& ext) {
  throw EUnsupportedFileFormat("Unsupported file format: " + ext);
}

// Case-insensitive ordinal comparison, as the platform's text comparison.
bool LessIgnoringCase(const std::string& a, const std::string& b) {
  // Both sides are upper-cased before the ordinary string comparison, so "bmp" and "BMP" compare
  // equal and stable_sort keeps their order.
  return AsciiUpperCase(a) < AsciiUpperCase(b);
}

}  // namespace

bool TBitmapLoader::CanLoad(std::string_view ext) const { return FilterAccepts(GetLoadFilter(), ext); }

bool TBitmapLoader::CanSave(std::string_view ext) const { return FilterAccepts(GetSaveFilter(), ext); }

void TBitmapLoaders::Add(TBitmapLoader* loader) {
  // Reserving exactly five more slots keeps Capacity stepping by 5, as the header promises,
  // instead of the vector's own growth factor.
  if (items_.size() == items_.capacity()) items_.reserve(items_.capacity() + 5);
  items_.push_back(loader);
}

TBitmapLoader* TBitmapLoaders::FindLoader(std::string_view ext) const {
  // Upper-cased once here so every CanLoad override receives the upper-case form; loaders are
  // tried in registration order and the first match wins.
  const std::string upper = AsciiUpperCase(ext);
  for (TBitmapLoader* loader : items_)
    if (loader->CanLoad(upper)) return loader;
  // NoFormatFor always throws, so control never falls off the end of this function.
  NoFormatFor(upper);
}

TBitmapLoader* TBitmapLoaders::FindSaver(std::string_view ext) const {
  const std::string upper = AsciiUpperCase(ext);
  for (TBitmapLoader* loader : items_)
    if (loader->CanSave(upper)) return loader;
  NoFormatFor(upper);
}

std::string TBitmapLoaders::GetSaveFilterList() const {
  std::vector<std::string> pairs;
  for (TBitmapLoader* loader : items_) {
    const std::string filter = loader->GetSaveFilter();
    std::size_t start = 0;
    // Cuts the filter at every second "|": "A|*.a|B|*.b" (size 11) gives "A|*.a" (end 5, start 6)
    // and then "B|*.b" (end 11, start 12, loop ends).
    while (start < filter.size()) {
      const std::size_t first = filter.find('|', start);
      const std::size_t second = first == std::string::npos ? first : filter.find('|', first + 1);
      const std::size_t end = second == std::string::npos ? filter.size() : second;
      pairs.push_back(filter.substr(start, end - start));
      start = end + 1;
    }
  }
  // Whole pairs are compared, so the list is ordered by description text first.
  std::stable_sort(pairs.begin(), pairs.end(), LessIgnoringCase);
  std::string list;
  for (const std::string& pair : pairs) {
    if (!list.empty()) list += '|';
    list += pair;
  }
  return list;
}

void RegisterLoader(TBitmapLoader* loader) {
  // Creates the registry on demand, so a format object can register before CreateBitmapLoaders is
  // called explicitly.
  if (!BitmapLoaders) CreateBitmapLoaders();
  BitmapLoaders->Add(loader);
}

void CreateBitmapLoaders() {
  // A second call keeps the existing registry and everything already registered in it.
  if (RegistryInstance) return;
  RegistryInstance = std::make_unique<TBitmapLoaders>();
  BitmapLoaders = RegistryInstance.get();
}

void DestroyBitmapLoaders() {
  BitmapLoaders = nullptr;
  RegistryInstance.reset();
}

std::string OutputExtensionOf(std::string_view description) {
  const std::size_t star = description.find('*');
  std::string_view rest = star == std::string_view::npos ? description : description.substr(star + 1);
  // Drops the last character, normally the closing bracket: "Windows bitmap (*.bmp)" leaves
  // ".bmp)" after the star and then ".bmp"; with no star, the whole description loses only its
  // last character.
  if (!rest.empty()) rest.remove_suffix(1);
  return std::string(rest);
}
