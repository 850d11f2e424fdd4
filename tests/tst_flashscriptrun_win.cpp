// The flashing script's runs on Windows without a window: download.bat started as the system hands a
// batch file to cmd.exe, its output judged, a run retried once, in a workspace whose path holds blanks,
// letters beyond ASCII and the characters cmd.exe gives a meaning to. The test stands in for the
// window, running each retry a verdict asks for.
#include "core/flashscriptrun.h"
#include "core/settings.h"
#include "platform/filesystem.h"
#include "platform/processtree.h"
#include "support/verdictnames.h"
#include "support/windowstest.h"

#include <QtTest>

#include <windows.h>

#include <memory>

namespace {

constexpr int maxRuns = 3;

// A stand-in for a program the script starts, which lives until its window is closed.
const QString helperTitle = QStringLiteral("kv12r flash helper");

QString helperProgram()
{
    return QDir::toNativeSeparators(QFileInfo(dspStandIn()).absoluteFilePath());
}

HWND helperWindow()
{
    return FindWindowW(nullptr, reinterpret_cast<const wchar_t *>(helperTitle.utf16()));
}

// A program that runs until it is ended, without a window.
const QString runUntilEnded = QStringLiteral("\"{helper}\" --never-show");
// A run that reports the mixer offline and then waits until it is ended.
const QString offlineAndWait =
    QStringLiteral("echo Device offline, only package the file.\n") + runUntilEnded;

} // namespace

class tst_FlashScriptRunWin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void job_data();
    void job();
    void programStartedAtOnceEndsWithTheTree();

private:
    // Writes the package `packageName` with the one UI version V1.0.10, whose download.bat runs `body`
    // after a prelude that marks each run with a file "run<n>" beside it, the run's number in %n%.
    bool writePackage(const QString &packageName, const QString &body);
    int countedRuns() const;
    bool jobOver() const;

    std::unique_ptr<OddTempFolder> m_temp;
    std::unique_ptr<FlashScriptRun> m_run;
    QString m_toolsDir;
    QStringList m_verdicts;
};

void tst_FlashScriptRunWin::initTestCase()
{
    m_temp = std::make_unique<OddTempFolder>();
    QVERIFY(m_temp->isValid());
}

void tst_FlashScriptRunWin::init()
{
    m_verdicts.clear();
    m_run = std::make_unique<FlashScriptRun>();
    connect(m_run.get(), &FlashScriptRun::ended, this, [this](FlashJudgement::Verdict verdict) {
        m_verdicts.append(verdictName(verdict));
        const bool retry = verdict == FlashJudgement::Verdict::Retry ||
                           verdict == FlashJudgement::Verdict::RetryAfterOffline;
        if (retry && !m_run->start(m_toolsDir + QStringLiteral("/download.bat"), firmwareBurnLockPath()))
            m_run->giveUp();
    });
}

void tst_FlashScriptRunWin::cleanup()
{
    QTRY_VERIFY_WITH_TIMEOUT(!m_run->isRunning(), 30000);
    m_run.reset();
    // A program the script started and left running keeps its working folder, the package's tools
    // folder, from being removed until it ends.
    if (const HWND helper = helperWindow()) {
        PostMessageW(helper, WM_CLOSE, 0, 0);
        QTRY_VERIFY(!IsWindow(helper));
    }
    QTRY_VERIFY(Platform::emptyFolder(firmwareDecompressionDir()));
}

bool tst_FlashScriptRunWin::writePackage(const QString &packageName, const QString &body)
{
    m_toolsDir = writeCountingPackage(m_temp->path(), packageName, body, maxRuns);
    return !m_toolsDir.isEmpty();
}

int tst_FlashScriptRunWin::countedRuns() const
{
    int runs = 0;
    while (runs < maxRuns && QFileInfo::exists(m_toolsDir + QStringLiteral("/run%1").arg(runs + 1)))
        ++runs;
    return runs;
}

bool tst_FlashScriptRunWin::jobOver() const
{
    const QString last = m_verdicts.value(m_verdicts.size() - 1);
    return (last == QStringLiteral("succeeded") || last == QStringLiteral("failed")) && !m_run->isRunning();
}

