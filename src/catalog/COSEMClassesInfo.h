// The built-in catalogue of the COSEM interface classes and versions the client knows: attribute
// names (so that an object's attributes can be offered by name) and a few counts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "common/Common.h"

namespace brannick::catalog {

// One class version.
struct TCOSEMClassInfo {
  int ClassId = 0;
  int Version = 0;
  std::string Description;
  int AttributesQty = 0;
  int MethodsQty = 0;
  // Bit n stands for attribute n; bit 0 is never set.
  uint32_t StaticAttributes = 0;
  // In attribute order: entry 0 is attribute 1, always logical_name.
  std::vector<std::string> AttributeNames;

  bool IsStatic(int Attribute) const {
    return Attribute > 0 && Attribute < 32 && (StaticAttributes >> Attribute) & 1u;
  }
};

// A static-attribute mask from attribute numbers.
uint32_t AttributeSet(std::initializer_list<int> Attributes);
// The mask of attributes First to Last.
uint32_t AttributeRange(int First, int Last);

class TCOSEMClassesInfo {
 public:
  // Filled with every known class version.
  TCOSEMClassesInfo();

  void Add(int ClassId, int Version, const std::string& Description, int AttributesQty, int MethodsQty,
           uint32_t StaticAttributes, const std::vector<std::string>& AttributeNames);

  // The first entry of the class and version; a negative Version takes the class's first entry.
  // nullptr when the table has no such entry.
  const TCOSEMClassInfo* Search(int ClassId, int Version) const;

  size_t Count() const { return FItems.size(); }
  const TCOSEMClassInfo& Item(size_t Index) const { return *FItems.at(Index); }

 private:
  std::vector<std::unique_ptr<TCOSEMClassInfo>> FItems;
};

}  // namespace brannick::catalog
