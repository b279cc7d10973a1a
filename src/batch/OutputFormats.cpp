// The output-format list of the front ends.
#include "OutputFormats.h"

#include <strings.h>

#include "BitmapLoaders.h"

// Fields alternate description and mask, and every other one is kept: "A|*.a|B|*.b" gives
// {"A","B"}; a final description without a mask is still kept, and empty input gives an empty
// list.
std::vector<std::string> FilterDescriptions(std::string_view filterList) {
  std::vector<std::string> descriptions;
  std::string_view rest = filterList;
  while (!rest.empty()) {
    const std::size_t bar = rest.find('|');
    descriptions.emplace_back(rest.substr(0, bar));
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
    const std::size_t mask = rest.find('|');
    if (mask == std::string_view::npos) break;
    rest.remove_prefix(mask + 1);
  }
  return descriptions;
}

std::vector<std::string> OutputFormatList() {
  // Without a format registry the list is empty, so FindOutputFormat finds nothing.
  if (!BitmapLoaders) return {};
  return FilterDescriptions(BitmapLoaders->GetSaveFilterList());
}

int FindOutputFormat(const std::vector<std::string>& formats, std::string_view text) {
  const std::string wanted(text);
  // An exact description match wins before any extension is tried.
  for (std::size_t i = 0; i < formats.size(); ++i)
    if (strcasecmp(formats[i].c_str(), wanted.c_str()) == 0) return static_cast<int>(i);
  std::string extension = wanted;
  // "*.png" and "png" both become ".png"; empty text or "*." reduce to "." and match nothing.
  if (extension.rfind("*.", 0) == 0) extension.erase(0, 1);
  if (extension.empty() || extension[0] != '.') extension = "." + extension;
  if (extension == ".") return -1;
  // The first description whose output extension matches without regard to case gives the index.
  for (std::size_t i = 0; i < formats.size(); ++i)
    if (strcasecmp(OutputExtensionOf(formats[i]).c_str(), extension.c_str()) == 0)
      return static_cast<int>(i);
  return -1;
}
