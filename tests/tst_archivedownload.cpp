#include "core/archivedownload.h"
#include "core/firmwareindex.h"
#include "core/installedrelease.h"
#include "core/proxychoice.h"
#include "core/releasesignature.h"
#include "core/settings.h"
#include "signing.h"
#include "support/faultserver.h"
#include "support/filesizelimit.h"
#include "support/nginxserver.h"
#include "support/testfiles.h"
#include "support/tinyproxyserver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>
#include <utility>

namespace {

// A release's archive as far as the download knows it: bytes that do not compress.
QByteArray releaseBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(7);
    for (char &byte : bytes)
        byte = char(random.generate());
    return bytes;
}

// One download as the window starts it, with what it reported.
class Download
{
public:
    explicit Download(const ArchiveDownload::Request &request)
    {
        applyProxyChoice(m_manager);
        ArchiveDownload *download = ArchiveDownload::start(m_manager, request);
        QObject::connect(download, &ArchiveDownload::progress, &m_manager,
                         [this](qint64 received, qint64 total) {
                             progress.append({received, total});
                         });
        QObject::connect(
            download, &ArchiveDownload::finished, &m_manager,
            [this](ArchiveDownload::Result end, const QString &version) {
                QVERIFY2(!result, "finished twice");
                result = end;
                verifiedVersion = version;
            },
            Qt::DirectConnection);
    }
    Download(const Download &) = delete;
    Download &operator=(const Download &) = delete;

    // Both transfers are over and released.
    bool released() const { return m_manager.findChildren<QNetworkReply *>().isEmpty(); }

    std::optional<ArchiveDownload::Result> result;
    QString verifiedVersion;
    QList<std::pair<qint64, qint64>> progress; // bytes received, bytes in all (-1: unknown)

private:
    QNetworkAccessManager m_manager;
};

} // namespace

// The download of a release into the archive file and the fetch of the listing, without a window,
// against nginx and a server that misbehaves: what is kept, what is refused, when a transfer ends.
class tst_ArchiveDownload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void listingFromNginx_data();
    void listingFromNginx();
    void listingFailures_data();
    void listingFailures();
    void listingWithinLimits_data();
    void listingWithinLimits();

    void verifiedDownload_data();
    void verifiedDownload();
    void olderThanInstalled_data();
    void olderThanInstalled();
    void signatureFailureEndsTheArchiveTransfer_data();
    void signatureFailureEndsTheArchiveTransfer();
    void archiveWaitsForItsStatement();
    void archiveBeyondItsSignedLength_data();
    void archiveBeyondItsSignedLength();
    void tricklingServerMissesTheDeadline_data();
    void tricklingServerMissesTheDeadline();
    void transferCutShortKeepsEarlierArchive();
    void transferOfUnknownSize_data();
    void transferOfUnknownSize();
    void stalledDownloadEnds_data();
    void stalledDownloadEnds();
    void downloadFailures_data();
    void downloadFailures();

    void proxyChoice_data();
    void proxyChoice();

private:
    QString brandDir() const { return m_root.filePath(QStringLiteral("firmware/KV12R/VORTA")); }
    QString archivePath() const { return m_work.filePath(QStringLiteral("firmware_compress/firmware.bin")); }
    // The files beside the archive: nothing half-written may be left there.
    QStringList archiveFolderFiles() const
    {
        return QDir(QFileInfo(archivePath()).path()).entryList(QDir::Files | QDir::Hidden);
    }
    // A download of `release` from `server` into the archive file, verified when `withKey`.
    ArchiveDownload::Request request(const QString &server, const QString &release,
                                     bool withKey = true) const;
    // The statement of `archive` published as `release` in VORTA's folder.
    static ReleaseSignature::Statement statementOf(const QString &release, const QByteArray &archive);
    // The signature file of `statement`, signed with `keyFile`.
    QByteArray signatureFile(const ReleaseSignature::Statement &statement,
                             const QString &keyFile = QStringLiteral("maker/release-key.pem"));

    QTemporaryDir m_root;
    QTemporaryDir m_work;
    QTemporaryDir m_keys;
    QByteArray m_releaseKey;
    NginxServer m_nginx;
    TinyproxyServer m_proxy;
};

void tst_ArchiveDownload::initTestCase()
{
    QVERIFY(m_root.isValid());
    QVERIFY(m_work.isValid());
    QString error;
    QVERIFY2(m_nginx.start(m_root.path(), &error), qPrintable(error));
    QVERIFY2(m_proxy.start(&error), qPrintable(error));
    // The maker's key and another maker's.
    QVERIFY(QDir().mkpath(m_keys.filePath("maker")) && QDir().mkpath(m_keys.filePath("other")));
    QCOMPARE(Signing::makeKey(m_keys.filePath("maker")), QString());
    QCOMPARE(Signing::makeKey(m_keys.filePath("other")), QString());
    m_releaseKey = Signing::publicPoint(m_keys.filePath("maker/release-key.pub.pem"), &error);
    QVERIFY2(!m_releaseKey.isEmpty(), qPrintable(error));
}

void tst_ArchiveDownload::init()
{
    QDir(QFileInfo(archivePath()).path()).removeRecursively();
    QVERIFY(QDir().mkpath(QFileInfo(archivePath()).path()));
    QDir(brandDir()).removeRecursively();
    QVERIFY(QDir().mkpath(brandDir()));
}

