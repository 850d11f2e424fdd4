#include "core/releasesignature.h"

#include "platform/signatures.h"

#include <QCryptographicHash>
#include <QList>
#include <QUrl>

namespace ReleaseSignature {

namespace {

const QByteArray kMagic = QByteArrayLiteral("kv12r-release-signature 1");
const QByteArray kReleaseKey = QByteArrayLiteral("release ");
const QByteArray kSignatureKey = QByteArrayLiteral("ecdsa-p256-sha256 ");
// Distinct from anything else the maker's key might ever sign.
const QByteArray kContext = QByteArrayLiteral("KV12R firmware release\n");

bool isPlainName(const QByteArray &name)
{
    if (name.isEmpty() || name.startsWith('.'))
        return false;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == '/' || c == '\\')
            return false;
    }
    return true;
}

} // namespace

QString folderName()
{
    return QStringLiteral("signatures");
}

QString fileFor(const QString &release)
{
    const qsizetype slash = release.lastIndexOf(QLatin1Char('/'));
    return release.left(slash + 1) + folderName() + QLatin1Char('/') + release.mid(slash + 1) +
           QStringLiteral(".sig");
}

QString releaseName(const QString &releaseUrl)
{
    return QUrl::fromPercentEncoding(releaseUrl.mid(releaseUrl.lastIndexOf(QLatin1Char('/')) + 1).toUtf8());
}

std::optional<Parsed> parse(const QByteArray &file, QString *problem)
{
    const auto refuse = [problem](const QString &why) -> std::optional<Parsed> {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    if (file.isEmpty())
        return refuse(QStringLiteral("empty signature file"));
    if (file.size() > kMaxFileSize)
        return refuse(QStringLiteral("signature file too large"));
    QList<QByteArray> lines = file.split('\n');
    if (lines.constLast().isEmpty())
        lines.removeLast();
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    if (lines.size() != 3 || lines.at(0) != kMagic || !lines.at(1).startsWith(kReleaseKey) ||
        !lines.at(2).startsWith(kSignatureKey))
        return refuse(QStringLiteral("not a signature file of a known format"));
    const QByteArray release = lines.at(1).mid(kReleaseKey.size());
    if (!isPlainName(release))
        return refuse(QStringLiteral("signature file names no plain release"));
    const auto decoded = QByteArray::fromBase64Encoding(lines.at(2).mid(kSignatureKey.size()),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != kSignatureSize)
        return refuse(QStringLiteral("malformed signature"));
    return Parsed{QString::fromUtf8(release), decoded.decoded};
}

QByteArray format(const QString &release, const QByteArray &signature)
{
    return kMagic + '\n' + kReleaseKey + release.toUtf8() + '\n' + kSignatureKey + signature.toBase64() + '\n';
}

QByteArray signedDigest(const QString &release, const QByteArray &archiveSha256)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(kContext);
    hash.addData(kMagic + '\n');
    hash.addData(release.toUtf8() + '\n');
    hash.addData(archiveSha256);
    return hash.result();
}

QString check(const QByteArray &file, const QString &release, const QByteArray &archiveSha256,
              const QByteArray &publicKey)
{
    QString problem;
    const std::optional<Parsed> parsed = parse(file, &problem);
    if (!parsed)
        return problem;
    if (parsed->release != release)
        return QStringLiteral("signature is for another release");
    if (!Platform::verifyP256(publicKey, signedDigest(release, archiveSha256), parsed->signature))
        return QStringLiteral("signature does not match the archive");
    return {};
}

} // namespace ReleaseSignature
