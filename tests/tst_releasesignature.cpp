#include "core/releasesignature.h"
#include "core/slicehasher.h"
#include "signing.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Signature files as the packer writes them, and every way one can fail to vouch for a release.
class tst_ReleaseSignature : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void check_data();
    void check();
    void makeKeyKeepsThePrivateKeyPrivate();
    void sliceHasherHashesTheWholeStream_data();
    void sliceHasherHashesTheWholeStream();

private:
    QByteArray signatureFile(const QString &keyFile, const QString &release, const QByteArray &archive);
    QTemporaryDir m_keys;
    QByteArray m_publicKey;
};

namespace {

const QString release = QStringLiteral("fw_V1.0.12.7z");
const QByteArray archive = QByteArrayLiteral("7z\xbc\xaf\x27\x1c the release's bytes");

QByteArray sha256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

} // namespace

void tst_ReleaseSignature::initTestCase()
{
    QVERIFY(m_keys.isValid());
    QVERIFY(QDir().mkpath(m_keys.filePath("maker")) && QDir().mkpath(m_keys.filePath("other")));
    QCOMPARE(Signing::makeKey(m_keys.filePath("maker")), QString());
    QCOMPARE(Signing::makeKey(m_keys.filePath("other")), QString());
    // A key of another curve, as a maker might make by mistake.
    QCOMPARE(QProcess::execute("openssl", {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384",
                                           "-out", m_keys.filePath("p384.pem")}),
             0);
    QFile::setPermissions(m_keys.filePath("p384.pem"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QString problem;
    m_publicKey = Signing::publicPoint(m_keys.filePath("maker/release-key.pub.pem"), &problem);
    QCOMPARE(m_publicKey.size(), ReleaseSignature::kPublicKeySize);
}

QByteArray tst_ReleaseSignature::signatureFile(const QString &keyFile, const QString &name, const QByteArray &data)
{
    QString problem;
    const QByteArray signature =
        Signing::sign(m_keys.filePath(keyFile), ReleaseSignature::signedDigest(name, sha256(data)), &problem);
    return signature.isEmpty() ? QByteArray() : ReleaseSignature::format(name, signature);
}

void tst_ReleaseSignature::check_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("archiveChecked");
    QTest::addColumn<QString>("problem");
    const QByteArray good = signatureFile("maker/release-key.pem", release, archive);
    QByteArray flipped = archive;
    flipped[10] = static_cast<char>(flipped[10] ^ 0x01);
    const QByteArray otherArchive = signatureFile("maker/release-key.pem", release, "an older release");
    const QByteArray otherName = signatureFile("maker/release-key.pem", "fw_V1.0.9.7z", archive);
    QByteArray renamed = otherName;
    renamed.replace("fw_V1.0.9.7z", release.toUtf8());
    QByteArray crlf = good;
    crlf.replace("\n", "\r\n");

    QTest::newRow("good") << good << archive << "";
    QTest::newRow("good, with CR LF line ends") << crlf << archive << "";
    QTest::newRow("one flipped byte in the archive") << good << flipped << "signature does not match the archive";
    QTest::newRow("signature of another archive") << otherArchive << archive
                                                  << "signature does not match the archive";
    QTest::newRow("signature for another release") << otherName << archive << "signature is for another release";
    QTest::newRow("another release's signature, renamed") << renamed << archive
                                                          << "signature does not match the archive";
    QTest::newRow("signature by another key") << signatureFile("other/release-key.pem", release, archive)
                                              << archive << "signature does not match the archive";
    QTest::newRow("empty file") << QByteArray() << archive << "empty signature file";
    QTest::newRow("truncated") << good.left(good.size() - 20) << archive << "malformed signature";
    QTest::newRow("cut after the name") << good.left(good.indexOf("ecdsa")) << archive
                                        << "not a signature file of a known format";
    QTest::newRow("oversized") << (good + QByteArray(ReleaseSignature::kMaxFileSize, ' ')) << archive
                               << "signature file too large";
    QTest::newRow("an HTML error page") << QByteArray("<html><body>404 Not Found</body></html>\n") << archive
                                        << "not a signature file of a known format";
    QTest::newRow("a signature too long for P-256")
        << ReleaseSignature::format(release, QByteArray(96, 'x')) << archive << "malformed signature";
    QTest::newRow("a name with a folder") << ReleaseSignature::format("../" + release, QByteArray(64, 'x'))
                                          << archive << "signature file names no plain release";
}

void tst_ReleaseSignature::check()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, archiveChecked);
    QFETCH(QString, problem);
    QCOMPARE(ReleaseSignature::check(file, release, sha256(archiveChecked), m_publicKey), problem);
}

void tst_ReleaseSignature::makeKeyKeepsThePrivateKeyPrivate()
{
    const QString folder = m_keys.filePath("maker");
    QCOMPARE(QFileInfo(folder + "/release-key.pem").permissions() &
                 (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther),
             QFileDevice::Permissions());
    // An existing key is never replaced: releases signed with it would no longer verify.
    QFile key(folder + "/release-key.pem");
    QVERIFY(key.open(QIODevice::ReadOnly));
    const QByteArray before = key.readAll();
    key.close();
    QVERIFY(!Signing::makeKey(folder).isEmpty());
    QVERIFY(key.open(QIODevice::ReadOnly));
    QCOMPARE(key.readAll(), before);
    QString problem;
    // A public key cannot sign; a key of another curve is refused; a key others may read is refused.
    QVERIFY(Signing::sign(folder + "/release-key.pub.pem", QByteArray(32, '\0'), &problem).isEmpty());
    QVERIFY2(problem.contains("no private key"), qPrintable(problem));
    QVERIFY(Signing::sign(m_keys.filePath("p384.pem"), QByteArray(32, '\0'), &problem).isEmpty());
    QVERIFY2(problem.contains("not a P-256 key"), qPrintable(problem));
    QVERIFY(QFile::setPermissions(folder + "/release-key.pem", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                   QFileDevice::ReadOther));
    QVERIFY(Signing::sign(folder + "/release-key.pem", QByteArray(32, '\0'), &problem).isEmpty());
    QVERIFY2(problem.contains("may be read by others"), qPrintable(problem));
    QVERIFY(QFile::setPermissions(folder + "/release-key.pem", QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QVERIFY(Signing::publicPoint(m_keys.filePath("p384.pem"), &problem).isEmpty());
}

void tst_ReleaseSignature::sliceHasherHashesTheWholeStream_data()
{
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
    constexpr int sliceSize = 64;
    QByteArray stream;
    SliceHasher hasher(sliceSize);
    for (int size : sliceSizes) {
        char *buffer = hasher.nextBuffer();
        for (int i = 0; i < size; ++i)
            buffer[i] = char(stream.size() * 31 + i);
        stream.append(buffer, size);
        hasher.submit(size);
    }
    QCOMPARE(hasher.result(), sha256(stream));
}

QTEST_GUILESS_MAIN(tst_ReleaseSignature)
#include "tst_releasesignature.moc"