ArchiveDownload::Request tst_ArchiveDownload::request(const QString &server, const QString &release,
                                                      bool withKey) const
{
    ArchiveDownload::Request request;
    request.url = FirmwareIndex::releaseUrl(server, QStringLiteral("VORTA"), release);
    request.localPath = archivePath();
    request.transferTimeoutMs = 30 * 1000;
    if (withKey)
        request.releaseKey = m_releaseKey;
    request.brand = QStringLiteral("VORTA");
    return request;
}

ReleaseSignature::Statement tst_ArchiveDownload::statementOf(const QString &release,
                                                             const QByteArray &archive)
{
    return {QStringLiteral("VORTA"), release, InstalledRelease::versionOfName(release).mid(3), archive.size(),
            QCryptographicHash::hash(archive, QCryptographicHash::Sha256)};
}

QByteArray tst_ArchiveDownload::signatureFile(const ReleaseSignature::Statement &statement,
                                              const QString &keyFile)
{
    QString why;
    const QByteArray raw =
        Signing::sign(m_keys.filePath(keyFile), ReleaseSignature::signedDigest(statement), &why);
    return raw.isEmpty() ? QByteArray(qPrintable(why)) : ReleaseSignature::format(statement, raw);
}

void tst_ArchiveDownload::listingFromNginx_data()
{
    // Entries ending in "/" become folders; a null page means nginx's own autoindex.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("newest");

    const QString longName = QStringLiteral("fw_V1.0.12_with_a_name_longer_than_fifty_characters.7z");
    QTest::newRow("numeric order, unversioned last")
        << QStringList{"fw_V1.0.9.7z", "fw_V1.0.10.7z", "readme.txt"} << QByteArray()
        << QStringList{"fw_V1.0.10.7z", "fw_V1.0.9.7z", "readme.txt"} << "fw_V1.0.10.7z";
    QTest::newRow("extension digits join the key")
        << QStringList{"fw_V1.2.1.7z", "fw_V1.2.7z"} << QByteArray()
        << QStringList{"fw_V1.2.1.7z", "fw_V1.2.7z"} << "fw_V1.2.7z";
    QTest::newRow("small v before capital V") << QStringList{"V3.1.7z", "v3.1.7z"} << QByteArray()
                                              << QStringList{"V3.1.7z", "v3.1.7z"} << "v3.1.7z";
    QTest::newRow("overflowing component is 0")
        << QStringList{"fw_V99999999999.7z", "fw_V1.7z"} << QByteArray()
        << QStringList{"fw_V1.7z", "fw_V99999999999.7z"} << "fw_V1.7z";
    QTest::newRow("links as nginx writes them")
        << QStringList{"fw V1.0.11.7z", "V0.9/", longName} << QByteArray()
        << QStringList{"V0.9/", "fw%20V1.0.11.7z", longName} << longName;
    QTest::newRow("no versions at all") << QStringList{"notes.txt", "readme.txt"} << QByteArray()
                                        << QStringList{"notes.txt", "readme.txt"} << "readme.txt";
    QTest::newRow("single quotes or another attribute")
        << QStringList{}
        << QByteArray("<html><body>\n<a href='fw_V9.7z'>fw_V9.7z</a>\n"
                      "<a class=\"new\" href=\"fw_V8.7z\">fw_V8.7z</a>\n"
                      "<a href=\"fw_V7.7z\" title=\"t\">fw_V7.7z</a>\n"
                      "<a  href=\"fw_V6.7z\">fw_V6.7z</a>\n"
                      "<a href=\"fw_V1.7z\">fw_V1.7z</a>\n</body></html>\n")
        << QStringList{"fw_V1.7z"} << "fw_V1.7z";
}

void tst_ArchiveDownload::listingFromNginx()
{
    QFETCH(QStringList, entries);
    QFETCH(QByteArray, page);
    QFETCH(QStringList, files);
    QFETCH(QString, newest);
    for (const QString &entry : entries) {
        const QString path = brandDir() + QLatin1Char('/') + entry;
        QVERIFY(entry.endsWith(QLatin1Char('/')) ? QDir().mkpath(path) : writeFile(path, "x"));
    }
    if (!page.isNull())
        QVERIFY(writeFile(brandDir() + "/index.html", page));

    const QStringList listed =
        FirmwareIndex::fetch(FirmwareIndex::listingUrl(m_nginx.url(), QStringLiteral("VORTA")), 30000, 60000);
    QCOMPARE(listed, files);
    QCOMPARE(FirmwareIndex::newest(listed), newest);
}

// A fetch that fails, or a listing that names no entry, gives no entries; only a failed transfer is
// logged as an HTTP error.
void tst_ArchiveDownload::listingFailures_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("httpError");
    QTest::newRow("HTTP 404") << "404" << true;
    QTest::newRow("connection refused") << "refused" << true;
    QTest::newRow("closed in the middle of the body") << "cut" << true;
    QTest::newRow("zero-byte body") << "empty" << false;
    QTest::newRow("page without links") << "no links" << false;
    QTest::newRow("only the parent link") << "parent only" << false;
}

