// The one place where the built-in formats are created and registered.
#include "Formats.h"

#include <memory>
#include <vector>

#include "BMPLoader.h"
#include "BitmapLoaders.h"
#include "CR2Loader.h"
#include "FormatPluginSlot.h"
#include "GIFLoader.h"
#include "HIPSLoader.h"
#include "ICOLoader.h"
#include "JPEGLoader.h"
#include "LinarBitmap.h"
#include "PCXLoader.h"
#include "PNGLoader.h"
#include "WMFLoader.h"

namespace {

// The format objects, in registration order; the registry only refers to them.
std::vector<std::unique_ptr<TBitmapLoader>> FormatObjects;

template <class TLoader>
TLoader* Register() {
  auto object = std::make_unique<TLoader>();
  TLoader* loader = object.get();
  FormatObjects.push_back(std::move(object));
  RegisterLoader(loader);
  return loader;
}

}  // namespace

void InitializeFormats() {
  if (!FormatObjects.empty()) return;
  InitializeBitmapCore();
  // Lookups by extension take the first object that accepts it, so this
  // order is behaviour: the format plug-ins come seventh and can add
  // extensions, or take over the ones of the formats after them, but never
  // those of the six built-in formats before them.
  JPEGLoader = Register<TJPEGLoader>();  // 1. JPEG (JPG, JPEG, JPE)
  PNGLoader = Register<TPNGLoader>();    // 2. PNG, MNG
  Register<TGIFLoader>();  // 3. GIF
  Register<TBMPLoader>();  // 4. BMP
  Register<TPCXLoader>();   // 5. PCX
  Register<THIPSLoader>();  // 6. HIPS (HIP, HIPS), read only
  if (auto plugins = CreateFormatPluginLoader()) {  // 7. format plug-ins
    RegisterLoader(plugins.get());
    FormatObjects.push_back(std::move(plugins));
  }
  Register<TWMFLoader>();               // 8. WMF, EMF
  ICOLoader = Register<TICOLoader>();  // 9. ICO, CUR
  Register<TCR2Loader>();               // 10. CR2, DNG, read only
}

void FinalizeFormats() {
  FinalizeBitmapCore();  // the registry goes first: it refers to the objects
  ICOLoader = nullptr;
  PNGLoader = nullptr;
  JPEGLoader = nullptr;
  while (!FormatObjects.empty()) FormatObjects.pop_back();
}
