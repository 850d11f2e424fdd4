// Start-up time of the updater against a minimal Qt Widgets program, and peak memory of a whole
// walk-through.
//
//   xvfb-run -a -s "-screen 0 1280x800x24" bench_startup [--runs N] [--append FILE]
//       N >= 10 (default 15); FILE gets the results table appended (e.g. bench/RESULTS.md)
//
// Start-up: from just before the program is started to the first frame of its first window, as a
// probe preloaded into the unchanged program reports it (for the updater: the model page). The two
// programs take turns, the one going first rotating, after one discarded warm-up run each; the
// yardstick is the updater's form alone (built by its setupUi and shown on the model page, nothing
// else): the updater's own work on top of it is held to updater <= 1.10 x form. A plain window of the
// same size shows what any Qt Widgets program costs.
// Memory: /usr/bin/time -v around each program's start-up and around kv12r-walkthrough against the
// demo releases on nginx: maximum resident set size.

#include "support/nginxserver.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

namespace {

constexpr int kMinimumRuns = 10;
constexpr double kTargetRatio = 1.10; // updater / form alone
constexpr int kStartLimitMs = 30000;
constexpr int kWalkthroughLimitMs = 180000;

struct Program
{
    QString label;
    QString path;
    QString expectedClass; // of the first window shown
    QString expectedPage;  // "-" when the window has no stacked pages
};

long long monotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "bench_startup: %s\n", qPrintable(message));
    std::exit(1);
}

QProcessEnvironment probedEnvironment(const QString &tmpDir)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(PROBE_LIBRARY));
    environment.insert(QStringLiteral("TMPDIR"), tmpDir);
    return environment;
}

// One start: milliseconds from starting the process to its first frame.
double timeToFirstFrame(const Program &program, const QString &tmpDir)
{
    QProcess process;
    process.setProcessEnvironment(probedEnvironment(tmpDir));
    process.setStandardErrorFile(QProcess::nullDevice());
    const long long startedAt = monotonicNanoseconds();
    process.start(program.path, {});
    if (!process.waitForFinished(kStartLimitMs))
        fail(program.path + QStringLiteral(" did not show its window and end"));
    const QString line = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    const QStringList fields = line.split(QLatin1Char(' '));
    if (fields.size() != 4 || fields[0] != QLatin1String("shown"))
        fail(program.path + QStringLiteral(": no probe report, got \"") + line + '"');
    if (fields[2] != program.expectedClass || fields[3] != program.expectedPage)
        fail(QStringLiteral("%1 showed %2 on page %3 first").arg(program.path, fields[2], fields[3]));
    return double(fields[1].toLongLong() - startedAt) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Runs a command under /usr/bin/time -v; the peak resident set size in MB, or nothing.
std::optional<double> peakMemoryMb(const QString &program, const QStringList &arguments,
                                   const QProcessEnvironment &environment, int limitMs)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QStringLiteral("/usr/bin/time"), QStringList{QStringLiteral("-v"), program} + arguments);
    if (!process.waitForFinished(limitMs) || process.exitCode() != 0)
        return std::nullopt;
    const QString report = QString::fromLocal8Bit(process.readAllStandardError());
    const auto match =
        QRegularExpression(QStringLiteral(R"(Maximum resident set size \(kbytes\): (\d+))")).match(report);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toDouble() / 1024.0;
}

QString cpuModel()
{
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (cpuinfo.open(QIODevice::ReadOnly | QIODevice::Text)) {
        for (QByteArray line = cpuinfo.readLine(); !line.isEmpty(); line = cpuinfo.readLine()) {
            if (line.startsWith("model name"))
                return QString::fromLocal8Bit(line.mid(line.indexOf(':') + 1)).trimmed();
        }
    }
    return QSysInfo::currentCpuArchitecture();
}

