/*
 * Verifies P-256 ECDSA signatures and computes SHA-256 through OpenSSL's EVP interfaces, holding
 * each OpenSSL object in a handle from opensslhandles.h. verifyP256 checks the three sizes and
 * builds a public key from the raw uncompressed point. It then converts the raw r-and-s signature
 * to DER and verifies it against the precomputed digest. Sha256 keeps one digest context and an ok
 * flag. Any failing step clears the flag for good, so result returns an empty array.
 */
#include "platform/signatures.h"

#include "platform/opensslhandles.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>

#include <memory>

namespace Platform {

namespace {

using namespace OpenSsl;
constexpr int kCoordinateSize = kP256CoordinateSize;

PKey p256Key(const QByteArray &point)
{
    PKeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!context || EVP_PKEY_fromdata_init(context.get()) != 1)
        return nullptr;
    // A writable array, because the parameter constructor takes char*. Size 0 makes OpenSSL
    // measure the string itself.
    char group[] = SN_X9_62_prime256v1;
    // Copied because the octet-string parameter takes a non-const pointer.
    QByteArray pointCopy = point;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, pointCopy.data(),
                                          static_cast<size_t>(pointCopy.size())),
        OSSL_PARAM_construct_end()};
    EVP_PKEY *key = nullptr;
    if (EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, const_cast<OSSL_PARAM *>(params)) != 1)
        return nullptr;
    return PKey(key);
}

// r and s as the DER structure OpenSSL verifies.
QByteArray derSignature(const QByteArray &raw)
{
    Signature signature(ECDSA_SIG_new());
    if (!signature)
        return {};
    const auto *bytes = reinterpret_cast<const unsigned char *>(raw.constData());
    // Bytes 0–31 are r and bytes 32–63 are s, each read as an unsigned big-endian number.
    BIGNUM *r = BN_bin2bn(bytes, kCoordinateSize, nullptr);
    BIGNUM *s = BN_bin2bn(bytes + kCoordinateSize, kCoordinateSize, nullptr);
    // ECDSA_SIG_set0 takes ownership only on success, so on failure both numbers are freed here.
    // BN_free accepts null.
    if (!r || !s || ECDSA_SIG_set0(signature.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return {};
    }
    // A null output pointer returns only the length. The second call writes the bytes and advances
    // `out`.
    const int size = i2d_ECDSA_SIG(signature.get(), nullptr);
    if (size <= 0)
        return {};
    QByteArray der(size, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(der.data());
    return i2d_ECDSA_SIG(signature.get(), &out) == size ? der : QByteArray();
}

} // namespace

bool verifyP256(const QByteArray &publicKey, const QByteArray &digest, const QByteArray &signature)
{
    // Accepts only a 65-byte point starting 0x04, a 32-byte digest and a 64-byte signature.
    if (publicKey.size() != 1 + 2 * kCoordinateSize || publicKey.at(0) != 0x04 ||
        digest.size() != kCoordinateSize || signature.size() != 2 * kCoordinateSize)
        return false;
    const PKey key = p256Key(publicKey);
    if (!key)
        return false;
    const QByteArray der = derSignature(signature);
    PKeyContext context(EVP_PKEY_CTX_new(key.get(), nullptr));
    // EVP_PKEY_verify returns 1 only for a valid signature. Zero and negative errors both give
    // false.
    return !der.isEmpty() && context && EVP_PKEY_verify_init(context.get()) == 1 &&
           EVP_PKEY_verify(context.get(), reinterpret_cast<const unsigned char *>(der.constData()),
                           static_cast<size_t>(der.size()),
                           reinterpret_cast<const unsigned char *>(digest.constData()),
                           static_cast<size_t>(digest.size())) == 1;
}

struct Sha256::Private
{
    OpenSsl::DigestContext context{EVP_MD_CTX_new()};
    // Members initialise in declaration order, so the context exists before it is tested.
    bool ok = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
};

Sha256::Sha256() : d(std::make_unique<Private>()) {}

Sha256::~Sha256() = default;

void Sha256::add(QByteArrayView data)
{
    d->ok = d->ok && EVP_DigestUpdate(d->context.get(), data.data(), static_cast<size_t>(data.size())) == 1;
}

QByteArray Sha256::result()
{
    // The buffer is sized for any digest and trimmed to the reported length, 32 for SHA-256.
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int size = 0;
    d->ok = d->ok && EVP_DigestFinal_ex(d->context.get(), reinterpret_cast<unsigned char *>(digest.data()), &size) == 1;
    return d->ok ? digest.left(static_cast<qsizetype>(size)) : QByteArray();
}

} // namespace Platform
