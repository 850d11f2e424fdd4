#pragma once

#include <QByteArray>

// Checks ECDSA signatures with the system's own cryptography (OpenSSL's libcrypto, Windows' CNG).
namespace Platform {

// Whether `signature` (r and s, 32 bytes each, big-endian) signs the 32-byte `digest` under the
// P-256 `publicKey` (an uncompressed point, 65 bytes). False for anything malformed.
bool verifyP256(const QByteArray &publicKey, const QByteArray &digest, const QByteArray &signature);

} // namespace Platform
