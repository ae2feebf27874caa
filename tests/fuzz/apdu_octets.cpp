#include "FuzzCheck.h"
#include "xmlpdu/Acse.h"

namespace {
// Association requests and responses read back from XML only with initiate-kind user information.
bool IsAssociationApdu(const brannick::xmlpdu::TCOSEMPduBase& pdu) {
  auto& apdu = static_cast<const brannick::xmlpdu::T_COSEMpdu&>(pdu);
  return apdu.Tag == 96 || apdu.Tag == 97;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brannick::xmlpdu;
  fuzz::CheckOctets(T_COSEMpdu::Class, xmlIgnore, std::string(reinterpret_cast<const char*>(data), size),
                    IsAssociationApdu);
  return 0;
}
