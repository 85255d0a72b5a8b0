#pragma once
// Download of one county's RCN package from the geoportal, unpacked into a folder.

#include <string>

namespace meridora::net {

// Returns the full path of the extracted GeoPackage; throws with a Polish
// message or the failure text of the layer below. Blocks until done.
std::string download_and_extract_rcn(const std::string& county_code, const std::string& target_folder);

}  // namespace meridora::net
