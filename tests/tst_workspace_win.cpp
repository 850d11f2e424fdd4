// The window's workspace on Windows, under a %TEMP% whose path holds blanks and letters beyond ASCII (as
// a user's profile folder may): emptied at the window's start whatever the attributes of what was left,
// the package and its UI versions found there, and the package's programs started from it.
#include "core/settings.h"
#include "mainwindow.h"
#include "platform/filesystem.h"
#include "platform/windowfinder.h"
#include "support/messageboxes.h"
#include "support/windowstest.h"

#include <QDirIterator>
#include <QLabel>
#include <QMap>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QtTest>

#include <windows.h>

#include <memory>

namespace {

const QString standInTitle = QStringLiteral("Tamtam USB Audio Device Firmware Update");
const QString packageRuns = QStringLiteral(
    "A program of the firmware package is still running. Please close it first, then try again.");

// Creates `entries` under `base`: a name ending in "/" is a folder, any other a small file.
bool createTree(const QString &base, const QStringList &entries)
{
    for (const QString &entry : entries) {
        const QString path = base + QLatin1Char('/') + entry;
        if (!QDir().mkpath(entry.endsWith(QLatin1Char('/')) ? path : QFileInfo(path).path()))
            return false;
        QFile file(path);
        if (!entry.endsWith(QLatin1Char('/')) && (!file.open(QIODevice::WriteOnly) || file.write("x") != 1))
            return false;
    }
    return true;
}

} // namespace

class tst_WorkspaceWin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void uiVersion_data();
    void uiVersion();
    void releaseIsUnpackedAndFound();
    void packageProgramStarts_data();
    void packageProgramStarts();
    void packageStaysWhileItsProgramRuns();

private:
    std::unique_ptr<OddTempFolder> m_temp;
    std::unique_ptr<MainWindow> m_window;
};

void tst_WorkspaceWin::initTestCase()
{
    m_temp = std::make_unique<OddTempFolder>();
    QVERIFY(m_temp->isValid());
    QVERIFY(firmwareDecompressionDir().startsWith(m_temp->path() + QLatin1Char('/')));
}

void tst_WorkspaceWin::cleanup()
{
    qDeleteAll(visibleMessageBoxes());
    m_window.reset();
}

void tst_WorkspaceWin::uiVersion_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("notFound");
    QTest::newRow("plain names") << QStringList{"KV12R_V1.0.3/JL/V1.0.9/", "KV12R_V1.0.3/JL/V1.0.10/"}
                                 << "V1.0.10" << false;
    QTest::newRow("blanks and letters beyond ASCII")
        << QStringList{"KV12R V1.0.3 固件 ünï/JL/V1.0.9/", "KV12R V1.0.3 固件 ünï/JL/V1.0.10/"} << "V1.0.10"
        << false;
    QTest::newRow("two entries") << QStringList{"KV12R V1.0.3/JL/V1.0.1/", "其他/"} << "" << true;
    QTest::newRow("nothing unpacked") << QStringList{} << "" << true;
}

void tst_WorkspaceWin::uiVersion()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, label);
    QFETCH(bool, notFound);
    // What an earlier run left, protected as Windows allows.
    const QString workspace = firmwareDecompressionDir();
    const QString stale = workspace + QStringLiteral("/KV12R 旧/JL/V1.0.1");
    QVERIFY(createTree(stale, {"tools/download.bat"}));
    for (const QString &path :
         {stale + QStringLiteral("/tools/download.bat"), stale + QStringLiteral("/tools")})
        QVERIFY(SetFileAttributesW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()),
                                   FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));

    m_window = std::make_unique<MainWindow>();
    QCOMPARE(entriesOf(workspace), QStringList());
    QVERIFY(createTree(workspace, entries));
    m_window->getUilist();

    QCOMPARE(m_window->findChild<QLabel *>("uiVersion")->text(), label);
    const QList<QMessageBox *> boxes = visibleMessageBoxes();
    QCOMPARE(boxes.size(), notFound ? 1 : 0);
    if (notFound)
        QCOMPARE(boxes.first()->text(), QStringLiteral("Not found firmware!"));
    else
        QVERIFY(m_window->findFirmwareRoot().startsWith(workspace + QLatin1Char('/')));
}

// The downloaded release, unpacked by the window with 7z.dll beside the test, from and into the
// temporary folder.
void tst_WorkspaceWin::releaseIsUnpackedAndFound()
{
    const QString release = qEnvironmentVariable("SEVENZIP_FIXTURES") + QStringLiteral("/release.7z");
    QVERIFY2(QFileInfo::exists(release), "SEVENZIP_FIXTURES is not set up");
    m_window = std::make_unique<MainWindow>();
    QVERIFY(firmwareArchivePath().startsWith(m_temp->path() + QLatin1Char('/')));
    QFile::remove(firmwareArchivePath());
    QVERIFY(QFile::copy(release, firmwareArchivePath()));

    m_window->on_btn_extract_clicked();

    QVERIFY(visibleMessageBoxes().isEmpty());
    QCOMPARE(m_window->findChild<QProgressBar *>("progressBar_download")->value(), 100);
    QCOMPARE(m_window->findChild<QStackedWidget *>("stackedWidget")->currentWidget()->objectName(),
             QStringLiteral("page"));
    QCOMPARE(m_window->findChild<QLabel *>("uiVersion")->text(), QStringLiteral("V1.0.9"));
    const QString root = m_window->findFirmwareRoot();
    QCOMPARE(root, firmwareDecompressionDir() + QStringLiteral("/pkg"));
    QVERIFY(QFileInfo(root + QStringLiteral("/JL/V1.0.9/tools/download.bat")).isFile());
    QVERIFY(QFileInfo(root + QStringLiteral("/文档/ünï-€-😀.txt")).isFile());
}

