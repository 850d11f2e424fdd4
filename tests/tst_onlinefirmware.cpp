#include "mainwindow.h"
#include "core/firmwareindex.h"
#include "core/installedrelease.h"
#include "core/releasesignature.h"
#include "core/settings.h"
#include "signing.h"
#include "support/apacheserver.h"
#include "support/flashfixture.h"
#include "support/nginxserver.h"

#include <QAccessible>
#include <QCryptographicHash>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkReply>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QSslConfiguration>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <signal.h>
#include <sys/resource.h>

namespace {

// The files of a working folder but its lock files (a burn's, an updater's), which stay between runs.
QStringList filesBesideLocks(const QString &folder)
{
    QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    files.removeIf([](const QString &name) { return name.endsWith(QLatin1String(".lock")); });
    return files;
}

// A loopback HTTP peer for what a well-behaved server never does. With an answer set it sends that
// answer to every request and closes, or keeps the connection open when told to; without one the test
// writes to `client()` by hand.
class FaultServer
{
public:
    enum class AfterAnswer
    {
        HangUp,
        StayOpen,
    };

    explicit FaultServer(const QByteArray &answer = {}, AfterAnswer after = AfterAnswer::HangUp)
        : m_answer(answer), m_after(after)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
        // Pieces wait for a client; once one has them all, the trickle ends.
        QObject::connect(&m_trickle, &QTimer::timeout, &m_server, [this] {
            // A trickle for whichever client comes first takes it once it has come.
            if (!m_trickleTo && m_trickleWaitsForClient && m_client) {
                m_trickleTo = m_client;
                m_trickleWaitsForClient = false;
            }
            if (!m_trickleTo && m_trickleWaitsForClient)
                return;
            if (m_trickleTo && !m_pieces.isEmpty())
                m_trickleTo->write(m_pieces.takeFirst());
            if (m_pieces.isEmpty() || !m_trickleTo || m_trickleTo->state() != QAbstractSocket::ConnectedState)
                m_trickle.stop();
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    // The connection whose request head has arrived most recently.
    QTcpSocket *client() const { return m_client; }
    // The connection whose request line holds `path`; null until its head has arrived.
    QTcpSocket *clientFor(const QByteArray &path) const
    {
        for (qsizetype i = 0; i < m_requests.size(); ++i) {
            if (m_requests.at(i).left(m_requests.at(i).indexOf("\r\n")).contains(path))
                return m_clients.at(i);
        }
        return nullptr;
    }
    const QList<QByteArray> &requests() const { return m_requests; }

    // Sends `pieces` one at a time, `intervalMs` apart (by default slow enough that the network stack
    // reports progress in between), to `to`, or else to the client of the latest request, waiting for
    // one when none has come yet.
    void trickle(const QList<QByteArray> &pieces, int intervalMs = 20, QTcpSocket *to = nullptr)
    {
        m_pieces = pieces;
        m_trickleTo = to ? to : m_client.data();
        m_trickleWaitsForClient = !m_trickleTo;
        m_trickle.start(intervalMs);
    }
    // Sends `bytes` more body bytes in the same way, one byte a piece.
    void trickle(int bytes) { trickle(QList<QByteArray>(bytes, QByteArray("t"))); }
    bool trickling() const { return m_trickle.isActive(); }
    // What a trickle had still to send when it ended or was stopped by the other side.
    qsizetype unsentPieces() const { return m_pieces.size(); }
    // Drops every connection and takes no more: Qt sends a request again once when its connection
    // closes before any answer.
    void hangUp()
    {
        m_server.close();
        const auto sockets = m_server.findChildren<QTcpSocket *>();
        for (QTcpSocket *socket : sockets)
            socket->abort();
    }

private:
    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                QByteArray head = socket->property("head").toByteArray() + socket->readAll();
                socket->setProperty("head", head);
                if (!head.contains("\r\n\r\n") || socket == m_client)
                    return;
                m_requests.append(head);
                m_clients.append(socket);
                m_client = socket;
                if (!m_answer.isNull()) {
                    socket->write(m_answer);
                    if (m_after == AfterAnswer::HangUp)
                        socket->disconnectFromHost();
                }
            });
        }
    }

    QTcpServer m_server;
    QByteArray m_answer;
    AfterAnswer m_after;
    QPointer<QTcpSocket> m_client;
    QList<QByteArray> m_requests;
    QList<QPointer<QTcpSocket>> m_clients;
    QPointer<QTcpSocket> m_trickleTo;
    bool m_trickleWaitsForClient = false;
    QTimer m_trickle;
    QList<QByteArray> m_pieces;
};

QByteArray httpAnswer(const QByteArray &statusLine, const QByteArray &body, qint64 contentLength = -1)
{
    return statusLine + "\r\nContent-Type: text/html\r\nContent-Length: " +
           QByteArray::number(contentLength < 0 ? body.size() : contentLength) + "\r\n\r\n" + body;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

void setBrand(const QString &brand)
{
    QSettings settings(customizationConfigPath(), QSettings::IniFormat);
    settings.setValue(SettingsKey::companyName, brand);
}

// The window as the user meets it, reached through the form's object names.
struct Window
{
    explicit Window(const QString &server)
    {
        window.setFirmwareServerForTesting(server);
        window.show();
    }

    template <typename T> T *get(const char *name)
    {
        T *widget = window.findChild<T *>(QLatin1String(name));
        if (!widget)
            qFatal("no widget %s", name);
        return widget;
    }

    QStackedWidget *pages() { return get<QStackedWidget>("stackedWidget"); }
    QWidget *currentPage() { return pages()->currentWidget(); }
    QLabel *version() { return get<QLabel>("firmwareVer"); }
    QProgressBar *bar() { return get<QProgressBar>("progressBar_download"); }
    QPushButton *button(const char *name) { return get<QPushButton>(name); }
    void click(const char *name) { QTest::mouseClick(button(name), Qt::LeftButton); }

    // The first visit to the online page goes through the model page's "Ok", as a user does.
    void showRemotePage()
    {
        if (currentPage() == get<QWidget>("page_model"))
            click("btn_model");
        else
            pages()->setCurrentWidget(get<QWidget>("page_remoteFile"));
    }

    bool pageButtonsEnabled()
    {
        return button("btn_download")->isEnabled() && button("btn_extract")->isEnabled() &&
               button("btn_go_to_upgrade")->isEnabled();
    }

    QList<QMessageBox *> boxes() const { return window.findChildren<QMessageBox *>(); }

    MainWindow window;
};

// Checks the one message box a failure leaves and closes it, so the window is free again.
void expectOneBox(Window &w, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    QTRY_COMPARE(w.boxes().size(), 1);
    QMessageBox *box = w.boxes().first();
    QCOMPARE(box->icon(), icon);
    QCOMPARE(box->windowTitle(), title);
    QCOMPARE(box->text(), text);
    QVERIFY(box->isVisible());
    box->close();
    QTRY_VERIFY(w.boxes().isEmpty());
}

} // namespace

class tst_OnlineFirmware : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void listingFromNginx_data();
    void listingFromNginx();
    void indexFailuresLeaveThePageAsItWas_data();
    void indexFailuresLeaveThePageAsItWas();
    void extractButtonFollowsArchive_data();
    void extractButtonFollowsArchive();
    void everyVisitFetchesAgain();
    void namesShownAsPlainText_data();
    void namesShownAsPlainText();
    void stalledIndexEndsAndIsNotStacked();
    void listingWithinLimits_data();
    void listingWithinLimits();
    void requestsOnTheWire();

    void downloadWithoutVersionIsRefused();
    void downloadAndExtract_data();
    void downloadAndExtract();
    void downloadBehindApache();
    void verifiedDownload_data();
    void verifiedDownload();
    void olderReleaseAfterNewer_data();
    void olderReleaseAfterNewer();
    void signatureFailureEndsTheArchiveTransfer_data();
    void signatureFailureEndsTheArchiveTransfer();
    void archiveWaitsForItsStatement();
    void archiveBeyondItsSignedLength_data();
    void archiveBeyondItsSignedLength();
    void tricklingServerMissesTheDeadline_data();
    void tricklingServerMissesTheDeadline();
    void transferCutShortKeepsEarlierArchive();
    void endOfTransferLeavesButtonsToTheFinish_data();
    void endOfTransferLeavesButtonsToTheFinish();
    void transferOfUnknownSize_data();
    void transferOfUnknownSize();
    void closingTheWindowEndsTheTransfer();
    void downloadRefusedWhileBurning();
    void stalledDownloadEnds_data();
    void stalledDownloadEnds();
    void downloadFailures_data();
    void downloadFailures();

