// The window's extraction of the downloaded release over the 7-Zip binding: the package in the
// workspace and the main page, or one box for any failure.
#include "mainwindow.h"
#include "core/settings.h"
#include "support/messageboxes.h"
#include "support/sevenziptools.h"

#include <QLabel>
#include <QProgressBar>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Collects the program's debug lines while it lives.
class LogCapture
{
public:
    // Clears the lines of any earlier capture and puts handle in front of the previous handler;
    // since all state is static, two captures must not live at once.
    LogCapture()
    {
        s_lines.clear();
        s_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    // Restores the handler that was active before; the collected lines stay readable.
    ~LogCapture() { qInstallMessageHandler(s_previous); }
    // Only messages that begin with prefix, such as "extra7zip", are returned, in the order they
    // were logged.
    QStringList lines(const QString &prefix) const
    {
        QStringList found;
        for (const QString &line : std::as_const(s_lines)) {
            if (line.startsWith(prefix))
                found.append(line);
        }
        return found;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        s_lines.append(message);
        // Forwarding keeps messages in the test output while they are collected.
        s_previous(type, context, message);
    }
    // Static so handle, a plain function pointer with no instance, can reach them.
    static inline QtMessageHandler s_previous = nullptr;
    static inline QStringList s_lines;
};

} // namespace

class tst_Extraction : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void windowUnpacksReleaseAndShowsMainPage();
    void windowWorkspaceCannotBeSwappedDuringExtraction();
    void windowReportsEveryFailureTheSameWay_data();
    void windowReportsEveryFailureTheSameWay();

private:
    // Made anew in init for each test function; in/src is where the package tree to archive is
    // built.
    std::unique_ptr<QTemporaryDir> m_sandbox;
};

void tst_Extraction::init()
{
    m_sandbox = std::make_unique<QTemporaryDir>();
    QVERIFY(m_sandbox->isValid());
    QVERIFY(QDir().mkpath(m_sandbox->filePath("in/src")));
}

void tst_Extraction::cleanup()
{
    qDeleteAll(visibleMessageBoxes());
    // A library placed beside the program by one data row would otherwise be loaded by the next.
    removeLibraryBesideProgram();
    m_sandbox.reset();
}

void tst_Extraction::windowUnpacksReleaseAndShowsMainPage()
{
    QSettings(customizationConfigPath(), QSettings::IniFormat).setValue("company/name", "VORTA");
    const QString source = m_sandbox->filePath("in/src");
    QVERIFY(makePackageTree(source));
    // Removed first, so no archive from an earlier test is left at the path the window extracts
    // from.
    QFile::remove(firmwareArchivePath());
    QVERIFY(pack(source, firmwareArchivePath(), {"pkg"}));
    const QString workspace = firmwareDecompressionDir();
    // The workspace is emptied and filled in place, never removed and made again.
    const int held = ::open(nativePath(workspace).constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(held >= 0);
    // Closes the descriptor on every exit, including a failed check.
    const auto closeHeld = qScopeGuard([held] { ::close(held); });

    MainWindow window;
    auto *stack = window.findChild<QStackedWidget *>("stackedWidget");
    auto *bar = window.findChild<QProgressBar *>("progressBar_download");
    // Run twice: the second run finds the first one's workspace, plus a stray file, and replaces it.
    QStringList first;
    for (int run = 0; run < 2; ++run) {
        // A stray file written before each run must be gone afterwards, which the snapshot
        // comparison proves.
        QVERIFY(writeFile(firmwareDecompressionDir() + "/stale.txt", "from an earlier package\n"));
        stack->setCurrentWidget(window.findChild<QWidget *>("page_model"));
        // Set below 100 so reaching 100 shows the extraction drove the bar.
        bar->setValue(97);
        // Called directly and synchronous: everything it changes is checked as soon as it returns.
        window.on_btn_extract_clicked();
        QCOMPARE(bar->value(), 100);
        QCOMPARE(stack->currentWidget(), window.findChild<QWidget *>("page"));
        // V1.0.9 is the version folder in the package tree, as the path checked through the
        // descriptor shows.
        QCOMPARE(window.findChild<QLabel *>("uiVersion")->text(), "V1.0.9");
        QVERIFY(visibleMessageBoxes().isEmpty());
        const QStringList tree = snapshot(workspace);
        QCOMPARE(tree, snapshot(source));
        // The second run, starting from the first run's result, must yield the same tree.
        if (run == 1)
            QCOMPARE(tree, first);
        first = tree;
        struct stat status;
        QCOMPARE(::fstatat(held, "pkg/JL/V1.0.9/tools/download.bat", &status, 0), 0);
    }
}

// A link planted in place of the workspace at any moment of the extraction is never written through,
// and the package lands where the window reads it afterwards.
void tst_Extraction::windowWorkspaceCannotBeSwappedDuringExtraction()
{
    QSettings(customizationConfigPath(), QSettings::IniFormat).setValue("company/name", "VORTA");
    const QString source = m_sandbox->filePath("in/src");
    QVERIFY(makePackageTree(source));
    QFile::remove(firmwareArchivePath());
    QVERIFY(pack(source, firmwareArchivePath(), {"pkg"}));
    const QString workspace = firmwareDecompressionDir();
    const QString elsewhere = m_sandbox->filePath("elsewhere");
    QVERIFY(makePrivateFolder(elsewhere));

    MainWindow window;
    std::atomic<bool> stop{false};
    // symlink fails while the workspace exists, so a link can only appear in a moment when the
    // workspace path is free, as when the folder is removed and made again.
    std::thread planter([&] {
        const QByteArray target = nativePath(elsewhere), link = nativePath(workspace);
        while (!stop)
            ::symlink(target.constData(), link.constData());
    });
    window.on_btn_extract_clicked();
    // Stopped only after extraction returns, and joined before anything is inspected.
    stop = true;
    planter.join();
    const bool planted = QFileInfo(workspace).isSymLink();
    // The link is removed before the checks, so a failing check does not leave it in the
    // workspace's place for later tests.
    if (planted)
        QFile::remove(workspace);

    QVERIFY(!planted);
    // Nothing may have been written through a link into the other folder.
    QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
    QVERIFY(visibleMessageBoxes().isEmpty());
    QCOMPARE(window.findChild<QLabel *>("uiVersion")->text(), "V1.0.9");
}

void tst_Extraction::windowReportsEveryFailureTheSameWay_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("logLine"); // its beginning
    // An empty logLine means the failure must log no extra7zip line at all.
    QTest::newRow("no archive") << "missing"
                                << "";
    QTest::newRow("zero bytes") << "zero bytes"
                                << "extra7zip error Could not open the archive: not a 7z archive";
    QTest::newRow("wrong password")
        << "wrong password"
        << "extra7zip error Could not open the archive: wrong password or damaged headers";
    // With plain headers the archive opens; the wrong password shows only when extracting, and the
    // match ends at "(" so the rest of that message is not fixed.
    QTest::newRow("wrong password, headers plain")
        << "wrong password plain headers"
        << "extra7zip error Could not extract the archive: wrong password or damaged data (";
    QTest::newRow("truncated")
        << "truncated"
        << "extra7zip error Could not open the archive: unexpected end of data (truncated archive)";
    QTest::newRow("library not loadable") << "broken library"
                                          << "extra7zip error Failed to load the 7-zip library";
    // A real shared library that lacks CreateObject, the Qt library found through qVersion's
    // address.
    QTest::newRow("library without the factory") << "foreign library"
                                                 << "extra7zip error Failed to get CreateObject function";
}