// The fader tool starts detached, the driver installer through the shell: each from the workspace.
void tst_WorkspaceWin::packageProgramStarts_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QString>("program");
    QTest::newRow("fader tool") << QByteArray("pushButton2") << "FADER.exe";
    QTest::newRow("driver installer") << QByteArray("pushButton_drive") << "Tamtam/Tamtam.exe";
}

void tst_WorkspaceWin::packageProgramStarts()
{
    QFETCH(QByteArray, button);
    QFETCH(QString, program);
    m_window = std::make_unique<MainWindow>();
    const QString path = firmwareDecompressionDir() + QStringLiteral("/KV12R V1.0.3 固件/") + program;
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QVERIFY(QFile::copy(dspStandIn(), path));

    m_window->findChild<QPushButton *>(QLatin1String(button))->click();

    QTRY_VERIFY_WITH_TIMEOUT(Platform::findTopLevelWindow(standInTitle).id != 0, 20000);
    QVERIFY(visibleMessageBoxes().isEmpty());
    const HWND tool = HWND(Platform::findTopLevelWindow(standInTitle).id);
    PostMessageW(tool, WM_CLOSE, 0, 0);
    QTRY_VERIFY(!IsWindow(tool));
}

// The fader tool starts detached and may outlive the window; while it runs its file cannot be removed.
// Removing the package up to that file would leave half of it: the package and the downloaded archive
// stay whole until the tool has ended, and then the archive is unpacked as usual.
void tst_WorkspaceWin::packageStaysWhileItsProgramRuns()
{
    const QString release = qEnvironmentVariable("SEVENZIP_FIXTURES") + QStringLiteral("/release.7z");
    QVERIFY2(QFileInfo::exists(release), "SEVENZIP_FIXTURES is not set up");
    m_window = std::make_unique<MainWindow>();
    m_window->setFirmwareServerForTesting(QStringLiteral("http://127.0.0.1:1"));
    const QString workspace = firmwareDecompressionDir();
    const QString root = workspace + QStringLiteral("/KV12R V1.0.3 固件");
    // Files before and after the tool in any order of listing, and in a folder of their own.
    QVERIFY(createTree(root, {"0 first.txt", "JL/V1.0.10/tools/download.bat", "zz last.txt"}));
    QVERIFY(QFile::copy(dspStandIn(), root + QStringLiteral("/FADER.exe")));
    QFile::remove(firmwareArchivePath());
    QVERIFY(QFile::copy(release, firmwareArchivePath()));
    m_window->findChild<QPushButton *>("pushButton2")->click();
    QTRY_VERIFY_WITH_TIMEOUT(Platform::findTopLevelWindow(standInTitle).id != 0, 20000);
    const HWND tool = HWND(Platform::findTopLevelWindow(standInTitle).id);
    const QMap<QString, QByteArray> package = filesBelow(workspace);
    QCOMPARE(package.size(), 4);
    QFile archive(firmwareArchivePath());
    QVERIFY(archive.open(QIODevice::ReadOnly));
    const QByteArray archived = archive.readAll();
    archive.close();

    // Neither the window's end nor the next window's start removes any of it, nor does a download or
    // an unpacking, each refused with the reason.
    m_window.reset();
    m_window = std::make_unique<MainWindow>();
    m_window->setFirmwareServerForTesting(QStringLiteral("http://127.0.0.1:1"));
    QCOMPARE(filesBelow(workspace), package);
    m_window->findChild<QLabel *>("firmwareVer")->setText(QStringLiteral("KV12R_V1.0.4"));
    for (const auto &start : {&MainWindow::on_btn_download_clicked, &MainWindow::on_btn_extract_clicked}) {
        (m_window.get()->*start)();
        const QList<QMessageBox *> boxes = visibleMessageBoxes();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first()->text(), packageRuns);
        qDeleteAll(boxes);
        QCOMPARE(filesBelow(workspace), package);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        QCOMPARE(archive.readAll(), archived);
        archive.close();
    }

    // The tool's file is let go shortly after its window.
    PostMessageW(tool, WM_CLOSE, 0, 0);
    QTRY_VERIFY(!IsWindow(tool));
    QTRY_VERIFY_WITH_TIMEOUT(Platform::entryInUse(workspace).isEmpty(), 10000);
    m_window->on_btn_extract_clicked();
    QVERIFY(visibleMessageBoxes().isEmpty());
    QCOMPARE(entriesOf(workspace), QStringList{QStringLiteral("pkg")});
    QCOMPARE(m_window->findChild<QLabel *>("uiVersion")->text(), QStringLiteral("V1.0.9"));
}

QTEST_MAIN(tst_WorkspaceWin)
#include "tst_workspace_win.moc"
