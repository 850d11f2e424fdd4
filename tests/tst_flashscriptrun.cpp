// The flashing script's runs and their judgement without a window: the test stands in for the window,
// running the retry each verdict asks for (without the handshake before it).
#include "core/flashscriptrun.h"
#include "core/settings.h"
#include "platform/filesystem.h"
#include "support/flashfixture.h"
#include "support/verdictnames.h"

#include <QLoggingCategory>
#include <QtTest>

#include <csignal>

namespace {

const QString offlineLine = QStringLiteral("echo 'Device offline, only package the file.'");

} // namespace

class tst_FlashScriptRun : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void job_data();
    void job();
    void missingScript();
    void offlineReportEndsWhatTheScriptStarted();
    void restOfARunEndedForRetryIsNotTaken();
    void nextJobGetsItsOwnRetry();
    void floodOfOutputKeepsEventLoopTurning();
    void scriptOutlivesItsReader();

private:
    // Writes the package's download.bat (see writeFlashPackage) and starts a job on it.
    bool startJob(const QString &body, const QString &interpreter = QStringLiteral("/bin/sh"),
                  bool executable = true);
    // The job's verdict is in: no retry follows, and the last run has ended.
    bool jobOver() const;
    int countedRuns() const;

    std::unique_ptr<FlashScriptRun> m_run;
    QString m_script;
    // Whether the test runs the retries that verdicts ask for, as the window does when the mixer answers.
    bool m_retries = true;
    QStringList m_verdicts;
    QList<bool> m_offlineReports;
    int m_lines = 0;
};

void tst_FlashScriptRun::init()
{
    m_run = std::make_unique<FlashScriptRun>();
    m_retries = true;
    m_verdicts.clear();
    m_offlineReports.clear();
    m_lines = 0;
    connect(m_run.get(), &FlashScriptRun::lineTaken, this, [this] { ++m_lines; });
    connect(m_run.get(), &FlashScriptRun::offlineReported, this,
            [this](bool retrying) { m_offlineReports.append(retrying); });
    connect(m_run.get(), &FlashScriptRun::ended, this, [this](FlashJudgement::Verdict verdict) {
        m_verdicts.append(verdictName(verdict));
        const bool retry = verdict == FlashJudgement::Verdict::Retry ||
                           verdict == FlashJudgement::Verdict::RetryAfterOffline;
        if (retry && m_retries && !m_run->start(m_script, firmwareBurnLockPath()))
            m_run->giveUp();
    });
}

void tst_FlashScriptRun::cleanup()
{
    QLoggingCategory::setFilterRules(QString());
    m_run.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!flashToolRunning(), 10000);
    Platform::emptyFolder(firmwareDecompressionDir());
}

bool tst_FlashScriptRun::startJob(const QString &body, const QString &interpreter, bool executable)
{
    const QString toolsDir = writeFlashPackage(body, interpreter, executable);
    if (toolsDir.isEmpty())
        return false;
    m_script = toolsDir + QStringLiteral("/download.bat");
    m_run->startJob();
    return m_run->start(m_script, firmwareBurnLockPath());
}

bool tst_FlashScriptRun::jobOver() const
{
    const QString last = m_verdicts.value(m_verdicts.size() - 1);
    const bool final = last == "succeeded" || last == "failed" || (!m_retries && !last.isEmpty());
    return final && !m_run->isRunning();
}

int tst_FlashScriptRun::countedRuns() const
{
    QFile counter(QFileInfo(m_script).path() + "/runs");
    return counter.open(QIODevice::ReadOnly) ? counter.readAll().trimmed().toInt() : 0;
}

