/*
 * Tests installing a firmware release from a local file, handed to the main window either by a
 * drop or as a command-line argument. initTestCase makes a signing key and one real encrypted 7z
 * package once, and init clears stored settings and gives each test a fresh temporary "stick"
 * folder. prepare lays out one Case on that stick, and the data-driven releaseFromFile expects
 * either a full install or a single refusal box. After a refusal, the earlier archive, the
 * unpacked package and the stick must match snapshots taken with contents(). Further tests cover
 * drops of other than one local file, refusals while a burn or download runs, and the built
 * program receiving its argument.
 */
#include "commandline.h"
#include "core/installedrelease.h"
#include "core/releasefile.h"
#include "core/releasesignature.h"
#include "core/settings.h"
#include "mainwindow.h"
#include "signing.h"
#include "startup.h"
#include "support/faultserver.h"
#include "support/flashfixture.h"
#include "support/testfiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMimeData>
#include <QProcess>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <memory>

namespace {

// The name every case that should be accepted uses; its version V1.0.5 is what the window must
// show and record after an install.
const QString kRelease = QStringLiteral("fw_V1.0.5.7z");
// Shown with a Critical icon whenever the signature, the bytes, the brand or the name do not match
// what was signed.
const QString kNotVerified = QStringLiteral("The firmware package could not be verified as the maker's own. "
                                            "It was not installed; please try again later.");
// Shown as a Warning when the recorded installed version (V1.0.9 in that case) is newer than
// V1.0.5.
const QString kOlder = QStringLiteral(
    "This firmware release is older than the one already installed. It was not installed.");
// Bytes of the archive already in place before each case; a refusal must leave exactly these
// bytes.
const QString kEarlierArchive = QStringLiteral("earlier archive");

// Read as it streams: a case's file may be beyond the size of any release.
QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Any open or read failure yields the fixed marker "unreadable", so a snapshot of an
    // unreadable file still compares instead of aborting the test.
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result().toHex()
                                                                 : QByteArray("unreadable");
}

// Every entry below `folder` with what it holds (a folder, a link, a file's SHA-256), as a user could
// compare the folder before and after.
QMap<QString, QByteArray> contents(const QString &folder)
{
    // Keyed by relative path, so the map is sorted and two snapshots compare equal regardless of
    // the order the iterator visits entries.
    QMap<QString, QByteArray> found;
    // Hidden and System entries are included so dotfiles and pipes are seen; Subdirectories makes
    // the walk recursive.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        // Relative names keep the snapshot independent of where the temporary folder lives.
        const QString name = QDir(folder).relativeFilePath(info.filePath());
        // Lock files are left out, so one appearing or vanishing while the window runs does not
        // make two snapshots differ.
        if (name.endsWith(QLatin1String(".lock")))
            continue;
        // Links are tested first because isDir and isFile follow them; anything neither folder nor
        // file, such as a pipe made by mkfifo, is recorded as "special" without being opened,
        // since reading a pipe with no writer would block.
        if (info.isSymLink())
            found[name] = "link to " + info.symLinkTarget().toUtf8();
        else if (info.isDir())
            found[name] = "folder";
        else if (info.isFile())
            found[name] = sha256Of(info.filePath());
        else
            found[name] = "special";
    }
    return found;
}

enum class Way
{
    Drop,
    Argument,
};

// Drags `mime` over the window and drops it on a status line, as a file manager does: the event goes
// to the widget under the pointer and reaches the window only when that widget leaves it alone.
void dropOn(MainWindow &window, const QMimeData &mime)
{
    // The status line edit is the drop target; the test stops here if the window has none.
    auto *target = window.findChild<QLineEdit *>(QStringLiteral("lineEdit_ui"));
    QVERIFY(target);
    const QString status = target->text();
    const QPoint at(2, 2);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // A real drag only delivers the drop if the enter event was accepted.
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    // The status text must be unchanged, showing the line edit did not take the dropped text as
    // its own input.
    QCOMPARE(target->text(), status);
}

// Hands `path` to the window the way a user does: dropped on it, or named when the updater starts.
void handOver(MainWindow &window, Way way, const QString &path)
{
    if (way == Way::Argument) {
        // Parsed like a real start: program name, platform option, the path and a second path that
        // does not exist, so a case's outcome must come from `path` alone.
        const CommandLine commandLine =
            parseCommandLine({QStringLiteral("kv12r-updater"), QStringLiteral("-platform"), QStringLiteral("offscreen"),
                              path, QStringLiteral("/elsewhere/fw_V9.9.9.7z")});
        // A zero exit code means the parser accepted these arguments and startup would go on.
        QVERIFY(!commandLine.exitCode);
        openReleaseFileArgument(window, commandLine.positionalArguments);
        return;
    }
    // The drop carries both the file URL and its plain-text path, as a file manager's drag does.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    mime.setText(path);
    dropOn(window, mime);
}

