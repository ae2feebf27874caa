// The program's side of the two crypto components: each is a shared library in the executable's
// folder, loaded when one of its operations is first called and never at start, so the program
// runs without them until something needs them.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "Protection/components/EllipticStuff.h"
#include "Protection/components/diCryptoSys.h"
#include "common/Common.h"

namespace brannick::protection {

// A component library that cannot be loaded: "Could not load <file name>".
class ELoadLibrary : public Exception {
 public:
  using Exception::Exception;
};

// An entry point the library lacks: "Could not load <entry> from <file name>".
class EGetProcAddress : public Exception {
 public:
  using Exception::Exception;
};

// One component library. Safe to use from any thread; the first use loads it.
class TComponentLibrary {
 public:
  explicit TComponentLibrary(std::string FileName) : FFileName(std::move(FileName)) {}
  ~TComponentLibrary() { Unload(); }
  TComponentLibrary(const TComponentLibrary&) = delete;
  TComponentLibrary& operator=(const TComponentLibrary&) = delete;

  const std::string& FileName() const { return FFileName; }
  bool Loaded() const;
  // The address of an entry point, loading the library first if need be.
  void* GetProcAddress(const char* Name);
  template <typename F>
  F* Proc(const char* Name) {
    return reinterpret_cast<F*>(GetProcAddress(Name));
  }
  // Forgets the library and its entry points; the next use loads it again.
  void Unload();

 private:
  std::string FFileName;
  mutable std::mutex FLock;
  void* FHandle = nullptr;
  std::unordered_map<std::string, void*> FProcs;
};

// The folder the components are loaded from: the executable's folder, unless a test or a tool
// chose another one with SetComponentFolder (an empty folder goes back to the executable's).
// Changing the folder unloads both components.
std::string ComponentFolder();
void SetComponentFolder(const std::string& Folder);

// The symmetric component. Each operation forwards to the entry point of the same name with the
// same arguments and result (Protection/components/diCryptoSys.h).
class TCryptoSys {
 public:
  static TComponentLibrary& Library();
  static int32_t GCM_Encrypt(uint8_t* Output, int32_t OutputLen, uint8_t* Tag, int32_t TagLen,
                             const uint8_t* Input, int32_t InputLen, const uint8_t* Key, int32_t KeyLen,
                             const uint8_t* IV, int32_t IVLen, const uint8_t* AAD, int32_t AADLen,
                             int32_t Options);
  static int32_t GCM_Decrypt(uint8_t* Output, int32_t OutputLen, const uint8_t* Input, int32_t InputLen,
                             const uint8_t* Key, int32_t KeyLen, const uint8_t* IV, int32_t IVLen,
                             const uint8_t* AAD, int32_t AADLen, const uint8_t* Tag, int32_t TagLen,
                             int32_t Options);
  static int32_t CIPHER_KeyWrap(uint8_t* Output, int32_t OutputLen, const uint8_t* Data, int32_t DataLen,
                                const uint8_t* Kek, int32_t KekLen, int32_t Options);
  static int32_t CIPHER_KeyUnwrap(uint8_t* Output, int32_t OutputLen, const uint8_t* Data, int32_t DataLen,
                                  const uint8_t* Kek, int32_t KekLen, int32_t Options);
  static int32_t HASH_Bytes(uint8_t* Digest, int32_t DigestLen, const uint8_t* Message, int32_t MessageLen,
                            int32_t Algorithm);
};

// The elliptic-curve component, with byte strings in and out. Each operation answers whether it
// succeeded; after false, GetLastErrorString tells why.
class TEllipticStuff {
 public:
  using TLogStringProc = std::function<void(const std::string&)>;

  static TComponentLibrary& Library();
  static bool ECDSASign(int SecuritySuite, const std::string& Data, const std::string& PrivateKey,
                        std::string& Signature);
  // True when the check could be carried out; Valid then tells whether the signature holds.
  static bool ECDSAVerify(int SecuritySuite, const std::string& Data, const std::string& Signature,
                          const std::string& PublicKey, bool& Valid);
  static bool GetSharedSecret(int SecuritySuite, const std::string& PrivateKey, const std::string& PublicKey,
                              std::string& SharedSecret);
  static bool GetDerivedKey(int SecuritySuite, const std::string& SharedSecret, const std::string& OtherInfo,
                            std::string& Key);
  // Installs the receiver of the component's log lines; an empty one removes it.
  static void SetLoggingCallback(TLogStringProc Callback);
  static std::string GetLastErrorString();
};

}  // namespace brannick::protection
