/*
 * Builds, reads and checks the maker's signed statements about releases. statementText lays out
 * the magic line and the five field lines in fixed order. signedDigest hashes a fixed context
 * followed by that text, and format appends the base64 signature line to it. parse accepts only
 * exactly those seven lines, with every value in its single canonical spelling. verify recomputes
 * the digest from the parsed statement and checks the P-256 signature over it; mismatch then
 * compares a verified statement's brand and release with the ones expected.
 */
#include "core/releasesignature.h"

#include "core/firmwareindex.h"
#include "platform/signatures.h"

#include <QCryptographicHash>
#include <QList>
#include <QRegularExpression>
#include <QUrl>

#include <array>

namespace ReleaseSignature {

namespace {

const QByteArray kMagic = QByteArrayLiteral("kv12r-release-signature 2");
// The first format signed the release's name and hash alone: it binds no brand and no version.
const QByteArray kOldMagic = QByteArrayLiteral("kv12r-release-signature 1");
// The trailing blank belongs to the key, so the base64 text starts right after it.
const QByteArray kSignatureKey = QByteArrayLiteral("ecdsa-p256-sha256 ");
// Distinct from anything else the maker's key might ever sign.
const QByteArray kContext = QByteArrayLiteral("KV12R firmware release\n");

enum Field
{
    Brand,
    Release,
    Version,
    Length,
    Sha256,
    FieldCount
};
const std::array<QByteArray, FieldCount> kFieldKeys = {"brand ", "release ", "version ", "length ",
                                                       "sha256 "};

// A leading dot rules out "." and "..", and no slash or backslash may appear, so the name is one
// path segment. Bytes from 0x80 up pass, so UTF-8 names are accepted.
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

bool isVersion(const QByteArray &version)
{
    // The pattern keeps versions to ASCII, so the Latin-1 reading here and in parse gives the same
    // text as UTF-8 would.
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9._-]+$"));
    const QString text = QString::fromLatin1(version);
    return allowed.match(text).hasMatch() && !FirmwareIndex::parseVersion(text).isEmpty();
}

// A length as the packer writes it: decimal digits, no sign, no leading zero, above zero.
qint64 parseLength(const QByteArray &text)
{
    // Zero means refusal. A leading '0' refuses both "0" and "007", and toLongLong fails on a
    // value beyond qint64, such as 20 nines.
    if (text.isEmpty() || text.startsWith('0'))
        return 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return 0;
    }
    bool ok = false;
    const qint64 length = text.toLongLong(&ok);
    return ok ? length : 0;
}

// The hash as the packer writes it: lower-case hex, so that each statement has one text only.
QByteArray parseSha256(const QByteArray &text)
{
    // fromHex skips characters it cannot read, so the round trip is what refuses them. Upper-case
    // digits re-encode as lower case and so no longer equal the input.
    const QByteArray bytes = QByteArray::fromHex(text);
    return bytes.size() == kSha256Size && bytes.toHex() == text ? bytes : QByteArray();
}

} // namespace

QString folderName()
{
    return QStringLiteral("signatures");
}

QString fileFor(const QString &release)
{
    // With no slash, lastIndexOf gives -1: "fw.7z" becomes "signatures/fw.7z.sig", and "a/fw.7z"
    // becomes "a/signatures/fw.7z.sig".
    const qsizetype slash = release.lastIndexOf(QLatin1Char('/'));
    return release.left(slash + 1) + folderName() + QLatin1Char('/') + release.mid(slash + 1) +
           QStringLiteral(".sig");
}

QString releaseName(const QString &releaseUrl)
{
    // Takes everything after the last slash and decodes it, so "…/fw%20A.7z" gives "fw A.7z".
    return QUrl::fromPercentEncoding(releaseUrl.mid(releaseUrl.lastIndexOf(QLatin1Char('/')) + 1).toUtf8());
}