// Checks the one message box a refusal leaves and closes it.
void expectOneBox(MainWindow &window, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    // Retried because the box may only appear after queued events run; exactly one box is
    // required.
    QTRY_COMPARE(window.findChildren<QMessageBox *>().size(), 1);
    QMessageBox *box = window.findChildren<QMessageBox *>().first();
    QCOMPARE(box->icon(), icon);
    QCOMPARE(box->windowTitle(), title);
    QCOMPARE(box->text(), text);
    box->close();
    // Waiting until no box remains keeps later checks and any later box in the same test from
    // seeing this one.
    QTRY_VERIFY(window.findChildren<QMessageBox *>().isEmpty());
}

// Finds a stacked page by object name; compared with currentPage to tell which page is shown
// ("page" after an install, "page_model" after a refusal).
QWidget *page(MainWindow &window, const char *name)
{
    return window.findChild<QWidget *>(QLatin1String(name));
}

QWidget *currentPage(MainWindow &window)
{
    return window.findChild<QStackedWidget *>(QStringLiteral("stackedWidget"))->currentWidget();
}

} // namespace

class tst_ReleaseFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void releaseFromFile_data();
    void releaseFromFile();
    void dropsOfOtherThanOneFile_data();
    void dropsOfOtherThanOneFile();
    void refusedWhileBusy_data();
    void refusedWhileBusy();
    void programHandsItsArgumentToTheWindow();

private:
    // Each value is one layout prepare writes on the stick; releaseFromFile_data pairs it with the
    // icon and text expected.
    enum Case
    {
        SignedInServerLayout,
        SignedBeside,
        // A pipe sits where the server-layout signature would be, with a good signature beside the
        // release; the install must still succeed.
        PipeInServerLayoutSignedBeside,
        // The window is given no release key, so the unsigned release is installed but no version
        // is recorded.
        NoKeyUnsigned,
        ByteChanged,
        ByteAppended,
        OtherBrand,
        OtherName,
        NoSignature,
        OlderThanInstalled,
        WrongName,
        Folder,
        Empty,
        Pipe,
        Missing,
        // A file one byte over ReleaseFile::kMaxSize.
        BeyondBound,
    };
    // Lays out the case on the technician's stick and returns the path handed to the window.
    QString prepare(Case kase);
    QByteArray signatureFor(const QString &brand, const QString &release, const QByteArray &archive);
    // What an earlier download left in the working folder.
    bool writeEarlierPackage();

    // Holds the key pair for the whole run; signatureFor reads the private key from it in every
    // test.
    QTemporaryDir m_keys;
    // Public key the window is told to trust in all but the NoKeyUnsigned case.
    QByteArray m_releaseKey;
    QByteArray m_package;
    // Replaced in init, which deletes the previous test's folder and starts each test on an empty
    // one.
    std::unique_ptr<QTemporaryDir> m_stick;
};

void tst_ReleaseFile::initTestCase()
{
    QVERIFY(m_keys.isValid());
    // An empty string means the key pair was written.
    QCOMPARE(Signing::makeKey(m_keys.path()), QString());
    QString error;
    m_releaseKey = Signing::publicPoint(m_keys.filePath("release-key.pub.pem"), &error);
    QVERIFY2(!m_releaseKey.isEmpty(), qPrintable(error));

    // A real release: the package's layout, packed as the packer does.
    QTemporaryDir staging;
    // The package unpacks to this root folder; after an install it is the only entry left in the
    // decompression folder.
    const QString root = staging.filePath("KV12R_file");
    QVERIFY(writeFile(root + "/JL/V1.0.5/tools/download.bat", "@echo off\r\n"));
    QVERIFY(writeFile(root + "/dsp/TamtamUsbAudioDfu.exe", QByteArray(4096, 'd')));
    QVERIFY(writeFile(root + "/FADER.exe", "fader"));
    QProcess sevenZip;
    sevenZip.setWorkingDirectory(staging.path());
    // Packs with the given password and encrypted headers; -bd turns off the progress indicator.
    sevenZip.start(
        "7z", {"a", "-t7z", "-pR-ezuru", "-mhe=on", "-bd", staging.filePath("release.7z"), "KV12R_file"});
    // Waits up to 60 s; if the 7z tool is missing or fails, the whole run stops here.
    QVERIFY(sevenZip.waitForFinished(60000) && sevenZip.exitCode() == 0);
    m_package = readFile(staging.filePath("release.7z"));
    QVERIFY(!m_package.isEmpty());
}

