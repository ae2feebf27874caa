// The elliptic-curve component over OpenSSL 3: ECDSA, ECDH and the concatenation KDF on the curves
// of security suites 1 (P-256, SHA-256) and 2 (P-384, SHA-384).
#include "Protection/components/EllipticStuff.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct TCurve {
  int Suite;
  int Nid;
  const char* GroupName;  // the name OpenSSL knows the curve by
  const char* DisplayName;
  const char* DigestName;
  int Size;        // octets of a coordinate, of the private scalar and of r and s
  int DerivedKey;  // octets of a derived key: the suite's symmetric key size
};

constexpr TCurve kCurves[] = {
    {1, NID_X9_62_prime256v1, "prime256v1", "P-256", "SHA256", 32, 16},
    {2, NID_secp384r1, "secp384r1", "P-384", "SHA384", 48, 32},
};

const TCurve* CurveOf(int32_t suite) {
  for (const auto& c : kCurves) {
    if (c.Suite == suite) return &c;
  }
  return nullptr;
}

template <typename T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Group = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP, EC_GROUP_free>>;
using Point = std::unique_ptr<EC_POINT, Deleter<EC_POINT, EC_POINT_free>>;
using Bn = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_clear_free>>;
using BnCtx = std::unique_ptr<BN_CTX, Deleter<BN_CTX, BN_CTX_free>>;
using Sig = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using Kdf = std::unique_ptr<EVP_KDF, Deleter<EVP_KDF, EVP_KDF_free>>;
using KdfCtx = std::unique_ptr<EVP_KDF_CTX, Deleter<EVP_KDF_CTX, EVP_KDF_CTX_free>>;

// Octets that may hold secrets are cleared before their memory is given back.
struct SecretBytes {
  std::vector<uint8_t> b;
  explicit SecretBytes(size_t n) : b(n) {}
  ~SecretBytes() { OPENSSL_cleanse(b.data(), b.size()); }
};

thread_local std::string gLastError;

std::mutex gLogLock;
TEllipticLogProc gLogProc = nullptr;
void* gLogContext = nullptr;

void Log(const std::string& line) {
  TEllipticLogProc proc;
  void* context;
  {
    std::lock_guard<std::mutex> lock(gLogLock);
    proc = gLogProc;
    context = gLogContext;
  }
  // Called outside the lock, so that the receiver may itself change the callback.
  if (proc != nullptr) proc(context, line.c_str());
}

// Records the failure of an operation and answers false. OpenSSL's queue is emptied so that a
// later failure does not report an older cause.
int32_t Fail(const char* operation, const std::string& text) {
  ERR_clear_error();
  gLastError = std::string(operation) + ": " + text;
  Log(gLastError);
  return 0;
}

bool BufferOk(const void* p, int32_t len) {
  return len >= 0 && (p != nullptr || len == 0);
}

// The uncompressed point 04 || X || Y of a public key, checked to lie on the curve. Accepting
// any point would let a peer steer ECDH into a small subgroup of another curve.
bool DecodePublicKey(const TCurve& curve, const uint8_t* key, int32_t len, std::vector<uint8_t>& encoded,
                     std::string& why) {
  if (key == nullptr || len != 2 * curve.Size) {
    why = std::string("a ") + curve.DisplayName + " public key has " + std::to_string(2 * curve.Size) +
          " octets, not " + std::to_string(len < 0 ? 0 : len);
    return false;
  }
  encoded.assign(1, 0x04);
  encoded.insert(encoded.end(), key, key + len);
  Group group(EC_GROUP_new_by_curve_name(curve.Nid));
  Point point(group ? EC_POINT_new(group.get()) : nullptr);
  if (!point || EC_POINT_oct2point(group.get(), point.get(), encoded.data(), encoded.size(), nullptr) != 1 ||
      EC_POINT_is_on_curve(group.get(), point.get(), nullptr) != 1) {
    why = std::string("the public key is not a point of ") + curve.DisplayName;
    return false;
  }
  return true;
}

