/*
 * Words for an image's header format and for a failure's list of places.
 */
#include "Formatting.h"

namespace imagecheck {

std::string FormatName(const pecoff::PeImage &image) {
  return image.IsPe32Plus() ? "PE32+" : "PE32";
}

std::string ListPlaces(const std::vector<std::string> &places) {
  std::string text;
  // With kListedPlaces at 6, ten places print six, then ", and 4 more".
  for (size_t index = 0; index < places.size() && index < kListedPlaces; ++index) {
    text += (index == 0 ? "" : ", ") + places[index];
  }
  if (places.size() > kListedPlaces) {
    text += ", and " + std::to_string(places.size() - kListedPlaces) + " more";
  }
  return text;
}

} // namespace imagecheck
