// Registration place 7: the factory of the format plug-in loader.
#include "FormatPluginSlot.h"

#include "BitmapLoaders.h"

namespace {
TFormatPluginFactory Factory = nullptr;
}

void SetFormatPluginFactory(TFormatPluginFactory factory) { Factory = factory; }

std::unique_ptr<TBitmapLoader> CreateFormatPluginLoader() { return Factory ? Factory() : nullptr; }