private:
    QString brandDir(const QString &brand = QStringLiteral("VORTA")) const
    {
        return m_root.filePath(QStringLiteral("firmware/KV12R/") + brand);
    }
    QByteArray makePackage(const QString &rootName, const QString &uiVersion, qsizetype imageSize = 0);
    bool startTlsServer();
    // The statement of `archive` published as `release` in VORTA's folder.
    ReleaseSignature::Statement statementOf(const QString &release, const QByteArray &archive) const;
    // The signature file of `statement`, signed with `keyFile`.
    QByteArray signatureFile(const ReleaseSignature::Statement &statement,
                             const QString &keyFile = QStringLiteral("maker/release-key.pem"));
    // Publishes a package of UI version `version` as fw_<version>.7z in `brand`'s folder, its statement
    // saying `signedVersion`.
    bool publishSigned(const QString &brand, const QString &version, const QString &signedVersion);

    QTemporaryDir m_root;
    QTemporaryDir m_work;
    QTemporaryDir m_keys;
    QByteArray m_releaseKey;
    NginxServer m_nginx;
    NginxServer m_nginxTls;
};

void tst_OnlineFirmware::initTestCase()
{
    QVERIFY(m_root.isValid());
    QVERIFY(m_work.isValid());
    QString error;
    QVERIFY2(m_nginx.start(m_root.path(), &error), qPrintable(error));
    // The maker's key, another maker's and one of another curve.
    QVERIFY(QDir().mkpath(m_keys.filePath("maker")) && QDir().mkpath(m_keys.filePath("other")));
    QCOMPARE(Signing::makeKey(m_keys.filePath("maker")), QString());
    QCOMPARE(Signing::makeKey(m_keys.filePath("other")), QString());
    QCOMPARE(QProcess::execute("openssl", {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384",
                                           "-out", m_keys.filePath("p384.pem")}),
             0);
    m_releaseKey = Signing::publicPoint(m_keys.filePath("maker/release-key.pub.pem"), &error);
    QVERIFY2(!m_releaseKey.isEmpty(), qPrintable(error));
}

void tst_OnlineFirmware::init()
{
    // Nothing installed yet, in this test's own profile.
    QSettings(QSettings::NativeFormat, QSettings::UserScope, InstalledRelease::kOrganization,
              InstalledRelease::kApplication)
        .clear();
    QFile::remove(customizationConfigPath());
    QFile::remove(firmwareArchivePath());
    QDir(firmwareArchivePath()).removeRecursively();
    QDir(brandDir()).removeRecursively();
    QDir().mkpath(brandDir());
}

// Builds a release as the maker does: a password-protected 7z with one package folder.
QByteArray tst_OnlineFirmware::makePackage(const QString &rootName, const QString &uiVersion, qsizetype imageSize)
{
    const QString staging = m_work.filePath(QStringLiteral("staging-") + rootName);
    QDir(staging).removeRecursively();
    const QString root = staging + QLatin1Char('/') + rootName;
    // A firmware image does not compress: the archive is about as large as the image.
    QByteArray image(imageSize, Qt::Uninitialized);
    QRandomGenerator random(7);
    for (char &byte : image)
        byte = char(random.generate());
    if (!writeFile(root + "/JL/" + uiVersion + "/tools/download.bat", "@echo off\r\n") ||
        !writeFile(root + "/JL/" + uiVersion + "/tools/image.bin", image) ||
        !writeFile(root + "/dsp/TamtamUsbAudioDfu.exe", QByteArray(4096, 'd')) ||
        !writeFile(root + "/FADER.exe", "fader"))
        return {};
    const QString archive = staging + QStringLiteral("/release.7z");
    QProcess sevenZip;
    sevenZip.setWorkingDirectory(staging);
    sevenZip.start(QStringLiteral("7z"),
                   {QStringLiteral("a"), QStringLiteral("-t7z"), QStringLiteral("-pR-ezuru"),
                    QStringLiteral("-mhe=on"), QStringLiteral("-bd"), archive, rootName});
    if (!sevenZip.waitForFinished(60000) || sevenZip.exitCode() != 0) {
        qWarning() << "7z failed:" << sevenZip.readAll();
        return {};
    }
    return readFile(archive);
}

ReleaseSignature::Statement tst_OnlineFirmware::statementOf(const QString &release, const QByteArray &archive) const
{
    return {QStringLiteral("VORTA"), release, InstalledRelease::versionOfName(release).mid(3), archive.size(),
            QCryptographicHash::hash(archive, QCryptographicHash::Sha256)};
}

QByteArray tst_OnlineFirmware::signatureFile(const ReleaseSignature::Statement &statement, const QString &keyFile)
{
    QString why;
    const QByteArray raw = Signing::sign(m_keys.filePath(keyFile), ReleaseSignature::signedDigest(statement), &why);
    return raw.isEmpty() ? QByteArray(qPrintable(why)) : ReleaseSignature::format(statement, raw);
}

bool tst_OnlineFirmware::publishSigned(const QString &brand, const QString &version, const QString &signedVersion)
{
    const QString release = "fw_" + version + ".7z";
    const QByteArray archive = makePackage("KV12R_" + version, version);
    ReleaseSignature::Statement statement = statementOf(release, archive);
    statement.brand = brand;
    statement.version = signedVersion;
    return !archive.isEmpty() && writeFile(brandDir(brand) + "/" + release, archive) &&
           writeFile(brandDir(brand) + "/signatures/" + release + ".sig", signatureFile(statement));
}

