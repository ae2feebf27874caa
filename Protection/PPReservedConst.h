// The engine's protocol constants: the four protection services followed by the bits of the DLMS
// conformance block. They live here, below the engine, because the protection stack reports the
// services it found in this form.
#pragma once

#include <cstdint>

namespace brannick {

enum TPPReservedConst : uint8_t {
  rcDUMMY,
  rcAUTHENTICATION,
  rcENCRYPTION,
  rcSIGNATURE,
  rcCOMPRESSION,
  rcRESERVED0,
  rcGENERAL_PROTECTION,
  rcGENERAL_BLOCK_TRANSFER,
  rcREAD,
  rcWRITE,
  rcUNCONFIRMED_WRITE,
  rcRESERVED6,
  rcRESERVED7,
  rcATTRIBUTE0_SUPPORTED_WITH_SET,
  rcPRIORITY_MGMT_SUPPORTED,
  rcATTRIBUTE0_SUPPORTED_WITH_GET,
  rcBLOCK_TRANSFER_WITH_GET_OR_READ,
  rcBLOCK_TRANSFER_WITH_SET_OR_WRITE,
  rcBLOCK_TRANSFER_WITH_ACTION,
  rcMULTIPLE_REFERENCES,
  rcINFORMATION_REPORT,
  rcDATA_NOTIFICATION,
  rcACCESS,
  rcPARAMETRIZED_ACCESS,
  rcGET,
  rcSET,
  rcSELECTIVE_ACCESS,
  rcEVENT_NOTIFICATION,
  rcACTION,
};

// A set of the constants in 32 bits, member m in bit m.
using TPPReservedConstSet = uint32_t;

constexpr TPPReservedConstSet PPSet(TPPReservedConst m) {
  return TPPReservedConstSet{1} << m;
}
constexpr bool PPContains(TPPReservedConstSet s, TPPReservedConst m) {
  return (s & PPSet(m)) != 0;
}

// The protection services as members 1 to 4 of the constants.
using TProtectionServices = TPPReservedConstSet;

}  // namespace brannick
