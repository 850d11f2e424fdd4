/*
 * Tests the release signature code and the version record beside it. initTestCase makes the keys
 * once in a temporary folder, and every later test uses them, so it must run first. A statement
 * from statementOf is signed with Signing::sign over ReleaseSignature::signedDigest and written
 * out with ReleaseSignature::format. verify then gets the good file and altered copies, and must
 * return the statement or exactly the expected problem text. Other tests cover brand and release
 * mismatches, version ordering, the per-brand installed record, the key maker's refusals, and the
 * threaded slice hasher compared with a one-shot SHA-256.
 */
#include "core/installedrelease.h"
#include "core/releasesignature.h"
#include "core/slicehasher.h"
#include "signing.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// Signed statements as the packer writes them, every way one can fail to vouch for a release, and the
// record of the installed version that keeps older releases out.
class tst_ReleaseSignature : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void verify_data();
    void verify();
    void mismatch_data();
    void mismatch();
    void olderThanInstalled_data();
    void olderThanInstalled();
    void recordKeepsTheHighestPerBrand();
    void makeKeyKeepsThePrivateKeyPrivate();
    void sliceHasherHashesTheWholeStream_data();
    void sliceHasherHashesTheWholeStream();

private:
    // Signs the statement with a key file named relative to m_keys and formats it. If signing
    // fails it returns an empty array, so the failure shows up as a wrong verify result rather
    // than a crash.
    QByteArray signatureFile(const QString &keyFile, const ReleaseSignature::Statement &statement);
    // Holds maker/, other/ and p384.pem for the whole run; it is removed along with the test
    // object.
    QTemporaryDir m_keys;
    // Public point of the maker's key; every verify row checks against it, so only files signed by
    // the maker key can pass.
    QByteArray m_publicKey;
};

namespace {

// Only measured and hashed here: its size and SHA-256 go into each statement. Its size is 26
// bytes, which sets the good file's length field.
const QByteArray archive = QByteArrayLiteral("7z\xbc\xaf\x27\x1c the release's bytes");

// Returns an empty array when the file cannot be opened, so a missing openssl output gives an
// empty signature.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when the whole of data was written; a short write counts as a failure.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Raw 32-byte digest, not hex; callers apply toHex where the file's text form is needed.
QByteArray sha256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

// The statement every test expects: a fixed brand, release and version, with the length and hash
// taken from data, so statementOf(archive) equals what verify returns for the good file.
ReleaseSignature::Statement statementOf(const QByteArray &data)
{
    return {QStringLiteral("VORTA"), QStringLiteral("fw_V1.0.12.7z"), QStringLiteral("V1.0.12"), data.size(),
            sha256(data)};
}

// The statement's line that starts with `key`, given another value after the signing.
QByteArray withLine(QByteArray file, const QByteArray &key, const QByteArray &value)
{
    // Searching for "\n" plus the key matches only a line that starts with the key, never a key
    // inside another value; the +1 steps past that newline onto the key itself.
    const qsizetype at = file.indexOf("\n" + key) + 1;
    // The replaced span ends just before the line's own newline, which stays, so only the value
    // changes. Example: "version V1.0.12" with value "V1.0.13" becomes "version V1.0.13".
    return file.replace(at, file.indexOf('\n', at) - at, key + value);
}

} // namespace