void tst_FlashScriptRunWin::job_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("verdicts");
    QTest::addColumn<int>("runs");

    const QString plain = QStringLiteral("KV12R_V1.0.3");
    const QStringList once{"succeeded"};
    const QStringList twiceFailed{"retry", "failed"};
    QTest::newRow("success") << plain << "echo Write block: 1\necho 0" << once << 1;
    QTest::newRow("exit code 1") << plain << "echo Write block: 1\necho 0\nexit /b 1" << twiceFailed << 2;
    QTest::newRow("error word") << plain << "echo Write block: 1\necho Verify ERROR at 0x100\necho 0"
                                << twiceFailed << 2;
    // The real script ends with its download program, whose exit code becomes the script's.
    QTest::newRow("program at the end fails")
        << plain << "echo Write block: 1\necho 0\n\"{helper}\" --delay-ms -1" << twiceFailed << 2;
    // Nothing answers a question of the script's: it reads the end of its input instead of waiting for ever.
    QTest::newRow("question") << plain << "set /p answer=Continue?\npause\necho Write block: 1\necho 0"
                              << once << 1;
    QTest::newRow("second attempt succeeds") << plain << "if %n%==1 exit /b 1\necho Write block: 1\necho 0"
                                             << QStringList{"retry", "succeeded"} << 2;
    // The run is ended at the report, and the retry runs the script anew.
    const QString secondRunSucceeds = QStringLiteral("\n:second\necho Write block: 1\necho 0");
    QTest::newRow("offline report") << plain << "if %n%==2 goto second\n" + offlineAndWait + secondRunSucceeds
                                    << QStringList{"retry after offline", "succeeded"} << 2;
    QTest::newRow("offline report as -11")
        << plain << "if %n%==2 goto second\necho result -11\n" + runUntilEnded + secondRunSucceeds
        << QStringList{"retry after offline", "succeeded"} << 2;
    // A program the script started in the background, which keeps the output's pipe open and would
    // never end, runs when the mixer is reported offline (the script waits for the test to see its
    // window): the report ends it with the script.
    QTest::newRow("offline report while a program it started runs")
        << plain
        << QStringLiteral(
               "if %n%==2 goto second\nstart /b \"\" \"{helper}\" --title \"%1\"\n:wait\nif not exist go "
               "goto wait\n%2")
                   .arg(helperTitle, offlineAndWait) +
               secondRunSucceeds
        << QStringList{"retry after offline", "succeeded"} << 2;
    QTest::newRow("blanks in the script's path") << "KV12R V1.0.3 固件"
                                                 << "echo Write block: 1\necho 0" << once << 1;
    QTest::newRow("ampersand and parentheses in the script's path")
        << "KV12R (V1.0.3) & co"
        << "echo Write block: 1\necho 0" << once << 1;
    QTest::newRow("percent signs in the script's path") << "KV12R %OS% 100%"
                                                        << "echo Write block: 1\necho 0" << once << 1;
}

void tst_FlashScriptRunWin::job()
{
    QFETCH(QString, package);
    QFETCH(QString, body);
    QFETCH(QStringList, verdicts);
    QFETCH(int, runs);
    const bool startsHelper = body.contains(helperTitle);
    body.replace(QStringLiteral("{helper}"), helperProgram());
    QVERIFY(writePackage(package, body));

    m_run->startJob();
    QVERIFY(m_run->start(m_toolsDir + QStringLiteral("/download.bat"), firmwareBurnLockPath()));
    if (startsHelper) {
        QTRY_VERIFY_WITH_TIMEOUT(helperWindow() != nullptr, 20000);
        QFile go(m_toolsDir + QStringLiteral("/go"));
        QVERIFY(go.open(QIODevice::WriteOnly));
    }
    QTRY_VERIFY_WITH_TIMEOUT(jobOver(), 30000);
    // A wrongly started further run would show by now.
    QTest::qWait(1000);
    QVERIFY(!m_run->isRunning());
    QCOMPARE(m_verdicts, verdicts);
    QCOMPARE(countedRuns(), runs);
    if (startsHelper)
        QTRY_VERIFY_WITH_TIMEOUT(helperWindow() == nullptr, 10000);
}

// A program that the script starts on its very first line, before anything else of the script has run,
// belongs to the tree as well: ending the tree ends it.
void tst_FlashScriptRunWin::programStartedAtOnceEndsWithTheTree()
{
    const QString folder = m_temp->path() + QStringLiteral("/at once");
    QVERIFY(QDir().mkpath(folder));
    QFile script(folder + QStringLiteral("/first.bat"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    const QString text =
        QStringLiteral("@start /b \"\" \"%1\" --title \"%2\"\r\n@%3\r\n")
            .arg(helperProgram(), helperTitle,
                 QString(runUntilEnded).replace(QStringLiteral("{helper}"), helperProgram()));
    QVERIFY(script.write(text.toUtf8()) > 0);
    script.close();
    const QString lock = folder + QStringLiteral("/tree.lock");

    QProcess process;
    process.setWorkingDirectory(folder);
    Platform::startProcessTree(
        process, qEnvironmentVariable("SystemRoot") + QStringLiteral("/System32/cmd.exe"),
        {QStringLiteral("/d"), QStringLiteral("/c"), QStringLiteral(".\\first.bat")}, lock);
    QVERIFY(process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(helperWindow() != nullptr, 20000);
    const HWND helper = helperWindow();
    QVERIFY(Platform::processTreeRuns(lock));

    Platform::endProcessTree(process);
    QVERIFY(process.waitForFinished(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!IsWindow(helper), 10000);
    QTRY_VERIFY(!Platform::processTreeRuns(lock));
}

QTEST_GUILESS_MAIN(tst_FlashScriptRunWin)
#include "tst_flashscriptrun_win.moc"