QByteArray statementText(const Statement &statement)
{
    // Every line ends in '\n', the last one too. Parsed names hold no control characters, so the
    // text splits back into the same lines.
    return kMagic + '\n' + kFieldKeys[Brand] + statement.brand.toUtf8() + '\n' + kFieldKeys[Release] +
           statement.release.toUtf8() + '\n' + kFieldKeys[Version] + statement.version.toUtf8() + '\n' +
           kFieldKeys[Length] + QByteArray::number(statement.length) + '\n' + kFieldKeys[Sha256] +
           statement.sha256.toHex() + '\n';
}

QByteArray signedDigest(const Statement &statement)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(kContext);
    hash.addData(statementText(statement));
    return hash.result();
}

QByteArray format(const Statement &statement, const QByteArray &signature)
{
    return statementText(statement) + kSignatureKey + signature.toBase64() + '\n';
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
    // A final newline leaves one empty element, which is dropped. A non-empty file always keeps at
    // least one line, so constFirst stays valid.
    QList<QByteArray> lines = file.split('\n');
    if (lines.constLast().isEmpty())
        lines.removeLast();
    // Dropping one '\r' per line lets files with CRLF endings parse.
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    // Checked before the generic format test so that the refusal says why a format-1 file fails.
    if (lines.constFirst() == kOldMagic)
        return refuse(
            QStringLiteral("signature of the old format 1, which binds no brand, version or length: "
                           "the maker must sign the release again with kv12r-pack --sign"));
    if (lines.size() != 2 + FieldCount || lines.constFirst() != kMagic ||
        !lines.constLast().startsWith(kSignatureKey))
        return refuse(QStringLiteral("not a signature file of a known format"));
    std::array<QByteArray, FieldCount> values;
    for (int field = 0; field < FieldCount; ++field) {
        const QByteArray &line = lines.at(1 + field);
        if (!line.startsWith(kFieldKeys[field]))
            return refuse(QStringLiteral("not a signature file of a known format"));
        values[field] = line.mid(kFieldKeys[field].size());
    }
    if (!isPlainName(values[Brand]))
        return refuse(QStringLiteral("signature file names no plain brand"));
    if (!isPlainName(values[Release]))
        return refuse(QStringLiteral("signature file names no plain release"));
    if (!isVersion(values[Version]))
        return refuse(QStringLiteral("signature file names no version"));
    Parsed parsed;
    parsed.statement.length = parseLength(values[Length]);
    if (parsed.statement.length <= 0)
        return refuse(QStringLiteral("signature file names no length"));
    parsed.statement.sha256 = parseSha256(values[Sha256]);
    if (parsed.statement.sha256.isEmpty())
        return refuse(QStringLiteral("signature file names no SHA-256"));
    // Any character outside base64 aborts decoding. The 64 bytes required are r and s, which
    // encode as 88 characters.
    const auto decoded = QByteArray::fromBase64Encoding(lines.constLast().mid(kSignatureKey.size()),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != kSignatureSize)
        return refuse(QStringLiteral("malformed signature"));
    // The strings are converted only once every check has passed.
    parsed.statement.brand = QString::fromUtf8(values[Brand]);
    parsed.statement.release = QString::fromUtf8(values[Release]);
    parsed.statement.version = QString::fromLatin1(values[Version]);
    parsed.signature = decoded.decoded;
    return parsed;
}

std::optional<Statement> verify(const QByteArray &file, const QByteArray &publicKey, QString *problem)
{
    const std::optional<Parsed> parsed = parse(file, problem);
    if (!parsed)
        return std::nullopt;
    // The digest is rebuilt from the parsed values rather than taken from the file's bytes.
    // Because parse accepts only canonical spellings, these values give back the signed text.
    if (!Platform::verifyP256(publicKey, signedDigest(parsed->statement), parsed->signature)) {
        if (problem)
            *problem = QStringLiteral("signature does not match its statement");
        return std::nullopt;
    }
    return parsed->statement;
}

QString mismatch(const Statement &statement, const QString &brand, const QString &release)
{
    if (statement.brand != brand)
        return QStringLiteral("signed for the brand %1, not %2").arg(statement.brand, brand);
    if (statement.release != release)
        return QStringLiteral("signed as the release %1, not %2").arg(statement.release, release);
    return {};
}

} // namespace ReleaseSignature
