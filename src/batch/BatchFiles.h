// File-name and path helpers of the batch run. Paths use the platform
// separator PathDelim ('/'), a path is relative when it does not start with
// it, and file names compare exactly. The general path helpers (file-name
// part, folder part, full path) are the platform layer's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Wildcard match, case-sensitive on the texts given: '?' matches any one
// character, '*' any run of characters (also none).
bool WildcardMatch(std::string_view name, std::string_view pattern);

// Removes the extension: scanning from the end, the first '.' met before any
// '/' ends the kept part; without such a dot the path is returned unchanged.
std::string RemoveExtension(std::string_view path);

// Appends '/' unless the text is empty or already ends in '/'.
std::string IncludeTrailingDelimiter(std::string_view text);

// Removes leading and trailing space characters (tabs stay).
std::string TrimSpaces(std::string_view text);

// True when the path does not start with '/'.
bool IsRelativePath(std::string_view path);

// Size of the file in bytes; -1 when the name does not exist or is a folder.
std::int64_t FileSizeByName(const std::string& path);