// A second nginx speaking TLS with a certificate made here, trusted by this process alone.
bool tst_OnlineFirmware::startTlsServer()
{
    if (m_nginxTls.isRunning())
        return true;
    const QString certificate = m_work.filePath(QStringLiteral("server.crt"));
    const QString key = m_work.filePath(QStringLiteral("server.key"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                   QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                   QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
        qWarning() << "openssl failed:" << openssl.readAllStandardError();
        return false;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    if (!configuration.addCaCertificates(certificate))
        return false;
    QSslConfiguration::setDefaultConfiguration(configuration);
    QString error;
    if (!m_nginxTls.start(m_root.path(), &error, certificate, key)) {
        qWarning() << error;
        return false;
    }
    return true;
}

void tst_OnlineFirmware::listingFromNginx_data()
{
    // Entries ending in "/" become folders; a null page means nginx's own autoindex.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("shown");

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

void tst_OnlineFirmware::listingFromNginx()
{
    QFETCH(QStringList, entries);
    QFETCH(QByteArray, page);
    QFETCH(QStringList, files);
    QFETCH(QString, shown);
    for (const QString &entry : entries) {
        const QString path = brandDir() + QLatin1Char('/') + entry;
        QVERIFY(entry.endsWith(QLatin1Char('/')) ? QDir().mkpath(path) : writeFile(path, "x"));
    }
    if (!page.isNull())
        QVERIFY(writeFile(brandDir() + "/index.html", page));

    Window w(m_nginx.url());
    QCOMPARE(w.window.fetchRemoteFiles(m_nginx.url() + "/firmware/KV12R/VORTA/"), files);
    w.showRemotePage();
    QCOMPARE(w.version()->text(), shown);
    QVERIFY(w.boxes().isEmpty());
}

void tst_OnlineFirmware::indexFailuresLeaveThePageAsItWas_data()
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

void tst_OnlineFirmware::indexFailuresLeaveThePageAsItWas()
{
    QFETCH(QString, failure);
    QFETCH(bool, httpError);

    const QByteArray link = "<a href=\"fw_V9.7z\">fw_V9.7z</a>";
    FaultServer cutShort(httpAnswer("HTTP/1.1 200 OK", link, 4096));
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

    Window w(server);
    w.version()->setText("fw_V0.7z");
    w.button("btn_extract")->setEnabled(true);
    w.showRemotePage();
    QCOMPARE(w.version()->text(), QString("fw_V0.7z"));
    QVERIFY(w.button("btn_extract")->isEnabled());
    QVERIFY(w.boxes().isEmpty());
    QVERIFY(w.button("btn_download")->isEnabled());
}

void tst_OnlineFirmware::extractButtonFollowsArchive_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("no archive") << QByteArray() << false;
    QTest::newRow("zero-byte archive") << QByteArray("") << false;
    QTest::newRow("archive present") << QByteArray("7z") << true;
}

void tst_OnlineFirmware::extractButtonFollowsArchive()
{
    QFETCH(QByteArray, archive);
    QFETCH(bool, enabled);
    QVERIFY(writeFile(brandDir() + "/fw_V1.7z", "x"));
    if (!archive.isNull())
        QVERIFY(writeFile(firmwareArchivePath(), archive));

    Window w(m_nginx.url());
    w.button("btn_extract")->setEnabled(!enabled);
    w.showRemotePage();
    QCOMPARE(w.version()->text(), QString("fw_V1.7z"));
    QCOMPARE(w.button("btn_extract")->isEnabled(), enabled);
}

void tst_OnlineFirmware::everyVisitFetchesAgain()
{
    QVERIFY(writeFile(brandDir() + "/fw_V1.7z", "x"));
    Window w(m_nginx.url());
    w.showRemotePage();
    QCOMPARE(w.version()->text(), QString("fw_V1.7z"));

    w.click("btn_go_to_upgrade");
    QCOMPARE(w.currentPage(), w.get<QWidget>("page"));
    QVERIFY(writeFile(brandDir() + "/fw_V2.7z", "x"));
    w.click("btn_downloadOnline");
    QCOMPARE(w.currentPage(), w.get<QWidget>("page_remoteFile"));
    QCOMPARE(w.version()->text(), QString("fw_V2.7z"));
}

// Names come from the server and the archive: markup in them is shown as it is, never rendered.
void tst_OnlineFirmware::namesShownAsPlainText_data()
{
    QTest::addColumn<QByteArray>("label");
    QTest::addColumn<QString>("name");
    QTest::newRow("listing entry") << QByteArray("firmwareVer") << "<b>fw_V9.7z";
    QTest::newRow("UI firmware folder") << QByteArray("uiVersion") << "<img src=\"logo.png\">V1.0.9";
}

void tst_OnlineFirmware::namesShownAsPlainText()
{
    QFETCH(QByteArray, label);
    QFETCH(QString, name);
    Window w(m_nginx.url());
    if (label == "firmwareVer") {
        QVERIFY(writeFile(brandDir() + "/index.html", "<a href=\"" + name.toUtf8() + "\">x</a>"));
        w.showRemotePage();
    } else {
        QVERIFY(QDir().mkpath(firmwareDecompressionDir() + "/KV12R_package/JL/" + name));
        w.window.getUilist();
    }
    QLabel *shown = w.get<QLabel>(label.constData());
    QCOMPARE(shown->text(), name);
    // What the label presents to the user, as a screen reader gets it.
    QCOMPARE(QAccessible::queryAccessibleInterface(shown)->text(QAccessible::Name), name);
    QCOMPARE(shown->textFormat(), Qt::PlainText);
}

// A server that accepts the connection and never answers: the fetch gives up after the transfer
// time-out as after any network failure, and a visit to the page meanwhile starts no second wait.
void tst_OnlineFirmware::stalledIndexEndsAndIsNotStacked()
{
    FaultServer server;
    Window w(server.url());
    w.window.setTransferTimeoutForTesting(1000);
    w.version()->setText("fw_V0.7z");
    // Without a time-out only the server's hang-up would end the wait.
    QTimer hangUp;
    hangUp.setSingleShot(true);
    QObject::connect(&hangUp, &QTimer::timeout, &hangUp, [&server] { server.hangUp(); });
    hangUp.start(8000);
    QTimer::singleShot(300, &hangUp, [&w] {
        w.pages()->setCurrentWidget(w.get<QWidget>("page_model"));
        w.showRemotePage();
    });

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^HTTP error: "));
    QElapsedTimer clock;
    clock.start();
    w.showRemotePage();
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(hangUp.isActive());
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(w.version()->text(), QString("fw_V0.7z"));
    QCOMPARE(w.currentPage(), w.get<QWidget>("page_remoteFile"));
    QVERIFY(w.boxes().isEmpty());
}

// The server decides how much a listing holds and how long it takes: past the size limit or the
// deadline the fetch fails as any failed fetch does, and stops taking what the server sends.
void tst_OnlineFirmware::listingWithinLimits_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QList<QByteArray>>("pieces"); // sent after the answer, 200 ms apart
    QTest::addColumn<bool>("stayOpen");
    QTest::addColumn<int>("silenceMs");
    QTest::addColumn<int>("deadlineMs");
    QTest::addColumn<QString>("shown"); // "fw_V0.7z": the label as it was
    QTest::addColumn<QString>("warning"); // empty: none

    const QByteArray link = "<a href=\"fw_V9.7z\">fw_V9.7z</a>\n";
    const qint64 limit = FirmwareIndex::maxListingBytes;
    const QByteArray full = link + QByteArray(limit - link.size(), ' ');
    const QByteArray unpacked = link + QByteArray(4 * limit, ' ');
    const QByteArray packed = qCompress(unpacked, 9).mid(4); // a zlib stream, as "deflate" sends it
    const QString tooLarge = QStringLiteral("^listing refused: larger than ");
    QList<QByteArray> bytes;
    for (const char byte : link)
        bytes.append(QByteArray(1, byte));
    // clang-format off
    QTest::newRow("exactly the limit")
        << httpAnswer("HTTP/1.1 200 OK", full) << QList<QByteArray>() << false << 10000 << 60000
        << "fw_V9.7z" << QString();
    QTest::newRow("one byte over the limit")
        << httpAnswer("HTTP/1.1 200 OK", full + ' ') << QList<QByteArray>() << false << 10000 << 60000
        << "fw_V0.7z" << tooLarge;
    QTest::newRow("no length, the server never stops")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n") + link + QByteArray(4 * limit, ' ')
        << QList<QByteArray>() << true << 10000 << 60000 << "fw_V0.7z" << tooLarge;
    QTest::newRow("small on the wire, large unpacked")
        << "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: deflate\r\nContent-Length: " +
               QByteArray::number(packed.size()) + "\r\n\r\n" + packed
        << QList<QByteArray>() << false << 10000 << 60000 << "fw_V0.7z" << tooLarge;
    QTest::newRow("silent in the middle of the body")
        << httpAnswer("HTTP/1.1 200 OK", link, 4096) << QList<QByteArray>() << true << 500 << 60000
        << "fw_V0.7z" << "^HTTP error: ";
    // Never silent for the time-out, and done only long after the deadline.
    QTest::newRow("one byte at a time past the deadline")
        << httpAnswer("HTTP/1.1 200 OK", {}, link.size()) << bytes
        << true << 5000 << 1000 << "fw_V0.7z" << "^listing refused: not complete after ";
    // clang-format on
}

void tst_OnlineFirmware::listingWithinLimits()
{
    QFETCH(QByteArray, answer);
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(bool, stayOpen);
    QFETCH(int, silenceMs);
    QFETCH(int, deadlineMs);
    QFETCH(QString, shown);
    QFETCH(QString, warning);

    FaultServer server(answer, stayOpen ? FaultServer::AfterAnswer::StayOpen : FaultServer::AfterAnswer::HangUp);
    if (!pieces.isEmpty())
        server.trickle(pieces, 200);
    Window w(server.url());
    w.window.setTransferTimeoutForTesting(silenceMs);
    w.window.setListingDeadlineForTesting(deadlineMs);
    w.version()->setText("fw_V0.7z");
    if (warning.isEmpty())
        QTest::failOnWarning(QRegularExpression("listing refused|HTTP error"));
    else
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));

    w.showRemotePage();
    QCOMPARE(w.version()->text(), shown);
    QVERIFY(w.boxes().isEmpty());
    if (!pieces.isEmpty())
        QVERIFY(server.trickling());
    // The window hung up rather than take the rest.
    if (stayOpen)
        QTRY_COMPARE(server.client()->state(), QAbstractSocket::UnconnectedState);
}

// The brand is read afresh for each request and inserted as it stands.
void tst_OnlineFirmware::requestsOnTheWire()
{
    FaultServer server(httpAnswer("HTTP/1.1 404 Not Found", "gone"));
    setBrand("KESTIN");
    Window w(server.url());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^HTTP error: "));
    w.showRemotePage();
    QCOMPARE(server.requests().size(), 1);
    const QByteArray index = server.requests().at(0);
    QVERIFY2(index.startsWith("GET /firmware/KV12R/KESTIN/ HTTP/1.1\r\n"), index.constData());
    // The download sets no agent of its own, but Qt gives this same one to a request without any, so
    // only the index's is checked.
    QVERIFY2(index.contains("\r\nUser-Agent: Mozilla/5.0\r\n"), index.constData());

    setBrand("Other_Brand");
    w.version()->setText("fw_V1.0.1.7z");
    w.click("btn_download");
    QTRY_COMPARE(server.requests().size(), 2);
    const QByteArray download = server.requests().at(1);
    QVERIFY2(download.startsWith("GET /firmware/KV12R/Other_Brand/fw_V1.0.1.7z HTTP/1.1\r\n"),
             download.constData());
    expectOneBox(w, QMessageBox::Critical, "Warning", "Please check the network status");
}

