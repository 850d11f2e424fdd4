// Arbitrary signature files through the reader and the check. Beyond not crashing: a file that reads
// names a plain release and holds a signature of the one size, and nothing passes the check for a key
// that signed nothing.

#include "core/releasesignature.h"

#include <QCryptographicHash>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// A valid P-256 point (the curve's generator) whose private key is 1: no file made by this fuzzer can
// know a signature for it by chance.
QByteArray generatorPoint()
{
    return QByteArray::fromHex("046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
                               "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray file(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QString problem;
    const auto parsed = ReleaseSignature::parse(file, &problem);
    check(parsed.has_value() == problem.isEmpty());
    if (parsed) {
        check(parsed->signature.size() == ReleaseSignature::kSignatureSize);
        check(!parsed->release.isEmpty() && !parsed->release.contains(QLatin1Char('/')));
        const QByteArray archiveHash = QCryptographicHash::hash(file, QCryptographicHash::Sha256);
        check(!ReleaseSignature::check(file, parsed->release, archiveHash, generatorPoint()).isEmpty());
    }
    return 0;
}
