// A flood of flashing output: the updater's burn job (its flashing runs as the window's "Update" button
// drives them, the retry a failed run asks for included, the real log handler writing its log file) with
// a download.bat that prints its lines as fast as it can, against `cat` reading the same script's output
// through a pipe. No mixer is attached: in the window the handshake fails at once and the runs start
// anyway, so the timings are those of the runs themselves. Every job is a child process of its own, with
// the log of that run alone.
//
//   bench_flashflood [--runs N] [--lines L] [--work DIR]
//       N >= 5 (default 7) rounds, each one job of every kind and its reference, in alternating order;
//       L output lines per run of the script (default 100000); DIR keeps the scripts and the logs
//   bench_flashflood --job success|failure L
//       one burn job in this process (used by the above); prints the seconds from the click to the
//       verdict, the longest lateness of a 10 ms timer in ms, the script's runs, and the progress bar's
//       value and the status line the window shows for the verdict
//   bench_flashflood --idle MS
//       an event loop with nothing to do for MS ms (used by the above, after each job for as long as the
//       job took); prints the longest lateness of the same timer: what the machine's load alone costs

#include "childrun.h"
#include "core/flashscriptrun.h"
#include "core/logging.h"
#include "core/settings.h"
#include "platform/filesystem.h"
#include "support/flashfixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kTickMs = 10;
constexpr int kJobLimitMs = 300000;

const QString succeeded = QStringLiteral("Download successful!!");
const QString burnFailed = QStringLiteral("Burn failed, please check and try again");

struct Kind
{
    const char *name;
    const QString &verdict;
    int scriptRuns; // a failed first run is tried once more
};
const Kind kinds[] = {{"success", succeeded, 1}, {"failure", burnFailed, 2}};

// The body of download.bat: `lines` lines in CR LF, as the flashing tool prints them, with the flash
// banner and id first and the zero line last; a failure has an error word half way through.
QString scriptBody(bool failure, int lines)
{
    return QStringLiteral("awk 'BEGIN { printf \"--------------------FLASH INFO--------------------\\r\\n"
                          "Online flash id: 0xEF4018\\r\\n\"; for (i = 1; i <= %1; i++) "
                          "if (i == %2) printf \"Verify ERROR at block %d\\r\\n\", i; "
                          "else printf \"Write block: %d\\r\\n\", i; printf \"0\\r\\n\" }'")
        .arg(lines - 3)
        .arg(failure ? std::min(lines / 2, lines - 3) : -1);
}

// The event loop's longest stall: how late a timer at a short interval fired at worst.
class StallMeter
{
public:
    StallMeter()
    {
        m_ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longestLateNs = std::max(m_longestLateNs, now - m_lastTickNs - qint64(kTickMs) * 1000000);
            m_lastTickNs = now;
        });
    }
    void start()
    {
        m_clock.start();
        m_ticker.start(kTickMs);
    }
    // Seconds since the start. A tick due but not yet fired counts too: the stall that ends a job (the
    // finish handler) would otherwise go unseen.
    double stop()
    {
        m_ticker.stop();
        const qint64 now = m_clock.nsecsElapsed();
        m_longestLateNs = std::max(m_longestLateNs, now - m_lastTickNs - qint64(kTickMs) * 1000000);
        return double(now) / 1e9;
    }
    double longestLateMs() const { return double(m_longestLateNs) / 1e6; }

private:
    QElapsedTimer m_clock;
    QTimer m_ticker;
    qint64 m_lastTickNs = 0;
    qint64 m_longestLateNs = 0;
};