void tst_OnlineFirmware::downloadWithoutVersionIsRefused()
{
    Window w(m_nginx.url());
    w.showRemotePage();
    QVERIFY(w.version()->text().isEmpty());
    w.click("btn_download");
    QVERIFY(w.window.findChildren<QNetworkReply *>().isEmpty());
    expectOneBox(w, QMessageBox::Warning, "Warning", "Please select version!");
    QVERIFY(!QFileInfo::exists(firmwareArchivePath()));
    QVERIFY(w.button("btn_download")->isEnabled());
}

void tst_OnlineFirmware::downloadAndExtract_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("http") << false;
    QTest::newRow("https") << true;
}

void tst_OnlineFirmware::downloadAndExtract()
{
    QFETCH(bool, tls);
    if (tls)
        QVERIFY(startTlsServer());
    const QByteArray first = makePackage("KV12R_first", "V1.0.3");
    const QByteArray second = makePackage("KV12R_second", "V1.0.4");
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    QVERIFY(writeFile(brandDir() + "/fw_V1.0.2.7z", "an older release"));
    QVERIFY(writeFile(brandDir() + "/fw_V1.0.3.7z", first));

    Window w(tls ? m_nginxTls.url() : m_nginx.url());
    w.showRemotePage();
    QCOMPARE(w.version()->text(), QString("fw_V1.0.3.7z"));
    w.click("btn_download");
    QTRY_COMPARE_WITH_TIMEOUT(w.currentPage(), w.get<QWidget>("page"), 20000);
    QCOMPARE(w.bar()->value(), 100);
    QCOMPARE(w.get<QLabel>("uiVersion")->text(), QString("V1.0.3"));
    QTRY_VERIFY(w.pageButtonsEnabled());
    QCOMPARE(readFile(firmwareArchivePath()), first);
    QVERIFY(w.boxes().isEmpty());
    QTRY_VERIFY(w.window.findChildren<QNetworkReply *>().isEmpty());

    // A newer release appears; the second download replaces the first everywhere.
    QVERIFY(writeFile(brandDir() + "/fw_V1.0.4.7z", second));
    w.click("btn_downloadOnline");
    QCOMPARE(w.version()->text(), QString("fw_V1.0.4.7z"));
    w.click("btn_download");
    QTRY_COMPARE_WITH_TIMEOUT(w.currentPage(), w.get<QWidget>("page"), 20000);
    QCOMPARE(w.get<QLabel>("uiVersion")->text(), QString("V1.0.4"));
    QCOMPARE(readFile(firmwareArchivePath()), second);
    QCOMPARE(QDir(firmwareDecompressionDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{"KV12R_second"});
    QTRY_VERIFY(w.pageButtonsEnabled());
    QVERIFY(w.boxes().isEmpty());
    QTRY_VERIFY(w.window.findChildren<QNetworkReply *>().isEmpty());
}

// How a signature can fail to vouch for the release it is served with; "good" and "no key" unpack it.
enum class Signed
{
    Good,
    FlippedByte,
    OtherArchive,
    OtherName,
    OtherBrand,
    OldFormat,
    ShorterThanServed,
    Missing,
    Empty,
    Truncated,
    Oversized,
    OtherKey,
    OtherCurve,
    NoKeyBuiltIn,
};

void tst_OnlineFirmware::verifiedDownload_data()
{
    QTest::addColumn<Signed>("signature");
    QTest::addColumn<QString>("problem"); // what the log names; empty: accepted
    QTest::newRow("good signature") << Signed::Good << "";
    QTest::newRow("one flipped byte in the archive") << Signed::FlippedByte
                                                     << "archive does not match its signed SHA-256";
    QTest::newRow("signature of another archive of the same length") << Signed::OtherArchive
                                                                     << "archive does not match its signed SHA-256";
    QTest::newRow("signature under another release's name")
        << Signed::OtherName << "signed as the release fw_V1.0.4.7z, not fw_V1.0.5.7z";
    QTest::newRow("another brand's release with its valid signature")
        << Signed::OtherBrand << "signed for the brand KESTIN, not VORTA";
    QTest::newRow("signature of the old format") << Signed::OldFormat
                                                 << "signature of the old format 1, .* kv12r-pack --sign";
    QTest::newRow("archive served longer than signed") << Signed::ShorterThanServed
                                                       << "archive announced as \\d+ bytes, signed as \\d+";
    QTest::newRow("no signature (404)") << Signed::Missing << "no signature: ";
    QTest::newRow("empty signature file") << Signed::Empty << "empty signature file";
    QTest::newRow("truncated signature file") << Signed::Truncated << "not a signature file of a known format";
    QTest::newRow("oversized signature file") << Signed::Oversized << "signature file too large";
    QTest::newRow("signature by another key") << Signed::OtherKey << "signature does not match its statement";
    QTest::newRow("signature by a key that is not P-256") << Signed::OtherCurve << "malformed signature";
    QTest::newRow("no key built in: not fetched") << Signed::NoKeyBuiltIn << "";
}

// Through the real download: a release is kept and unpacked only when its signed statement vouches for
// it; otherwise the earlier archive and workspace stay as they were and nothing counts as installed.
void tst_OnlineFirmware::verifiedDownload()
{
    QFETCH(Signed, signature);
    QFETCH(QString, problem);

    const QString release = QStringLiteral("fw_V1.0.5.7z");
    const QByteArray archive = makePackage("KV12R_signed", "V1.0.5");
    QVERIFY(!archive.isEmpty());
    QVERIFY(writeFile(brandDir() + "/" + release, archive));
    const ReleaseSignature::Statement statement = statementOf(release, archive);
    const QByteArray good = signatureFile(statement);
    QByteArray file;
    switch (signature) {
    case Signed::Good:
    case Signed::NoKeyBuiltIn:
        file = good;
        break;
    case Signed::FlippedByte: {
        file = good;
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
    case Signed::OtherName: {
        ReleaseSignature::Statement other = statement;
        other.release = QStringLiteral("fw_V1.0.4.7z");
        file = signatureFile(other);
        break;
    }
    case Signed::OtherBrand: {
        ReleaseSignature::Statement other = statement;
        other.brand = QStringLiteral("KESTIN");
        file = signatureFile(other);
        break;
    }
    case Signed::OldFormat: {
        // As the maker signed releases before the statement named a brand.
        QCryptographicHash digest(QCryptographicHash::Sha256);
        digest.addData("KV12R firmware release\nkv12r-release-signature 1\n" + release.toUtf8() + "\n" +
                       statement.sha256);
        QString why;
        const QByteArray raw = Signing::sign(m_keys.filePath("maker/release-key.pem"), digest.result(), &why);
        QVERIFY2(!raw.isEmpty(), qPrintable(why));
        file = "kv12r-release-signature 1\nrelease " + release.toUtf8() + "\necdsa-p256-sha256 " + raw.toBase64() +
               "\n";
        break;
    }
    case Signed::ShorterThanServed:
        file = signatureFile(statementOf(release, archive.left(archive.size() - 1)));
        break;
    case Signed::Missing:
        break;
    case Signed::Empty:
        file = "";
        break;
    case Signed::Truncated:
        file = good.left(good.size() / 2);
        break;
    case Signed::Oversized:
        file = good + QByteArray(64 * 1024, '\n');
        break;
    case Signed::OtherKey:
        file = signatureFile(statement, "other/release-key.pem");
        break;
    case Signed::OtherCurve: {
        QVERIFY(writeFile(m_keys.filePath("digest"), ReleaseSignature::signedDigest(statement)));
        QCOMPARE(QProcess::execute("openssl", {"pkeyutl", "-sign", "-inkey", m_keys.filePath("p384.pem"), "-in",
                                               m_keys.filePath("digest"), "-out", m_keys.filePath("sig.der")}),
                 0);
        file = ReleaseSignature::format(statement, readFile(m_keys.filePath("sig.der")));
        break;
    }
    }
    if (signature != Signed::Missing)
        QVERIFY(writeFile(brandDir() + "/signatures/" + release + ".sig", file));

    const qsizetype logStart = readFile(m_nginx.accessLog()).size();
    Window w(m_nginx.url());
    // What an earlier download left.
    QVERIFY(writeFile(firmwareArchivePath(), "earlier archive"));
    QVERIFY(writeFile(firmwareDecompressionDir() + "/KV12R_earlier/JL/V1.0.1/tools/download.bat", "echo 0\n"));
    if (signature != Signed::NoKeyBuiltIn)
        w.window.setReleaseKey(m_releaseKey);
    w.showRemotePage();
    QCOMPARE(w.version()->text(), release);
    if (!problem.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^release fw_V1.0.5.7z not verified: " + problem));
    w.click("btn_download");
    if (problem.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(w.currentPage(), w.get<QWidget>("page"), 20000);
        QCOMPARE(w.get<QLabel>("uiVersion")->text(), QString("V1.0.5"));
        QCOMPARE(readFile(firmwareArchivePath()), archive);
        QVERIFY(w.boxes().isEmpty());
    } else {
        expectOneBox(w, QMessageBox::Critical, "Error",
                     "The firmware package could not be verified as the maker's own. It was not installed; "
                     "please try again later.");
        QCOMPARE(readFile(firmwareArchivePath()), QByteArray("earlier archive"));
        QCOMPARE(QDir(firmwareDecompressionDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{"KV12R_earlier"});
        QCOMPARE(w.currentPage(), w.get<QWidget>("page_remoteFile"));
    }
    QTRY_VERIFY(w.pageButtonsEnabled());
    QTRY_VERIFY(w.window.findChildren<QNetworkReply *>().isEmpty());
    // Only a verified release counts as installed.
    QCOMPARE(InstalledRelease::version("VORTA"), QString(signature == Signed::Good ? "V1.0.5" : ""));
    // The signature is asked for only by a build with a key.
    QCOMPARE(readFile(m_nginx.accessLog()).mid(logStart).contains("/signatures/"),
             signature != Signed::NoKeyBuiltIn);
}

// A server in the wrong hands offers an older release the maker once signed, after a newer one was
// installed: refused before anything is fetched when the listing names it, or once its statement says
// so. The record is the user's, per brand, and outlives the window; the same release again is allowed,
// for a second mixer.
void tst_OnlineFirmware::olderReleaseAfterNewer_data()
{
    QTest::addColumn<QString>("installedBrand");
    QTest::addColumn<QString>("installed");     // the release the first window installs
    QTest::addColumn<QString>("offered");       // the release the second window is offered
    QTest::addColumn<QString>("signedVersion"); // what its statement says
    QTest::addColumn<QString>("refusal");       // what the log names; empty: installed
    QTest::addColumn<QString>("recorded");      // VORTA's record afterwards
    // clang-format off
    QTest::newRow("older release after the newer was installed")
        << "VORTA" << "V1.0.5" << "V1.0.4" << "V1.0.4" << "^release fw_V1.0.4.7z is older than the installed V1.0.5"
        << "V1.0.5";
    QTest::newRow("older by number, newer by text")
        << "VORTA" << "V1.0.10" << "V1.0.9" << "V1.0.9" << "^release fw_V1.0.9.7z is older than the installed V1.0.10"
        << "V1.0.10";
    QTest::newRow("a newer name signed as an older version")
        << "VORTA" << "V1.0.5" << "V1.0.6" << "V1.0.4"
        << "^release fw_V1.0.6.7z not verified: signed as V1.0.4, older than the installed V1.0.5" << "V1.0.5";
    QTest::newRow("the same release again") << "VORTA" << "V1.0.5" << "V1.0.5" << "V1.0.5" << "" << "V1.0.5";
    QTest::newRow("a newer release") << "VORTA" << "V1.0.5" << "V1.0.6" << "V1.0.6" << "" << "V1.0.6";
    QTest::newRow("an older release of a brand with nothing installed")
        << "KESTIN" << "V1.0.5" << "V1.0.4" << "V1.0.4" << "" << "V1.0.4";
    // clang-format on
}

void tst_OnlineFirmware::olderReleaseAfterNewer()
{
    QFETCH(QString, installedBrand);
    QFETCH(QString, installed);
    QFETCH(QString, offered);
    QFETCH(QString, signedVersion);
    QFETCH(QString, refusal);
    QFETCH(QString, recorded);

    // The first window installs the newer release.
    setBrand(installedBrand);
    QVERIFY(publishSigned(installedBrand, installed, installed));
    {
        Window first(m_nginx.url());
        first.window.setReleaseKey(m_releaseKey);
        first.showRemotePage();
        first.click("btn_download");
        QTRY_COMPARE_WITH_TIMEOUT(first.currentPage(), first.get<QWidget>("page"), 20000);
        QVERIFY(first.boxes().isEmpty());
    }
    QCOMPARE(InstalledRelease::version(installedBrand), installed);
    QDir(brandDir(installedBrand)).removeRecursively();

    // Later, a second window meets a server that offers the other release.
    setBrand("VORTA");
    QVERIFY(publishSigned("VORTA", offered, signedVersion));
    const QByteArray earlier = readFile(firmwareArchivePath());
    const qsizetype logStart = readFile(m_nginx.accessLog()).size();
    Window second(m_nginx.url());
    second.window.setReleaseKey(m_releaseKey);
    second.showRemotePage();
    QCOMPARE(second.version()->text(), "fw_" + offered + ".7z");
    if (!refusal.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(refusal));
    second.click("btn_download");
    if (refusal.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(second.currentPage(), second.get<QWidget>("page"), 20000);
        QCOMPARE(second.get<QLabel>("uiVersion")->text(), offered);
        QVERIFY(second.boxes().isEmpty());
        QCOMPARE(InstalledRelease::version("VORTA"), recorded);
        return;
    }
    expectOneBox(second, QMessageBox::Warning, "Warning",
                 "The server offers an older release than the one already installed. It was not installed.");
    QTRY_VERIFY(second.pageButtonsEnabled());
    QTRY_VERIFY(second.window.findChildren<QNetworkReply *>().isEmpty());
    QCOMPARE(readFile(firmwareArchivePath()), earlier);
    QCOMPARE(second.currentPage(), second.get<QWidget>("page_remoteFile"));
    QCOMPARE(InstalledRelease::version("VORTA"), recorded);
    // A release older by its name is not even asked for.
    const QByteArray requests = readFile(m_nginx.accessLog()).mid(logStart);
    QCOMPARE(requests.contains(("/fw_" + offered + ".7z ").toUtf8()), signedVersion != offered);
}

// A signature that cannot vouch for the release ends the archive's transfer there and then: the server
// sees the connection closed while most of the body is still unsent.
void tst_OnlineFirmware::signatureFailureEndsTheArchiveTransfer_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("problem");
    const QByteArray signature = signatureFile(statementOf("fw_V1.0.5.7z", QByteArray(1000000, 'a')),
                                               "other/release-key.pem");
    QTest::newRow("no signature (404)") << httpAnswer("HTTP/1.1 404 Not Found", "gone") << "no signature: ";
    QTest::newRow("a signature file that never ends")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000\r\n") + QByteArray(4096, 's') + "\r\n"
        << "signature file too large";
    QTest::newRow("a signature by another key") << httpAnswer("HTTP/1.1 200 OK", signature)
                                                << "signature does not match its statement";
}

void tst_OnlineFirmware::signatureFailureEndsTheArchiveTransfer()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, problem);
    QVERIFY(writeFile(firmwareArchivePath(), "earlier archive"));
    FaultServer server;
    Window w(server.url());
    w.window.setReleaseKey(m_releaseKey);
    w.version()->setText("fw_V1.0.5.7z");
    w.click("btn_download");
    QTRY_VERIFY(server.clientFor("/fw_V1.0.5.7z ") && server.clientFor("/signatures/"));
    QTcpSocket *archive = server.clientFor("/fw_V1.0.5.7z ");
    archive->write(httpAnswer("HTTP/1.1 200 OK", QByteArray(1000, 'a'), 1000000));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^release fw_V1.0.5.7z not verified: " + problem));
    server.clientFor("/signatures/")->write(answer);
    expectOneBox(w, QMessageBox::Critical, "Error",
                 "The firmware package could not be verified as the maker's own. It was not installed; please "
                 "try again later.");
    QTRY_COMPARE(archive->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(readFile(firmwareArchivePath()), QByteArray("earlier archive"));
    QTRY_VERIFY(w.pageButtonsEnabled());
}

// An archive that comes before its signature waits in the network, unread and unwritten, however large;
// once the statement vouches for it, it is read whole.
void tst_OnlineFirmware::archiveWaitsForItsStatement()
{
    // More than the system's socket buffers on both sides hold, so that the rest stays with the server.
    const QByteArray package = makePackage("KV12R_large", "V1.0.5", 16 * 1024 * 1024);
    QVERIFY(package.size() > 16 * 1024 * 1024);
    FaultServer server;
    Window w(server.url());
    w.window.setReleaseKey(m_releaseKey);
    w.version()->setText("fw_V1.0.5.7z");
    w.click("btn_download");
    QTRY_VERIFY(server.clientFor("/fw_V1.0.5.7z ") && server.clientFor("/signatures/"));
    QTcpSocket *archive = server.clientFor("/fw_V1.0.5.7z ");
    archive->write(httpAnswer("HTTP/1.1 200 OK", package));
    QTest::qWait(500);
    // Nothing of it on disk yet: only the empty file the download will commit.
    const QFileInfoList files = QDir(firmwareCompressDir()).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo &file : files)
        QVERIFY2(file.fileName() == "firmware.bin" || file.size() == 0, qPrintable(file.fileName()));
    QVERIFY(archive->bytesToWrite() > 0);

    server.clientFor("/signatures/")->write(
        httpAnswer("HTTP/1.1 200 OK", signatureFile(statementOf("fw_V1.0.5.7z", package))));
    QTRY_COMPARE_WITH_TIMEOUT(w.currentPage(), w.get<QWidget>("page"), 20000);
    QCOMPARE(readFile(firmwareArchivePath()), package);
    QCOMPARE(w.get<QLabel>("uiVersion")->text(), QString("V1.0.5"));
    QVERIFY(w.boxes().isEmpty());
}

// The signed length bounds what is read: a server that announces more is refused before the body, one
// that sends more is cut off at the first byte beyond it; neither is written.
void tst_OnlineFirmware::archiveBeyondItsSignedLength_data()
{
    QTest::addColumn<bool>("announced");
    QTest::newRow("announced longer than signed") << true;
    QTest::newRow("sent longer than signed, without a length") << false;
}

void tst_OnlineFirmware::archiveBeyondItsSignedLength()
{
    QFETCH(bool, announced);
    const QByteArray package = makePackage("KV12R_longer", "V1.0.5");
    QVERIFY(!package.isEmpty());
    QVERIFY(writeFile(firmwareArchivePath(), "earlier archive"));
    FaultServer server;
    Window w(server.url());
    w.window.setReleaseKey(m_releaseKey);
    w.version()->setText("fw_V1.0.5.7z");
    w.click("btn_download");
    QTRY_VERIFY(server.clientFor("/fw_V1.0.5.7z ") && server.clientFor("/signatures/"));
    QTcpSocket *archive = server.clientFor("/fw_V1.0.5.7z ");
    server.clientFor("/signatures/")->write(
        httpAnswer("HTTP/1.1 200 OK", signatureFile(statementOf("fw_V1.0.5.7z", package))));
    if (announced) {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^release fw_V1.0.5.7z not verified: archive "
                                                               "announced as %1 bytes, signed as %2")
                                                    .arg(package.size() + 1)
                                                    .arg(package.size())));
        archive->write(httpAnswer("HTTP/1.1 200 OK", {}, package.size() + 1));
    } else {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^release fw_V1.0.5.7z not verified: archive longer "
                                                              "than its signed length of " +
                                                              QString::number(package.size()) + " bytes"));
        archive->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + package);
        server.trickle(QList<QByteArray>(100, "x"), 20, archive);
    }
    expectOneBox(w, QMessageBox::Critical, "Error",
                 "The firmware package could not be verified as the maker's own. It was not installed; please "
                 "try again later.");
    QTRY_COMPARE(archive->state(), QAbstractSocket::UnconnectedState);
    QVERIFY(announced || server.unsentPieces() > 0);
    QCOMPARE(readFile(firmwareArchivePath()), QByteArray("earlier archive"));
    QCOMPARE(filesBesideLocks(firmwareCompressDir()), QStringList{"firmware.bin"});
}