void tst_ArchiveDownload::listingFailures()
{
    QFETCH(QString, failure);
    QFETCH(bool, httpError);

    FaultServer cutShort(httpAnswer("HTTP/1.1 200 OK", "<a href=\"fw_V9.7z\">fw_V9.7z</a>", 4096));
    QString server = m_nginx.url();
    if (failure == "404") {
        QDir(brandDir()).removeRecursively();
    } else if (failure == "refused") {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        server = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
    } else if (failure == "cut") {
        server = cutShort.url();
    } else if (failure == "empty") {
        QVERIFY(writeFile(brandDir() + "/index.html", ""));
    } else if (failure == "no links") {
        QVERIFY(writeFile(brandDir() + "/index.html", "<html><body>Maintenance, back soon.</body></html>"));
    }
    if (httpError)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^HTTP error: "));
    else
        QTest::failOnWarning(QRegularExpression("HTTP error"));

    QCOMPARE(FirmwareIndex::fetch(FirmwareIndex::listingUrl(server, QStringLiteral("VORTA")), 30000, 60000),
             QStringList());
}

// The server decides how much a listing holds and how long it takes: past the size limit or the
// deadline the fetch fails as any failed fetch does, and stops taking what the server sends.
void tst_ArchiveDownload::listingWithinLimits_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QList<QByteArray>>("pieces"); // sent after the answer, 200 ms apart
    QTest::addColumn<bool>("stayOpen");
    QTest::addColumn<int>("silenceMs");
    QTest::addColumn<int>("deadlineMs");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("warning"); // empty: none

    const QByteArray link = "<a href=\"fw_V9.7z\">fw_V9.7z</a>\n";
    const qint64 limit = FirmwareIndex::maxListingBytes;
    const QByteArray full = link + QByteArray(limit - link.size(), ' ');
    const QByteArray unpacked = link + QByteArray(4 * limit, ' ');
    const QByteArray packed = qCompress(unpacked, 9).mid(4); // a zlib stream, as "deflate" sends it
    const QString tooLarge = QStringLiteral("^listing refused: larger than ");
    const QStringList none;
    // clang-format off
    QTest::newRow("exactly the limit")
        << httpAnswer("HTTP/1.1 200 OK", full) << QList<QByteArray>() << false << 10000 << 60000
        << QStringList{"fw_V9.7z"} << QString();
    QTest::newRow("one byte over the limit")
        << httpAnswer("HTTP/1.1 200 OK", full + ' ') << QList<QByteArray>() << false << 10000 << 60000
        << none << tooLarge;
    QTest::newRow("no length, the server never stops")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n") + link + QByteArray(4 * limit, ' ')
        << QList<QByteArray>() << true << 10000 << 60000 << none << tooLarge;
    QTest::newRow("small on the wire, large unpacked")
        << "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: deflate\r\nContent-Length: " +
               QByteArray::number(packed.size()) + "\r\n\r\n" + packed
        << QList<QByteArray>() << false << 10000 << 60000 << none << tooLarge;
    QTest::newRow("silent in the middle of the body")
        << httpAnswer("HTTP/1.1 200 OK", link, 4096) << QList<QByteArray>() << true << 500 << 60000
        << none << "^HTTP error: ";
    // Never silent for the time-out, and done only long after the deadline.
    QTest::newRow("one byte at a time past the deadline")
        << httpAnswer("HTTP/1.1 200 OK", {}, link.size()) << bytewise(link)
        << true << 5000 << 1000 << none << "^listing refused: not complete after ";
    // clang-format on
}

void tst_ArchiveDownload::listingWithinLimits()
{
    QFETCH(QByteArray, answer);
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(bool, stayOpen);
    QFETCH(int, silenceMs);
    QFETCH(int, deadlineMs);
    QFETCH(QStringList, files);
    QFETCH(QString, warning);

    FaultServer server(answer,
                       stayOpen ? FaultServer::AfterAnswer::StayOpen : FaultServer::AfterAnswer::HangUp);
    if (!pieces.isEmpty())
        server.trickle(pieces, 200);
    if (warning.isEmpty())
        QTest::failOnWarning(QRegularExpression("listing refused|HTTP error"));
    else
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));

    QCOMPARE(FirmwareIndex::fetch(FirmwareIndex::listingUrl(server.url(), QStringLiteral("VORTA")), silenceMs,
                                  deadlineMs),
             files);
    if (!pieces.isEmpty())
        QVERIFY(server.trickling());
    // The fetch hung up rather than take the rest.
    if (stayOpen)
        QTRY_COMPARE(server.client()->state(), QAbstractSocket::UnconnectedState);
}

// How a signature can fail to vouch for the release it is served with; "good" and "no key" keep it.
// Flaws of the signature file itself are the signature checks' own (tst_releasesignature); these are
// the ones only the download sees, and one mismatch to show the statement is held against the request.
enum class Signed
{
    Good,
    FlippedByte,
    OtherArchive,
    OtherBrand,
    ShorterThanServed,
    Missing,
    Oversized,
    NoKeyBuiltIn,
};