void tst_ReleaseSignature::initTestCase()
{
    // All later tests depend on these keys, so a failure here stops the run.
    QVERIFY(m_keys.isValid());
    QVERIFY(QDir().mkpath(m_keys.filePath("maker")) && QDir().mkpath(m_keys.filePath("other")));
    // makeKey returns an empty string on success and a problem text otherwise, as the key test
    // relies on.
    QCOMPARE(Signing::makeKey(m_keys.filePath("maker")), QString());
    QCOMPARE(Signing::makeKey(m_keys.filePath("other")), QString());
    // A key of another curve, as a maker might make by mistake.
    QCOMPARE(QProcess::execute("openssl", {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384",
                                           "-out", m_keys.filePath("p384.pem")}),
             0);
    // Owner-only permissions, so that sign later refuses this key for its curve and not for being
    // readable by others.
    QFile::setPermissions(m_keys.filePath("p384.pem"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QString problem;
    // Reads the public key that makeKey wrote beside release-key.pem; the problem text is not
    // checked here.
    m_publicKey = Signing::publicPoint(m_keys.filePath("maker/release-key.pub.pem"), &problem);
    // The size check is the only proof the point was read; a wrong size would make every verify
    // row fail.
    QCOMPARE(m_publicKey.size(), ReleaseSignature::kPublicKeySize);
}

QByteArray tst_ReleaseSignature::signatureFile(const QString &keyFile, const ReleaseSignature::Statement &statement)
{
    QString problem;
    // The signature covers signedDigest of the statement, not the file text, which is why a field
    // edited afterwards breaks the match.
    const QByteArray signature =
        Signing::sign(m_keys.filePath(keyFile), ReleaseSignature::signedDigest(statement), &problem);
    return signature.isEmpty() ? QByteArray() : ReleaseSignature::format(statement, signature);
}

void tst_ReleaseSignature::verify_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("problem");
    const ReleaseSignature::Statement statement = statementOf(archive);
    const QByteArray good = signatureFile("maker/release-key.pem", statement);
    // Tests that verify accepts a file whose line ends were turned into CR LF on the way.
    QByteArray crlf = good;
    crlf.replace("\n", "\r\n");
    const QString changed = QStringLiteral("signature does not match its statement");
    const QString unknown = QStringLiteral("not a signature file of a known format");
    // The first format: the release's name and the archive's hash, signed over a digest of their own.
    QCryptographicHash oldDigest(QCryptographicHash::Sha256);
    // Digest of the old format: a fixed header, the release name and the raw hash. It is validly
    // signed, so its row shows that the old format is refused by its version and not by a bad
    // signature.
    oldDigest.addData("KV12R firmware release\nkv12r-release-signature 1\nfw_V1.0.12.7z\n" + sha256(archive));
    QString why;
    const QByteArray oldFormat =
        "kv12r-release-signature 1\nrelease fw_V1.0.12.7z\necdsa-p256-sha256 " +
        Signing::sign(m_keys.filePath("maker/release-key.pem"), oldDigest.result(), &why).toBase64() + "\n";
    // The three copies below each break one field's plain-value rule. They carry 64 dummy bytes as
    // a signature, and their expected problems show that verify checks fields before the
    // signature.
    ReleaseSignature::Statement withFolder = statement;
    withFolder.release = "../fw_V1.0.12.7z";
    ReleaseSignature::Statement brandWithFolder = statement;
    brandWithFolder.brand = "VORTA/../KESTIN";
    ReleaseSignature::Statement unversioned = statement;
    unversioned.version = "latest";
    // A signature as a maker's key of another curve makes it.
    QByteArray otherCurve;
    // openssl signs the same digest with the P-384 key, giving a properly made signature from the
    // wrong curve.
    if (writeFile(m_keys.filePath("digest"), ReleaseSignature::signedDigest(statement)) &&
        QProcess::execute("openssl", {"pkeyutl", "-sign", "-inkey", m_keys.filePath("p384.pem"), "-in",
                                      m_keys.filePath("digest"), "-out", m_keys.filePath("sig.der")}) == 0)
        otherCurve = ReleaseSignature::format(statement, readFile(m_keys.filePath("sig.der")));
    // Stops the data function if openssl failed, instead of handing an empty file to the row.
    QVERIFY(!otherCurve.isEmpty());

    // clang-format off
    QTest::newRow("good") << good << "";
    QTest::newRow("good, with CR LF line ends") << crlf << "";
    // Each field is signed: changed after the signing, the signature no longer matches.
    QTest::newRow("brand changed") << withLine(good, "brand ", "KESTIN") << changed;
    QTest::newRow("release changed") << withLine(good, "release ", "fw_V1.0.13.7z") << changed;
    QTest::newRow("version changed") << withLine(good, "version ", "V1.0.13") << changed;
    // The archive size plus 1000 is still a valid length, so the failure comes from the signature
    // and not from the length rules.
    QTest::newRow("length changed") << withLine(good, "length ", QByteArray::number(archive.size() + 1000)) << changed;
    // A lower-case hex hash of other bytes keeps the SHA-256 form valid and changes only the
    // signed value.
    QTest::newRow("hash changed") << withLine(good, "sha256 ", sha256("another archive").toHex()) << changed;
    // A well-formed file signed by the other key must fail against m_publicKey.
    QTest::newRow("signature by another key") << signatureFile("other/release-key.pem", statement) << changed;
    QTest::newRow("the old format, validly signed")
        << oldFormat << "signature of the old format 1, which binds no brand, version or length: the maker "
                        "must sign the release again with kv12r-pack --sign";
    QTest::newRow("empty file") << QByteArray() << "empty signature file";
    // Dropping the last 20 bytes leaves the statement whole but shortens the signature line, so
    // the file is reported as malformed and not as an unknown format.
    QTest::newRow("truncated") << good.left(good.size() - 20) << "malformed signature";
    QTest::newRow("cut in the middle of the statement") << good.left(good.size() / 2) << unknown;
    // Keeps every statement line but drops the signature line.
    QTest::newRow("cut after the hash") << good.left(good.indexOf("ecdsa")) << unknown;
    // The field order is fixed: the same lines swapped make the format unknown.
    QTest::newRow("two fields swapped") << QByteArray(good).replace("brand VORTA\nrelease fw_V1.0.12.7z\n",
                                                                    "release fw_V1.0.12.7z\nbrand VORTA\n")
                                        << unknown;
    QTest::newRow("a line more") << good.left(good.indexOf("ecdsa")) + "note hello\n" + good.mid(good.indexOf("ecdsa"))
                                 << unknown;
    // Adding kMaxFileSize spaces to the good file exceeds the limit, whatever the good file's own
    // size.
    QTest::newRow("oversized") << (good + QByteArray(ReleaseSignature::kMaxFileSize, ' ')) << "signature file too large";
    QTest::newRow("an HTML error page") << QByteArray("<html><body>404 Not Found</body></html>\n") << unknown;
    // A P-256 signature as raw r and s takes 64 bytes in all, so 96 bytes is refused by its size.
    QTest::newRow("a signature too long for P-256")
        << ReleaseSignature::format(statement, QByteArray(96, 'x')) << "malformed signature";
    QTest::newRow("a signature by a key that is not P-256") << otherCurve << "malformed signature";
    QTest::newRow("a release name with a folder")
        << ReleaseSignature::format(withFolder, QByteArray(64, 'x')) << "signature file names no plain release";
    QTest::newRow("a brand with a folder")
        << ReleaseSignature::format(brandWithFolder, QByteArray(64, 'x')) << "signature file names no plain brand";
    QTest::newRow("a version without a number")
        << ReleaseSignature::format(unversioned, QByteArray(64, 'x')) << "signature file names no version";
    // A length must be an unsigned decimal above zero that fits in 64 bits; 20 nines is about
    // 10^20, beyond 2^64.
    QTest::newRow("length zero") << withLine(good, "length ", "0") << "signature file names no length";
    QTest::newRow("length with a sign") << withLine(good, "length ", "+120") << "signature file names no length";
    QTest::newRow("length beyond 64 bits")
        << withLine(good, "length ", "99999999999999999999") << "signature file names no length";
    // Only 64 lower-case hex digits pass; upper case and 62 digits are both refused.
    QTest::newRow("hash in upper case") << withLine(good, "sha256 ", sha256(archive).toHex().toUpper())
                                        << "signature file names no SHA-256";
    QTest::newRow("hash too short") << withLine(good, "sha256 ", sha256(archive).toHex().left(62))
                                    << "signature file names no SHA-256";
    // clang-format on
}

void tst_ReleaseSignature::verify()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, problem);
    QString why;
    // verify returns a statement only when it leaves why empty.
    const std::optional<ReleaseSignature::Statement> statement = ReleaseSignature::verify(file, m_publicKey, &why);
    QCOMPARE(why, problem);
    // A problem and a statement never come together; exactly one of the two is present.
    QCOMPARE(statement.has_value(), problem.isEmpty());
    if (statement) {
        // Fields are compared one by one, so a row that passes also proves the parsed values.
        const ReleaseSignature::Statement expected = statementOf(archive);
        QCOMPARE(statement->brand, expected.brand);
        QCOMPARE(statement->release, expected.release);
        QCOMPARE(statement->version, expected.version);
        QCOMPARE(statement->length, expected.length);
        QCOMPARE(statement->sha256, expected.sha256);
    }
}