// A byte now and then never trips the silence time-out; the deadline ends the transfer all the same:
// the signature's own while it has not arrived, then the archive's, which grows with the signed length.
void tst_OnlineFirmware::tricklingServerMissesTheDeadline_data()
{
    QTest::addColumn<bool>("signatureTrickles");
    QTest::newRow("the archive trickles") << false;
    QTest::newRow("the signature trickles") << true;
}

void tst_OnlineFirmware::tricklingServerMissesTheDeadline()
{
    QFETCH(bool, signatureTrickles);
    // Never unpacked: the deadline comes first.
    const QByteArray package(100000, 'p');
    QVERIFY(writeFile(firmwareArchivePath(), "earlier archive"));
    FaultServer server;
    Window w(server.url());
    w.window.setReleaseKey(m_releaseKey);
    // Every wait in proportion: a silence of one second, deadlines a thirtieth of their length.
    w.window.setTransferTimeoutForTesting(1000);
    w.version()->setText("fw_V1.0.5.7z");
    w.click("btn_download");
    QTRY_VERIFY(server.clientFor("/fw_V1.0.5.7z ") && server.clientFor("/signatures/"));
    QTcpSocket *archive = server.clientFor("/fw_V1.0.5.7z ");
    QTcpSocket *signature = server.clientFor("/signatures/");
    const QByteArray statement = signatureFile(statementOf("fw_V1.0.5.7z", package));
    // Pieces every 20 ms, far below the silence time-out, for far longer than any deadline here.
    if (signatureTrickles) {
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Download failed: its signature missed its deadline"));
        archive->write(httpAnswer("HTTP/1.1 200 OK", package.left(100), package.size()));
        signature->write(httpAnswer("HTTP/1.1 200 OK", {}, statement.size()));
        server.trickle(QList<QByteArray>(statement.size(), "s"), 20, signature);
    } else {
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Download failed: the release missed its deadline"));
        signature->write(httpAnswer("HTTP/1.1 200 OK", statement));
        archive->write(httpAnswer("HTTP/1.1 200 OK", {}, package.size()));
        QList<QByteArray> bytes;
        for (const char byte : package)
            bytes.append(QByteArray(1, byte));
        server.trickle(bytes, 20, archive);
    }
    expectOneBox(w, QMessageBox::Critical, "Warning", "Please check the network status");
    QTRY_COMPARE(archive->state(), QAbstractSocket::UnconnectedState);
    QVERIFY(server.unsentPieces() > 0);
    QCOMPARE(readFile(firmwareArchivePath()), QByteArray("earlier archive"));
    QTRY_VERIFY(w.pageButtonsEnabled());
}