void tst_ArchiveDownload::verifiedDownload_data()
{
    QTest::addColumn<Signed>("signature");
    QTest::addColumn<ArchiveDownload::Result>("result");
    QTest::addColumn<QString>("problem"); // what the log names
    const auto saved = ArchiveDownload::Result::Saved;
    const auto refused = ArchiveDownload::Result::NotVerified;
    QTest::newRow("good signature") << Signed::Good << saved << "";
    QTest::newRow("one flipped byte in the archive")
        << Signed::FlippedByte << refused << "archive does not match its signed SHA-256";
    QTest::newRow("signature of another archive of the same length")
        << Signed::OtherArchive << refused << "archive does not match its signed SHA-256";
    QTest::newRow("another brand's release with its valid signature")
        << Signed::OtherBrand << refused << "signed for the brand KESTIN, not VORTA";
    QTest::newRow("archive served longer than signed")
        << Signed::ShorterThanServed << refused << "archive announced as \\d+ bytes, signed as \\d+";
    QTest::newRow("no signature (404)") << Signed::Missing << refused << "no signature: ";
    QTest::newRow("oversized signature file") << Signed::Oversized << refused << "signature file too large";
    QTest::newRow("no key built in: not fetched") << Signed::NoKeyBuiltIn << saved << "";
}

// The archive is kept only when its signed statement vouches for it; otherwise the earlier archive
// stays as it was and nothing half-written is left beside it.
void tst_ArchiveDownload::verifiedDownload()
{
    QFETCH(Signed, signature);
    QFETCH(ArchiveDownload::Result, result);
    QFETCH(QString, problem);

    const QString release = QStringLiteral("fw_V1.0.5.7z");
    const QByteArray archive = releaseBytes(40000);
    QVERIFY(writeFile(brandDir() + "/" + release, archive));
    const ReleaseSignature::Statement statement = statementOf(release, archive);
    QByteArray file = signatureFile(statement);
    switch (signature) {
    case Signed::Good:
    case Signed::NoKeyBuiltIn:
    case Signed::Missing:
        break;
    case Signed::FlippedByte: {
        QByteArray flipped = archive;
        flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x01);
        QVERIFY(writeFile(brandDir() + "/" + release, flipped));
        break;
    }
    case Signed::OtherArchive: {
        ReleaseSignature::Statement other = statement;
        other.sha256 = QCryptographicHash::hash(QByteArray(archive.size(), 'o'), QCryptographicHash::Sha256);
        file = signatureFile(other);
        break;
    }
    case Signed::OtherBrand: {
        ReleaseSignature::Statement other = statement;
        other.brand = QStringLiteral("KESTIN");
        file = signatureFile(other);
        break;
    }
    case Signed::ShorterThanServed:
        file = signatureFile(statementOf(release, archive.left(archive.size() - 1)));
        break;
    case Signed::Oversized:
        file += QByteArray(64 * 1024, '\n');
        break;
    }
    if (signature != Signed::Missing)
        QVERIFY(writeFile(brandDir() + "/signatures/" + release + ".sig", file));
    QVERIFY(writeFile(archivePath(), "earlier archive"));
    const qsizetype logStart = readFile(m_nginx.accessLog()).size();

    if (!problem.isEmpty())
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^release fw_V1.0.5.7z not verified: " + problem));
    Download download(request(m_nginx.url(), release, signature != Signed::NoKeyBuiltIn));
    QTRY_VERIFY_WITH_TIMEOUT(download.result, 20000);
    QCOMPARE(*download.result, result);
    // The version a saved download vouches for, once verified.
    if (result == ArchiveDownload::Result::Saved)
        QCOMPARE(download.verifiedVersion, QString(signature == Signed::Good ? "V1.0.5" : ""));
    QCOMPARE(readFile(archivePath()),
             result == ArchiveDownload::Result::Saved ? archive : QByteArray("earlier archive"));
    QCOMPARE(archiveFolderFiles(), QStringList{"firmware.bin"});
    QTRY_VERIFY(download.released());
    // The signature is asked for only with a key.
    QCOMPARE(readFile(m_nginx.accessLog()).mid(logStart).contains("/signatures/"),
             signature != Signed::NoKeyBuiltIn);
}

// Someone in the server's place offers an older release the maker once signed: its statement's
// version, not its name, is held against the installed one. The same release again is allowed, for a
// second mixer.
void tst_ArchiveDownload::olderThanInstalled_data()
{
    QTest::addColumn<QString>("installed");
    QTest::addColumn<QString>("offered");       // the release's name
    QTest::addColumn<QString>("signedVersion"); // what its statement says
    QTest::addColumn<QString>("refusal");       // what the log names; empty: saved
    // clang-format off
    QTest::newRow("an older release")
        << "V1.0.5" << "V1.0.4" << "V1.0.4" << "signed as V1.0.4, older than the installed V1.0.5";
    QTest::newRow("older by number, newer by text")
        << "V1.0.10" << "V1.0.9" << "V1.0.9" << "signed as V1.0.9, older than the installed V1.0.10";
    QTest::newRow("a newer name signed as an older version")
        << "V1.0.5" << "V1.0.6" << "V1.0.4" << "signed as V1.0.4, older than the installed V1.0.5";
    QTest::newRow("the same release again") << "V1.0.5" << "V1.0.5" << "V1.0.5" << "";
    QTest::newRow("a newer release") << "V1.0.5" << "V1.0.6" << "V1.0.6" << "";
    QTest::newRow("an older release with nothing installed") << "" << "V1.0.4" << "V1.0.4" << "";
    // clang-format on
}

