// Whole text files for the batch engine: list files, script files and the
// saved log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform.h"

// Largest text file the engine reads (a list of a few million paths).
inline constexpr std::int32_t MaxTextFileBytes = 256 * 1024 * 1024;

// The whole file; the file error of the stream classes when it cannot be
// opened or read, EInOutError "File too large: " + name above the limit.
std::string ReadTextFile(const std::string& fileName);

// Writes the text through a temporary file in the same folder that replaces
// fileName only when everything was written.
void WriteTextFile(const std::string& fileName, const std::string& text);

// Creates an empty file with a unique name in the folder of target (a dot,
// the target's name, a random part, then extension); it is deleted with the
// object unless ReplaceFile moved it over its target.
Platform::TTemporaryFile CreateTemporaryFileBeside(const std::string& target, const std::string& extension);

// Renames temporary over target; on failure raises EInOutError (and the
// temporary goes with its object).
void ReplaceFile(Platform::TTemporaryFile& temporary, const std::string& target);

// Writes lines, each ended by CR LF (the log saved as text).
void SaveLogLines(const std::string& fileName, const std::vector<std::string>& lines);