// Apache's fancy index links the parent folder by its absolute path and adds sort links: the window
// still finds the newest release among the folder's entries, downloads and unpacks it.
void tst_OnlineFirmware::downloadBehindApache()
{
    ApacheServer apache;
    QString error;
    QVERIFY2(apache.start(m_root.path(), &error), qPrintable(error));
    const QByteArray older = makePackage("KV12R_older", "V1.0.9");
    const QByteArray newest = makePackage("KV12R_newest", "V1.0.10");
    QVERIFY(!older.isEmpty() && !newest.isEmpty());
    QVERIFY(writeFile(brandDir() + "/fw_V1.0.9.7z", older));
    QVERIFY(writeFile(brandDir() + "/fw_V1.0.10.7z", newest));
    QVERIFY(writeFile(brandDir() + "/fw V1.0.8.7z", older));
    QVERIFY(writeFile(brandDir() + "/readme.txt", "notes"));
    QVERIFY(QDir().mkpath(brandDir() + "/old"));

    Window w(apache.url());
    w.showRemotePage();
    QCOMPARE(w.version()->text(), QString("fw_V1.0.10.7z"));
    w.click("btn_download");
    QTRY_COMPARE_WITH_TIMEOUT(w.currentPage(), w.get<QWidget>("page"), 20000);
    QCOMPARE(w.get<QLabel>("uiVersion")->text(), QString("V1.0.10"));
    QCOMPARE(readFile(firmwareArchivePath()), newest);
    QCOMPARE(QDir(firmwareDecompressionDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{"KV12R_newest"});
    QVERIFY(w.boxes().isEmpty());
    QTRY_VERIFY(w.pageButtonsEnabled());
}

// The bar follows the bytes with the fraction cut off and stops below 98; the buttons stay locked
// while bytes flow; a transfer that ends early changes neither the archive nor the workspace.
void tst_OnlineFirmware::transferCutShortKeepsEarlierArchive()
{
    QVERIFY(writeFile(firmwareArchivePath(), "earlier archive"));
    FaultServer server;
    Window w(server.url());
    // The window clears the workspace when it starts; this one stands for an earlier extraction.
    QVERIFY(writeFile(firmwareDecompressionDir() + "/earlier_package/marker", "x"));
    QWidget *page = w.currentPage();
    w.version()->setText("fw_V1.0.1.7z");
    w.button("btn_extract")->setEnabled(true);

    w.click("btn_download");
    QTRY_VERIFY(server.client());
    // 50.6 % to 50.99 % of 10000 bytes: truncated 50, rounded 51.
    server.client()->write(httpAnswer("HTTP/1.1 200 OK", QByteArray(5060, 'a'), 10000));
    server.trickle(39);
    QTRY_COMPARE(w.bar()->value(), 50);
    QVERIFY(!w.button("btn_download")->isEnabled());
    QVERIFY(!w.button("btn_extract")->isEnabled());
    QVERIFY(!w.button("btn_go_to_upgrade")->isEnabled());
    QTRY_VERIFY(!server.trickling());

    // 98.5 % to 98.99 %, then the server goes away.
    server.client()->write(QByteArray(9850 - 5099, 'b'));
    server.trickle(49);
    QTRY_VERIFY(!server.trickling());
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Download failed: "));
    server.client()->disconnectFromHost();
    expectOneBox(w, QMessageBox::Critical, "Warning", "Please check the network status");
    QVERIFY2(w.bar()->value() >= 50 && w.bar()->value() <= 97, qPrintable(QString::number(w.bar()->value())));
    QVERIFY(w.pageButtonsEnabled());
    QCOMPARE(readFile(firmwareArchivePath()), QByteArray("earlier archive"));
    QVERIFY(QFileInfo::exists(firmwareDecompressionDir() + "/earlier_package/marker"));
    QCOMPARE(w.currentPage(), page);
}

// What the page shows when the download reports progress, taken after the window has handled it.
struct ProgressSeen
{
    qint64 received = 0;
    qint64 total = 0;
    int bar = 0;
    bool buttonsEnabled = false;
    bool buttonsDisabled = false;
};

QList<ProgressSeen> *watchProgress(Window &w, QObject *context)
{
    auto *seen = new QList<ProgressSeen>;
    const auto replies = w.window.findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies) {
        QObject::connect(reply, &QNetworkReply::downloadProgress, context,
                         [&w, seen](qint64 received, qint64 total) {
                             const bool download = w.button("btn_download")->isEnabled();
                             const bool extract = w.button("btn_extract")->isEnabled();
                             const bool upgrade = w.button("btn_go_to_upgrade")->isEnabled();
                             seen->append({received, total, w.bar()->value(), download && extract && upgrade,
                                           !download && !extract && !upgrade});
                         });
    }
    return seen;
}