void tst_ArchiveDownload::olderThanInstalled()
{
    QFETCH(QString, installed);
    QFETCH(QString, offered);
    QFETCH(QString, signedVersion);
    QFETCH(QString, refusal);

    const QString release = "fw_" + offered + ".7z";
    const QByteArray archive = releaseBytes(30000);
    ReleaseSignature::Statement statement = statementOf(release, archive);
    statement.version = signedVersion;
    QVERIFY(writeFile(brandDir() + "/" + release, archive));
    QVERIFY(writeFile(brandDir() + "/signatures/" + release + ".sig", signatureFile(statement)));
    QVERIFY(writeFile(archivePath(), "earlier archive"));

    ArchiveDownload::Request asked = request(m_nginx.url(), release);
    asked.installedVersion = installed;
    if (!refusal.isEmpty())
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^release " + QRegularExpression::escape(release) +
                                                " not verified: " + refusal));
    Download download(asked);
    QTRY_VERIFY_WITH_TIMEOUT(download.result, 20000);
    if (refusal.isEmpty()) {
        QCOMPARE(*download.result, ArchiveDownload::Result::Saved);
        QCOMPARE(download.verifiedVersion, signedVersion);
        QCOMPARE(readFile(archivePath()), archive);
    } else {
        QCOMPARE(*download.result, ArchiveDownload::Result::OlderThanInstalled);
        QCOMPARE(readFile(archivePath()), QByteArray("earlier archive"));
    }
    QTRY_VERIFY(download.released());
}

// A signature that cannot vouch for the release ends the archive's transfer there and then: the server
// sees the connection closed while most of the body is still unsent.
void tst_ArchiveDownload::signatureFailureEndsTheArchiveTransfer_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("problem");
    const QByteArray signature =
        signatureFile(statementOf("fw_V1.0.5.7z", QByteArray(1000000, 'a')), "other/release-key.pem");
    QTest::newRow("no signature (404)") << httpAnswer("HTTP/1.1 404 Not Found", "gone") << "no signature: ";
    QTest::newRow("a signature file that never ends")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000\r\n") +
               QByteArray(4096, 's') + "\r\n"
        << "signature file too large";
    QTest::newRow("a signature by another key")
        << httpAnswer("HTTP/1.1 200 OK", signature) << "signature does not match its statement";
}

void tst_ArchiveDownload::signatureFailureEndsTheArchiveTransfer()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, problem);
    QVERIFY(writeFile(archivePath(), "earlier archive"));
    FaultServer server;
    Download download(request(server.url(), "fw_V1.0.5.7z"));
    QTRY_VERIFY(server.clientFor("/fw_V1.0.5.7z ") && server.clientFor("/signatures/"));
    QTcpSocket *archive = server.clientFor("/fw_V1.0.5.7z ");
    archive->write(httpAnswer("HTTP/1.1 200 OK", QByteArray(1000, 'a'), 1000000));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^release fw_V1.0.5.7z not verified: " + problem));
    server.clientFor("/signatures/")->write(answer);
    QTRY_VERIFY(download.result);
    QCOMPARE(*download.result, ArchiveDownload::Result::NotVerified);
    QTRY_COMPARE(archive->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(readFile(archivePath()), QByteArray("earlier archive"));
    QTRY_VERIFY(download.released());
}

// An archive that comes before its signature waits in the network, unread and unwritten, however large;
// once the statement vouches for it, it is read whole.
void tst_ArchiveDownload::archiveWaitsForItsStatement()
{
    // More than the system's socket buffers on both sides hold, so that the rest stays with the server.
    const QByteArray package = releaseBytes(16 * 1024 * 1024 + 4096);
    FaultServer server;
    Download download(request(server.url(), "fw_V1.0.5.7z"));
    QTRY_VERIFY(server.clientFor("/fw_V1.0.5.7z ") && server.clientFor("/signatures/"));
    QTcpSocket *archive = server.clientFor("/fw_V1.0.5.7z ");
    archive->write(httpAnswer("HTTP/1.1 200 OK", package));
    QTest::qWait(500);
    // Nothing of it on disk yet: only the empty file the download will commit.
    const QFileInfoList files = QFileInfo(archivePath()).dir().entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo &file : files)
        QVERIFY2(file.size() == 0, qPrintable(file.fileName()));
    QVERIFY(archive->bytesToWrite() > 0);
    QVERIFY(!download.result);

    server.clientFor("/signatures/")
        ->write(httpAnswer("HTTP/1.1 200 OK", signatureFile(statementOf("fw_V1.0.5.7z", package))));
    QTRY_VERIFY_WITH_TIMEOUT(download.result, 20000);
    QCOMPARE(*download.result, ArchiveDownload::Result::Saved);
    QCOMPARE(download.verifiedVersion, QString("V1.0.5"));
    QCOMPARE(readFile(archivePath()), package);
}

// The signed length bounds what is read: a server that announces more is refused before the body, one
// that sends more is cut off at the first byte beyond it; neither is written.
void tst_ArchiveDownload::archiveBeyondItsSignedLength_data()
{
    QTest::addColumn<bool>("announced");
    QTest::newRow("announced longer than signed") << true;
    QTest::newRow("sent longer than signed, without a length") << false;
}

