// Arbitrary signature files through the reader and the check. Beyond not crashing: a file that reads
// names a plain brand and release, a length above zero and a hash and a signature of their one size,
// reads back as the same statement, and nothing passes the check for a key that signed nothing.

#include "core/releasesignature.h"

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
        const ReleaseSignature::Statement &statement = parsed->statement;
        check(parsed->signature.size() == ReleaseSignature::kSignatureSize);
        check(statement.sha256.size() == ReleaseSignature::kSha256Size && statement.length > 0);
        check(!statement.brand.isEmpty() && !statement.brand.contains(QLatin1Char('/')));
        check(!statement.release.isEmpty() && !statement.release.contains(QLatin1Char('/')));
        // One text per statement: what is signed is what was read.
        const auto again = ReleaseSignature::parse(ReleaseSignature::format(statement, parsed->signature), nullptr);
        check(again && again->statement.brand == statement.brand && again->statement.release == statement.release &&
              again->statement.version == statement.version && again->statement.length == statement.length &&
              again->statement.sha256 == statement.sha256);
        check(!ReleaseSignature::verify(file, generatorPoint(), &problem));
    }
    return 0;
}