// Cuts `bytes` into `count` pieces or fewer, none empty.
QList<QByteArray> slices(const QByteArray &bytes, qsizetype count)
{
    QList<QByteArray> pieces;
    const qsizetype size = std::max<qsizetype>(1, (bytes.size() + count - 1) / count);
    for (qsizetype at = 0; at < bytes.size(); at += size)
        pieces.append(bytes.mid(at, size));
    return pieces;
}

// The last report of a transfer of known size reaches 100 %, which the bar never shows: the progress
// handler leaves the bar where it was. Only the finish unlocks the buttons, even with the bar at 100.
void tst_OnlineFirmware::endOfTransferLeavesButtonsToTheFinish_data()
{
    QTest::addColumn<int>("barBefore");
    QTest::addColumn<int>("firstPart"); // per thousand of the body sent with the header
    QTest::newRow("bar moved by this transfer") << 0 << 500;
    // An earlier download left the bar at 100, and no report of this one is below 98 %.
    QTest::newRow("bar at 100 from an earlier download") << 100 << 985;
}

void tst_OnlineFirmware::endOfTransferLeavesButtonsToTheFinish()
{
    QFETCH(int, barBefore);
    QFETCH(int, firstPart);
    const QByteArray package = makePackage("KV12R_sized", "V1.0.6");
    QVERIFY(!package.isEmpty());
    const qsizetype split = package.size() * firstPart / 1000;
    FaultServer server;
    Window w(server.url());
    w.version()->setText("fw_V1.0.6.7z");
    w.bar()->setValue(barBefore);
    w.button("btn_extract")->setEnabled(true);

    w.click("btn_download");
    std::unique_ptr<QList<ProgressSeen>> seen(watchProgress(w, this));
    QTRY_VERIFY(server.client());
    server.client()->write(httpAnswer("HTTP/1.1 200 OK", package.left(split), package.size()));
    server.trickle(slices(package.mid(split), 10));
    QTRY_COMPARE_WITH_TIMEOUT(w.currentPage(), w.get<QWidget>("page"), 20000);

    QVERIFY(!seen->isEmpty());
    QCOMPARE(seen->last().received, package.size());
    int bar = barBefore;
    for (const ProgressSeen &report : std::as_const(*seen)) {
        QCOMPARE(report.total, package.size());
        if (report.received * 100 < report.total * 98)
            bar = int(report.received * 100 / report.total);
        QCOMPARE(report.bar, bar);
        QVERIFY(report.buttonsDisabled);
    }
    QCOMPARE(w.bar()->value(), 100);
    QVERIFY(w.pageButtonsEnabled());
    QCOMPARE(readFile(firmwareArchivePath()), package);
}

// Without a content length the size is unknown until the end: the bar stays as it was while the body
// comes, the buttons are locked from the press all the same, and the archive is unpacked as usual.
void tst_OnlineFirmware::transferOfUnknownSize_data()
{
    QTest::addColumn<bool>("chunked"); // else the end of the body is the end of the connection
    QTest::newRow("chunked") << true;
    QTest::newRow("ends with the connection") << false;
}

