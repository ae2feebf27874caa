#include "xmlpdu/Data.h"

namespace brannick::xmlpdu {

namespace {

constexpr TAlternative kDataAlternatives[] = {
    {0, xmlNullData, &T_NullData::Class},
    {1, xmlArray, &T_Array::Class},
    {2, xmlStructure, &T_Structure::Class},
    {3, xmlBoolean, &T_Boolean::Class},
    {4, xmlBitString, &T_BitString::Class},
    {5, xmlDoubleLong, &T_Integer32::Class},
    {6, xmlDoubleLongUnsigned, &T_Unsigned32::Class},
    {7, xmlFloatingPoint, &T_FloatingPoint::Class},
    {9, xmlOctetString, &T_OctetString::Class},
    {10, xmlVisibleString, &T_VisibleString::Class},
    {12, xmlUTF8String, &T_UTF8String::Class},
    {13, xmlBcd, &T_Bcd::Class},
    {15, xmlInteger, &T_Integer8::Class},
    {16, xmlLong, &T_Integer16::Class},
    {17, xmlUnsigned, &T_Unsigned8::Class},
    {18, xmlLongUnsigned, &T_Unsigned16::Class},
    {19, xmlCompactArray, &T_CompactArray::Class},
    {20, xmlLong64, &T_Integer64::Class},
    {21, xmlLong64Unsigned, &T_Unsigned64::Class},
    {22, xmlEnum, &T_Enum::Class},
    {23, xmlFloat32, &T_Float32::Class},
    {24, xmlFloat64, &T_Float64::Class},
    {25, xmlDateTime, &T_DateTime::Class},
    {26, xmlDate, &T_Date::Class},
    {27, xmlTime, &T_Time::Class},
    {255, xmlDontCare, &T_DontCare::Class},
};

// A type description names the simple types without content: each is a null under the element of
// the data alternative with the same tag.
constexpr TAlternative kTypeAlternatives[] = {
    {0, xmlNullData, &T_NullData::Class},
    {1, xmlArray, &T_ArrayTypeDescription::Class},
    {2, xmlStructure, &T_StructureTypeDescription::Class},
    {3, xmlBoolean, &T_NullData::Class},
    {4, xmlBitString, &T_NullData::Class},
    {5, xmlDoubleLong, &T_NullData::Class},
    {6, xmlDoubleLongUnsigned, &T_NullData::Class},
    {7, xmlFloatingPoint, &T_NullData::Class},
    {9, xmlOctetString, &T_NullData::Class},
    {10, xmlVisibleString, &T_NullData::Class},
    {12, xmlUTF8String, &T_NullData::Class},
    {13, xmlBcd, &T_NullData::Class},
    {15, xmlInteger, &T_NullData::Class},
    {16, xmlLong, &T_NullData::Class},
    {17, xmlUnsigned, &T_NullData::Class},
    {18, xmlLongUnsigned, &T_NullData::Class},
    {20, xmlLong64, &T_NullData::Class},
    {21, xmlLong64Unsigned, &T_NullData::Class},
    {22, xmlEnum, &T_NullData::Class},
    {23, xmlFloat32, &T_NullData::Class},
    {24, xmlFloat64, &T_NullData::Class},
    {25, xmlDateTime, &T_NullData::Class},
    {26, xmlDate, &T_NullData::Class},
    {27, xmlTime, &T_NullData::Class},
    {255, xmlDontCare, &T_NullData::Class},
};

constexpr TMemberDecl kArrayTypeDescriptionMembers[] = {
    {"NumberOfElements", &T_Unsigned16::Class, xmlNumberOfElements, mkMandatory},
    {"TypeDescription", &T_TypeDescription::Class, xmlTypeDescription, mkMandatory},
};

constexpr TMemberDecl kCompactArrayMembers[] = {
    {"ContentDescription", &T_TypeDescription::Class, xmlContentDescription, mkMandatory},
    {"ArrayContent", &T_OctetString::Class, xmlArrayContent, mkMandatory},
};

}  // namespace

BRANNICK_ALTERNATIVES(T_Data, xml_Data, kDataAlternatives)
BRANNICK_ALTERNATIVES(T_TypeDescription, xml_TypeDescription, kTypeAlternatives)

const TListDecl T_Array::kDecl{&T_Data::Class, xml_Data};
const TListDecl T_Structure::kDecl{&T_Data::Class, xml_Data};
const TListDecl T_StructureTypeDescription::kDecl{&T_TypeDescription::Class, xml_TypeDescription};
BRANNICK_MEMBERS(T_ArrayTypeDescription, kArrayTypeDescriptionMembers)
BRANNICK_MEMBERS(T_CompactArray, kCompactArrayMembers)

}  // namespace brannick::xmlpdu
