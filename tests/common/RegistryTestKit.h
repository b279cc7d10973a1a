// Helpers for tests that walk the format registry.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "AsciiCase.h"
#include "BitmapLoaders.h"

// The upper-case extensions a format saves, from its save filter
// ("desc|*.a;*.b|desc|*.c"), keeping those CanSave accepts.
inline std::vector<std::string> SaveExtensions(const TBitmapLoader& format) {
  std::vector<std::string> extensions;
  const std::string filter = format.GetSaveFilter();
  std::size_t start = 0;
  for (int field = 0; start <= filter.size(); ++field) {
    const std::size_t end = std::min(filter.find('|', start), filter.size());
    if (field % 2 == 1) {
      const std::string patterns = filter.substr(start, end - start);
      std::size_t at = 0;
      while ((at = patterns.find("*.", at)) != std::string::npos) {
        at += 2;
        std::string ext;
        while (at < patterns.size() && patterns[at] != ';') ext += AsciiUpper(patterns[at++]);
        if (format.CanSave(ext)) extensions.push_back(ext);
      }
    }
    start = end + 1;
  }
  return extensions;
}
