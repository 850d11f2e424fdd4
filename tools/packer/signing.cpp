/*
 * Makes, reads and uses a P-256 ECDSA release key through OpenSSL. makeKey generates a pair and
 * writes its private and public PEM files, neither of which may already exist. sign turns a digest
 * into a raw r‖s signature, publicPoint extracts the uncompressed public point, and fileSha256
 * hashes a file in 1 MiB slices. Keys, BIOs, contexts and signatures are held in the
 * Platform::OpenSsl wrapper types, and the code never frees them by hand. Each function reports
 * failure with an empty result; makeKey returns the reason, sign and publicPoint write it through
 * `problem`, and fileSha256 gives none.
 */
#include "signing.h"

#include "platform/opensslhandles.h"
#include "platform/signatures.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Signing {

namespace {

using namespace Platform::OpenSsl;
// Byte length of one P-256 coordinate or scalar. r and s are each padded to it, and the public
// point is one prefix byte plus two of them.
constexpr int kCoordinateSize = kP256CoordinateSize;

// True only for an EC key whose group name, read as a UTF-8 parameter into a 64-byte buffer,
// equals the short name of prime256v1. A non-EC key short-circuits before the parameter is read,
// and a failed read yields false.
bool isP256(const EVP_PKEY *key)
{
    char group[64] = {};
    size_t length = 0;
    return EVP_PKEY_is_a(key, "EC") &&
           EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) == 1 &&
           QByteArray(group, static_cast<qsizetype>(length)) == SN_X9_62_prime256v1;
}

// Written with O_EXCL and the mode given, so that a private key is never readable by others, not
// even for a moment, and nothing already there is replaced.
QString writeNewFile(const QString &path, const QByteArray &data, mode_t mode)
{
    // O_CREAT with O_EXCL fails when the path already exists, so an earlier key is never
    // overwritten. The mode applies only to a file this call creates, reduced by the umask, and
    // O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return QStringLiteral("cannot create %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    // A single write. A short write counts as failure and is not retried.
    const bool written = ::write(fd, data.constData(), static_cast<size_t>(data.size())) == data.size();
    // Closed even when the write failed. A failing close also reports the file as unwritten.
    const bool closed = ::close(fd) == 0;
    return written && closed ? QString() : QStringLiteral("cannot write %1").arg(path);
}

