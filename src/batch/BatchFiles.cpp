// File-name and path helpers of the batch run.
#include "BatchFiles.h"

#include "Platform.h"

bool WildcardMatch(std::string_view name, std::string_view pattern) {
  // Greedy scan with one back-track point: the last '*' seen is retried at
  // the next position of the name, which gives the same answers as trying
  // every position recursively, in linear-times-pattern time.
  std::size_t n = 0, p = 0;
  std::size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
      if (p == pattern.size()) return true;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string RemoveExtension(std::string_view path) {
  for (std::size_t i = path.size(); i-- > 0;) {
    if (path[i] == PathDelim) break;
    if (path[i] == '.') return std::string(path.substr(0, i));
  }
  return std::string(path);
}

std::string IncludeTrailingDelimiter(std::string_view text) {
  return Platform::IncludeTrailingPathDelimiter(text);
}

std::string TrimSpaces(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

bool IsRelativePath(std::string_view path) { return Platform::IsRelativePath(path); }

std::int64_t FileSizeByName(const std::string& path) {
  return Platform::FileSize(path);
}
