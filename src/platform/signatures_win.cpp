/*
 * Verifies a P-256 ECDSA signature over a 32-byte digest, and computes SHA-256 in pieces, both
 * through Windows CNG. verifyP256 checks the input sizes, packs the public point into a CNG key
 * blob, imports it and verifies, then frees the key and the provider in turn. Sha256 keeps its
 * provider and hash handles in Private; add feeds data in chunks, and result finishes the digest.
 * The ok flag turns false at the first failure and stays false, so every later call does nothing
 * and result returns an empty array.
 */
#include "platform/signatures.h"

#include <qt_windows.h>

#include <bcrypt.h>

#include <memory>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Platform {

namespace {

// Byte length of one P-256 coordinate, and also the SHA-256 digest length that the input digest
// must have.
constexpr ULONG kCoordinateSize = 32;

// CNG reports success and informational codes as non-negative NTSTATUS values, and failures as
// negative ones.
bool succeeded(NTSTATUS status)
{
    return status >= 0;
}

} // namespace

bool verifyP256(const QByteArray &publicKey, const QByteArray &digest, const QByteArray &signature)
{
    // The key must be 65 bytes (0x04, then x and y), the digest 32 bytes and the signature 64
    // bytes (r then s); any other shape returns false before CNG is called.
    if (publicKey.size() != 1 + 2 * kCoordinateSize || publicKey.at(0) != 0x04 ||
        digest.size() != kCoordinateSize || signature.size() != 2 * kCoordinateSize)
        return false;

    // The key blob: its header, then x and y; CNG takes the signature as r and s, as stored.
    std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 2 * kCoordinateSize);
    BCRYPT_ECCKEY_BLOB header{};
    header.dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
    header.cbKey = kCoordinateSize;
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header, publicKey.constData() + 1, 2 * kCoordinateSize);

    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!succeeded(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0)))
        return false;
    BCRYPT_KEY_HANDLE key = nullptr;
    bool verified = false;
    if (succeeded(BCryptImportKeyPair(algorithm, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key, blob.data(),
                                      static_cast<ULONG>(blob.size()), 0))) {
        // data() on these copies gives the writable pointers that CNG's PUCHAR parameters take,
        // and leaves the caller's arrays untouched.
        QByteArray digestCopy = digest;
        QByteArray signatureCopy = signature;
        verified = succeeded(BCryptVerifySignature(
            key, nullptr, reinterpret_cast<PUCHAR>(digestCopy.data()), static_cast<ULONG>(digestCopy.size()),
            reinterpret_cast<PUCHAR>(signatureCopy.data()), static_cast<ULONG>(signatureCopy.size()), 0));
        // The key is destroyed before the provider it was imported through is closed.
        BCryptDestroyKey(key);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return verified;
}

struct Sha256::Private
{
    // A provider of its own: MinGW's headers lack the shared SHA-256 pseudo-handle.
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The && skips creating the hash when the provider fails to open, which leaves hash null; the
    // destructor checks both handles for that reason.
    bool ok = succeeded(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
              succeeded(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
    ~Private()
    {
        if (hash)
            BCryptDestroyHash(hash);
        if (algorithm)
            BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

Sha256::Sha256() : d(std::make_unique<Private>()) {}

Sha256::~Sha256() = default;

void Sha256::add(QByteArrayView data)
{
    // One call takes at most 4 GiB.
    while (d->ok && !data.isEmpty()) {
        // Chunks of 1 GiB fit in a ULONG; for example, 3 GiB of data takes three calls.
        const qsizetype chunk = std::min<qsizetype>(data.size(), 1 << 30);
        d->ok = succeeded(BCryptHashData(d->hash, reinterpret_cast<PUCHAR>(const_cast<char *>(data.data())),
                                         static_cast<ULONG>(chunk), 0));
        data = data.sliced(chunk);
    }
}

QByteArray Sha256::result()
{
    QByteArray digest(32, Qt::Uninitialized);
    // After a failed add the hash is not finished at all, and ok is stored so that later calls
    // fail as well.
    d->ok = d->ok && succeeded(BCryptFinishHash(d->hash, reinterpret_cast<PUCHAR>(digest.data()),
                                                static_cast<ULONG>(digest.size()), 0));
    return d->ok ? digest : QByteArray();
}

} // namespace Platform