// An OpenSSL key from a public key alone or from a private key (whose public half is computed).
Pkey MakeKey(const TCurve& curve, const uint8_t* priv, int32_t privLen,
             const std::vector<uint8_t>* pubEncoded, std::string& why) {
  ParamBld bld(OSSL_PARAM_BLD_new());
  if (!bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve.GroupName, 0)) {
    why = "out of memory";
    return nullptr;
  }
  std::vector<uint8_t> pub;
  Bn d;
  if (priv != nullptr) {
    Group group(EC_GROUP_new_by_curve_name(curve.Nid));
    d.reset(BN_bin2bn(priv, privLen, nullptr));
    BnCtx bnctx(BN_CTX_new());
    if (!group || !d || !bnctx) {
      why = "out of memory";
      return nullptr;
    }
    if (privLen < 1 || privLen > curve.Size || BN_is_zero(d.get()) ||
        BN_cmp(d.get(), EC_GROUP_get0_order(group.get())) >= 0) {
      why = std::string("the private key is not a valid ") + curve.DisplayName + " key";
      return nullptr;
    }
    Point q(EC_POINT_new(group.get()));
    pub.resize(1 + 2 * static_cast<size_t>(curve.Size));
    if (!q || EC_POINT_mul(group.get(), q.get(), d.get(), nullptr, nullptr, bnctx.get()) != 1 ||
        EC_POINT_point2oct(group.get(), q.get(), POINT_CONVERSION_UNCOMPRESSED, pub.data(), pub.size(),
                           bnctx.get()) != pub.size()) {
      why = "the public half of the private key could not be computed";
      return nullptr;
    }
    pubEncoded = &pub;
    if (!OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get())) {
      why = "out of memory";
      return nullptr;
    }
  }
  if (!OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pubEncoded->data(),
                                        pubEncoded->size())) {
    why = "out of memory";
    return nullptr;
  }
  Params params(OSSL_PARAM_BLD_to_param(bld.get()));
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, priv != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                        params.get()) != 1) {
    why = std::string("the key could not be used on ") + curve.DisplayName;
    return nullptr;
  }
  return Pkey(key);
}

}  // namespace

extern "C" {

int32_t ECDSASign(int32_t securitySuite, const uint8_t* data, int32_t dataLen, const uint8_t* privateKey,
                  int32_t privateKeyLen, uint8_t* signature, int32_t signatureCapacity,
                  int32_t* signatureLen) {
  static const char kOp[] = "ECDSASign";
  const TCurve* curve = CurveOf(securitySuite);
  if (curve == nullptr) return Fail(kOp, "security suite " + std::to_string(securitySuite) + " has no curve");
  if (!BufferOk(data, dataLen) || privateKey == nullptr || signature == nullptr || signatureLen == nullptr)
    return Fail(kOp, "missing argument");
  if (signatureCapacity < 2 * curve->Size) return Fail(kOp, "signature buffer too small");
  Log(std::string(kOp) + ": ECDSA " + curve->DisplayName + " with " + curve->DigestName + " over " +
      std::to_string(dataLen) + " octets");

  std::string why;
  Pkey key = MakeKey(*curve, privateKey, privateKeyLen, nullptr, why);
  if (!key) return Fail(kOp, why);
  MdCtx md(EVP_MD_CTX_new());
  size_t derLen = 0;
  static const uint8_t kNothing = 0;
  const uint8_t* msg = dataLen > 0 ? data : &kNothing;
  if (!md ||
      EVP_DigestSignInit_ex(md.get(), nullptr, curve->DigestName, nullptr, nullptr, key.get(), nullptr) !=
          1 ||
      EVP_DigestSign(md.get(), nullptr, &derLen, msg, static_cast<size_t>(dataLen)) != 1)
    return Fail(kOp, "signing could not start");
  std::vector<uint8_t> der(derLen);
  if (EVP_DigestSign(md.get(), der.data(), &derLen, msg, static_cast<size_t>(dataLen)) != 1)
    return Fail(kOp, "signing failed");
  const uint8_t* p = der.data();
  Sig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(derLen)));
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  if (sig) ECDSA_SIG_get0(sig.get(), &r, &s);
  if (!sig || BN_bn2binpad(r, signature, curve->Size) != curve->Size ||
      BN_bn2binpad(s, signature + curve->Size, curve->Size) != curve->Size)
    return Fail(kOp, "the signature could not be encoded");
  *signatureLen = 2 * curve->Size;
  return 1;
}

int32_t ECDSAVerify(int32_t securitySuite, const uint8_t* data, int32_t dataLen, const uint8_t* signature,
                    int32_t signatureLen, const uint8_t* publicKey, int32_t publicKeyLen, int32_t* valid) {
  static const char kOp[] = "ECDSAVerify";
  const TCurve* curve = CurveOf(securitySuite);
  if (curve == nullptr) return Fail(kOp, "security suite " + std::to_string(securitySuite) + " has no curve");
  if (!BufferOk(data, dataLen) || !BufferOk(signature, signatureLen) || valid == nullptr)
    return Fail(kOp, "missing argument");
  *valid = 0;
  std::string why;
  std::vector<uint8_t> pub;
  if (!DecodePublicKey(*curve, publicKey, publicKeyLen, pub, why)) return Fail(kOp, why);
  Pkey key = MakeKey(*curve, nullptr, 0, &pub, why);
  if (!key) return Fail(kOp, why);
  // A signature of another size is simply not a valid one.
  if (signatureLen != 2 * curve->Size) return 1;

  Sig sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(signature, curve->Size, nullptr);
  BIGNUM* s = BN_bin2bn(signature + curve->Size, curve->Size, nullptr);
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return Fail(kOp, "out of memory");
  }
  unsigned char* der = nullptr;
  int derLen = i2d_ECDSA_SIG(sig.get(), &der);
  if (derLen <= 0) return Fail(kOp, "the signature could not be encoded");
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> derOwner(
      der, [](unsigned char* q) { OPENSSL_free(q); });

  MdCtx md(EVP_MD_CTX_new());
  if (!md || EVP_DigestVerifyInit_ex(md.get(), nullptr, curve->DigestName, nullptr, nullptr, key.get(),
                                     nullptr) != 1)
    return Fail(kOp, "verification could not start");
  static const uint8_t kNothing = 0;
  int rc = EVP_DigestVerify(md.get(), der, static_cast<size_t>(derLen), dataLen > 0 ? data : &kNothing,
                            static_cast<size_t>(dataLen));
  // r or s out of range ends in an error rather than a plain "no"; either way it does not verify.
  ERR_clear_error();
  *valid = rc == 1 ? 1 : 0;
  return 1;
}