// What the machine alone does to the timer: an event loop with nothing to do, for as long as a job took.
int runIdle(int milliseconds)
{
    StallMeter meter;
    meter.start();
    QTimer::singleShot(milliseconds, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    meter.stop();
    std::printf("%.2f\n", meter.longestLateMs());
    return 0;
}

int runJob(const Kind &kind, int lines)
{
    // As the window leaves it when it starts: no package.
    Platform::emptyFolder(firmwareDecompressionDir());
    const QString toolsDir = writeFlashPackage(scriptBody(&kind == &kinds[1], lines));
    if (toolsDir.isEmpty()) {
        std::printf("error: cannot write the package\n");
        return 1;
    }
    const QString script = toolsDir + QStringLiteral("/download.bat");

    FlashScriptRun run;
    QEventLoop loop;
    bool succeeded = false;
    // As the window does: a run the verdict asks to retry is started once more; the verdict is in
    // within the finish handler, and the loop returns once that handler and the log handler are done.
    QObject::connect(&run, &FlashScriptRun::ended, &loop, [&](FlashJudgement::Verdict verdict) {
        const bool retry = verdict == FlashJudgement::Verdict::Retry ||
                           verdict == FlashJudgement::Verdict::RetryAfterOffline;
        if (retry && run.start(script, firmwareBurnLockPath()))
            return;
        if (retry)
            run.giveUp();
        succeeded = verdict == FlashJudgement::Verdict::Succeeded;
        loop.quit();
    });
    StallMeter meter;
    QTimer::singleShot(kJobLimitMs, &loop, [&loop] { loop.exit(1); });
    // Started from the event loop, so that what the start itself does counts as a stall too.
    QTimer::singleShot(0, &loop, [&] {
        meter.start();
        run.startJob();
        if (!run.start(script, firmwareBurnLockPath()))
            loop.exit(2);
    });
    const int ended = loop.exec();
    if (ended != 0) {
        std::printf(ended == 1 ? "error: no verdict within %d s\n" : "error: the script is missing\n",
                    kJobLimitMs / 1000);
        return 1;
    }
    const double seconds = meter.stop();
    QFile counter(toolsDir + QStringLiteral("/runs"));
    const int runs = counter.open(QIODevice::ReadOnly) ? counter.readAll().trimmed().toInt() : 0;
    // The bar and the status line the window shows for the verdict.
    std::printf("%.4f %.2f %d %d %s\n", seconds, meter.longestLateMs(), runs, succeeded ? 100 : 0,
                qPrintable(succeeded ? kinds[0].verdict : kinds[1].verdict));
    return 0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double maximum(const std::vector<double> &values)
{
    return *std::max_element(values.begin(), values.end());
}

struct Series
{
    std::vector<double> seconds, stallMs, idleStallMs, processSeconds, peakMb, reference;
    int wrongVerdicts = 0;
};

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(' ', 0, 2) : "?";
}

} // namespace

