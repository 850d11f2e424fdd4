#include "core/settings.h"
#include "core/updaterlock.h"
#include "mainwindow.h"
#include "startup.h"
#include "support/flashfixture.h"
#include "support/messageboxes.h"
#include "support/programcopy.h"

#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QLockFile>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// What the program does with its working folders when other users or other copies of it are about:
// firmware work only in a private folder, and one updater per user at a time.
class tst_WorkingFolder : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void workIsRefusedOutsideAPrivateFolder_data();
    void workIsRefusedOutsideAPrivateFolder();
    void secondStartLeavesTheRunningCopyAlone_data();
    void secondStartLeavesTheRunningCopyAlone();
    void startLeavesABurnOfAnEarlierCopyAlone();
};

namespace {

const QStringList workingFolderNames{QStringLiteral("firmware_compress"),
                                     QStringLiteral("firmware_decompression")};

QString tempFolder()
{
    return QDir::fromNativeSeparators(QDir::tempPath());
}

QString lockPath()
{
    return firmwareCompressDir() + QStringLiteral("/kv12r-updater.lock");
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Every file below `folder`, through links, with its content.
QMap<QString, QByteArray> filesBelow(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path, readFile(path));
    }
    return files;
}

// Removes a planted link, or a folder with everything in it, without following the link.
void removePlanted(const QString &path)
{
    if (QFileInfo(path).isSymLink())
        QFile::remove(path);
    else
        QDir(path).removeRecursively();
}

// Checks the one message box that a refusal leaves, naming `folder`, and closes it.
void expectRefusal(const QString &folder)
{
    QTRY_COMPARE(visibleMessageBoxes().size(), 1);
    QMessageBox *box = visibleMessageBoxes().first();
    QCOMPARE(box->icon(), QMessageBox::Warning);
    QCOMPARE(box->windowTitle(), QString("Warning"));
    QCOMPARE(box->text(), QStringLiteral("The working folder %1 is not private to you, so other users could "
                                         "change the firmware in it. Firmware is not downloaded, unpacked or "
                                         "burned there.")
                              .arg(folder));
    box->close();
    QTRY_VERIFY(visibleMessageBoxes().isEmpty());
}

// A burn's script that goes on until its tools folder holds "stop" (or, should a test end early, some
// two minutes have passed).
const QString slowBurn = QStringLiteral("i=0; while [ ! -e stop ] && [ $i -lt 2400 ]; do sleep 0.05; "
                                        "i=$((i+1)); done\necho 'Write block: 1'\necho 0");

} // namespace

void tst_WorkingFolder::cleanup()
{
    qDeleteAll(visibleMessageBoxes());
    for (const QString &name : workingFolderNames)
        removePlanted(tempFolder() + QLatin1Char('/') + name);
    qunsetenv("XDG_CACHE_HOME");
}

void tst_WorkingFolder::workIsRefusedOutsideAPrivateFolder_data()
{
    QTest::addColumn<bool>("links"); // else folders that another user made
    QTest::newRow("links in both places") << true;
    // As when the updater once ran through sudo with the user's home.
    QTest::newRow("another user's folders in both places") << false;
}

