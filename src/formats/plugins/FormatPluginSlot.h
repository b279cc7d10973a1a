// Registration place 7 belongs to the format plug-in loader, which lives in
// the plug-in layer above this one: that layer installs a factory here
// before the formats start, and InitializeFormats registers what it makes.
// Without a factory (programs and tests of the format layer alone) place 7
// stays empty.
#pragma once

#include <memory>

class TBitmapLoader;

using TFormatPluginFactory = std::unique_ptr<TBitmapLoader> (*)();

void SetFormatPluginFactory(TFormatPluginFactory factory);
// The factory's object, or null without a factory.
std::unique_ptr<TBitmapLoader> CreateFormatPluginLoader();
