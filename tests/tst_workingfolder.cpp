#include "core/settings.h"
#include "mainwindow.h"
#include "support/flashfixture.h"

#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// What the program does with its working folders when other users are about: firmware work only in a
// private folder.
class tst_WorkingFolder : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void workIsRefusedOutsideAPrivateFolder_data();
    void workIsRefusedOutsideAPrivateFolder();
};

namespace {

const QStringList workingFolderNames{QStringLiteral("firmware_compress"),
                                     QStringLiteral("firmware_decompression")};

QString tempFolder()
{
    return QDir::fromNativeSeparators(QDir::tempPath());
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

QTEST_MAIN(tst_WorkingFolder)
#include "tst_workingfolder.moc"
