// The output-format list that front ends offer: the description of every
// save-filter pair of the format registry, in the registry's sorted order.
// A job file's OutputFormat is an index into this list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The descriptions, such as "Windows bitmap (*.bmp)".
std::vector<std::string> OutputFormatList();

// Splits a filter list "description|mask|description|mask" into its
// descriptions, as the main window fills its format choice.
std::vector<std::string> FilterDescriptions(std::string_view filterList);

// The index of a format given as a description (compared case-insensitively)
// or as an extension ("png", ".png", "*.png"); -1 when none fits.
int FindOutputFormat(const std::vector<std::string>& formats, std::string_view text);
