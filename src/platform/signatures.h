#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

// Checks ECDSA signatures with the system's own cryptography (OpenSSL's libcrypto, Windows' CNG).
namespace Platform {

// Whether `signature` (r and s, 32 bytes each, big-endian) signs the 32-byte `digest` under the
// P-256 `publicKey` (an uncompressed point, 65 bytes). False for anything malformed.
bool verifyP256(const QByteArray &publicKey, const QByteArray &digest, const QByteArray &signature);

// SHA-256 with the system's own implementation, which uses the processor's SHA instructions where it
// has them: an archive of hundreds of megabytes is hashed while it is written.
class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void add(QByteArrayView data);
    // The digest of everything added (32 bytes); empty when the system could not hash.
    QByteArray result();

private:
    struct Private;
    const std::unique_ptr<Private> d;
};

} // namespace Platform
