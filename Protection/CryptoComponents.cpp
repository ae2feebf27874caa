#include "Protection/CryptoComponents.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace brannick::protection {

namespace {

std::mutex gFolderLock;
std::string gFolder;  // empty: the executable's folder

std::string ExecutableFolder() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string s(path, static_cast<size_t>(n));
  auto slash = s.rfind('/');
  return slash == std::string::npos ? "." : s.substr(0, slash == 0 ? 1 : slash);
}

const uint8_t* Bytes(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}
int32_t Length(const std::string& s) {
  return static_cast<int32_t>(s.size());
}

}  // namespace

std::string ComponentFolder() {
  std::lock_guard<std::mutex> lock(gFolderLock);
  return gFolder.empty() ? ExecutableFolder() : gFolder;
}

void SetComponentFolder(const std::string& Folder) {
  {
    std::lock_guard<std::mutex> lock(gFolderLock);
    gFolder = Folder;
  }
  TCryptoSys::Library().Unload();
  TEllipticStuff::Library().Unload();
}

bool TComponentLibrary::Loaded() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FHandle != nullptr;
}

void* TComponentLibrary::GetProcAddress(const char* Name) {
  std::lock_guard<std::mutex> lock(FLock);
  if (FHandle == nullptr) {
    // A full path, never the loader's search: the components are the ones shipped beside us.
    std::string path = ComponentFolder() + "/" + FFileName;
    FHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (FHandle == nullptr) throw ELoadLibrary("Could not load " + FFileName);
  }
  auto it = FProcs.find(Name);
  if (it != FProcs.end()) return it->second;
  void* proc = dlsym(FHandle, Name);
  if (proc == nullptr) throw EGetProcAddress(std::string("Could not load ") + Name + " from " + FFileName);
  FProcs.emplace(Name, proc);
  return proc;
}

void TComponentLibrary::Unload() {
  std::lock_guard<std::mutex> lock(FLock);
  FProcs.clear();
  if (FHandle != nullptr) dlclose(FHandle);
  FHandle = nullptr;
}

// ---- the symmetric component

TComponentLibrary& TCryptoSys::Library() {
  static TComponentLibrary library(DICRYPTOSYS_FILE_NAME);
  return library;
}

int32_t TCryptoSys::GCM_Encrypt(uint8_t* Output, int32_t OutputLen, uint8_t* Tag, int32_t TagLen,
                                const uint8_t* Input, int32_t InputLen, const uint8_t* Key, int32_t KeyLen,
                                const uint8_t* IV, int32_t IVLen, const uint8_t* AAD, int32_t AADLen,
                                int32_t Options) {
  return Library().Proc<decltype(::GCM_Encrypt)>("GCM_Encrypt")(
      Output, OutputLen, Tag, TagLen, Input, InputLen, Key, KeyLen, IV, IVLen, AAD, AADLen, Options);
}

int32_t TCryptoSys::GCM_Decrypt(uint8_t* Output, int32_t OutputLen, const uint8_t* Input, int32_t InputLen,
                                const uint8_t* Key, int32_t KeyLen, const uint8_t* IV, int32_t IVLen,
                                const uint8_t* AAD, int32_t AADLen, const uint8_t* Tag, int32_t TagLen,
                                int32_t Options) {
  return Library().Proc<decltype(::GCM_Decrypt)>("GCM_Decrypt")(
      Output, OutputLen, Input, InputLen, Key, KeyLen, IV, IVLen, AAD, AADLen, Tag, TagLen, Options);
}

int32_t TCryptoSys::CIPHER_KeyWrap(uint8_t* Output, int32_t OutputLen, const uint8_t* Data, int32_t DataLen,
                                   const uint8_t* Kek, int32_t KekLen, int32_t Options) {
  return Library().Proc<decltype(::CIPHER_KeyWrap)>("CIPHER_KeyWrap")(Output, OutputLen, Data, DataLen, Kek,
                                                                      KekLen, Options);
}

int32_t TCryptoSys::CIPHER_KeyUnwrap(uint8_t* Output, int32_t OutputLen, const uint8_t* Data, int32_t DataLen,
                                     const uint8_t* Kek, int32_t KekLen, int32_t Options) {
  return Library().Proc<decltype(::CIPHER_KeyUnwrap)>("CIPHER_KeyUnwrap")(Output, OutputLen, Data, DataLen,
                                                                          Kek, KekLen, Options);
}

int32_t TCryptoSys::HASH_Bytes(uint8_t* Digest, int32_t DigestLen, const uint8_t* Message, int32_t MessageLen,
                               int32_t Algorithm) {
  return Library().Proc<decltype(::HASH_Bytes)>("HASH_Bytes")(Digest, DigestLen, Message, MessageLen,
                                                              Algorithm);
}