QString megabytes(const std::optional<double> &value)
{
    return value ? QString::number(*value, 'f', 1) : QStringLiteral("failed");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int runs = 15;
    QString appendTo;
    const QStringList arguments = QCoreApplication::arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--runs") && i + 1 < arguments.size())
            runs = arguments[++i].toInt();
        else if (arguments[i] == QLatin1String("--append") && i + 1 < arguments.size())
            appendTo = arguments[++i];
        else
            fail(QStringLiteral("usage: bench_startup [--runs N] [--append FILE]"));
    }
    if (runs < kMinimumRuns)
        fail(QStringLiteral("--runs must be at least %1").arg(kMinimumRuns));
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        fail(QStringLiteral("no display: run it under xvfb-run -a"));

    QTemporaryDir tmpDir;
    if (!tmpDir.isValid())
        fail(QStringLiteral("no temporary folder"));
    const Program minimal{QStringLiteral("minimal Qt Widgets window"), QStringLiteral(MINIMAL_PROGRAM),
                          QStringLiteral("QWidget"), QStringLiteral("-")};
    const Program updater{QStringLiteral("kv12r-updater, model page"), QStringLiteral(UPDATER_PROGRAM),
                          QStringLiteral("MainWindow"), QStringLiteral("page_model")};

    const Program form{QStringLiteral("the updater's form alone (setupUi, model page)"),
                       QStringLiteral(FORM_PROGRAM), QStringLiteral("QMainWindow"),
                       QStringLiteral("page_model")};
    const std::vector<const Program *> programs{&minimal, &form, &updater};

    // Warm-up: loads the programs and their libraries into the page cache.
    for (const Program *program : programs)
        timeToFirstFrame(*program, tmpDir.path());
    std::vector<std::vector<double>> startMs(programs.size());
    for (int round = 0; round < runs; ++round) {
        // Each round starts with the next program, so none is always first or last.
        for (size_t k = 0; k < programs.size(); ++k) {
            const size_t index = (size_t(round) + k) % programs.size();
            const double ms = timeToFirstFrame(*programs[index], tmpDir.path());
            startMs[index].push_back(ms);
            std::fprintf(stderr, "round %d: %s %.1f ms\n", round + 1, qPrintable(programs[index]->label), ms);
        }
    }
    const std::vector<double> &minimalMs = startMs[0];
    const std::vector<double> &formMs = startMs[1];
    const std::vector<double> &updaterMs = startMs[2];

    const auto minimalPeak = peakMemoryMb(minimal.path, {}, probedEnvironment(tmpDir.path()), kStartLimitMs);
    const auto updaterPeak = peakMemoryMb(updater.path, {}, probedEnvironment(tmpDir.path()), kStartLimitMs);
    NginxServer server;
    QString error;
    if (!server.start(QStringLiteral(DEMO_SERVER_ROOT), &error))
        fail(QStringLiteral("nginx: ") + error);
    QProcessEnvironment walkEnvironment = QProcessEnvironment::systemEnvironment();
    walkEnvironment.insert(QStringLiteral("TMPDIR"), tmpDir.path());
    const auto walkthroughPeak =
        peakMemoryMb(QStringLiteral(WALKTHROUGH_PROGRAM),
                     {QStringLiteral("--server"), server.url(), QStringLiteral("--shots"),
                      tmpDir.filePath(QStringLiteral("shots")), QStringLiteral("--expect-version"),
                      QStringLiteral("fw_V1.0.12.7z")},
                     walkEnvironment, kWalkthroughLimitMs);
    server.stop();

    const double minimalMedian = median(minimalMs);
    const double updaterMedian = median(updaterMs);
    const double ratio = updaterMedian / median(formMs);
    QString results;
    QTextStream out(&results);
    const auto row = [&out](const QString &label, const std::vector<double> &values) {
        out << "| " << label << " | " << QString::number(median(values), 'f', 1) << " | "
            << QString::number(*std::min_element(values.begin(), values.end()), 'f', 1) << " | "
            << QString::number(*std::max_element(values.begin(), values.end()), 'f', 1) << " |\n";
    };
    out << "\n## Start-up and walk-through memory (bench_startup), "
        << QDateTime::currentDateTime().toString(Qt::ISODate) << "\n\n"
        << "Machine: " << cpuModel() << ", " << QThread::idealThreadCount() << " cores; Qt " << qVersion()
        << "; build " << BUILD_TYPE << "; platform "
        << qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("xcb")) << ".\n"
        << "Start-up: process start to the first frame of the first window (probe preloaded into the "
           "unchanged "
           "programs), "
        << runs << " runs each, interleaved, after one warm-up each.\n\n"
        << "| program | median ms | min ms | max ms |\n|---|---|---|---|\n";
    row(minimal.label, minimalMs);
    row(form.label, formMs);
    row(updater.label, updaterMs);
    out << "\nRatio of medians, form alone / minimal: "
        << QString::number(median(formMs) / minimalMedian, 'f', 2)
        << "; updater / minimal: " << QString::number(updaterMedian / minimalMedian, 'f', 2)
        << ".\nRatio of medians, updater / form alone: " << QString::number(ratio, 'f', 2)
        << " (target <= " << kTargetRatio << ": " << (ratio <= kTargetRatio ? "met" : "NOT met") << ").\n\n"
        << "| peak memory (maximum RSS, /usr/bin/time -v) | MB |\n|---|---|\n"
        << "| " << minimal.label << ", to first frame | " << megabytes(minimalPeak) << " |\n"
        << "| " << updater.label << " | " << megabytes(updaterPeak) << " |\n"
        << "| full walk-through (kv12r-walkthrough, 8 steps, demo flasher 10 s) | "
        << megabytes(walkthroughPeak) << " |\n";
    out.flush();

    std::fputs(qPrintable(results), stdout);
    if (!appendTo.isEmpty()) {
        QFile file(appendTo);
        if (!file.open(QIODevice::Append | QIODevice::Text) || file.write(results.toUtf8()) < 0)
            fail(QStringLiteral("cannot append to ") + appendTo);
    }
    return walkthroughPeak ? 0 : 1;
}
