// COSEM data: the Data choice, arrays and structures of data, and compact arrays with their type
// descriptions.
#pragma once

#include "xmlpdu/Leaves.h"

namespace brannick::xmlpdu {

class T_Data : public TPduImpl<T_Data, TChoice> {
 public:
  static constexpr char kClassName[] = "T_Data";
  static const TChoiceDecl& Decl();
  explicit T_Data(TXMLId xmlId) : TPduImpl(xmlId, Decl()) {}
};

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

class T_TypeDescription : public TPduImpl<T_TypeDescription, TChoice> {
 public:
  static constexpr char kClassName[] = "T_TypeDescription";
  static const TChoiceDecl& Decl();
  explicit T_TypeDescription(TXMLId xmlId) : TPduImpl(xmlId, Decl()) {}
};

class T_ArrayTypeDescription : public TPduImpl<T_ArrayTypeDescription, TSequence> {
 public:
  static constexpr char kClassName[] = "T_ArrayTypeDescription";
  static const std::span<const TMemberDecl> kMembers;
  explicit T_ArrayTypeDescription(TXMLId xmlId) : TPduImpl(xmlId, kMembers) {}
  PDU_MEMBER(0, T_Unsigned16, NumberOfElements)
  PDU_MEMBER(1, T_TypeDescription, TypeDescription)
};

class T_StructureTypeDescription : public TPduImpl<T_StructureTypeDescription, TSequenceOf> {
 public:
  static constexpr char kClassName[] = "T_StructureTypeDescription";
  static const TListDecl kDecl;
  explicit T_StructureTypeDescription(TXMLId xmlId) : TPduImpl(xmlId, kDecl) {}
};

class T_CompactArray : public TPduImpl<T_CompactArray, TSequence> {
 public:
  static constexpr char kClassName[] = "T_CompactArray";
  static const std::span<const TMemberDecl> kMembers;
  explicit T_CompactArray(TXMLId xmlId) : TPduImpl(xmlId, kMembers) {}
  PDU_MEMBER(0, T_TypeDescription, ContentDescription)
  PDU_MEMBER(1, T_OctetString, ArrayContent)
};

}  // namespace brannick::xmlpdu