void tst_ReleaseFile::init()
{
    // Clears stored settings so a version recorded by one test cannot change the next one's
    // outcome.
    QSettings(QSettings::NativeFormat, QSettings::UserScope, InstalledRelease::kOrganization,
              InstalledRelease::kApplication)
        .clear();
    QFile::remove(customizationConfigPath());
    m_stick = std::make_unique<QTemporaryDir>();
    QVERIFY(m_stick->isValid());
}

// Signs a statement of brand, release name, a version taken from that name, archive size and
// SHA-256, then formats it with the raw signature.
QByteArray tst_ReleaseFile::signatureFor(const QString &brand, const QString &release,
                                         const QByteArray &archive)
{
    const ReleaseSignature::Statement statement{
        brand, release, InstalledRelease::versionOfName(release).mid(3), archive.size(),
        QCryptographicHash::hash(archive, QCryptographicHash::Sha256)};
    QString why;
    const QByteArray raw =
        Signing::sign(m_keys.filePath("release-key.pem"), ReleaseSignature::signedDigest(statement), &why);
    // When signing fails the error text is returned in place of a signature, so the case still
    // runs and the written file carries the reason.
    return raw.isEmpty() ? why.toUtf8() : ReleaseSignature::format(statement, raw);
}

bool tst_ReleaseFile::writeEarlierPackage()
{
    // Leaves a known archive and an unpacked earlier package with V1.0.1 tools, against which
    // refusals are checked.
    return writeFile(firmwareArchivePath(), kEarlierArchive.toUtf8()) &&
           writeFile(firmwareDecompressionDir() + "/KV12R_earlier/JL/V1.0.1/tools/download.bat", "echo 0\n");
}

QString tst_ReleaseFile::prepare(Case kase)
{
    const QString stick = m_stick->path();
    const QString release = stick + "/" + kRelease;
    const QString serverLayout = stick + "/signatures/" + kRelease + ".sig";
    // A valid signature for the trusted brand and this name over the real package, used by most
    // cases.
    const QByteArray signature = signatureFor("VORTA", kRelease, m_package);
    QByteArray changed = m_package;
    // Flips the lowest bit of the middle byte: for a 1000-byte package, byte 500.
    changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 0x01);
    switch (kase) {
    case SignedInServerLayout:
    // Same layout as a good release; only the version recorded in the test makes it older.
    case OlderThanInstalled:
        writeFile(release, m_package);
        // The server's layout keeps signatures/<name>.sig beside the release's folder.
        writeFile(serverLayout, signature);
        return release;
    case SignedBeside:
        writeFile(release, m_package);
        writeFile(release + ".sig", signature);
        return release;
    case PipeInServerLayoutSignedBeside:
        writeFile(release, m_package);
        QDir().mkpath(stick + "/signatures");
        // Opening this pipe for reading would block with no writer, so the window must pass over
        // it and take the signature beside the release.
        mkfifo(QFile::encodeName(serverLayout).constData(), 0600);
        writeFile(release + ".sig", signature);
        return release;
    case NoKeyUnsigned:
    // Same files in both; they differ only in whether the window has a key.
    case NoSignature:
        writeFile(release, m_package);
        return release;
    case ByteChanged:
        writeFile(release, changed);
        writeFile(serverLayout, signature);
        return release;
    case ByteAppended:
        // One extra byte makes the size differ from the signed statement.
        writeFile(release, m_package + "x");
        writeFile(serverLayout, signature);
        return release;
    case OtherBrand:
        writeFile(release, m_package);
        // A valid signature, but over the statement of another brand.
        writeFile(serverLayout, signatureFor("KESTIN", kRelease, m_package));
        return release;
    case OtherName: {
        // The release renamed as a newer one, its signature beside it under the new name.
        const QString renamed = stick + "/fw_V1.0.6.7z";
        writeFile(renamed, m_package);
        // The signature names the original release but is filed under the new name.
        writeFile(stick + "/signatures/fw_V1.0.6.7z.sig", signature);
        return renamed;
    }
    case WrongName:
        // Bytes and signature are good; only the name fails the fw_<version>.7z form.
        writeFile(stick + "/firmware.7z", m_package);
        writeFile(stick + "/signatures/firmware.7z.sig", signature);
        return stick + "/firmware.7z";
    case Folder:
        // A folder named like an unpacked package, not a release file.
        writeFile(stick + "/KV12R_Firmware_V1.0.5/JL/V1.0.5/tools/download.bat", "echo 0\n");
        return stick + "/KV12R_Firmware_V1.0.5";
    case Empty:
        writeFile(release, {});
        return release;
    case Pipe:
        // A pipe at the release path with a good signature beside it.
        mkfifo(QFile::encodeName(release).constData(), 0600);
        writeFile(serverLayout, signature);
        return release;
    case Missing:
        // Only the signature exists; the release itself is absent.
        writeFile(serverLayout, signature);
        return release;
    case BeyondBound: {
        // Sparse: no disk is spent on it.
        QFile file(release);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(ReleaseFile::kMaxSize + 1))
            return {};
        writeFile(serverLayout, signature);
        return release;
    }
    }
    // Reached for no listed case; an empty path fails the caller's check.
    return {};
}