void tst_ReleaseSignature::mismatch_data()
{
    QTest::addColumn<QString>("brand");
    QTest::addColumn<QString>("release");
    QTest::addColumn<QString>("problem");
    // mismatch returns an empty string when both the brand and the release match.
    QTest::newRow("the brand and release asked for") << "VORTA" << "fw_V1.0.12.7z" << "";
    QTest::newRow("another brand's release") << "KESTIN" << "fw_V1.0.12.7z"
                                             << "signed for the brand VORTA, not KESTIN";
    // Brands are told apart exactly, as the customization file names them.
    QTest::newRow("the brand in other case") << "vorta" << "fw_V1.0.12.7z" << "signed for the brand VORTA, not vorta";
    // A file signed for one name but served under another is refused, even though the signature is
    // valid.
    QTest::newRow("served under another name") << "VORTA" << "fw_V1.0.13.7z"
                                               << "signed as the release fw_V1.0.12.7z, not fw_V1.0.13.7z";
}

void tst_ReleaseSignature::mismatch()
{
    QFETCH(QString, brand);
    QFETCH(QString, release);
    QFETCH(QString, problem);
    // mismatch reads only the statement's fields; no signature is involved.
    QCOMPARE(ReleaseSignature::mismatch(statementOf(archive), brand, release), problem);
}

