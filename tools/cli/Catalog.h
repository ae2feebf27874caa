// Names and descriptions for the object table.
#pragma once

#include <string>

namespace brannick::cli {

// The interface class's name, or empty when the catalogue does not know it.
std::string ClassName(int ClassId, int Version);
// The OBIS description of a logical name (six octets), or empty.
std::string ObjectDescription(const std::string& LogicalName);

}  // namespace brannick::cli