void tst_ArchiveDownload::archiveBeyondItsSignedLength()
{
    QFETCH(bool, announced);
    const QByteArray package = releaseBytes(20000);
    QVERIFY(writeFile(archivePath(), "earlier archive"));
    FaultServer server;
    Download download(request(server.url(), "fw_V1.0.5.7z"));
    QTRY_VERIFY(server.clientFor("/fw_V1.0.5.7z ") && server.clientFor("/signatures/"));
    QTcpSocket *archive = server.clientFor("/fw_V1.0.5.7z ");
    server.clientFor("/signatures/")
        ->write(httpAnswer("HTTP/1.1 200 OK", signatureFile(statementOf("fw_V1.0.5.7z", package))));
    if (announced) {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^release fw_V1.0.5.7z not verified: archive "
                                                               "announced as %1 bytes, signed as %2")
                                                    .arg(package.size() + 1)
                                                    .arg(package.size())));
        archive->write(httpAnswer("HTTP/1.1 200 OK", {}, package.size() + 1));
    } else {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^release fw_V1.0.5.7z not verified: archive longer "
                                                "than its signed length of " +
                                                QString::number(package.size()) + " bytes"));
        archive->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + package);
        server.trickle(QList<QByteArray>(100, "x"), 20, archive);
    }
    QTRY_VERIFY(download.result);
    QCOMPARE(*download.result, ArchiveDownload::Result::NotVerified);
    QTRY_COMPARE(archive->state(), QAbstractSocket::UnconnectedState);
    QVERIFY(announced || server.unsentPieces() > 0);
    QCOMPARE(readFile(archivePath()), QByteArray("earlier archive"));
    QCOMPARE(archiveFolderFiles(), QStringList{"firmware.bin"});
}

// A byte now and then never trips the silence time-out; the deadline ends the transfer all the same:
// the signature's own while it has not arrived, then the archive's, which grows with the signed length.
void tst_ArchiveDownload::tricklingServerMissesTheDeadline_data()
{
    QTest::addColumn<bool>("signatureTrickles");
    QTest::newRow("the archive trickles") << false;
    QTest::newRow("the signature trickles") << true;
}

void tst_ArchiveDownload::tricklingServerMissesTheDeadline()
{
    QFETCH(bool, signatureTrickles);
    const QByteArray package(100000, 'p');
    QVERIFY(writeFile(archivePath(), "earlier archive"));
    FaultServer server;
    ArchiveDownload::Request asked = request(server.url(), "fw_V1.0.5.7z");
    // Every wait in proportion: a silence of one second, deadlines a thirtieth of their length.
    asked.transferTimeoutMs = 1000;
    asked.deadlineScale = 1.0 / 30;
    Download download(asked);
    QTRY_VERIFY(server.clientFor("/fw_V1.0.5.7z ") && server.clientFor("/signatures/"));
    QTcpSocket *archive = server.clientFor("/fw_V1.0.5.7z ");
    QTcpSocket *signature = server.clientFor("/signatures/");
    const QByteArray statement = signatureFile(statementOf("fw_V1.0.5.7z", package));
    // Pieces every 20 ms, far below the silence time-out, for far longer than any deadline here.
    if (signatureTrickles) {
        QTest::ignoreMessage(QtDebugMsg,
                             QRegularExpression("^Download failed: its signature missed its deadline"));
        archive->write(httpAnswer("HTTP/1.1 200 OK", package.left(100), package.size()));
        signature->write(httpAnswer("HTTP/1.1 200 OK", {}, statement.size()));
        server.trickle(QList<QByteArray>(statement.size(), "s"), 20, signature);
    } else {
        QTest::ignoreMessage(QtDebugMsg,
                             QRegularExpression("^Download failed: the release missed its deadline"));
        signature->write(httpAnswer("HTTP/1.1 200 OK", statement));
        archive->write(httpAnswer("HTTP/1.1 200 OK", {}, package.size()));
        server.trickle(bytewise(package), 20, archive);
    }
    QTRY_VERIFY_WITH_TIMEOUT(download.result, 10000);
    QCOMPARE(*download.result, ArchiveDownload::Result::NetworkError);
    QTRY_COMPARE(archive->state(), QAbstractSocket::UnconnectedState);
    QVERIFY(server.unsentPieces() > 0);
    QCOMPARE(readFile(archivePath()), QByteArray("earlier archive"));
}

// A transfer that ends early leaves the earlier archive as it was, with nothing beside it.
void tst_ArchiveDownload::transferCutShortKeepsEarlierArchive()
{
    QVERIFY(writeFile(archivePath(), "earlier archive"));
    FaultServer server;
    Download download(request(server.url(), "fw_V1.0.1.7z", false));
    QTRY_VERIFY(server.client());
    server.client()->write(httpAnswer("HTTP/1.1 200 OK", QByteArray(5000, 'a'), 10000));
    // Reports come at most every so often: a trickle lets some through.
    server.trickle(40);
    QTRY_VERIFY(!server.trickling());
    QVERIFY(!download.progress.isEmpty());
    QCOMPARE(download.progress.last().second, qint64(10000));
    QVERIFY(download.progress.last().first > 5000);

    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Download failed: "));
    server.client()->disconnectFromHost();
    QTRY_VERIFY(download.result);
    QCOMPARE(*download.result, ArchiveDownload::Result::NetworkError);
    QCOMPARE(readFile(archivePath()), QByteArray("earlier archive"));
    QCOMPARE(archiveFolderFiles(), QStringList{"firmware.bin"});
    QTRY_VERIFY(download.released());
}

// Without a content length the size is unknown until the end: the reports say so, and the archive is
// kept whole all the same.
void tst_ArchiveDownload::transferOfUnknownSize_data()
{
    QTest::addColumn<bool>("chunked"); // else the end of the body is the end of the connection
    QTest::newRow("chunked") << true;
    QTest::newRow("ends with the connection") << false;
}