void tst_FlashScriptRun::job_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("interpreter");
    QTest::addColumn<bool>("executable");
    QTest::addColumn<QStringList>("verdicts");
    QTest::addColumn<int>("runs");
    QTest::addColumn<QList<bool>>("offlineReports"); // whether each report ended its run for the retry

    const QString sh = QStringLiteral("/bin/sh");
    const QStringList once{"succeeded"};
    const QStringList twiceFailed{"retry", "failed"};
    const QString waitForKill = QStringLiteral("sleep 600");
    QTest::newRow("success") << "echo 'Write block: 1'\necho 0" << sh << true << once << 1 << QList<bool>{};
    QTest::newRow("flash banner and id, no write line")
        << "echo '--------------------FLASH INFO--------------------'\necho 'Online flash id: "
           "0xEF4018'\necho 0"
        << sh << true << once << 1 << QList<bool>{};
    QTest::newRow("flash id without banner")
        << "echo 'Online flash id: 0xEF4018'\necho 0" << sh << true << twiceFailed << 2 << QList<bool>{};
    QTest::newRow("flash banner without id")
        << "echo '--------------------FLASH INFO--------------------'\necho 0" << sh << true << twiceFailed
        << 2 << QList<bool>{};
    QTest::newRow("exit 0 without the zero line")
        << "echo 'Write block: 1'" << sh << true << twiceFailed << 2 << QList<bool>{};
    QTest::newRow("zero line without line end")
        << "echo 'Write block: 1'\nprintf 0" << sh << true << twiceFailed << 2 << QList<bool>{};
    QTest::newRow("error word") << "echo 'Write block: 1'\necho 'Verify ERROR at 0x100'\necho 0" << sh << true
                                << twiceFailed << 2 << QList<bool>{};
    QTest::newRow("exit code 1") << "echo 'Write block: 1'\necho 0\nexit 1" << sh << true << twiceFailed << 2
                                 << QList<bool>{};
    QTest::newRow("second attempt succeeds")
        << "[ $n = 1 ] && exit 1\necho 'Write block: 1'\necho 0" << sh << true
        << QStringList{"retry", "succeeded"} << 2 << QList<bool>{};
    QTest::newRow("offline, then success")
        << QString("[ $n = 1 ] && { %1; %2; }\necho 'Write block: 1'\necho 0").arg(offlineLine, waitForKill)
        << sh << true << QStringList{"retry after offline", "succeeded"} << 2 << QList<bool>{true};
    QTest::newRow("offline as -11, then success")
        << QString("[ $n = 1 ] && { printf 'result -11\\r\\n'; %1; }\necho 'Write block: 1'\necho 0")
               .arg(waitForKill)
        << sh << true << QStringList{"retry after offline", "succeeded"} << 2 << QList<bool>{true};
    // The second report fails the job; its run goes on to its end.
    QTest::newRow("offline twice")
        << QString("%1\n[ $n = 1 ] && %2\necho 'Write block: 1'\necho 0").arg(offlineLine, waitForKill) << sh
        << true << QStringList{"retry after offline", "failed"} << 2 << QList<bool>{true, false};
    QTest::newRow("offline after a failed first run")
        << QString("[ $n = 1 ] && exit 3\n%1\necho 0").arg(offlineLine) << sh << true << twiceFailed << 2
        << QList<bool>{false};
    // Nothing answers a question of the script's: it reads the end of its input instead of waiting for ever.
    QTest::newRow("question") << "read -r answer\necho 'Write block: 1'\necho 0" << sh << true << once << 1
                              << QList<bool>{};
    QTest::newRow("crash") << "echo 'Write block: 1'\necho 0\nkill -9 $$" << sh << true << twiceFailed << 2
                           << QList<bool>{};
    // Counted as failed runs: the one retry, then the final verdict.
    QTest::newRow("not executable") << "echo 0" << sh << false << twiceFailed << 0 << QList<bool>{};
    QTest::newRow("bad interpreter") << "echo 0"
                                     << "/nonexistent/sh" << true << twiceFailed << 0 << QList<bool>{};
}

void tst_FlashScriptRun::job()
{
    QFETCH(QString, body);
    QFETCH(QString, interpreter);
    QFETCH(bool, executable);
    QFETCH(QStringList, verdicts);
    QFETCH(int, runs);
    QFETCH(QList<bool>, offlineReports);

    QVERIFY(startJob(body, interpreter, executable));
    QTRY_VERIFY_WITH_TIMEOUT(jobOver(), 30000);
    // A wrongly started further run follows the verdict's run.
    QTRY_VERIFY_WITH_TIMEOUT(!flashToolRunning(), 30000);
    QCOMPARE(m_verdicts, verdicts);
    QCOMPARE(countedRuns(), runs);
    QCOMPARE(m_offlineReports, offlineReports);
}

void tst_FlashScriptRun::missingScript()
{
    const QString toolsDir = writeFlashPackage(QString());
    QVERIFY(!toolsDir.isEmpty());
    m_run->startJob();
    QVERIFY(!m_run->start(toolsDir + "/download.bat", firmwareBurnLockPath()));
    QVERIFY(!m_run->isRunning());
    QTest::qWait(100);
    QVERIFY(m_verdicts.isEmpty());
}

