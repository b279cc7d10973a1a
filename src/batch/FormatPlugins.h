// Where the front ends load format plug-ins from: the host program's folder
// (the "KorvelaPath" setting, by default Pixmill's own folder) and then the
// folder of the plug-ins shipped with Pixmill, ShippedPluginFolder()
// (PREFIX/lib/pixmill/plugins/; in a build folder the plug-ins built beside
// the programs). A plug-in of the host folder comes first, so it can take
// over an extension that a shipped plug-in also offers.
#pragma once

#include <string>

// Loads both folders into the registered plug-in loader (nothing without
// one); hostFolder is KorvelaHome as the window read it.
void LoadFormatPlugins(const std::string& hostFolder);

// The host folder as pixmill-cli sees it: "KorvelaPath" read without
// opening, creating or changing the settings, default ProgramFolder().
std::string PeekKorvelaHome();
