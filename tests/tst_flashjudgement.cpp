/*
 * Tests FlashJudgement, which classifies each line of the flashing script's output into flags and
 * turns a job's runs into verdicts, without a window or a script. parseLine works on text and
 * takeLine on raw bytes, and the two must agree. startJob, startRun, takeLine, finish and giveUp
 * drive the verdict across runs; flagNames and verdictName render results as text so rows compare
 * as strings. A job gets one automatic retry: a run that falls short yields "retry", and the same
 * output in the retry yields "failed".
 */
#include "core/flashjudgement.h"

#include <QtTest>

#include <utility>

namespace {

// Set flags are joined with commas in a fixed order, and the result is empty when none is set. A
// row expecting "" therefore means the line sets no flag.
QString flagNames(const FlashLineFlags &flags)
{
    QStringList names;
    const std::pair<bool, const char *> all[] = {{flags.write, "write"},    {flags.flashOnline, "online"},
                                                 {flags.flashInfo, "info"}, {flags.zeroLine, "zero"},
                                                 {flags.error, "error"},    {flags.offlineReport, "offline"}};
    for (const auto &[set, name] : all) {
        if (set)
            names.append(QLatin1String(name));
    }
    return names.join(QLatin1Char(','));
}

const char *verdictName(FlashJudgement::Verdict verdict)
{
    // Values outside the four enumerators fall through to "?".
    switch (verdict) {
    case FlashJudgement::Verdict::Succeeded:
        return "succeeded";
    case FlashJudgement::Verdict::Failed:
        return "failed";
    case FlashJudgement::Verdict::Retry:
        return "retry";
    case FlashJudgement::Verdict::RetryAfterOffline:
        return "retry after offline";
    }
    return "?";
}

// One run of the script: its lines fed as the run reads them, then its end judged.
QString judgeRun(FlashJudgement &judgement, const QStringList &lines, int exitCode, bool normalExit)
{
    // Every run starts with startRun; callers call startJob once per job.
    judgement.startRun();
    QStringList seen;
    for (const QString &line : lines) {
        // Once a retry is pending, the run's remaining lines are not fed.
        if (judgement.retryPending())
            break;
        // An offline report is noted with whether it ended the run for a retry or failed the job.
        if (judgement.takeLine(line.toUtf8()).offlineReport)
            seen << (judgement.retryAfterOfflineReport() ? "offline, ended" : "offline, failed");
    }
    // finish's verdict always comes last, after any offline notes, joined with " / ".
    seen << verdictName(judgement.finish(exitCode, normalExit));
    return seen.join(" / ");
}

} // namespace

// The flashing script's output grammar and the judgement of a burn job, without a window or a script.
class tst_FlashJudgement : public QObject
{
    Q_OBJECT

private slots:
    void outputGrammar_data();
    void outputGrammar();
    void verdicts_data();
    void verdicts();
    void everyJobGetsOneRetry();
};

// Matching is case-sensitive ("write block" sets nothing), and the banner needs the exact hyphen
// count. A zero line is a lone 0 between blanks. Flags are independent, so "Write block: timeout"
// sets both write and error.
void tst_FlashJudgement::outputGrammar_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("flags");
    QTest::newRow("write block") << "Write block: 12\r\n"
                                 << "write";
    QTest::newRow("write sector") << "Write sector: 3\n"
                                  << "write";
    QTest::newRow("write block, lower case") << "write block: 12\r\n"
                                             << "";
    QTest::newRow("flash online") << "SPI nor flash online.\r\n"
                                  << "online";
    QTest::newRow("flash id") << "Online flash id: 0xEF4018\r\n"
                              << "online";
    QTest::newRow("flash banner") << "--------------------FLASH INFO--------------------\r\n"
                                  << "info";
    // One hyphen short of the banner sets no flag.
    QTest::newRow("banner, 19 hyphens") << "-------------------FLASH INFO--------------------\r\n"
                                        << "";
    QTest::newRow("zero") << "0\r\n"
                          << "zero";
    QTest::newRow("zero between blanks") << "  0 \t\r\n"
                                         << "zero";
    QTest::newRow("two zeros") << "00\r\n"
                               << "";
    QTest::newRow("zero and more") << "0 x\r\n"
                                   << "";
    QTest::newRow("ERROR in capitals") << "ERROR: checksum\r\n"
                                       << "error";
    QTest::newRow("Error capitalised") << "Error\n"
                                       << "error";
    QTest::newRow("failed") << "Erase Failed\n"
                            << "error";
    QTest::newRow("timeout") << "Wait TimeOut\n"
                             << "error";
    QTest::newRow("write block timeout") << "Write block: timeout\r\n"
                                         << "write,error";
    QTest::newRow("offline") << "Device offline, only package the file.\r\n"
                             << "offline";
    // "-11" counts as an offline report only with CR LF; LF alone, no line end, or "-110" do not.
    QTest::newRow("-11 with CR LF") << "result: -11\r\n"
                                    << "offline";
    QTest::newRow("-11 with LF") << "result: -11\n"
                                 << "";
    QTest::newRow("-11 without line end") << "result: -11"
                                          << "";
    QTest::newRow("-110") << "result: -110\r\n"
                          << "";
    // A non-ASCII character before the keyword still lets the line match.
    QTest::newRow("not ASCII, write") << QStringLiteral("\u5199 Write block: 1\r\n") << "write";
    QTest::newRow("not ASCII, error") << QStringLiteral("\u00c9 ERROR\r\n") << "error";
    // A non-breaking space counts as a blank around the zero.
    QTest::newRow("not ASCII, zero") << QStringLiteral("\u00a00\r\n") << "zero";
}

