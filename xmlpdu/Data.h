// COSEM data: the Data choice, arrays and structures of data, and compact arrays with their type
// descriptions.
#pragma once

#include "xmlpdu/Leaves.h"

namespace brannick::xmlpdu {

BRANNICK_CHOICE(T_Data)

class T_Array : public TPduImpl<T_Array, TSequenceOf> {
 public:
  static constexpr char kClassName[] = "T_Array";
  static const TListDecl kDecl;
  explicit T_Array(TXMLId xmlId) : TPduImpl(xmlId, kDecl) {}
  T_Data* Element(int index) const { return static_cast<T_Data*>(GetElements(index)); }
};

class T_Structure : public TPduImpl<T_Structure, TSequenceOf> {
 public:
  static constexpr char kClassName[] = "T_Structure";
  static const TListDecl kDecl;
  explicit T_Structure(TXMLId xmlId) : TPduImpl(xmlId, kDecl) {}
  T_Data* Element(int index) const { return static_cast<T_Data*>(GetElements(index)); }
};

BRANNICK_CHOICE(T_TypeDescription)

class T_ArrayTypeDescription : public TSequenceType<T_ArrayTypeDescription> {
  BRANNICK_SEQUENCE(T_ArrayTypeDescription)
  PDU_MEMBER(0, T_Unsigned16, NumberOfElements)
  PDU_MEMBER(1, T_TypeDescription, TypeDescription)
};

class T_StructureTypeDescription : public TPduImpl<T_StructureTypeDescription, TSequenceOf> {
 public:
  static constexpr char kClassName[] = "T_StructureTypeDescription";
  static const TListDecl kDecl;
  explicit T_StructureTypeDescription(TXMLId xmlId) : TPduImpl(xmlId, kDecl) {}
};

class T_CompactArray : public TSequenceType<T_CompactArray> {
  BRANNICK_SEQUENCE(T_CompactArray)
  PDU_MEMBER(0, T_TypeDescription, ContentDescription)
  PDU_MEMBER(1, T_OctetString, ArrayContent)
};

}  // namespace brannick::xmlpdu