void tst_ArchiveDownload::transferOfUnknownSize()
{
    QFETCH(bool, chunked);
    const QByteArray package = releaseBytes(30000);
    QList<QByteArray> pieces = slices(package, 20);
    if (chunked) {
        for (QByteArray &piece : pieces)
            piece = QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
        pieces.append("0\r\n\r\n");
    }
    FaultServer server;
    Download download(request(server.url(), "fw_V1.0.5.7z", false));
    QTRY_VERIFY(server.client());
    server.client()->write(chunked ? "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                   : "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
    server.trickle(pieces);
    QTRY_VERIFY(!server.trickling());
    if (!chunked)
        server.client()->disconnectFromHost();
    QTRY_VERIFY_WITH_TIMEOUT(download.result, 20000);

    QCOMPARE(*download.result, ArchiveDownload::Result::Saved);
    QCOMPARE(readFile(archivePath()), package);
    qsizetype unsized = 0;
    for (const auto &[received, total] : std::as_const(download.progress)) {
        if (total <= 0 && received > 0)
            ++unsized;
    }
    QVERIFY(unsized > 0);
    QCOMPARE(download.progress.last().first, package.size());
}

// A transfer that receives nothing for the time-out ends as a network failure and leaves the earlier
// archive as it was; one that keeps receiving, however slowly, is no stall.
void tst_ArchiveDownload::stalledDownloadEnds_data()
{
    QTest::addColumn<QString>("stall");
    QTest::newRow("no answer at all") << "no answer";
    QTest::newRow("head and part of the body, then nothing") << "mid-body";
    QTest::newRow("slow but steady, longer than the time-out") << "steady";
}

void tst_ArchiveDownload::stalledDownloadEnds()
{
    QFETCH(QString, stall);
    const QByteArray earlier = "earlier archive";
    QVERIFY(writeFile(archivePath(), earlier));
    const QByteArray package = releaseBytes(30000);
    FaultServer server;
    constexpr int timeoutMs = 400;
    ArchiveDownload::Request asked = request(server.url(), "fw_V1.0.7.7z", false);
    asked.transferTimeoutMs = timeoutMs;
    Download download(asked);
    QTRY_VERIFY(server.client());
    if (stall == "mid-body") {
        server.client()->write(httpAnswer("HTTP/1.1 200 OK", QByteArray(3000, 'a'), 100000));
    } else if (stall == "steady") {
        server.client()->write(httpAnswer("HTTP/1.1 200 OK", {}, package.size()));
        // 20 ms apart: the whole body takes several time-outs' worth.
        server.trickle(slices(package, 4 * timeoutMs / 20));
        QTRY_VERIFY_WITH_TIMEOUT(download.result, 20000);
        QCOMPARE(*download.result, ArchiveDownload::Result::Saved);
        QCOMPARE(readFile(archivePath()), package);
        return;
    }
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Download failed: "));
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(download.result, 5000);
    QVERIFY(clock.elapsed() >= timeoutMs / 2);
    QCOMPARE(*download.result, ArchiveDownload::Result::NetworkError);
    QCOMPARE(readFile(archivePath()), earlier);
    QTRY_VERIFY(download.released());
    // The download hung up on its side.
    QTRY_COMPARE(server.client()->state(), QAbstractSocket::UnconnectedState);
}

void tst_ArchiveDownload::downloadFailures_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("log");
    QTest::addColumn<ArchiveDownload::Result>("result");
    // Null: the earlier archive must survive as it was.
    QTest::addColumn<QByteArray>("archiveAfter");

    const auto network = ArchiveDownload::Result::NetworkError;
    const auto write = ArchiveDownload::Result::WriteError;
    // clang-format off
    QTest::newRow("HTTP 404") << "404" << "^Download failed: " << network << QByteArray();
    QTest::newRow("connection refused") << "refused" << "^Download failed: " << network << QByteArray();
    QTest::newRow("archive cannot be opened") << "unopenable" << "^Open file failed!" << write << QByteArray();
    QTest::newRow("disk full while writing") << "full" << "^Write file failed: " << write << QByteArray();
    // Whether it unpacks is the extraction's to say.
    QTest::newRow("zero-byte body is kept as it came")
        << "empty" << "^Download success: " << ArchiveDownload::Result::Saved << QByteArray("");
    // clang-format on
}