void tst_ReleaseSignature::olderThanInstalled_data()
{
    // The candidate is a listed name or a signed version; the installed one a signed version.
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<QString>("installed");
    QTest::addColumn<bool>("older");
    // An empty installed version means nothing was recorded, so no candidate counts as older.
    QTest::newRow("nothing installed") << "fw_V1.0.1.7z" << "" << false;
    // Compared by number, 9 is below 10, although "9" sorts after "10" as text.
    QTest::newRow("older by number, not by text") << "fw_V1.0.9.7z" << "V1.0.10" << true;
    QTest::newRow("newer") << "fw_V1.0.13.7z" << "V1.0.12" << false;
    // The extension's 7 is no part of the version: the same release is not newer than itself.
    QTest::newRow("the same version as a listed name") << "fw_V1.0.12.7z" << "V1.0.12" << false;
    QTest::newRow("a patch below the installed") << "fw_V1.0.11.7z" << "V1.0.12" << true;
    QTest::newRow("the same version, signed") << "V1.0.12" << "V1.0.12" << false;
    // Trailing zero parts count as equal, in either direction.
    QTest::newRow("the same version written longer") << "V2.0" << "V2" << false;
    QTest::newRow("the same version written shorter") << "V2" << "V2.0" << false;
    // A name with no version counts as older, so it never passes the installed check.
    QTest::newRow("a name without a version") << "readme.txt" << "V1" << true;
}

void tst_ReleaseSignature::olderThanInstalled()
{
    QFETCH(QString, candidate);
    QFETCH(QString, installed);
    QFETCH(bool, older);
    // Both listed names and signed versions go through versionOfName before the comparison.
    QCOMPARE(InstalledRelease::isOlder(InstalledRelease::versionOfName(candidate), installed), older);
}

// Kept in this test's own profile (XDG_CONFIG_HOME), never beside the program; never lowered; one per
// brand, whatever characters the brand holds.
void tst_ReleaseSignature::recordKeepsTheHighestPerBrand()
{
    // Clears the user-scope settings so the test starts with no record; the temporary QSettings
    // object goes away at the end of the statement.
    QSettings(QSettings::NativeFormat, QSettings::UserScope, InstalledRelease::kOrganization,
              InstalledRelease::kApplication)
        .clear();
    InstalledRelease::record("VORTA", "V1.0.10");
    // A lower version leaves the recorded one unchanged.
    InstalledRelease::record("VORTA", "V1.0.9");
    QCOMPARE(InstalledRelease::version("VORTA"), QString("V1.0.10"));
    InstalledRelease::record("VORTA", "V1.0.12");
    QCOMPARE(InstalledRelease::version("VORTA"), QString("V1.0.12"));
    // A brand holding a slash must keep its own record and must not change VORTA's or KESTIN's.
    InstalledRelease::record("VORTA/KESTIN", "V3");
    InstalledRelease::record("KESTIN", "V1.0.1");
    QCOMPARE(InstalledRelease::version("VORTA"), QString("V1.0.12"));
    QCOMPARE(InstalledRelease::version("VORTA/KESTIN"), QString("V3"));
    QCOMPARE(InstalledRelease::version("KESTIN"), QString("V1.0.1"));
    // A brand that was never recorded gives an empty string.
    QCOMPARE(InstalledRelease::version("TAMPERED"), QString());
    // On Unix, native user-scope settings live under XDG_CONFIG_HOME, in a folder named after the
    // organization and a file named after the application.
    const QString file = qEnvironmentVariable("XDG_CONFIG_HOME") + "/KV12R/Updater.conf";
    QVERIFY2(QFileInfo::exists(file), qPrintable(file));
}