void tst_OnlineFirmware::transferOfUnknownSize()
{
    QFETCH(bool, chunked);
    const QByteArray package = makePackage("KV12R_unsized", "V1.0.5");
    QVERIFY(!package.isEmpty());
    QList<QByteArray> pieces = slices(package, 20);
    if (chunked) {
        for (QByteArray &piece : pieces)
            piece = QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
        pieces.append("0\r\n\r\n");
    }
    FaultServer server;
    Window w(server.url());
    w.version()->setText("fw_V1.0.5.7z");
    w.bar()->setValue(40);
    w.button("btn_extract")->setEnabled(true);

    w.click("btn_download");
    QVERIFY(!w.button("btn_download")->isEnabled());
    QVERIFY(!w.button("btn_extract")->isEnabled());
    QVERIFY(!w.button("btn_go_to_upgrade")->isEnabled());
    std::unique_ptr<QList<ProgressSeen>> seen(watchProgress(w, this));
    QTRY_VERIFY(server.client());
    server.client()->write(chunked ? "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                   : "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
    server.trickle(pieces);
    QTRY_VERIFY(!server.trickling());
    if (!chunked)
        server.client()->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(w.currentPage(), w.get<QWidget>("page"), 20000);

    qsizetype unsized = 0;
    for (const ProgressSeen &report : std::as_const(*seen)) {
        if (report.total > 0)
            continue;
        ++unsized;
        QCOMPARE(report.bar, 40);
        QVERIFY(report.buttonsDisabled);
    }
    QVERIFY(unsized > 0);
    QCOMPARE(w.bar()->value(), 100);
    QCOMPARE(w.get<QLabel>("uiVersion")->text(), QString("V1.0.5"));
    QCOMPARE(readFile(firmwareArchivePath()), package);
    QVERIFY(w.pageButtonsEnabled());
    QVERIFY(w.boxes().isEmpty());
}

// The transfer belongs to the window: closing it mid-download hangs up instead of calling back later.
void tst_OnlineFirmware::closingTheWindowEndsTheTransfer()
{
    FaultServer server;
    auto w = std::make_unique<Window>(server.url());
    w->version()->setText("fw_V1.0.1.7z");
    w->click("btn_download");
    QTRY_VERIFY(server.client());
    server.client()->write(httpAnswer("HTTP/1.1 200 OK", QByteArray(100, 'a'), 1000));
    server.trickle(50);
    QTRY_VERIFY(w->bar()->value() > 0);

    w.reset();
    QTRY_COMPARE(server.client()->state(), QAbstractSocket::UnconnectedState);
    QVERIFY(!QFileInfo::exists(firmwareArchivePath()));
}

// A burn's script runs from the workspace that a download unpacks over: while it runs, neither the
// download nor the extraction starts, and both work again once the burn is over.
void tst_OnlineFirmware::downloadRefusedWhileBurning()
{
    const QString refusal =
        QStringLiteral("Firmware is being burned. Please download after the burn has finished.");
    QVERIFY(writeFile(firmwareArchivePath(), "earlier archive"));
    FaultServer server(httpAnswer("HTTP/1.1 404 Not Found", "gone"));
    Window w(server.url());
    // No mixer: the silent handshake fails at once and the script starts all the same.
    w.window.setSerialPortListerForTesting([] { return QList<Platform::SerialPortEntry>{}; });
    w.window.refreshComPorts(false);
    // Waits for the test's word, or ends on its own after some 20 s should the test fail first.
    const QString tools = writeFlashPackage("i=0; while [ ! -e stop ] && [ $i -lt 400 ]; do sleep 0.05; "
                                            "i=$((i+1)); done\necho 'Write block: 1'\necho 0");
    QVERIFY(!tools.isEmpty());
    w.window.getUilist();
    QCOMPARE(w.get<QLabel>("uiVersion")->text(), QString("V1.0.10"));
    w.window.startUiBurnJob();
    QTRY_VERIFY(QFileInfo::exists(tools + "/runs"));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^HTTP error: "));
    w.showRemotePage();
    QCOMPARE(server.requests().size(), 1);
    w.version()->setText("fw_V1.0.1.7z");
    QTest::ignoreMessage(QtWarningMsg, "burn running, download refused");
    w.click("btn_download");
    QVERIFY(w.window.findChildren<QNetworkReply *>().isEmpty());
    expectOneBox(w, QMessageBox::Warning, "Warning", refusal);
    QVERIFY(w.button("btn_download")->isEnabled());
    QVERIFY(w.button("btn_go_to_upgrade")->isEnabled());
    QTest::ignoreMessage(QtWarningMsg, "burn running, download refused");
    w.window.on_btn_extract_clicked();
    expectOneBox(w, QMessageBox::Warning, "Warning", refusal);
    QTest::qWait(200);
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(readFile(firmwareArchivePath()), QByteArray("earlier archive"));
    QVERIFY(QFileInfo::exists(tools + "/download.bat"));
    QCOMPARE(w.currentPage(), w.get<QWidget>("page_remoteFile"));

    QVERIFY(writeFile(tools + "/stop", ""));
    QTRY_COMPARE_WITH_TIMEOUT(w.get<QLineEdit>("lineEdit_ui")->text(), QString("Download successful!!"),
                              10000);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Download failed: "));
    w.click("btn_download");
    QTRY_COMPARE(server.requests().size(), 2);
    expectOneBox(w, QMessageBox::Critical, "Warning", "Please check the network status");
}

// A transfer that receives nothing for the time-out ends as a network failure and leaves the earlier
// archive as it was; one that keeps receiving, however slowly, is no stall.
void tst_OnlineFirmware::stalledDownloadEnds_data()
{
    QTest::addColumn<QString>("stall");
    QTest::newRow("no answer at all") << "no answer";
    QTest::newRow("head and part of the body, then nothing") << "mid-body";
    QTest::newRow("slow but steady, longer than the time-out") << "steady";
}

void tst_OnlineFirmware::stalledDownloadEnds()
{
    QFETCH(QString, stall);
    const QByteArray earlier = "earlier archive";
    QVERIFY(writeFile(firmwareArchivePath(), earlier));
    const QByteArray package = stall == "steady" ? makePackage("KV12R_steady", "V1.0.7") : QByteArray();
    FaultServer server;
    Window w(server.url());
    constexpr int timeoutMs = 400;
    w.window.setTransferTimeoutForTesting(timeoutMs);
    const QString marker = firmwareDecompressionDir() + "/earlier_package/marker";
    QVERIFY(writeFile(marker, "x"));
    w.version()->setText("fw_V1.0.7.7z");

    w.click("btn_download");
    QTRY_VERIFY(server.client());
    if (stall == "mid-body") {
        server.client()->write(httpAnswer("HTTP/1.1 200 OK", QByteArray(3000, 'a'), 100000));
    } else if (stall == "steady") {
        server.client()->write(httpAnswer("HTTP/1.1 200 OK", {}, package.size()));
        // 20 ms apart: the whole body takes several time-outs' worth.
        server.trickle(slices(package, 4 * timeoutMs / 20));
        QTRY_COMPARE_WITH_TIMEOUT(w.currentPage(), w.get<QWidget>("page"), 20000);
        QCOMPARE(readFile(firmwareArchivePath()), package);
        QVERIFY(w.boxes().isEmpty());
        QVERIFY(w.pageButtonsEnabled());
        return;
    }
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Download failed: "));
    QElapsedTimer clock;
    clock.start();
    QTRY_COMPARE_WITH_TIMEOUT(w.boxes().size(), 1, 5000);
    QVERIFY(clock.elapsed() >= timeoutMs / 2);
    expectOneBox(w, QMessageBox::Critical, "Warning", "Please check the network status");
    QVERIFY(w.pageButtonsEnabled());
    QCOMPARE(readFile(firmwareArchivePath()), earlier);
    QVERIFY(QFileInfo::exists(marker));
    QTRY_VERIFY(w.window.findChildren<QNetworkReply *>().isEmpty());
    // The window hung up on its side.
    QTRY_COMPARE(server.client()->state(), QAbstractSocket::UnconnectedState);
}

namespace {

// Lets no file of this process grow past `bytes` while it lives: the closest a test gets to a full disk.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_savedHandler = signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, m_saved.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        signal(SIGXFSZ, m_savedHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_saved{};
    void (*m_savedHandler)(int) = nullptr;
};

} // namespace

void tst_OnlineFirmware::downloadFailures_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    // Null: the earlier archive must survive as it was.
    QTest::addColumn<QByteArray>("archiveAfter");
    QTest::addColumn<bool>("extractionRuns");

    const QString network = QStringLiteral("Please check the network status");
    // clang-format off
    QTest::newRow("HTTP 404")
        << "404" << "^Download failed: " << "Warning" << network << QByteArray() << false;
    QTest::newRow("connection refused")
        << "refused" << "^Download failed: " << "Warning" << network << QByteArray() << false;
    QTest::newRow("archive cannot be opened")
        << "unopenable" << "^Open file failed!" << "Warning" << network << QByteArray() << false;
    QTest::newRow("disk full while writing")
        << "full" << "^Write file failed: " << "Warning" << network << QByteArray() << false;
    QTest::newRow("zero-byte body is a release that does not unpack")
        << "empty" << "^extra7zip error " << "Error" << "File download failed!" << QByteArray("") << true;
    // clang-format on
}

void tst_OnlineFirmware::downloadFailures()
{
    QFETCH(QString, failure);
    QFETCH(QString, log);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QByteArray, archiveAfter);
    QFETCH(bool, extractionRuns);

    const QByteArray earlier = "earlier archive";
    const QString marker = firmwareDecompressionDir() + "/earlier_package/marker";
    QVERIFY(writeFile(brandDir() + "/fw_V1.7z", QByteArray(256 * 1024, 'r')));
    QVERIFY(writeFile(brandDir() + "/fw_V0.7z", ""));
    QString server = m_nginx.url();
    QString name = QStringLiteral("fw_V1.7z");
    std::unique_ptr<FileSizeLimit> limit;
    if (failure == "unopenable") {
        // A folder where the archive belongs cannot be replaced by a file.
        QVERIFY(QDir().mkpath(firmwareArchivePath() + "/in_the_way"));
    } else {
        QVERIFY(writeFile(firmwareArchivePath(), earlier));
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

    Window w(server);
    QVERIFY(writeFile(marker, "x"));
    QWidget *page = w.currentPage();
    w.version()->setText(name);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(log));
    w.click("btn_download");
    expectOneBox(w, QMessageBox::Critical, title, text);
    limit.reset();

    QVERIFY(w.pageButtonsEnabled());
    QCOMPARE(w.currentPage(), page);
    QTRY_VERIFY(w.window.findChildren<QNetworkReply *>().isEmpty());
    QCOMPARE(QFileInfo::exists(marker), !extractionRuns);
    if (failure == "unopenable")
        QVERIFY(QFileInfo(firmwareArchivePath()).isDir());
    else
        QCOMPARE(readFile(firmwareArchivePath()), archiveAfter.isNull() ? earlier : archiveAfter);
    // Nothing half-written is left beside the archive either.
    QCOMPARE(filesBesideLocks(firmwareCompressDir()),
             failure == "unopenable" ? QStringList() : QStringList{"firmware.bin"});
}

QTEST_MAIN(tst_OnlineFirmware)
#include "tst_onlinefirmware.moc"