// When neither the temporary folder nor the cache gives a private working folder, whatever is in the
// one used may have been put there by someone else: nothing is downloaded, unpacked, burned or run
// there, and nothing in it changes.
void tst_WorkingFolder::workIsRefusedOutsideAPrivateFolder()
{
    QFETCH(bool, links);
    if (!links && ::geteuid() != 0)
        QSKIP("handing a folder to another user needs root");

    QTemporaryDir cache;
    QTemporaryDir elsewhere;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    int count = 0;
    for (const QString &name : workingFolderNames) {
        for (const QString &parent : {tempFolder(), cache.path() + "/kv12r-updater"}) {
            const QString planted = parent + QLatin1Char('/') + name;
            removePlanted(planted);
            QVERIFY(QDir().mkpath(parent));
            if (links) {
                const QString target = elsewhere.filePath(QString::number(++count));
                QVERIFY(QDir().mkpath(target));
                QVERIFY(QFile::link(target, planted));
            } else {
                QVERIFY(QDir().mkpath(planted));
                QCOMPARE(::chown(QFile::encodeName(planted).constData(), 65534, 65534), 0);
            }
        }
    }
    const QString compress = cache.path() + "/kv12r-updater/firmware_compress";
    const QString workspace = cache.path() + "/kv12r-updater/firmware_decompression";
    QCOMPARE(firmwareCompressDir(), compress);
    QCOMPARE(firmwareDecompressionDir(), workspace);
    QVERIFY(!isPrivateWorkingFolder(compress) && !isPrivateWorkingFolder(workspace));
    // What someone else put there: an archive, and a package whose script would leave a mark.
    QVERIFY(writeFile(firmwareArchivePath(), "planted archive"));
    const QString tools = writeFlashPackage("touch burned");
    QVERIFY(!tools.isEmpty());
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const QString planted = links ? elsewhere.path() : cache.path();
    const QMap<QString, QByteArray> before = filesBelow(planted);
    QCOMPARE(before.size(), 2);

    MainWindow window;
    window.setFirmwareServerForTesting(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()));
    window.setSerialPortListerForTesting([] { return QList<Platform::SerialPortEntry>{}; });
    window.show();

    window.findChild<QLabel *>("firmwareVer")->setText("fw_V1.7z");
    QTest::mouseClick(window.findChild<QPushButton *>("btn_download"), Qt::LeftButton);
    expectRefusal(compress);
    window.on_btn_extract_clicked();
    expectRefusal(compress);
    // Reading the package's version is no risk; running it is.
    window.getUilist();
    QCOMPARE(window.findChild<QLabel *>("uiVersion")->text(), QString("V1.0.10"));
    QTest::mouseClick(window.findChild<QPushButton *>("pushButton"), Qt::LeftButton);
    expectRefusal(workspace);
    QVERIFY(!window.burnRunning());
    window.startFaderTool();
    expectRefusal(workspace);

    QVERIFY(!server.hasPendingConnections());
    QCOMPARE(filesBelow(planted), before);
    QVERIFY(window.findChild<QLineEdit *>("lineEdit_ui")->text().isEmpty());
}

void tst_WorkingFolder::secondStartLeavesTheRunningCopyAlone_data()
{
    QTest::addColumn<QString>("leftBehind");
    QTest::newRow("first copy started afresh") << QString();
    // Its lock and its socket are still there: the lock is taken over, the socket made anew.
    QTest::newRow("first copy took over from one that crashed") << QStringLiteral("crashed copy");
    // A killed copy's lock that names the id the system has since given to this process (Windows hands
    // ids out again soon): it looks held by a running updater, yet it is this copy's to take.
    QTest::newRow("first copy got the id of one that was killed") << QStringLiteral("own id");
}