// The report ends the run, and with it the programs the script started: a flashing tool left running
// would go on talking to the mixer while the retry starts another.
void tst_FlashScriptRun::offlineReportEndsWhatTheScriptStarted()
{
    m_retries = false;
    QVERIFY(startJob(QString("sleep 300 &\necho $! > helper.pid\n%1\nsleep 600").arg(offlineLine)));
    QTRY_VERIFY_WITH_TIMEOUT(jobOver(), 30000);
    QCOMPARE(m_verdicts, QStringList{"retry after offline"});
    QTRY_VERIFY_WITH_TIMEOUT(!flashToolRunning(), 30000);

    QFile pidFile(QFileInfo(m_script).path() + "/helper.pid");
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const QByteArray helper = pidFile.readAll().trimmed();
    QVERIFY(helper.toInt() > 0);
    // Gone, or ended and waiting to be reaped by whoever adopted it.
    const auto ended = [&helper] {
        QFile stat("/proc/" + helper + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray text = stat.readAll();
        return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
    };
    QTRY_VERIFY_WITH_TIMEOUT(ended(), 10000);
}

// What follows the report in the same output says nothing: neither its lines nor its end count.
void tst_FlashScriptRun::restOfARunEndedForRetryIsNotTaken()
{
    QVERIFY(
        startJob("[ $n = 1 ] && { printf 'Device offline, only package the file.\\nWrite block: 1\\n0\\n'; "
                 "sleep 600; }\necho 0"));
    QTRY_VERIFY_WITH_TIMEOUT(jobOver(), 30000);
    QCOMPARE(m_verdicts, (QStringList{"retry after offline", "failed"}));
    QCOMPARE(m_lines, 2);
}

// A job that ended after an offline report, its retry not run (the mixer did not answer), has used its
// one automatic attempt; the next job has one of its own.
void tst_FlashScriptRun::nextJobGetsItsOwnRetry()
{
    m_retries = false;
    QVERIFY(startJob(
        QString("[ $n = 1 ] && { %1; sleep 600; }\n[ $n = 2 ] && exit 1\necho 'Write block: 1'\necho 0")
            .arg(offlineLine)));
    QTRY_VERIFY_WITH_TIMEOUT(jobOver(), 30000);
    QCOMPARE(m_verdicts, QStringList{"retry after offline"});

    m_retries = true;
    m_verdicts.clear();
    m_run->startJob();
    QVERIFY(m_run->start(m_script, firmwareBurnLockPath()));
    QTRY_VERIFY_WITH_TIMEOUT(jobOver(), 30000);
    QCOMPARE(m_verdicts, (QStringList{"retry", "succeeded"}));
    QCOMPARE(countedRuns(), 3);
}

void tst_FlashScriptRun::floodOfOutputKeepsEventLoopTurning()
{
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    QVERIFY(startJob("seq 1 100000 | sed 's/^/Write block: /'\necho 0"));
    int turns = 0;
    QTimer turnCounter;
    connect(&turnCounter, &QTimer::timeout, this, [&turns] { ++turns; });
    turnCounter.start(0);
    QTRY_VERIFY_WITH_TIMEOUT(jobOver(), 60000);
    turnCounter.stop();
    // The output is taken in slices with the event loop turning between them.
    QVERIFY2(turns > 20, qPrintable(QString::number(turns)));
    QCOMPARE(m_verdicts, QStringList{"succeeded"});
    QCOMPARE(m_lines, 100001);
}

// Should the program end without waiting (killed, crashed), the script's next line must not end it
// with its work half done: writes into the pipe nobody reads then fail instead.
void tst_FlashScriptRun::scriptOutlivesItsReader()
{
    QVERIFY(startJob(QStringLiteral("grep SigIgn /proc/$$/status > ignored\necho 'Write block: 1'\necho 0")));
    QTRY_VERIFY_WITH_TIMEOUT(jobOver(), 30000);
    QCOMPARE(m_verdicts, QStringList{"succeeded"});
    QFile ignored(QFileInfo(m_script).path() + "/ignored");
    QVERIFY(ignored.open(QIODevice::ReadOnly));
    bool ok = false;
    const qulonglong mask = ignored.readAll().split(':').value(1).trimmed().toULongLong(&ok, 16);
    QVERIFY(ok);
    QVERIFY(mask & (1ULL << (SIGPIPE - 1)));
}

QTEST_GUILESS_MAIN(tst_FlashScriptRun)
#include "tst_flashscriptrun.moc"