void tst_FlashJudgement::outputGrammar()
{
    QFETCH(QString, line);
    QFETCH(QString, flags);
    QCOMPARE(flagNames(FlashJudgement::parseLine(line)), flags);
    // The script's bytes as the run reads them: ASCII lines take a shorter path that must agree.
    FlashJudgement judgement;
    QCOMPARE(flagNames(judgement.takeLine(line.toUtf8())), flags);
}

// A run succeeds with a write line, or online and info lines, then a zero line, exit code 0 and a
// normal exit. Each failing row drops one of these or adds an error word.
void tst_FlashJudgement::verdicts_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("normalExit");
    QTest::addColumn<QString>("first");  // the first run of a job
    QTest::addColumn<QString>("second"); // the same output once more, in its retry
    const QStringList written{"Write block: 1\r\n", "0\r\n"};
    QTest::newRow("written and zero") << written << 0 << true << "succeeded" << "succeeded";
    QTest::newRow("flash online and info")
        << QStringList{"SPI nor flash online.\r\n", "--------------------FLASH INFO--------------------\r\n",
                       "0\r\n"}
        << 0 << true << "succeeded" << "succeeded";
    QTest::newRow("online without info") << QStringList{"Online flash id: 1\r\n", "0\r\n"} << 0 << true
                                         << "retry" << "failed";
    QTest::newRow("no zero line") << QStringList{"Write block: 1\r\n"} << 0 << true << "retry" << "failed";
    QTest::newRow("an error word") << (written + QStringList{"verify failed\r\n"}) << 0 << true << "retry"
                                   << "failed";
    QTest::newRow("exit code") << written << 1 << true << "retry" << "failed";
    QTest::newRow("crashed") << written << 0 << false << "retry" << "failed";
    QTest::newRow("nothing at all") << QStringList() << 0 << true << "retry" << "failed";
    // First run: the report ends the run, so the later lines are not fed and the verdict is "retry
    // after offline". In the retry the same report fails the job, the remaining lines are fed, and
    // the verdict is "failed".
    QTest::newRow("offline report")
        << QStringList{"Device offline, only package the file.\r\n", "0\r\n", "Write block: 1\r\n"} << 0
        << true << "offline, ended / retry after offline" << "offline, failed / failed";
}

void tst_FlashJudgement::verdicts()
{
    QFETCH(QStringList, lines);
    QFETCH(int, exitCode);
    QFETCH(bool, normalExit);
    QFETCH(QString, first);
    QFETCH(QString, second);
    FlashJudgement judgement;
    judgement.startJob();
    QCOMPARE(judgeRun(judgement, lines, exitCode, normalExit), first);
    // finish leaves no retry pending, whatever it returned, so the next run must be started by the
    // caller.
    QVERIFY(!judgement.retryPending());
    if (!first.endsWith("succeeded"))
        QCOMPARE(judgeRun(judgement, lines, exitCode, normalExit), second);
}

void tst_FlashJudgement::everyJobGetsOneRetry()
{
    FlashJudgement judgement;
    judgement.startJob();
    // A lone zero line lacks a write or online line, so the job's only retry is used here, and its
    // repeat fails.
    QCOMPARE(judgeRun(judgement, {"0\r\n"}, 0, true), "retry");
    QCOMPARE(judgeRun(judgement, {"0\r\n"}, 0, true), "failed");
    // A retry that cannot start its run ends the job as well.
    judgement.startJob();
    QCOMPARE(judgeRun(judgement, {"0\r\n"}, 0, true), "retry");
    // giveUp resets the allowance, so the next run without a startJob counts as a first attempt
    // again.
    judgement.giveUp();
    QCOMPARE(judgeRun(judgement, {"0\r\n"}, 0, true), "retry");
    // A new job after a success or a pending offline retry starts afresh too.
    judgement.startJob();
    QCOMPARE(judgeRun(judgement, {"Device offline, only package the file.\r\n"}, 0, true),
             "offline, ended / retry after offline");
    // The previous job ended on a pending offline retry, yet this job's report still ends its own
    // run. "-11" with CR LF alone suffices.
    judgement.startJob();
    QCOMPARE(judgeRun(judgement, {"-11\r\n"}, 0, true), "offline, ended / retry after offline");
}

QTEST_GUILESS_MAIN(tst_FlashJudgement)
#include "tst_flashjudgement.moc"