int32_t GetSharedSecret(int32_t securitySuite, const uint8_t* privateKey, int32_t privateKeyLen,
                        const uint8_t* publicKey, int32_t publicKeyLen, uint8_t* secret,
                        int32_t secretCapacity, int32_t* secretLen) {
  static const char kOp[] = "GetSharedSecret";
  const TCurve* curve = CurveOf(securitySuite);
  if (curve == nullptr) return Fail(kOp, "security suite " + std::to_string(securitySuite) + " has no curve");
  if (privateKey == nullptr || secret == nullptr || secretLen == nullptr)
    return Fail(kOp, "missing argument");
  if (secretCapacity < curve->Size) return Fail(kOp, "secret buffer too small");
  std::string why;
  std::vector<uint8_t> pub;
  if (!DecodePublicKey(*curve, publicKey, publicKeyLen, pub, why)) return Fail(kOp, why);
  Pkey peer = MakeKey(*curve, nullptr, 0, &pub, why);
  if (!peer) return Fail(kOp, why);
  Pkey own = MakeKey(*curve, privateKey, privateKeyLen, nullptr, why);
  if (!own) return Fail(kOp, why);

  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
  size_t len = 0;
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 1) != 1 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &len) != 1 || len != static_cast<size_t>(curve->Size))
    return Fail(kOp, "key agreement could not start");
  SecretBytes z(len);
  if (EVP_PKEY_derive(ctx.get(), z.b.data(), &len) != 1 || len != static_cast<size_t>(curve->Size))
    return Fail(kOp, "key agreement failed");
  std::copy(z.b.begin(), z.b.end(), secret);
  *secretLen = curve->Size;
  return 1;
}

int32_t GetDerivedKey(int32_t securitySuite, const uint8_t* sharedSecret, int32_t sharedSecretLen,
                      const uint8_t* otherInfo, int32_t otherInfoLen, uint8_t* key, int32_t keyCapacity,
                      int32_t* keyLen) {
  static const char kOp[] = "GetDerivedKey";
  const TCurve* curve = CurveOf(securitySuite);
  if (curve == nullptr) return Fail(kOp, "security suite " + std::to_string(securitySuite) + " has no curve");
  if (sharedSecret == nullptr || sharedSecretLen <= 0) return Fail(kOp, "the shared secret is empty");
  if (!BufferOk(otherInfo, otherInfoLen) || key == nullptr || keyLen == nullptr)
    return Fail(kOp, "missing argument");
  if (keyCapacity < curve->DerivedKey) return Fail(kOp, "key buffer too small");

  // SSKDF is OpenSSL's name for the one-step (concatenation) KDF: Hash(counter || Z || OtherInfo).
  Kdf kdf(EVP_KDF_fetch(nullptr, "SSKDF", nullptr));
  KdfCtx ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
  if (!ctx) return Fail(kOp, "the key derivation function is not available");
  OSSL_PARAM params[4];
  size_t n = 0;
  params[n++] =
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(curve->DigestName), 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(sharedSecret),
                                                  static_cast<size_t>(sharedSecretLen));
  if (otherInfoLen > 0)
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<uint8_t*>(otherInfo),
                                                    static_cast<size_t>(otherInfoLen));
  params[n] = OSSL_PARAM_construct_end();
  if (EVP_KDF_derive(ctx.get(), key, static_cast<size_t>(curve->DerivedKey), params) != 1) {
    OPENSSL_cleanse(key, static_cast<size_t>(keyCapacity));
    return Fail(kOp, "key derivation failed");
  }
  *keyLen = curve->DerivedKey;
  return 1;
}

void SetLoggingCallback(TEllipticLogProc callback, void* context) {
  std::lock_guard<std::mutex> lock(gLogLock);
  gLogProc = callback;
  gLogContext = callback != nullptr ? context : nullptr;
}

const char* GetLastErrorString(void) {
  return gLastError.c_str();
}

}  // extern "C"