// ---- the elliptic-curve component

namespace {

std::mutex gLogProcLock;
TEllipticStuff::TLogStringProc gLogProc;

void LogTrampoline(void*, const char* line) {
  TEllipticStuff::TLogStringProc proc;
  {
    std::lock_guard<std::mutex> lock(gLogProcLock);
    proc = gLogProc;
  }
  if (proc) proc(line != nullptr ? line : "");
}

// Runs one operation that writes at most Capacity octets into Result.
template <typename Call>
bool WithOutput(std::string& Result, int32_t Capacity, Call call) {
  std::string buffer(static_cast<size_t>(Capacity), '\0');
  int32_t len = 0;
  bool ok = call(reinterpret_cast<uint8_t*>(buffer.data()), Capacity, &len) != 0;
  if (ok && len >= 0 && len <= Capacity) {
    Result.assign(buffer.data(), static_cast<size_t>(len));
  } else {
    ok = false;
  }
  // Shared secrets and derived keys pass through here.
  std::fill(buffer.begin(), buffer.end(), '\0');
  return ok;
}

}  // namespace

TComponentLibrary& TEllipticStuff::Library() {
  static TComponentLibrary library(ELLIPTICSTUFF_FILE_NAME);
  return library;
}

bool TEllipticStuff::ECDSASign(int SecuritySuite, const std::string& Data, const std::string& PrivateKey,
                               std::string& Signature) {
  auto sign = Library().Proc<decltype(::ECDSASign)>("ECDSASign");
  return WithOutput(Signature, ELLIPTIC_MAX_SIGNATURE, [&](uint8_t* out, int32_t cap, int32_t* len) {
    return sign(SecuritySuite, Bytes(Data), Length(Data), Bytes(PrivateKey), Length(PrivateKey), out, cap,
                len);
  });
}

bool TEllipticStuff::ECDSAVerify(int SecuritySuite, const std::string& Data, const std::string& Signature,
                                 const std::string& PublicKey, bool& Valid) {
  auto verify = Library().Proc<decltype(::ECDSAVerify)>("ECDSAVerify");
  int32_t valid = 0;
  bool ok = verify(SecuritySuite, Bytes(Data), Length(Data), Bytes(Signature), Length(Signature),
                   Bytes(PublicKey), Length(PublicKey), &valid) != 0;
  Valid = ok && valid != 0;
  return ok;
}

bool TEllipticStuff::GetSharedSecret(int SecuritySuite, const std::string& PrivateKey,
                                     const std::string& PublicKey, std::string& SharedSecret) {
  auto agree = Library().Proc<decltype(::GetSharedSecret)>("GetSharedSecret");
  return WithOutput(SharedSecret, ELLIPTIC_MAX_SHARED_SECRET, [&](uint8_t* out, int32_t cap, int32_t* len) {
    return agree(SecuritySuite, Bytes(PrivateKey), Length(PrivateKey), Bytes(PublicKey), Length(PublicKey),
                 out, cap, len);
  });
}

bool TEllipticStuff::GetDerivedKey(int SecuritySuite, const std::string& SharedSecret,
                                   const std::string& OtherInfo, std::string& Key) {
  auto derive = Library().Proc<decltype(::GetDerivedKey)>("GetDerivedKey");
  return WithOutput(Key, ELLIPTIC_MAX_DERIVED_KEY, [&](uint8_t* out, int32_t cap, int32_t* len) {
    return derive(SecuritySuite, Bytes(SharedSecret), Length(SharedSecret), Bytes(OtherInfo),
                  Length(OtherInfo), out, cap, len);
  });
}

void TEllipticStuff::SetLoggingCallback(TLogStringProc Callback) {
  const bool removing = !Callback;
  // Removing runs on the way out of a failed signing too: it must not load anything nor fail.
  if (removing && !Library().Loaded()) {
    std::lock_guard<std::mutex> lock(gLogProcLock);
    gLogProc = nullptr;
    return;
  }
  auto install = Library().Proc<decltype(::SetLoggingCallback)>("SetLoggingCallback");
  {
    std::lock_guard<std::mutex> lock(gLogProcLock);
    gLogProc = std::move(Callback);
  }
  install(removing ? nullptr : LogTrampoline, nullptr);
}

std::string TEllipticStuff::GetLastErrorString() {
  const char* text = Library().Proc<decltype(::GetLastErrorString)>("GetLastErrorString")();
  return text != nullptr ? text : "";
}

}  // namespace brannick::protection
