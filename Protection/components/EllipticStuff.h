/* The elliptic-curve component (libEllipticStuff.so): ECDSA, ECDH and the concatenation key
 * derivation, on the curves of the DLMS/COSEM security suites: suite 1 is P-256 with SHA-256,
 * suite 2 is P-384 with SHA-384.
 *
 * Encodings: a private key is the big-endian scalar (up to 32 or 48 octets), a public key the
 * X || Y coordinates (64 or 96 octets), a signature r || s (64 or 96 octets), a shared secret the
 * X coordinate of the agreed point (32 or 48 octets).
 *
 * Every operation but the last two returns 1 on success and 0 on failure; after a failure,
 * GetLastErrorString describes it. Output buffers are an address, a capacity and the address
 * where the length written is stored. */
#pragma once

#include <stdint.h>

#include "Protection/components/ComponentExport.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ELLIPTICSTUFF_FILE_NAME "libEllipticStuff.so"

/* Output sizes large enough for every suite. */
#define ELLIPTIC_MAX_SIGNATURE 96
#define ELLIPTIC_MAX_SHARED_SECRET 48
#define ELLIPTIC_MAX_DERIVED_KEY 32

/* A log line of the component; context is what SetLoggingCallback was given. */
typedef void (*TEllipticLogProc)(void* context, const char* line);

/* The ECDSA signature of data (hashed with the suite's hash) under the private key. */
BRANNICK_COMPONENT_EXPORT int32_t ECDSASign(int32_t securitySuite, const uint8_t* data, int32_t dataLen,
                                            const uint8_t* privateKey, int32_t privateKeyLen,
                                            uint8_t* signature, int32_t signatureCapacity,
                                            int32_t* signatureLen);

/* Verifies signature over data under the public key. Success means the check could be carried
 * out; *valid then tells whether the signature holds. A signature of the wrong size is not valid. */
BRANNICK_COMPONENT_EXPORT int32_t ECDSAVerify(int32_t securitySuite, const uint8_t* data, int32_t dataLen,
                                              const uint8_t* signature, int32_t signatureLen,
                                              const uint8_t* publicKey, int32_t publicKeyLen, int32_t* valid);

/* The ECDH shared secret Z of the own private key and the other party's public key. The public
 * key must be a point of the suite's curve. */
BRANNICK_COMPONENT_EXPORT int32_t GetSharedSecret(int32_t securitySuite, const uint8_t* privateKey,
                                                  int32_t privateKeyLen, const uint8_t* publicKey,
                                                  int32_t publicKeyLen, uint8_t* secret,
                                                  int32_t secretCapacity, int32_t* secretLen);

/* The concatenation KDF of NIST SP 800-56A: the first 16 (suite 1) or 32 (suite 2) octets of
 * Hash(00000001 || Z || OtherInfo). */
BRANNICK_COMPONENT_EXPORT int32_t GetDerivedKey(int32_t securitySuite, const uint8_t* sharedSecret,
                                                int32_t sharedSecretLen, const uint8_t* otherInfo,
                                                int32_t otherInfoLen, uint8_t* key, int32_t keyCapacity,
                                                int32_t* keyLen);

/* Installs the procedure that receives the component's log lines, process-wide; a null callback
 * removes it. No key, secret or derived key is ever written to it. */
BRANNICK_COMPONENT_EXPORT void SetLoggingCallback(TEllipticLogProc callback, void* context);

/* The text of the last failure of the calling thread; valid until that thread's next call. */
BRANNICK_COMPONENT_EXPORT const char* GetLastErrorString(void);

#ifdef __cplusplus
}
#endif