void tst_ArchiveDownload::downloadFailures()
{
    QFETCH(QString, failure);
    QFETCH(QString, log);
    QFETCH(ArchiveDownload::Result, result);
    QFETCH(QByteArray, archiveAfter);

    const QByteArray earlier = "earlier archive";
    QVERIFY(writeFile(brandDir() + "/fw_V1.7z", QByteArray(256 * 1024, 'r')));
    QVERIFY(writeFile(brandDir() + "/fw_V0.7z", ""));
    QString server = m_nginx.url();
    QString name = QStringLiteral("fw_V1.7z");
    std::unique_ptr<FileSizeLimit> limit;
    if (failure == "unopenable") {
        // A folder where the archive belongs cannot be replaced by a file.
        QVERIFY(QDir().mkpath(archivePath() + "/in_the_way"));
    } else {
        QVERIFY(writeFile(archivePath(), earlier));
    }
    if (failure == "404") {
        name = QStringLiteral("fw_V9.7z");
    } else if (failure == "refused") {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        server = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
    } else if (failure == "full") {
        limit = std::make_unique<FileSizeLimit>(64 * 1024);
    } else if (failure == "empty") {
        name = QStringLiteral("fw_V0.7z");
    }

    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(log));
    Download download(request(server, name, false));
    QTRY_VERIFY_WITH_TIMEOUT(download.result, 20000);
    limit.reset();
    QCOMPARE(*download.result, result);
    QTRY_VERIFY(download.released());
    if (failure == "unopenable")
        QVERIFY(QFileInfo(archivePath()).isDir());
    else
        QCOMPARE(readFile(archivePath()), archiveAfter.isNull() ? earlier : archiveAfter);
    // Nothing half-written is left beside the archive either.
    QCOMPARE(archiveFolderFiles(), failure == "unopenable" ? QStringList() : QStringList{"firmware.bin"});
}

void tst_ArchiveDownload::proxyChoice_data()
{
    QTest::addColumn<QByteArray>("proxyLine"); // in [network]; empty: no such section
    QTest::addColumn<bool>("httpProxy");       // http_proxy names the test's tinyproxy
    QTest::addColumn<QByteArray>("noProxy");
    QTest::addColumn<bool>("proxied");
    QTest::addColumn<QString>("warning");
    QTest::newRow("no key: straight, whatever the environment says")
        << QByteArray() << true << QByteArray() << false << "";
    QTest::newRow("system with http_proxy") << QByteArray("proxy=system") << true << QByteArray() << true << "";
    QTest::newRow("system, no_proxy names the server")
        << QByteArray("proxy=system") << true << QByteArray("example.com, 127.0.0.1") << false << "";
    QTest::newRow("system, no_proxy names other hosts")
        << QByteArray("proxy=system") << true << QByteArray("example.com,10.0.0.1") << true << "";
    QTest::newRow("system, no proxy configured")
        << QByteArray("proxy=system") << false << QByteArray() << false << "";
    QTest::newRow("unknown value: straight, warned")
        << QByteArray("proxy=on") << true << QByteArray() << false
        << "network/proxy: on is not \"system\": no proxy is used";
    QTest::newRow("values are case-sensitive")
        << QByteArray("proxy=System") << true << QByteArray() << false
        << "network/proxy: System is not \"system\": no proxy is used";
    QTest::newRow("empty value: straight, not warned") << QByteArray("proxy=") << true << QByteArray() << false
                                                       << "";
}

// The listing, the signature and the archive all take the one proxy decision: straight to the server
// unless the customization file asks for the system's proxy, which then applies its exceptions.
void tst_ArchiveDownload::proxyChoice()
{
    QFETCH(QByteArray, proxyLine);
    QFETCH(bool, httpProxy);
    QFETCH(QByteArray, noProxy);
    QFETCH(bool, proxied);
    QFETCH(QString, warning);

    const QString config = customizationConfigPath();
    QVERIFY(writeFile(config, proxyLine.isEmpty() ? QByteArray("[company]\nname=VORTA\n")
                                                  : "[network]\n" + proxyLine + "\n"));
    const auto restore = qScopeGuard([&config] {
        QFile::remove(config);
        qunsetenv("http_proxy");
        qunsetenv("no_proxy");
    });
    if (httpProxy)
        qputenv("http_proxy", m_proxy.url().toUtf8());
    if (!noProxy.isEmpty())
        qputenv("no_proxy", noProxy);

    const QString release = QStringLiteral("fw_V1.0.6.7z");
    const QByteArray archive = releaseBytes(30000);
    QVERIFY(writeFile(brandDir() + "/" + release, archive));
    QVERIFY(writeFile(brandDir() + "/signatures/" + release + ".sig", signatureFile(statementOf(release, archive))));
    const qsizetype serverLogStart = readFile(m_nginx.accessLog()).size();
    const qsizetype proxyLogStart = m_proxy.requests().size();

    // A value that is not understood is reported once, though both the listing and the download read it.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^" + warning + "$"));
    QTest::failOnWarning(QRegularExpression("^network/proxy"));
    const QString listing = FirmwareIndex::listingUrl(m_nginx.url(), QStringLiteral("VORTA"));
    const QStringList listed{QStringLiteral("signatures/"), release};
    QCOMPARE(FirmwareIndex::fetch(listing, 30000, 60000), listed);
    Download download(request(m_nginx.url(), release));
    QTRY_VERIFY_WITH_TIMEOUT(download.result, 20000);
    QCOMPARE(*download.result, ArchiveDownload::Result::Saved);
    QCOMPARE(readFile(archivePath()), archive);

    // The server saw all three requests either way; the proxy forwarded them all, or none.
    const QByteArray served = readFile(m_nginx.accessLog()).mid(serverLogStart);
    QCOMPARE(served.count("GET /firmware/KV12R/VORTA/"), 3);
    QStringList forwarded = m_proxy.requests().mid(proxyLogStart);
    forwarded.sort();
    const QString base = QStringLiteral("GET ") + listing;
    const QStringList expected{base, base + release, base + "signatures/" + release + ".sig"};
    QCOMPARE(forwarded, proxied ? expected : QStringList());
}

QTEST_GUILESS_MAIN(tst_ArchiveDownload)
#include "tst_archivedownload.moc"