void tst_ReleaseFile::releaseFromFile_data()
{
    QTest::addColumn<bool>("dropped"); // else named as the argument
    QTest::addColumn<int>("kase");
    QTest::addColumn<QMessageBox::Icon>("icon"); // NoIcon: installed
    QTest::addColumn<QString>("text");

    const struct
    {
        const char *name;
        Case kase;
        QMessageBox::Icon icon;
        QString text;
    } cases[] = {
        {"signed, signature in the server's layout", SignedInServerLayout, QMessageBox::NoIcon, {}},
        {"signed, signature beside it", SignedBeside, QMessageBox::NoIcon, {}},
        {"a pipe in the server's layout is passed over",
         PipeInServerLayoutSignedBeside,
         QMessageBox::NoIcon,
         {}},
        {"no key built in: unsigned installed", NoKeyUnsigned, QMessageBox::NoIcon, {}},
        {"one byte changed", ByteChanged, QMessageBox::Critical, kNotVerified},
        {"one byte appended", ByteAppended, QMessageBox::Critical, kNotVerified},
        {"signed for another brand", OtherBrand, QMessageBox::Critical, kNotVerified},
        {"renamed as a newer release", OtherName, QMessageBox::Critical, kNotVerified},
        {"no signature", NoSignature, QMessageBox::Critical, kNotVerified},
        {"older than the installed release", OlderThanInstalled, QMessageBox::Warning, kOlder},
        {"not named as a release", WrongName, QMessageBox::Warning,
         "firmware.7z is not a firmware release: a release file is named fw_<version>.7z."},
        {"a folder", Folder, QMessageBox::Warning,
         "KV12R_Firmware_V1.0.5 is a folder. Please choose the firmware release file itself."},
        {"empty", Empty, QMessageBox::Warning, "fw_V1.0.5.7z is empty: it is not a firmware release."},
        {"a pipe", Pipe, QMessageBox::Warning, "fw_V1.0.5.7z could not be read as a firmware release."},
        {"missing", Missing, QMessageBox::Warning, "fw_V1.0.5.7z could not be read as a firmware release."},
        {"beyond the bound", BeyondBound, QMessageBox::Warning,
         "fw_V1.0.5.7z is larger than any firmware release: it is not one."},
    };
    // Each case runs twice, dropped and as an argument, so both ways must give the same outcome.
    for (const auto &c : cases) {
        QTest::addRow("dropped, %s", c.name) << true << int(c.kase) << c.icon << c.text;
        QTest::addRow("argument, %s", c.name) << false << int(c.kase) << c.icon << c.text;
    }
}

