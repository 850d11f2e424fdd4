#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The maker's signature of a release: an ECDSA P-256 signature over a fixed context, the format
// version, the release's name and the SHA-256 of its archive, so that neither another archive nor an
// older release under a newer name passes. It lives in the brand's "signatures" folder as
// "<release name>.sig", a short text:
//
//   kv12r-release-signature 1
//   release fw_V1.0.12.7z
//   ecdsa-p256-sha256 <base64 of r and s, 32 bytes each>
namespace ReleaseSignature {

// A signature file is a few lines; anything larger is not one.
inline constexpr qsizetype kMaxFileSize = 1024;
inline constexpr qsizetype kSignatureSize = 64;
inline constexpr qsizetype kPublicKeySize = 65; // an uncompressed P-256 point: 0x04, x, y

// The signatures' folder inside the brand's folder; it has no version, so the listing never offers it.
QString folderName();
// Where the signature of the release at `release` (an address or a file path) lives: in the
// signatures' folder beside it.
QString fileFor(const QString &release);
// The release's name as the signature names it: the address's last segment, decoded.
QString releaseName(const QString &releaseUrl);

struct Parsed
{
    QString release;
    QByteArray signature; // r and s, big-endian, 32 bytes each
};
// The signature file's content, or nothing with the reason in `problem`.
std::optional<Parsed> parse(const QByteArray &file, QString *problem);
QByteArray format(const QString &release, const QByteArray &signature);

// The SHA-256 that is signed: over the context, the format version, the release name and the
// archive's own SHA-256.
QByteArray signedDigest(const QString &release, const QByteArray &archiveSha256);

// Why the file does not vouch for `archiveSha256` as `release` under `publicKey`; empty when it does.
QString check(const QByteArray &file, const QString &release, const QByteArray &archiveSha256,
              const QByteArray &publicKey);

} // namespace ReleaseSignature
