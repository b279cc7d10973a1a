// The settings the batch program keeps in the user's settings store: the
// host program's folder (read) and the last script file (read at start,
// written at exit). The desktop program calls these; pixmill-cli does not
// touch the settings.
#pragma once

#include <string>

inline constexpr const char* KorvelaKey = "Software\\Tarnwick\\Korvela";
inline constexpr const char* BatchKey = "Software\\Tarnwick\\Korvela\\Batch";

// The folder of the running program file, with a trailing '/'.
std::string ProgramFolder();

// Where an installation keeps the programs' files, relative to the folder of
// the programs (PREFIX/bin): PREFIX/share/pixmill/ for the help page and
// PREFIX/lib/pixmill/plugins/ for the format plug-ins shipped with them.
std::string ShippedDataFolder();
std::string ShippedPluginFolder();

// Opens the host program's key as ProgramSetup and reads "KorvelaPath"
// (default: ProgramFolder()).
std::string ReadKorvelaHome();

// Opens the batch key as ProgramSetup and reads "Script" (default:
// ProgramFolder() + "Process.txt"). Returns the name when that file exists,
// else empty.
std::string ReadRememberedScript();

// At exit: writes "Script" when the batch key is the open settings object.
// A command-line run never opens it, so it does not change the remembered
// script (and writes nothing into the host program's key).
void WriteRememberedScript(const std::string& scriptFileName);