// A release from a file is installed exactly when a download of it would be; any refusal leaves the
// earlier archive and package as they were, and the user's files are only read.
void tst_ReleaseFile::releaseFromFile()
{
    QFETCH(bool, dropped);
    QFETCH(int, kase);
    QFETCH(QMessageBox::Icon, icon);
    QFETCH(QString, text);

    MainWindow window;
    // NoKeyUnsigned is the only case whose window trusts no key.
    if (kase != NoKeyUnsigned)
        window.setReleaseKey(m_releaseKey);
    window.show();
    // An earlier package is put in place before every case, so a refusal can be shown to keep it.
    QVERIFY(writeEarlierPackage());
    if (kase == OlderThanInstalled)
        InstalledRelease::record("VORTA", "V1.0.9");
    // Read before the hand-over, so a refusal can be shown to leave the recorded version as it
    // was.
    const QString recorded = InstalledRelease::version("VORTA");
    const QString path = prepare(Case(kase));
    QVERIFY(!path.isEmpty());
    const QMap<QString, QByteArray> stickBefore = contents(m_stick->path());
    const QMap<QString, QByteArray> packageBefore = contents(firmwareDecompressionDir());

    handOver(window, dropped ? Way::Drop : Way::Argument, path);
    if (icon == QMessageBox::NoIcon) {
        // Allows up to 20 s for checking and unpacking before the installed page must show.
        QTRY_COMPARE_WITH_TIMEOUT(currentPage(window), page(window, "page"), 20000);
        QCOMPARE(window.findChild<QLabel *>("uiVersion")->text(), QString("V1.0.5"));
        QCOMPARE(readFile(firmwareArchivePath()), m_package);
        QCOMPARE(QDir(firmwareDecompressionDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{"KV12R_file"});
        QCOMPARE(InstalledRelease::version("VORTA"), QString(kase == NoKeyUnsigned ? "" : "V1.0.5"));
        QVERIFY(window.findChildren<QMessageBox *>().isEmpty());
    } else {
        // Critical refusals carry the title "Error", warnings "Warning".
        expectOneBox(window, icon, icon == QMessageBox::Critical ? "Error" : "Warning", text);
        QCOMPARE(readFile(firmwareArchivePath()), kEarlierArchive.toUtf8());
        QCOMPARE(contents(firmwareDecompressionDir()), packageBefore);
        QCOMPARE(InstalledRelease::version("VORTA"), recorded);
        QCOMPARE(currentPage(window), page(window, "page_model"));
    }
    // Nothing half-written beside the archive, nothing of the user's changed.
    QCOMPARE(contents(firmwareCompressDir()).keys(), QStringList{"firmware.bin"});
    QCOMPARE(contents(m_stick->path()), stickBefore);
}

void tst_ReleaseFile::dropsOfOtherThanOneFile_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    const QUrl web(QStringLiteral("http://firmware.example.com/firmware/KV12R/VORTA/fw_V1.0.5.7z"));
    QTest::newRow("two files") << QList<QUrl>{QUrl::fromLocalFile("/tmp/fw_V1.0.5.7z"),
                                              QUrl::fromLocalFile("/tmp/fw_V1.0.5.7z.sig")};
    QTest::newRow("a web address") << QList<QUrl>{web};
    QTest::newRow("a file and a web address") << QList<QUrl>{QUrl::fromLocalFile("/tmp/fw_V1.0.5.7z"), web};
}

// Only one file at a time is a release; anything else is refused with a word, before anything is read.
void tst_ReleaseFile::dropsOfOtherThanOneFile()
{
    QFETCH(QList<QUrl>, urls);
    MainWindow window;
    window.setReleaseKey(m_releaseKey);
    window.show();
    // Drops must be enabled on the window for a file manager's drop to reach it.
    QVERIFY(window.acceptDrops());
    QVERIFY(writeEarlierPackage());
    const QMap<QString, QByteArray> before = contents(firmwareDecompressionDir());

    QMimeData mime;
    mime.setUrls(urls);
    // The text lists every URL, one per line, as a multi-item drag carries it.
    mime.setText(QUrl::toStringList(urls).join(QLatin1Char('\n')));
    dropOn(window, mime);
    expectOneBox(window, QMessageBox::Warning, "Warning", "Please drop a single firmware release file.");
    QCOMPARE(readFile(firmwareArchivePath()), kEarlierArchive.toUtf8());
    QCOMPARE(contents(firmwareDecompressionDir()), before);
}

void tst_ReleaseFile::refusedWhileBusy_data()
{
    QTest::addColumn<bool>("burning"); // else a download runs
    QTest::addColumn<QString>("text");
    QTest::newRow("a burn runs") << true
                                 << "Firmware is being burned. Please download after the burn has finished.";
    QTest::newRow("a download runs")
        << false << "A firmware release is being downloaded. Please try again once it has finished.";
}