int main(int argc, char **argv)
{
    const bool idle = argc == 3 && qstrcmp(argv[1], "--idle") == 0;
    const bool job = argc == 4 && qstrcmp(argv[1], "--job") == 0;
    if (idle || job) {
        // Standard error, which a GUI program's user never sees, goes nowhere, so that a terminal's speed
        // does not count; children report on standard output.
        const int devNull = ::open("/dev/null", O_WRONLY);
        if (devNull < 0 || ::dup2(devNull, STDERR_FILENO) < 0)
            return 1;
        ::close(devNull);
    }
    if (idle) {
        QCoreApplication app(argc, argv);
        return runIdle(QByteArray(argv[2]).toInt());
    }
    if (job) {
        // The log goes where the program puts it, set up as the program does.
        installLogHandler();
        QCoreApplication app(argc, argv);
        const auto kind = std::find_if(std::begin(kinds), std::end(kinds),
                                       [&](const Kind &k) { return qstrcmp(argv[2], k.name) == 0; });
        const int lines = QByteArray(argv[3]).toInt();
        if (kind == std::end(kinds) || lines < 4)
            return 2;
        return runJob(*kind, lines);
    }
    QCoreApplication app(argc, argv);
    int runs = 7;
    int lines = 100000;
    QString work;
    const QStringList options = app.arguments().mid(1);
    for (int i = 0; i + 1 < options.size(); i += 2) {
        if (options.at(i) == "--runs")
            runs = options.at(i + 1).toInt();
        else if (options.at(i) == "--lines")
            lines = options.at(i + 1).toInt();
        else if (options.at(i) == "--work")
            work = options.at(i + 1);
    }
    if (runs < 5 || lines < 4 || options.size() % 2 == 1) {
        std::fprintf(stderr, "usage: bench_flashflood [--runs N>=5] [--lines L>=4] [--work DIR]\n");
        return 2;
    }
    QTemporaryDir temporary;
    if (work.isEmpty())
        work = temporary.path();
    work = QDir(work).absolutePath();

    // The reference runs the very script the updater runs, from a package of its own.
    QString referenceTools[2];
    for (int k = 0; k < 2; ++k) {
        const QString tmp = work + QStringLiteral("/reference-%1").arg(kinds[k].name);
        QDir(tmp).removeRecursively();
        QDir().mkpath(tmp);
        qputenv("TMPDIR", QFile::encodeName(tmp));
        referenceTools[k] = writeFlashPackage(scriptBody(k == 1, lines));
        if (referenceTools[k].isEmpty()) {
            std::fprintf(stderr, "cannot write the reference script\n");
            return 1;
        }
    }
    const QString oursTmp = work + "/ours-tmp";
    const QString oursOutput = work + "/ours.out";
    qputenv("TMPDIR", QFile::encodeName(oursTmp));

    Series series[2];
    std::vector<QString> loads{loadAverage()};
    // A child of this program in one of its modes, and what it printed.
    const auto runSelf = [&](const QStringList &arguments, QString *printed) {
        const ChildRun run = runChild(QStringList{app.applicationFilePath()} + arguments, oursOutput);
        QFile output(oursOutput);
        *printed =
            output.open(QIODevice::ReadOnly) ? QString::fromUtf8(output.readAll()).trimmed() : QString();
        return run;
    };
    const auto measureOurs = [&](int round, int k) {
        QDir(oursTmp).removeRecursively();
        QDir().mkpath(oursTmp);
        QString text;
        const ChildRun process = runSelf({"--job", kinds[k].name, QString::number(lines)}, &text);
        const QStringList figures = text.split(' ');
        if (process.seconds < 0 || figures.size() < 5) {
            std::fprintf(stderr, "the updater's job failed: %s\n", qPrintable(text));
            return false;
        }
        const double seconds = figures.at(0).toDouble();
        const double stallMs = figures.at(1).toDouble();
        const int scriptRuns = figures.at(2).toInt();
        const int bar = figures.at(3).toInt();
        const QString verdict = figures.mid(4).join(' ');
        const bool right =
            verdict == kinds[k].verdict && scriptRuns == kinds[k].scriptRuns && bar == (k == 0 ? 100 : 0);
        // Right after the job, for as long as it took.
        if (runSelf({"--idle", QString::number(qRound(seconds * 1000))}, &text).seconds < 0 ||
            text.isEmpty()) {
            std::fprintf(stderr, "the idle loop failed\n");
            return false;
        }
        const double idleStallMs = text.toDouble();
        Series &s = series[k];
        s.wrongVerdicts += right ? 0 : 1;
        s.seconds.push_back(seconds);
        s.stallMs.push_back(stallMs);
        s.idleStallMs.push_back(idleStallMs);
        s.processSeconds.push_back(process.seconds);
        s.peakMb.push_back(process.peakMb);
        std::fprintf(
            stderr,
            "run %d  %-7s updater %6.3f s  longest stall %6.1f ms (idle loop %5.1f ms)  (process %6.3f s, "
            "peak %5.1f MB)  %d run(s), bar %d, \"%s\"%s\n",
            round, kinds[k].name, seconds, stallMs, idleStallMs, process.seconds, process.peakMb, scriptRuns,
            bar, qPrintable(verdict), right ? "" : "  WRONG");
        return true;
    };
    const auto measureReference = [&](int round, int k) {
        // The script's own folder, as the updater runs it; each run of the job once more through cat.
        const QString command = QStringLiteral("cd '%1' && for i in $(seq %2); do ./download.bat | cat; done")
                                    .arg(referenceTools[k])
                                    .arg(kinds[k].scriptRuns);
        const ChildRun reference = runChild({"sh", "-c", command});
        if (reference.seconds < 0) {
            std::fprintf(stderr, "the reference failed\n");
            return false;
        }
        series[k].reference.push_back(reference.seconds);
        std::fprintf(stderr, "run %d  %-7s cat     %6.3f s\n", round, kinds[k].name, reference.seconds);
        return true;
    };
    for (int i = 0; i < runs; ++i) {
        // Alternating the order evens out drift.
        for (int k = 0; k < 2; ++k) {
            for (int step = 0; step < 2; ++step) {
                const bool measured =
                    (i + step) % 2 == 0 ? measureOurs(i + 1, k) : measureReference(i + 1, k);
                if (!measured)
                    return 1;
            }
        }
        loads.push_back(loadAverage());
    }
    QDir(oursTmp).removeRecursively();

    std::printf("%d lines per run of the script, %d rounds, alternating; load average (1, 5, 15 min) %s at "
                "the start, %s at the end\n\n",
                lines, runs, qPrintable(loads.front()), qPrintable(loads.back()));
    std::printf("| job | script runs | updater median s | min s | max s | cat median s | limit 2 × cat + 1 s "
                "| time | longest stall median ms | max ms | idle loop median ms | stall | verdict |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    bool allMet = true;
    for (int k = 0; k < 2; ++k) {
        const Series &s = series[k];
        const double limit = 2 * median(s.reference) + 1;
        const bool timeMet = median(s.seconds) <= limit;
        const bool stallMet = median(s.stallMs) <= 100;
        allMet = allMet && timeMet && stallMet && s.wrongVerdicts == 0;
        std::printf("| %s | %d | %.3f | %.3f | %.3f | %.3f | %.3f | %s | %.1f | %.1f | %.1f | %s | %s |\n",
                    kinds[k].name, kinds[k].scriptRuns, median(s.seconds),
                    *std::min_element(s.seconds.begin(), s.seconds.end()), maximum(s.seconds),
                    median(s.reference), limit, timeMet ? "met" : "NOT met", median(s.stallMs),
                    maximum(s.stallMs), median(s.idleStallMs), stallMet ? "met" : "NOT met",
                    s.wrongVerdicts == 0 ? "right"
                                         : qPrintable(QStringLiteral("%1 WRONG").arg(s.wrongVerdicts)));
    }
    std::printf("\nwhole child process (start-up included): success %.3f s, failure %.3f s; peak "
                "RSS %.1f MB\n",
                median(series[0].processSeconds), median(series[1].processSeconds),
                std::max(maximum(series[0].peakMb), maximum(series[1].peakMb)));
    std::printf("targets: verdict right in every run, longest stall <= 100 ms, time <= 2 x cat + 1 s: %s\n",
                allMet ? "all met" : "NOT all met");
    return 0;
}