// Serialises the key into a memory BIO as PEM: the unencrypted private key (no cipher, no
// passphrase) when privatePart is set, otherwise the public key. Gives an empty result on any
// failure, which makeKey treats as an error.
QByteArray pem(const EVP_PKEY *key, bool privatePart)
{
    Bio out(BIO_new(BIO_s_mem()));
    if (!out)
        return {};
    const int ok = privatePart ? PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                               : PEM_write_bio_PUBKEY(out.get(), key);
    if (ok != 1)
        return {};
    char *data = nullptr;
    // BIO_get_mem_data only points into the BIO's buffer. The QByteArray constructor copies the
    // bytes before `out` is destroyed at return.
    const long size = BIO_get_mem_data(out.get(), &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

// Gives an empty array both for an unreadable file and for an empty one, so the callers fail
// later, when they parse the PEM.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

QString makeKey(const QString &folder)
{
    // EVP_EC_gen makes an EC key on the named curve; prime256v1 is P-256.
    PKey key(EVP_EC_gen(SN_X9_62_prime256v1));
    if (!key)
        return QStringLiteral("could not make a P-256 key");
    const QByteArray privatePem = pem(key.get(), true);
    const QByteArray publicPem = pem(key.get(), false);
    // Both PEM texts are made before any file is written, so a failure here leaves the folder
    // untouched.
    if (privatePem.isEmpty() || publicPem.isEmpty())
        return QStringLiteral("could not write the key");
    const QString privatePath = folder + QStringLiteral("/release-key.pem");
    // The private file is written first, readable and writable by its owner only (0600).
    QString problem = writeNewFile(privatePath, privatePem, S_IRUSR | S_IWUSR);
    if (problem.isEmpty()) {
        // The public file is written next with mode 0644, readable by all.
        problem = writeNewFile(folder + QStringLiteral("/release-key.pub.pem"), publicPem,
                               S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
        // If the public file cannot be written, for example because it already exists, the private
        // file this call just wrote is removed again.
        if (!problem.isEmpty())
            QFile::remove(privatePath);
    }
    return problem;
}

// Loads the private key, refuses a key file with any group or other permission bits, and refuses a
// key that is not P-256. It then signs `digest` as given, without hashing it, and converts
// OpenSSL's DER signature to fixed-width r and s. `problem` must not be null, since refuse writes
// through it.
QByteArray sign(const QString &keyFile, const QByteArray &digest, QString *problem)
{
    const auto refuse = [problem](const QString &why) {
        *problem = why;
        return QByteArray();
    };
    const QByteArray text = readAll(keyFile);
    Bio in(BIO_new_mem_buf(text.constData(), static_cast<int>(text.size())));
    // A null BIO is treated like a file that holds no key.
    PKey key(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key)
        return refuse(QStringLiteral("%1 holds no private key (a public key cannot sign)").arg(keyFile));
    struct stat status = {};
    // Any of the 077 bits refuses the key; for example mode 0640 or 0604 fails, while 0600 and
    // 0400 pass. A failing stat also refuses.
    if (::stat(QFile::encodeName(keyFile).constData(), &status) != 0 || (status.st_mode & (S_IRWXG | S_IRWXO)))
        return refuse(QStringLiteral("the key %1 may be read by others: make it private (chmod 600) or make a "
                                     "new one, since it may be known")
                          .arg(keyFile));
    if (!isP256(key.get()))
        return refuse(QStringLiteral("%1 is not a P-256 key").arg(keyFile));

    PKeyContext context(EVP_PKEY_CTX_new(key.get(), nullptr));
    size_t size = 0;
    // This first EVP_PKEY_sign call has a null output buffer, so it only reports the largest
    // possible DER signature size, which is then used to allocate `der`.
    if (!context || EVP_PKEY_sign_init(context.get()) != 1 ||
        EVP_PKEY_sign(context.get(), nullptr, &size, reinterpret_cast<const unsigned char *>(digest.constData()),
                      static_cast<size_t>(digest.size())) != 1)
        return refuse(QStringLiteral("could not sign"));
    QByteArray der(static_cast<qsizetype>(size), Qt::Uninitialized);
    // The second call writes the signature and sets `size` to its real length. This can be less
    // than the maximum, because DER integers drop leading zero bytes.
    if (EVP_PKEY_sign(context.get(), reinterpret_cast<unsigned char *>(der.data()), &size,
                      reinterpret_cast<const unsigned char *>(digest.constData()),
                      static_cast<size_t>(digest.size())) != 1)
        return refuse(QStringLiteral("could not sign"));
    const auto *derBytes = reinterpret_cast<const unsigned char *>(der.constData());
    // d2i_ECDSA_SIG advances the pointer it is given, hence the separate copy in derBytes.
    Signature signature(d2i_ECDSA_SIG(nullptr, &derBytes, static_cast<long>(size)));
    if (!signature)
        return refuse(QStringLiteral("could not sign"));
    // Fixed 64-byte layout with r then s. Each integer is left-padded with zeros to 32 bytes, so
    // an r with 31 significant bytes becomes 0x00 followed by those 31 bytes.
    QByteArray raw(2 * kCoordinateSize, '\0');
    auto *rawBytes = reinterpret_cast<unsigned char *>(raw.data());
    if (BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), rawBytes, kCoordinateSize) != kCoordinateSize ||
        BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), rawBytes + kCoordinateSize, kCoordinateSize) !=
            kCoordinateSize)
        return refuse(QStringLiteral("could not sign"));
    return raw;
}

// Reads a PEM public key and returns its encoded point only when that point is exactly 65 bytes
// and starts with 0x04, the uncompressed form. `problem` must not be null.
QByteArray publicPoint(const QString &keyFile, QString *problem)
{
    const QByteArray text = readAll(keyFile);
    Bio in(BIO_new_mem_buf(text.constData(), static_cast<int>(text.size())));
    PKey key(in ? PEM_read_bio_PUBKEY(in.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key) {
        *problem = QStringLiteral("%1 holds no public key").arg(keyFile);
        return {};
    }
    if (!isP256(key.get())) {
        *problem = QStringLiteral("%1 is not a P-256 key").arg(keyFile);
        return {};
    }
    // The buffer is sized for the uncompressed form. A compressed point (33 bytes, prefix 0x02 or
    // 0x03) gives a different length and is refused below.
    QByteArray point(1 + 2 * kCoordinateSize, '\0');
    size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY,
                                        reinterpret_cast<unsigned char *>(point.data()),
                                        static_cast<size_t>(point.size()), &length) != 1 ||
        length != static_cast<size_t>(point.size()) || point.at(0) != 0x04) {
        *problem = QStringLiteral("%1: the key's point is not in the uncompressed form").arg(keyFile);
        return {};
    }
    return point;
}

// Reads the file in 1 MiB slices, so a large archive is never held in memory whole. A read error
// (negative return) discards the partial hash and gives an empty result. An empty file reaches
// hash.result() without any add.
QByteArray fileSha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    Platform::Sha256 hash;
    QByteArray slice(1 << 20, Qt::Uninitialized);
    qint64 got = 0;
    while ((got = file.read(slice.data(), slice.size())) > 0)
        hash.add(QByteArrayView(slice.constData(), got));
    return got < 0 ? QByteArray() : hash.result();
}

} // namespace Signing
