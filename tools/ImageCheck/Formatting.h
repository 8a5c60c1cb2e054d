// How the image check and the image table put an image's format and the places a
// failure was found at into words.
#pragma once

#include "PeImage.h"

#include <cstddef>
#include <string>
#include <vector>

namespace imagecheck {

// How many individual places a single failure line lists before summarising the rest.
constexpr size_t kListedPlaces = 6;

// "PE32+" or "PE32", the format of the image's optional header.
std::string FormatName(const pecoff::PeImage &image);

// Joins the first kListedPlaces items and says how many more there are.
std::string ListPlaces(const std::vector<std::string> &places);

} // namespace imagecheck
