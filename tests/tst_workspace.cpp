/*
 * Checks how MainWindow reads the firmware version out of the unpacked workspace and how
 * removeDirRecursively clears a folder tree. createTree builds each layout from relative entries.
 * getUilist is then run on firmwareDecompressionDir and judged by the uiVersion label and by any
 * message box left open; cleanup deletes those boxes before the next test. The removal tests build
 * their own trees under a temporary folder, with links, locked folders and a depth beyond path
 * limits, and check what goes and what stays.
 */
#include "mainwindow.h"
#include "core/settings.h"
#include "support/flashfixture.h"
#include "support/messageboxes.h"

#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creates `entries` under `base`: a name ending in "/" is a folder, any other a small file.
bool createTree(const QString &base, const QStringList &entries)
{
    for (const QString &entry : entries) {
        const QString path = base + QLatin1Char('/') + entry;
        // A trailing slash marks a folder; any other entry gets its parent folders from mkpath
        // first and is then written as a one-byte file.
        if (entry.endsWith(QLatin1Char('/'))) {
            if (!QDir().mkpath(path))
                return false;
            continue;
        }
        if (!QDir().mkpath(QFileInfo(path).path()))
            return false;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("x") != 1)
            return false;
    }
    return true;
}

} // namespace

class tst_Workspace : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void uiVersion_data();
    void uiVersion();
    void removalTakesEverything();
    void removalOfMissingFolder();
    void removalOfATreeTooDeepForPaths();
};

void tst_Workspace::cleanup()
{
    qDeleteAll(visibleMessageBoxes());
}

void tst_Workspace::uiVersion_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("notFound");

    // Versions compare by number, not text: V1.0.10 beats V1.0.9.
    QTest::newRow("V1.0.9 and V1.0.10")
        << QStringList{"pkg/JL/V1.0.9/", "pkg/JL/V1.0.10/"} << "V1.0.10" << false;
    QTest::newRow("package root named with a version")
        << QStringList{"KV12R_V2.0.1/JL/V1.0.9/", "KV12R_V2.0.1/JL/V1.0.10/"} << "V1.0.10" << false;
    QTest::newRow("differing in letter case only")
        << QStringList{"pkg/JL/V1.0.9/", "pkg/JL/v1.0.9/"} << "v1.0.9" << false;
    QTest::newRow("files in JL are no versions")
        << QStringList{"pkg/JL/V1.0.1/", "pkg/JL/V9.9.9.txt"} << "V1.0.1" << false;
    QTest::newRow("hidden entry beside the package")
        << QStringList{".DS_Store", "pkg/JL/V1.0.3/"} << "V1.0.3" << false;
    QTest::newRow("no JL folder") << QStringList{"pkg/dsp/"} << "" << false;
    QTest::newRow("empty JL folder") << QStringList{"pkg/JL/"} << "" << false;
    QTest::newRow("single file as root") << QStringList{"firmware.7z"} << "" << false;
    // The error box comes only when the top level holds two visible entries or none; a package
    // without a JL folder or versions just clears the label.
    QTest::newRow("two entries") << QStringList{"pkg/JL/V1.0.1/", "other/"} << "" << true;
    QTest::newRow("nothing unpacked") << QStringList{} << "" << true;
}

void tst_Workspace::uiVersion()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, label);
    QFETCH(bool, notFound);

    // Built before the tree is made, since a new window empties the workspace.
    MainWindow window;
    QVERIFY(createTree(firmwareDecompressionDir(), entries));
    auto *uiVersion = window.findChild<QLabel *>("uiVersion");
    // A stale text, so the test sees getUilist overwrite the label even with an empty one.
    uiVersion->setText("stale");

    window.getUilist();
    QCOMPARE(uiVersion->text(), label);
    const QList<QMessageBox *> boxes = visibleMessageBoxes();
    QCOMPARE(boxes.size(), notFound ? 1 : 0);
    if (notFound) {
        QCOMPARE(boxes.first()->windowTitle(), "Error");
        QCOMPARE(boxes.first()->text(), "Not found firmware!");
        QCOMPARE(boxes.first()->icon(), QMessageBox::Critical);
    }
}

void tst_Workspace::removalTakesEverything()
{
    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString workspace = base.filePath("workspace");
    QVERIFY(createTree(workspace, {"pkg/JL/V1.0.1/tools/download.bat", ".hidden", ".cache/state",
                                   "pkg/.git/config", "empty/"}));
    // Links are removed themselves; what they point at stays.
    QVERIFY(createTree(base.path(), {"outside/keep.txt"}));
    QVERIFY(QFile::link(base.filePath("outside"), workspace + "/pkg/linked-folder"));
    QVERIFY(QFile::link(base.filePath("nowhere"), workspace + "/dangling"));
    // Folders left without their owner's access (the owner alone can enter them again) go as well.
    QCOMPARE(::chmod(QFile::encodeName(workspace + "/pkg/JL").constData(), 0), 0);
    QCOMPARE(::chmod(QFile::encodeName(workspace + "/empty").constData(), 0500), 0);

    QVERIFY(MainWindow::removeDirRecursively(workspace));
    QVERIFY(!QFileInfo::exists(workspace));
    QVERIFY(QFileInfo::exists(base.filePath("outside/keep.txt")));
}

void tst_Workspace::removalOfMissingFolder()
{
    QTemporaryDir base;
    QVERIFY(base.isValid());
    // A missing folder counts as failure, and nothing is created in its place.
    QVERIFY(!MainWindow::removeDirRecursively(base.filePath("missing")));
    QVERIFY(!QFileInfo::exists(base.filePath("missing")));

    // A link standing where the folder should be is not followed into what it points at.
    QVERIFY(createTree(base.path(), {"elsewhere/keep.txt"}));
    QVERIFY(QFile::link(base.filePath("elsewhere"), base.filePath("linked")));
    QVERIFY(!MainWindow::removeDirRecursively(base.filePath("linked")));
    QVERIFY(QFileInfo::exists(base.filePath("elsewhere/keep.txt")));
}

// An archive can make a tree whose paths are far beyond what the system takes: removal walks it from
// open folders, never by path.
void tst_Workspace::removalOfATreeTooDeepForPaths()
{
    // Each level adds "/d", so 5000 levels give paths of about 10000 characters, past Linux's
    // 4096-byte path limit.
    constexpr int depth = 5000;
    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString top = base.filePath("workspace");
    QVERIFY(QDir().mkpath(top));
    int folder = ::open(QFile::encodeName(top).constData(), O_RDONLY | O_DIRECTORY);
    // Each level is made relative to the open folder above it, and that folder is closed once the
    // next is open, so one descriptor is held at a time; a failed open ends the loop and the check
    // after it catches that.
    for (int level = 0; level < depth && folder >= 0; ++level) {
        const int file = ::openat(folder, "file", O_WRONLY | O_CREAT, 0600);
        QVERIFY(file >= 0 && ::close(file) == 0);
        QCOMPARE(::mkdirat(folder, "d", 0700), 0);
        const int next = ::openat(folder, "d", O_RDONLY | O_DIRECTORY);
        ::close(folder);
        folder = next;
    }
    QVERIFY(folder >= 0);
    ::close(folder);

    QVERIFY(MainWindow::removeDirRecursively(top));
    QVERIFY(!QFileInfo::exists(top));
}

QTEST_MAIN(tst_Workspace)
#include "tst_workspace.moc"