// While a burn or a download runs a good release is refused, as "DownLoad" is, and nothing changes.
void tst_ReleaseFile::refusedWhileBusy()
{
    QFETCH(bool, burning);
    QFETCH(QString, text);

    // No key: the download then asks for the archive alone, and its end is the network's.
    FaultServer server;
    MainWindow window;
    // The window downloads from the local fault server and sees no serial ports.
    window.setFirmwareServerForTesting(server.url());
    window.setSerialPortListerForTesting([] { return QList<Platform::SerialPortEntry>{}; });
    window.show();
    QVERIFY(writeFile(firmwareArchivePath(), kEarlierArchive.toUtf8()));
    QString tools;
    if (burning) {
        // Waits for the test's word, or ends on its own after some 20 s should the test fail first.
        tools = writeFlashPackage("i=0; while [ ! -e stop ] && [ $i -lt 400 ]; do sleep 0.05; "
                                  "i=$((i+1)); done\necho 'Write block: 1'\necho 0");
        QVERIFY(!tools.isEmpty());
        // Refreshes the ports and reads the flash package list before the burn starts.
        window.refreshComPorts(false);
        window.getUilist();
        window.startUiBurnJob();
        // Drops only once the tools folder holds a file named runs, so the drop lands while the
        // burn is under way.
        QTRY_VERIFY(QFileInfo::exists(tools + "/runs"));
    } else {
        QVERIFY(writeFile(firmwareDecompressionDir() + "/KV12R_earlier/JL/V1.0.1/tools/download.bat",
                          "echo 0\n"));
        // Names the release the download button will fetch.
        window.findChild<QLabel *>("firmwareVer")->setText("fw_V1.0.1.7z");
        window.on_btn_download_clicked();
        // A connected client shows the download is under way and held open by the server.
        QTRY_VERIFY(server.client());
    }
    // Taken once the busy work has begun, so anything it has already written is not counted as the
    // drop's doing.
    const QMap<QString, QByteArray> before = contents(firmwareDecompressionDir());

    // A good, signed release, which would be installed if nothing were running.
    handOver(window, Way::Drop, prepare(SignedInServerLayout));
    expectOneBox(window, QMessageBox::Warning, "Warning", text);
    QCOMPARE(readFile(firmwareArchivePath()), kEarlierArchive.toUtf8());
    QCOMPARE(contents(firmwareDecompressionDir()), before);

    if (burning) {
        // The stop file ends the script's wait loop, after which the burn must report success
        // within 10 s.
        QVERIFY(writeFile(tools + "/stop", ""));
        QTRY_COMPARE_WITH_TIMEOUT(window.findChild<QLineEdit *>("lineEdit_ui")->text(),
                                  QString("Download successful!!"), 10000);
    } else {
        // Hanging up ends the held download, which fails with a Critical box titled "Warning".
        server.hangUp();
        expectOneBox(window, QMessageBox::Critical, "Warning", "Please check the network status");
    }
}

// The built program itself, started with a path as "Open with" starts it: the window gets the path
// once it is up. A folder is refused whatever key the build has.
void tst_ReleaseFile::programHandsItsArgumentToTheWindow()
{
    const QString folder = m_stick->filePath("program");
    const QString given = m_stick->filePath("KV12R_Firmware_V1.0.5");
    QVERIFY(QDir().mkpath(given));
    QVERIFY(QDir().mkpath(folder + "/tmp"));
    QVERIFY(
        QFile::copy(qEnvironmentVariable("UPDATER_BIN_DIR") + "/kv12r-updater", folder + "/kv12r-updater"));
    QProcess updater;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    // TMPDIR and XDG_CACHE_HOME point into that folder, so the program's log and cache stay inside
    // it.
    environment.insert("TMPDIR", folder + "/tmp");
    environment.insert("XDG_CACHE_HOME", folder + "/cache");
    updater.setProcessEnvironment(environment);
    updater.setProcessChannelMode(QProcess::MergedChannels);
    updater.start(folder + "/kv12r-updater", {given});
    QVERIFY(updater.waitForStarted());
    // The updater writes its log under TMPDIR; the refusal is checked there, since the offscreen
    // program shows no box the test can reach.
    const QString logFile = folder + "/tmp/kv12r-updater.log";
    const QString expected = "not a release: " + given + " ReleaseFile::Unfit::Folder";
    QTRY_VERIFY_WITH_TIMEOUT(QString::fromUtf8(readFile(logFile)).contains(expected), 20000);
    // A refused argument leaves the program running rather than ending it.
    QCOMPARE(updater.state(), QProcess::Running);
    // Stopped by the test, which waits up to 10 s for it to exit.
    updater.terminate();
    QVERIFY(updater.waitForFinished(10000));
}

QTEST_MAIN(tst_ReleaseFile)
#include "tst_releasefile.moc"
