#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The maker's signed statement about one release: the brand folder it is published in, its name, its
// version, the archive's length and SHA-256. It lives in the brand's "signatures" folder as
// "<release name>.sig", a short text whose last line is an ECDSA P-256 signature over a fixed context
// and every line before it:
//
//   kv12r-release-signature 2
//   brand VORTA
//   release fw_V1.0.12.7z
//   version V1.0.12
//   length 48213377
//   sha256 <64 lower-case hex digits>
//   ecdsa-p256-sha256 <base64 of r and s, 32 bytes each>
//
// The statement is verified as soon as this small file arrives, before the archive is read: from then
// on its length bounds the transfer, and at the end the archive's hash must be the one it names. The
// brand and version make a release of another brand, or an older one, useless under a valid signature.
namespace ReleaseSignature {

// A signature file is a few lines; anything larger is not one.
inline constexpr qsizetype kMaxFileSize = 1024;
inline constexpr qsizetype kSignatureSize = 64;
inline constexpr qsizetype kPublicKeySize = 65; // an uncompressed P-256 point: 0x04, x, y
inline constexpr qsizetype kSha256Size = 32;

// The signatures' folder inside the brand's folder; it has no version, so the listing never offers it.
QString folderName();
// Where the signature of the release at `release` (an address or a file path) lives: in the
// signatures' folder beside it.
QString fileFor(const QString &release);
// The release's name as the signature names it: the address's last segment, decoded.
QString releaseName(const QString &releaseUrl);

struct Statement
{
    QString brand;
    QString release;
    QString version;
    qint64 length = 0;
    QByteArray sha256; // 32 bytes
};

// The statement's lines as they stand in the file and are signed.
QByteArray statementText(const Statement &statement);
// The SHA-256 that is signed: over the context and the statement's text.
QByteArray signedDigest(const Statement &statement);
// The whole file: the statement and its signature.
QByteArray format(const Statement &statement, const QByteArray &signature);

struct Parsed
{
    Statement statement;
    QByteArray signature; // r and s, big-endian, 32 bytes each
};
// The signature file's content, or nothing with the reason in `problem`.
std::optional<Parsed> parse(const QByteArray &file, QString *problem);

// The statement of `file` once its signature is checked under `publicKey`; nothing, with the reason in
// `problem`, when the file is no signature of this format or the maker did not sign it.
std::optional<Statement> verify(const QByteArray &file, const QByteArray &publicKey, QString *problem);

// Why a verified statement does not speak for the release `release` of the brand `brand`; empty when it
// does.
QString mismatch(const Statement &statement, const QString &brand, const QString &release);

} // namespace ReleaseSignature