// One box and at most one log line; the window stays where it was.
void tst_Extraction::windowReportsEveryFailureTheSameWay()
{
    QFETCH(QString, kind);
    QFETCH(QString, logLine);
    QSettings(customizationConfigPath(), QSettings::IniFormat).setValue("company/name", "VORTA");
    const QString source = m_sandbox->filePath("in/src");
    QVERIFY(writeFile(source + "/pkg/JL/V1.0.9/tools/download.bat", "@echo off\r\n", 0755));
    const QString archive = firmwareArchivePath();
    QFile::remove(archive);
    if (kind == "zero bytes") {
        QVERIFY(writeFile(archive, QByteArray()));
    } else if (kind.startsWith("wrong password")) {
        // -mhe=on encrypts the headers too, so the wrong password is noticed already when opening;
        // -mhe=off leaves them readable.
        QVERIFY(run7z(source, {"a", "-t7z", "-pR-ezuru!", kind.contains("plain") ? "-mhe=off" : "-mhe=on",
                               archive, "pkg"}));
    } else if (kind != "missing") {
        QVERIFY(pack(source, archive, {"pkg"}));
        if (kind == "truncated")
            QCOMPARE(::truncate(nativePath(archive).constData(), QFileInfo(archive).size() - 10), 0);
    }
    if (kind == "broken library") {
        const QString broken = m_sandbox->filePath("not-a-library.so");
        QVERIFY(writeFile(broken, "not a shared library\n"));
        QVERIFY(placeLibraryBesideProgram(broken));
    } else if (kind == "foreign library") {
        QVERIFY(placeLibraryBesideProgram(pathOfLibraryWith(reinterpret_cast<const void *>(&qVersion))));
    }

    MainWindow window;
    auto *stack = window.findChild<QStackedWidget *>("stackedWidget");
    auto *bar = window.findChild<QProgressBar *>("progressBar_download");
    // Page, bar value and a stray file are set before the click so the checks below can tell what
    // the failure left alone.
    QWidget *pageBefore = stack->currentWidget();
    bar->setValue(42);
    QVERIFY(writeFile(firmwareDecompressionDir() + "/stale.txt", "from an earlier package\n"));
    {
        // Scoped so the previous handler is back before the boxes are checked.
        const LogCapture log;
        window.on_btn_extract_clicked();
        const QStringList lines = log.lines("extra7zip");
        // Zero lines when logLine is empty, otherwise exactly one.
        QCOMPARE(lines.size(), logLine.isEmpty() ? 0 : 1);
        QVERIFY2(lines.isEmpty() || lines.first().startsWith(logLine), qPrintable(lines.join('\n')));
    }
    const QList<QMessageBox *> boxes = visibleMessageBoxes();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first()->icon(), QMessageBox::Critical);
    QCOMPARE(boxes.first()->windowTitle(), "Error");
    QCOMPARE(boxes.first()->text(), "File download failed!");
    QCOMPARE(stack->currentWidget(), pageBefore);
    QCOMPARE(bar->value(), 42);
    // Even a failed extraction leaves the workspace emptied, also when no archive exists.
    QVERIFY(!QFileInfo::exists(firmwareDecompressionDir() + "/stale.txt"));
}

QTEST_MAIN(tst_Extraction)
#include "tst_extraction.moc"
