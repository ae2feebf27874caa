#include "FuzzCheck.h"
#include "xmlpdu/Acse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brannick::xmlpdu;
  fuzz::CheckXml(T_COSEMpdu::Class, xmlIgnore, std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