// This process plays the first copy: it holds the lock as start-up does and burns a package. The real
// program started a second time with the same folders finds it, brings its window to the front, says
// that it runs and touches neither its workspace, nor its archive, nor its log.
void tst_WorkingFolder::secondStartLeavesTheRunningCopyAlone()
{
    QFETCH(QString, leftBehind);
    QTemporaryDir programs;
    if (leftBehind == "own id") {
        QByteArray content;
        {
            QLockFile earlier(lockPath());
            QVERIFY(earlier.tryLock(0));
            content = readFile(lockPath());
        }
        QVERIFY(!content.isEmpty());
        QVERIFY(writeFile(lockPath(), content));
        QLockFile probe(lockPath());
        QVERIFY(!probe.tryLock(0));
    } else if (leftBehind == "crashed copy") {
        QProcess crashed;
        QVERIFY(startProgramCopy(crashed, programs.filePath("crashed"), "en_US.UTF-8"));
        const auto lockHolder = [] {
            qint64 pid = 0;
            QString host;
            QString application;
            QLockFile(lockPath()).getLockInfo(&pid, &host, &application);
            return pid;
        };
        QTRY_COMPARE_WITH_TIMEOUT(lockHolder(), crashed.processId(), 20000);
        QTRY_VERIFY(QFileInfo::exists(firmwareCompressDir() + "/kv12r-updater.socket"));
        crashed.kill();
        QVERIFY(crashed.waitForFinished());
        QVERIFY(QFileInfo::exists(lockPath()));
    }

    UpdaterLock lock;
    QVERIFY(lock.acquire());
    MainWindow window;
    raiseOnLaterStarts(lock, window);
    window.setSerialPortListerForTesting([] { return QList<Platform::SerialPortEntry>{}; });
    window.refreshComPorts(false);
    const QString tools = writeFlashPackage(slowBurn);
    QVERIFY(!tools.isEmpty());
    window.getUilist();
    window.startUiBurnJob();
    QTRY_VERIFY(QFileInfo::exists(tools + "/runs"));
    QVERIFY(writeFile(firmwareArchivePath(), "the running copy's archive"));
    const QString log = tempFolder() + "/kv12r-updater.log";
    QVERIFY(writeFile(log, "a line of the running copy\n"));
    window.showMinimized();
    const QMap<QString, QByteArray> workspace = filesBelow(firmwareDecompressionDir());

    QProcess second;
    QVERIFY(startProgramCopy(second, programs.filePath("second"), "en_US.UTF-8"));
    const QString report = QStringLiteral("the updater already runs for this user: process %1")
                               .arg(QCoreApplication::applicationPid());
    QString output;
    // Had it gone on to build a window of its own, that window would have emptied the workspace by now.
    QTRY_VERIFY2_WITH_TIMEOUT((output += QString::fromUtf8(second.readAll()))
                                  .contains("this copy ends when the user closes its notice"),
                              qPrintable(output), 20000);
    QVERIFY2(output.contains(report), qPrintable(output));
    QTRY_VERIFY(!window.isMinimized());
    QCOMPARE(second.state(), QProcess::Running);
    second.kill();
    QVERIFY(second.waitForFinished());

    QVERIFY(window.burnRunning());
    QCOMPARE(filesBelow(firmwareDecompressionDir()), workspace);
    QCOMPARE(readFile(firmwareArchivePath()), QByteArray("the running copy's archive"));
    QCOMPARE(readFile(log), QByteArray("a line of the running copy\n"));
    QVERIFY(writeFile(tools + "/stop", ""));
    QTRY_COMPARE_WITH_TIMEOUT(window.findChild<QLineEdit *>("lineEdit_ui")->text(),
                              QString("Download successful!!"), 10000);
}

// A copy that was ended during a burn (killed, crashed) left its flashing script running, and with it
// no lock of its own: the next start still finds the burn and leaves its package alone.
void tst_WorkingFolder::startLeavesABurnOfAnEarlierCopyAlone()
{
    QString tools;
    {
        MainWindow earlier;
        earlier.setSerialPortListerForTesting([] { return QList<Platform::SerialPortEntry>{}; });
        earlier.refreshComPorts(false);
        tools = writeFlashPackage(slowBurn);
        QVERIFY(!tools.isEmpty());
        earlier.getUilist();
        earlier.startUiBurnJob();
        QTRY_VERIFY(QFileInfo::exists(tools + "/runs"));
    }
    const QMap<QString, QByteArray> workspace = filesBelow(firmwareDecompressionDir());

    QTemporaryDir programs;
    QProcess next;
    QVERIFY(startProgramCopy(next, programs.filePath("next"), "en_US.UTF-8"));
    QString output;
    QTRY_VERIFY2_WITH_TIMEOUT((output += QString::fromUtf8(next.readAll()))
                                  .contains("this copy ends when the user closes its notice"),
                              qPrintable(output), 20000);
    QVERIFY2(output.contains("a burn of an earlier start still runs"), qPrintable(output));
    QCOMPARE(next.state(), QProcess::Running);
    next.terminate();
    QVERIFY(next.waitForFinished(10000));
    QCOMPARE(next.exitCode(), 0);

    QCOMPARE(filesBelow(firmwareDecompressionDir()), workspace);
    QVERIFY(writeFile(tools + "/stop", ""));
    QTRY_VERIFY_WITH_TIMEOUT(!flashToolRunning(), 10000);
}

QTEST_MAIN(tst_WorkingFolder)
#include "tst_workingfolder.moc"