void tst_ReleaseSignature::makeKeyKeepsThePrivateKeyPrivate()
{
    const QString folder = m_keys.filePath("maker");
    // None of the group or other read and write bits may be set on the private key that makeKey
    // wrote.
    QCOMPARE(QFileInfo(folder + "/release-key.pem").permissions() &
                 (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther),
             QFileDevice::Permissions());
    // An existing key is never replaced: releases signed with it would no longer verify.
    QFile key(folder + "/release-key.pem");
    QVERIFY(key.open(QIODevice::ReadOnly));
    const QByteArray before = key.readAll();
    key.close();
    // A second makeKey in the same folder returns a problem and must leave the key unchanged, byte
    // for byte.
    QVERIFY(!Signing::makeKey(folder).isEmpty());
    QVERIFY(key.open(QIODevice::ReadOnly));
    QCOMPARE(key.readAll(), before);
    QString problem;
    // A public key cannot sign; a key of another curve is refused; a key others may read is refused.
    QVERIFY(Signing::sign(folder + "/release-key.pub.pem", QByteArray(32, '\0'), &problem).isEmpty());
    QVERIFY2(problem.contains("no private key"), qPrintable(problem));
    QVERIFY(Signing::sign(m_keys.filePath("p384.pem"), QByteArray(32, '\0'), &problem).isEmpty());
    QVERIFY2(problem.contains("not a P-256 key"), qPrintable(problem));
    // Adds read access for others to trigger the permission refusal; the next step restores
    // owner-only access so the key stays usable.
    QVERIFY(QFile::setPermissions(folder + "/release-key.pem", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                   QFileDevice::ReadOther));
    QVERIFY(Signing::sign(folder + "/release-key.pem", QByteArray(32, '\0'), &problem).isEmpty());
    QVERIFY2(problem.contains("may be read by others"), qPrintable(problem));
    QVERIFY(QFile::setPermissions(folder + "/release-key.pem", QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    // publicPoint refuses the P-384 key too, returning an empty array.
    QVERIFY(Signing::publicPoint(m_keys.filePath("p384.pem"), &problem).isEmpty());
}

void tst_ReleaseSignature::sliceHasherHashesTheWholeStream_data()
{
    // Each size is at most sliceSize; a size of 0 hands a buffer back without adding bytes.
    QTest::addColumn<QList<int>>("sliceSizes");
    QTest::newRow("nothing") << QList<int>{};
    QTest::newRow("one short slice") << QList<int>{5};
    // More slices than the hasher has buffers, full and short ones, and buffers handed back unused.
    QTest::newRow("many slices") << QList<int>{64, 1, 0, 64, 17, 64, 0, 0, 33, 64, 64, 2, 64, 9, 64, 64, 50, 3, 64};
}

// The slices are hashed on another thread while the caller goes on filling buffers: the digest is
// that of every byte submitted, in order.
void tst_ReleaseSignature::sliceHasherHashesTheWholeStream()
{
    QFETCH(QList<int>, sliceSizes);
    // No slice may exceed the buffer size that the hasher was built with.
    constexpr int sliceSize = 64;
    QByteArray stream;
    SliceHasher hasher(sliceSize);
    for (int size : sliceSizes) {
        // Bytes are written into the buffer the hasher hands out, and submit passes on that many
        // of them.
        char *buffer = hasher.nextBuffer();
        for (int i = 0; i < size; ++i)
            buffer[i] = char(stream.size() * 31 + i);
        // The expected stream is built from the very bytes submitted.
        stream.append(buffer, size);
        hasher.submit(size);
    }
    // With no slices, this is the SHA-256 of empty input.
    QCOMPARE(hasher.result(), sha256(stream));
}

QTEST_GUILESS_MAIN(tst_ReleaseSignature)
#include "tst_releasesignature.moc"
