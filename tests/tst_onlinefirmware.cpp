#include "mainwindow.h"
#include "core/firmwareindex.h"
#include "core/installedrelease.h"
#include "core/releasesignature.h"
#include "core/settings.h"
#include "signing.h"
#include "support/apacheserver.h"
#include "support/faultserver.h"
#include "support/filesizelimit.h"
#include "support/flashfixture.h"
#include "support/nginxserver.h"
#include "support/testfiles.h"
#include "support/tinyproxyserver.h"

#include <QAccessible>
#include <QCryptographicHash>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkReply>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSslConfiguration>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The files of a working folder but its lock files (a burn's, an updater's), which stay between runs.
QStringList filesBesideLocks(const QString &folder)
{
    QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    files.removeIf([](const QString &name) { return name.endsWith(QLatin1String(".lock")); });
    return files;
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

    void listingShowsTheNewest();
    void indexFailuresLeaveThePageAsItWas_data();
    void indexFailuresLeaveThePageAsItWas();
    void extractButtonFollowsArchive_data();
    void extractButtonFollowsArchive();
    void everyVisitFetchesAgain();
    void namesShownAsPlainText_data();
    void namesShownAsPlainText();
    void stalledIndexEndsAndIsNotStacked();
    void requestsOnTheWire();

    void downloadWithoutVersionIsRefused();
    void downloadAndExtract_data();
    void downloadAndExtract();
    void verifiedDownload_data();
    void verifiedDownload();
    void updateThroughTheProxyOnlyWhenAsked_data();
    void updateThroughTheProxyOnlyWhenAsked();
    void olderReleaseAfterNewer_data();
    void olderReleaseAfterNewer();
    void transferCutShortKeepsEarlierArchive();
    void endOfTransferLeavesButtonsToTheFinish_data();
    void endOfTransferLeavesButtonsToTheFinish();
    void transferOfUnknownSize();
    void closingTheWindowEndsTheTransfer();
    void downloadRefusedWhileBurning();
    void stalledDownloadEnds();
    void downloadFailures_data();
    void downloadFailures();

private:
    QString brandDir(const QString &brand = QStringLiteral("VORTA")) const
    {
        return m_root.filePath(QStringLiteral("firmware/KV12R/") + brand);
    }
    QByteArray makePackage(const QString &rootName, const QString &uiVersion);
    bool startTlsServer();
    // The statement of `archive` published as `release` in VORTA's folder.
    ReleaseSignature::Statement statementOf(const QString &release, const QByteArray &archive) const;
    // The signature file of `statement`, signed with the maker's key.
    QByteArray signatureFile(const ReleaseSignature::Statement &statement);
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
    // The maker's key.
    QVERIFY(QDir().mkpath(m_keys.filePath("maker")));
    QCOMPARE(Signing::makeKey(m_keys.filePath("maker")), QString());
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
QByteArray tst_OnlineFirmware::makePackage(const QString &rootName, const QString &uiVersion)
{
    const QString staging = m_work.filePath(QStringLiteral("staging-") + rootName);
    QDir(staging).removeRecursively();
    const QString root = staging + QLatin1Char('/') + rootName;
    if (!writeFile(root + "/JL/" + uiVersion + "/tools/download.bat", "@echo off\r\n") ||
        !writeFile(root + "/JL/" + uiVersion + "/tools/image.bin", "image") ||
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

QByteArray tst_OnlineFirmware::signatureFile(const ReleaseSignature::Statement &statement)
{
    QString why;
    const QByteArray raw =
        Signing::sign(m_keys.filePath("maker/release-key.pem"), ReleaseSignature::signedDigest(statement), &why);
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

// The page shows the newest entry of the listing; the listing's order is the core's (tst_archivedownload).
void tst_OnlineFirmware::listingShowsTheNewest()
{
    for (const char *entry : {"fw_V1.0.9.7z", "fw_V1.0.10.7z", "readme.txt"})
        QVERIFY(writeFile(brandDir() + QLatin1Char('/') + QLatin1String(entry), "x"));

    Window w(m_nginx.url());
    QCOMPARE(w.window.fetchRemoteFiles(m_nginx.url() + "/firmware/KV12R/VORTA/"),
             (QStringList{"fw_V1.0.10.7z", "fw_V1.0.9.7z", "readme.txt"}));
    w.showRemotePage();
    QCOMPARE(w.version()->text(), QString("fw_V1.0.10.7z"));
    QVERIFY(w.boxes().isEmpty());
}

// A fetch that gives no entries leaves the label and the buttons as they were and shows nothing; which
// fetches give none (errors, the listing's size and deadline) is the core's (tst_archivedownload).
void tst_OnlineFirmware::indexFailuresLeaveThePageAsItWas_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("warning");
    QTest::newRow("HTTP 404") << "404" << "^HTTP error: ";
    // Never silent for the time-out, and done only long after the window's deadline.
    QTest::newRow("one byte at a time past the deadline")
        << "deadline" << "^listing refused: not complete after ";
}

void tst_OnlineFirmware::indexFailuresLeaveThePageAsItWas()
{
    QFETCH(QString, failure);
    QFETCH(QString, warning);

    const QByteArray link = "<a href=\"fw_V9.7z\">fw_V9.7z</a>\n";
    FaultServer trickling(httpAnswer("HTTP/1.1 200 OK", {}, link.size()), FaultServer::AfterAnswer::StayOpen);
    QString server = m_nginx.url();
    if (failure == "404") {
        QDir(brandDir()).removeRecursively();
    } else {
        server = trickling.url();
        trickling.trickle(bytewise(link), 200);
    }
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));

    Window w(server);
    w.window.setTransferTimeoutForTesting(5000);
    w.window.setListingDeadlineForTesting(1000);
    w.version()->setText("fw_V0.7z");
    w.button("btn_extract")->setEnabled(true);
    w.showRemotePage();
    QCOMPARE(w.version()->text(), QString("fw_V0.7z"));
    QVERIFY(w.button("btn_extract")->isEnabled());
    QVERIFY(w.boxes().isEmpty());
    QVERIFY(w.button("btn_download")->isEnabled());
    if (failure == "deadline") {
        // The window hung up rather than take the rest.
        QVERIFY(trickling.trickling());
        QTRY_COMPARE(trickling.client()->state(), QAbstractSocket::UnconnectedState);
    }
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
    QTest::addColumn<QString>("server");
    QTest::newRow("nginx, http") << "http";
    QTest::newRow("nginx, https") << "https";
    // Apache's fancy index links the parent folder by its absolute path and adds sort links.
    QTest::newRow("Apache") << "apache";
}

// The newest release among the folder's entries is downloaded and unpacked; a newer one published later
// replaces it everywhere.
void tst_OnlineFirmware::downloadAndExtract()
{
    QFETCH(QString, server);
    ApacheServer apache;
    QString url = m_nginx.url();
    if (server == "https") {
        QVERIFY(startTlsServer());
        url = m_nginxTls.url();
    } else if (server == "apache") {
        QString error;
        QVERIFY2(apache.start(m_root.path(), &error), qPrintable(error));
        url = apache.url();
    }
    const QByteArray first = makePackage("KV12R_first", "V1.0.9");
    const QByteArray second = makePackage("KV12R_second", "V1.0.10");
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    QVERIFY(writeFile(brandDir() + "/fw_V1.0.2.7z", "an older release"));
    QVERIFY(writeFile(brandDir() + "/fw V1.0.8.7z", "an older release"));
    QVERIFY(writeFile(brandDir() + "/readme.txt", "notes"));
    QVERIFY(QDir().mkpath(brandDir() + "/old"));
    QVERIFY(writeFile(brandDir() + "/fw_V1.0.9.7z", first));

    Window w(url);
    w.showRemotePage();
    QCOMPARE(w.version()->text(), QString("fw_V1.0.9.7z"));
    w.click("btn_download");
    QTRY_COMPARE_WITH_TIMEOUT(w.currentPage(), w.get<QWidget>("page"), 20000);
    QCOMPARE(w.bar()->value(), 100);
    QCOMPARE(w.get<QLabel>("uiVersion")->text(), QString("V1.0.9"));
    QTRY_VERIFY(w.pageButtonsEnabled());
    QCOMPARE(readFile(firmwareArchivePath()), first);
    QVERIFY(w.boxes().isEmpty());
    QTRY_VERIFY(w.window.findChildren<QNetworkReply *>().isEmpty());

    // A newer release appears, newer by number though not by text.
    QVERIFY(writeFile(brandDir() + "/fw_V1.0.10.7z", second));
    w.click("btn_downloadOnline");
    QCOMPARE(w.version()->text(), QString("fw_V1.0.10.7z"));
    w.click("btn_download");
    QTRY_COMPARE_WITH_TIMEOUT(w.currentPage(), w.get<QWidget>("page"), 20000);
    QCOMPARE(w.get<QLabel>("uiVersion")->text(), QString("V1.0.10"));
    QCOMPARE(readFile(firmwareArchivePath()), second);
    QCOMPARE(QDir(firmwareDecompressionDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{"KV12R_second"});
    QTRY_VERIFY(w.pageButtonsEnabled());
    QVERIFY(w.boxes().isEmpty());
    QTRY_VERIFY(w.window.findChildren<QNetworkReply *>().isEmpty());
}

void tst_OnlineFirmware::verifiedDownload_data()
{
    QTest::addColumn<bool>("keyBuiltIn");
    QTest::addColumn<bool>("flipped"); // one byte of the served archive flipped
    QTest::newRow("good signature") << true << false;
    QTest::newRow("one flipped byte in the archive") << true << true;
    QTest::newRow("no key built in: not fetched") << false << false;
}

// A release is unpacked only when the download has verified it; otherwise the earlier archive and
// workspace stay as they were. Only a verified release counts as installed. Every way a signature can
// fail is the core's (tst_archivedownload, tst_releasesignature).
void tst_OnlineFirmware::verifiedDownload()
{
    QFETCH(bool, keyBuiltIn);
    QFETCH(bool, flipped);

    const QString release = QStringLiteral("fw_V1.0.5.7z");
    const QByteArray archive = makePackage("KV12R_signed", "V1.0.5");
    QVERIFY(!archive.isEmpty());
    QByteArray served = archive;
    if (flipped)
        served[served.size() / 2] = static_cast<char>(served[served.size() / 2] ^ 0x01);
    QVERIFY(writeFile(brandDir() + "/" + release, served));
    QVERIFY(writeFile(brandDir() + "/signatures/" + release + ".sig",
                      signatureFile(statementOf(release, archive))));

    Window w(m_nginx.url());
    // What an earlier download left.
    QVERIFY(writeFile(firmwareArchivePath(), "earlier archive"));
    QVERIFY(writeFile(firmwareDecompressionDir() + "/KV12R_earlier/JL/V1.0.1/tools/download.bat", "echo 0\n"));
    if (keyBuiltIn)
        w.window.setReleaseKey(m_releaseKey);
    w.showRemotePage();
    QCOMPARE(w.version()->text(), release);
    if (flipped)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^release fw_V1.0.5.7z not verified: archive "
                                                              "does not match its signed SHA-256"));
    w.click("btn_download");
    if (!flipped) {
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
    QCOMPARE(InstalledRelease::version("VORTA"), QString(keyBuiltIn && !flipped ? "V1.0.5" : ""));
}

void tst_OnlineFirmware::updateThroughTheProxyOnlyWhenAsked_data()
{
    QTest::addColumn<bool>("asked"); // network/proxy=system in the customization file
    QTest::newRow("asked: through the proxy") << true;
    QTest::newRow("not asked: straight, though http_proxy is set") << false;
}

// The window's listing and its own download manager follow the one proxy decision. Which settings
// lead where is the core's (tst_archivedownload).
void tst_OnlineFirmware::updateThroughTheProxyOnlyWhenAsked()
{
    QFETCH(bool, asked);

    TinyproxyServer proxy;
    QString error;
    QVERIFY2(proxy.start(&error), qPrintable(error));
    QVERIFY(writeFile(customizationConfigPath(),
                      asked ? "[company]\nname=VORTA\n[network]\nproxy=system\n" : "[company]\nname=VORTA\n"));
    qputenv("http_proxy", proxy.url().toUtf8());
    const auto restore = qScopeGuard([] { qunsetenv("http_proxy"); });
    const QString release = QStringLiteral("fw_V1.0.5.7z");
    QVERIFY(publishSigned("VORTA", "V1.0.5", "V1.0.5"));

    Window w(m_nginx.url());
    w.window.setReleaseKey(m_releaseKey);
    w.showRemotePage();
    QCOMPARE(w.version()->text(), release);
    w.click("btn_download");
    QTRY_COMPARE_WITH_TIMEOUT(w.currentPage(), w.get<QWidget>("page"), 20000);
    QCOMPARE(w.get<QLabel>("uiVersion")->text(), QString("V1.0.5"));

    QStringList forwarded = proxy.requests();
    forwarded.sort();
    const QString listing = "GET " + FirmwareIndex::listingUrl(m_nginx.url(), "VORTA");
    const QStringList expected{listing, listing + release, listing + "signatures/" + release + ".sig"};
    QCOMPARE(forwarded, asked ? expected : QStringList());
}

// A server in the wrong hands offers an older release the maker once signed, after a newer one was
// installed: refused before anything is fetched when the listing names it, or once its statement says
// so. The record is the user's, per brand, and outlives the window. Which signed versions count as older
// is the core's (tst_archivedownload).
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
    QTest::newRow("a newer name signed as an older version")
        << "VORTA" << "V1.0.5" << "V1.0.6" << "V1.0.4"
        << "^release fw_V1.0.6.7z not verified: signed as V1.0.4, older than the installed V1.0.5" << "V1.0.5";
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
// comes, the buttons are locked from the press all the same, and the archive is unpacked as usual. How
// such bodies end is the core's (tst_archivedownload).
void tst_OnlineFirmware::transferOfUnknownSize()
{
    const QByteArray package = makePackage("KV12R_unsized", "V1.0.5");
    QVERIFY(!package.isEmpty());
    QList<QByteArray> pieces = slices(package, 20);
    for (QByteArray &piece : pieces)
        piece = QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    pieces.append("0\r\n\r\n");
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
    server.client()->write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    server.trickle(pieces);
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

// A transfer that receives nothing for the window's time-out ends as a network failure with its box and
// leaves the earlier package as it was; which transfers stall is the core's (tst_archivedownload).
void tst_OnlineFirmware::stalledDownloadEnds()
{
    const QByteArray earlier = "earlier archive";
    QVERIFY(writeFile(firmwareArchivePath(), earlier));
    FaultServer server;
    Window w(server.url());
    constexpr int timeoutMs = 400;
    w.window.setTransferTimeoutForTesting(timeoutMs);
    const QString marker = firmwareDecompressionDir() + "/earlier_package/marker";
    QVERIFY(writeFile(marker, "x"));
    w.version()->setText("fw_V1.0.7.7z");

    w.click("btn_download");
    QTRY_VERIFY(server.client());
    server.client()->write(httpAnswer("HTTP/1.1 200 OK", QByteArray(3000, 'a'), 100000));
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

// Each kind of failure the download reports reaches the user as its box; the failures themselves are the
// core's (tst_archivedownload).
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
    QString name = QStringLiteral("fw_V1.7z");
    std::unique_ptr<FileSizeLimit> limit;
    QVERIFY(writeFile(firmwareArchivePath(), earlier));
    if (failure == "404") {
        name = QStringLiteral("fw_V9.7z");
    } else if (failure == "full") {
        limit = std::make_unique<FileSizeLimit>(64 * 1024);
    } else if (failure == "empty") {
        name = QStringLiteral("fw_V0.7z");
    }

    Window w(m_nginx.url());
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
    QCOMPARE(readFile(firmwareArchivePath()), archiveAfter.isNull() ? earlier : archiveAfter);
    // Nothing half-written is left beside the archive either.
    QCOMPARE(filesBesideLocks(firmwareCompressDir()), QStringList{"firmware.bin"});
}

QTEST_MAIN(tst_OnlineFirmware)
#include "tst_onlinefirmware.moc"
