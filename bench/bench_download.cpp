// Download plus extraction of a release from nginx on loopback: the updater's own path (what the
// "DownLoad" button does up to the main page, one-second pause included, driven through the core as the
// window drives it) against `curl` followed by `7z x` on the same URL.
// Every run is a child process of its own, so peak memory (from wait4) is that run's alone.
//
//   bench_download [--runs N] [--paired] [--work DIR] [--archive FILE]
//       N >= 5 (default 7); --paired runs each method twice in a row and counts the second run only;
//       DIR keeps the generated release between runs; FILE is any release (header-encrypted 7z with
//       the fixed password), e.g. the one bench_extraction leaves in its DIR
//   bench_download --verification [--runs N] [--work DIR]
//       the updater verifying the release's signature against the updater without a key, alternating
//   --rate MBPS (with either) has nginx send at most MBPS megabytes a second, as a network slower
//       than loopback would
//   bench_download --download URL [KEY]
//       one download as the updater's window makes it, against the server URL (used by the above);
//       prints the seconds from the click to the main page, the seconds until the archive was
//       written, the peak RSS in MB at that moment, and the seconds until the whole body had arrived

#include "childrun.h"
#include "core/archivedownload.h"
#include "core/firmwareindex.h"
#include "core/installedrelease.h"
#include "core/packagelayout.h"
#include "core/releasesignature.h"
#include "core/settings.h"
#include "platform/filesystem.h"
#include "platform/processtree.h"
#include "sevenzip/sevenzip.h"
#include "signing.h"
#include "support/nginxserver.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include <unistd.h>

namespace {

const QString releasePassword = QStringLiteral("R-ezuru");
const QString releaseName = QStringLiteral("fw_V1.0.9.7z");
// The window's limits on the listing and on the transfers.
constexpr int transferTimeoutMs = 30 * 1000;
constexpr int listingDeadlineMs = 60 * 1000;

// Peak resident set size of this process so far, in MB.
double peakRssMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

QElapsedTimer downloadClock;
double downloadSeconds = -1;
double transferSeconds = -1;
double peakAtDownloadMb = -1;

// The finish handler logs its success line after the archive is written and before the extraction
// starts: the peak at that moment is the peak of the download itself. Other lines are dropped.
void noteDownloadEnd(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (message.startsWith(QLatin1String("Download success:"))) {
        downloadSeconds = double(downloadClock.nsecsElapsed()) / 1e9;
        peakAtDownloadMb = peakRssMb();
    }
}

// What the window checks before it downloads and again before it unpacks: no burn reads the package, the
// working folders are private, no program of the package runs.
bool workspaceFree()
{
    return !Platform::processTreeRuns(firmwareBurnLockPath()) &&
           isPrivateWorkingFolder(firmwareCompressDir()) &&
           isPrivateWorkingFolder(firmwareDecompressionDir()) &&
           Platform::entryInUse(firmwareDecompressionDir()).isEmpty();
}

// The window's extraction: the workspace emptied, the archive unpacked into it, the bar at 100 for a
// second before the main page returns.
bool extract(const QString &archive)
{
    if (!workspaceFree())
        return false;
    const QString folder = firmwareDecompressionDir();
    if (!Platform::emptyFolder(folder) || !QFileInfo::exists(archive))
        return false;
    try {
        const SevenZip::Library library;
        SevenZip::Extractor(library, PackageLayout::archivePassword()).extract(archive, folder);
    } catch (const SevenZip::Error &error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.message()));
        return false;
    }
    QThread::sleep(1);
    return true;
}

int downloadOnce(const QString &server, const QByteArray &releaseKey)
{
    qInstallMessageHandler(noteDownloadEnd);
    // The window empties the workspace when it starts, and the online page fetches the listing.
    Platform::emptyFolder(firmwareDecompressionDir());
    const QString brand = contentBrand();
    const QStringList files =
        FirmwareIndex::fetch(FirmwareIndex::listingUrl(server, brand), transferTimeoutMs, listingDeadlineMs);
    if (FirmwareIndex::newest(files) != releaseName) {
        std::fprintf(stderr, "the listing does not offer %s\n", qPrintable(releaseName));
        return 1;
    }
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);

    QEventLoop loop;
    downloadClock.start();
    // The click.
    if (!workspaceFree() || InstalledRelease::isOlder(InstalledRelease::versionOfName(releaseName),
                                                      InstalledRelease::version(brand))) {
        std::fprintf(stderr, "the download would be refused\n");
        return 1;
    }
    ArchiveDownload::Request request;
    request.url = FirmwareIndex::releaseUrl(server, brand, releaseName);
    request.localPath = firmwareArchivePath();
    firmwareDecompressionDir();
    request.transferTimeoutMs = transferTimeoutMs;
    request.releaseKey = releaseKey;
    request.brand = brand;
    request.installedVersion = InstalledRelease::version(brand);
    ArchiveDownload *download = ArchiveDownload::start(manager, request);
    QObject::connect(
        download, &ArchiveDownload::finished, &loop,
        [&](ArchiveDownload::Result result, const QString &verifiedVersion) {
            if (result != ArchiveDownload::Result::Saved || !extract(request.localPath)) {
                std::fprintf(stderr, "download or extraction failed\n");
                loop.exit(1);
                return;
            }
            loop.quit();
            if (!verifiedVersion.isEmpty())
                InstalledRelease::record(brand, verifiedVersion);
        },
        Qt::DirectConnection);
    // The last progress report comes when the body is complete, before the finish handler writes it.
    for (QNetworkReply *reply : manager.findChildren<QNetworkReply *>()) {
        QObject::connect(reply, &QNetworkReply::downloadProgress, [](qint64 received, qint64 total) {
            if (received == total)
                transferSeconds = double(downloadClock.nsecsElapsed()) / 1e9;
        });
    }
    if (loop.exec() != 0)
        return 1;
    const double seconds = double(downloadClock.nsecsElapsed()) / 1e9;
    std::printf("%.3f %.3f %.1f %.3f\n", seconds, downloadSeconds, peakAtDownloadMb, transferSeconds);
    return 0;
}

// About 200 MB packed: mostly incompressible firmware images, some text, the package layout.
bool makeRelease(const QString &work, const QString &archive)
{
    const QString root = work + QStringLiteral("/pkg/KV12R_firmware");
    std::mt19937_64 random(7);
    const auto write = [&](const QString &path, qsizetype megabytes, bool text) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        for (qsizetype mb = 0; mb < megabytes; ++mb) {
            for (char &byte : block)
                byte = text ? char('a' + random() % 16) : char(random());
            if (file.write(block) != block.size())
                return false;
        }
        return true;
    };
    for (int i = 0; i < 12; ++i) {
        if (!write(root + QStringLiteral("/JL/V1.0.9/tools/image%1.bin").arg(i), 16, false))
            return false;
    }
    if (!write(root + "/dsp/TamtamUsbAudioDfu.exe", 8, false) || !write(root + "/dsp/tables.txt", 32, true) ||
        !write(root + "/JL/V1.0.9/tools/download.bat", 0, true))
        return false;
    std::fprintf(stderr, "packing the release (once per work folder)...\n");
    const ChildRun packed =
        runChild({"7z", "a", "-bd", "-t7z", "-mhe=on", "-mx=3", "-p" + releasePassword, archive, root});
    return packed.seconds >= 0 && QDir(work + "/pkg").removeRecursively();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double sizeMb(const QString &path)
{
    return double(QFileInfo(path).size()) / (1024.0 * 1024.0);
}

struct Series
{
    std::vector<double> seconds, peakMb;
};

void printRow(const char *name, const Series &series)
{
    std::printf("| %-26s | %8.2f | %5.2f | %5.2f | %13.1f |\n", name, median(series.seconds),
                *std::min_element(series.seconds.begin(), series.seconds.end()),
                *std::max_element(series.seconds.begin(), series.seconds.end()), median(series.peakMb));
}

} // namespace

int main(int argc, char **argv)
{
    if ((argc == 3 || argc == 4) && qstrcmp(argv[1], "--download") == 0) {
        QCoreApplication app(argc, argv);
        return downloadOnce(QString::fromLocal8Bit(argv[2]),
                            argc == 4 ? QByteArray::fromHex(argv[3]) : QByteArray());
    }
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    int runs = 7;
    bool paired = false;
    QString work;
    QString archive;
    qint64 rateLimit = 0;
    QStringList options = arguments.mid(1);
    paired = options.removeAll(QStringLiteral("--paired")) > 0;
    const bool verification = options.removeAll(QStringLiteral("--verification")) > 0;
    for (int i = 0; i + 1 < options.size(); i += 2) {
        if (options.at(i) == "--runs")
            runs = options.at(i + 1).toInt();
        else if (options.at(i) == "--work")
            work = options.at(i + 1);
        else if (options.at(i) == "--archive")
            archive = QFileInfo(options.at(i + 1)).absoluteFilePath();
        else if (options.at(i) == "--rate")
            rateLimit = options.at(i + 1).toLongLong() * 1000 * 1000;
    }
    if (runs < 5 || options.size() % 2 == 1) {
        std::fprintf(stderr, "usage: bench_download [--runs N>=5] [--paired | --verification] [--work DIR] "
                             "[--archive FILE] [--rate MBPS]\n");
        return 2;
    }
    QTemporaryDir temporary;
    if (work.isEmpty())
        work = temporary.path();
    work = QDir(work).absolutePath();
    if (archive.isEmpty()) {
        archive = work + "/release.7z";
        if (!QFile::exists(archive) && !makeRelease(work, archive)) {
            std::fprintf(stderr, "could not make the release archive\n");
            return 1;
        }
    }

    const QString www = work + "/www";
    const QString served = www + "/firmware/KV12R/VORTA/" + releaseName;
    QDir(www).removeRecursively();
    QDir().mkpath(QFileInfo(served).path());
    if (!QFile::link(archive, served)) {
        std::fprintf(stderr, "cannot publish %s\n", qPrintable(archive));
        return 1;
    }
    // The release signed with a key of this run, for the verifying updater.
    QByteArray releaseKey;
    if (verification) {
        const QString keys = work + "/keys";
        QDir(keys).removeRecursively();
        QDir().mkpath(keys);
        QFile input(archive);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        QString problem;
        QByteArray signature;
        ReleaseSignature::Statement statement{
            QStringLiteral("VORTA"), releaseName, QStringLiteral("V1.0.9"), QFileInfo(archive).size(), {}};
        if (Signing::makeKey(keys).isEmpty() && input.open(QIODevice::ReadOnly) && hash.addData(&input)) {
            statement.sha256 = hash.result();
            signature =
                Signing::sign(keys + "/release-key.pem", ReleaseSignature::signedDigest(statement), &problem);
        }
        releaseKey = Signing::publicPoint(keys + "/release-key.pub.pem", &problem);
        QFile file(ReleaseSignature::fileFor(served));
        QDir().mkpath(QFileInfo(file).path());
        if (signature.isEmpty() || releaseKey.isEmpty() || !file.open(QIODevice::WriteOnly) ||
            file.write(ReleaseSignature::format(statement, signature)) < 0) {
            std::fprintf(stderr, "cannot sign the release: %s\n", qPrintable(problem));
            return 1;
        }
    }
    NginxServer nginx;
    nginx.setRateLimit(rateLimit);
    QString error;
    if (!nginx.start(www, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const QString url = nginx.url() + "/firmware/KV12R/VORTA/" + releaseName;

    // Our child keeps its firmware folders in a temporary folder of its own.
    const QString oursTmp = work + "/ours-tmp";
    const QString oursOutput = work + "/ours.out";
    qputenv("TMPDIR", QFile::encodeName(oursTmp));
    // And a profile of its own, where the verified release is recorded as installed.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(work + "/ours-config"));
    const QString reference = work + "/reference";
    Series ours, oursDownload, oursTransfer, oursWrite, oursRest, oursProcess, curl, sevenZip, referenceTotal;
    Series verified, verifiedDownload;
    const auto measureOurs = [&](int round, bool counted, bool verify = false) {
        QStringList command{app.applicationFilePath(), "--download", nginx.url()};
        if (verify)
            command << QString::fromLatin1(releaseKey.toHex());
        const ChildRun process = runChild(command, oursOutput);
        QFile output(oursOutput);
        const QList<QByteArray> figures =
            output.open(QIODevice::ReadOnly) ? output.readAll().simplified().split(' ') : QList<QByteArray>();
        if (process.seconds < 0 || figures.size() != 4) {
            std::fprintf(stderr, "the updater's download failed\n");
            return false;
        }
        const double seconds = figures.at(0).toDouble();
        const double downloadSeconds = figures.at(1).toDouble();
        const double downloadPeakMb = figures.at(2).toDouble();
        const double transfer = figures.at(3).toDouble();
        std::fprintf(stderr,
                     "run %d  updater%s  %6.2f s (transfer %5.2f s, written %5.2f s, process %6.2f s)  peak "
                     "%6.1f MB (download %6.1f MB)%s\n",
                     round, verify ? ", verified" : "", seconds, transfer, downloadSeconds, process.seconds,
                     process.peakMb, downloadPeakMb, counted ? "" : "  not counted");
        if (counted && verify) {
            verified.seconds.push_back(seconds);
            verified.peakMb.push_back(process.peakMb);
            verifiedDownload.seconds.push_back(downloadSeconds);
            verifiedDownload.peakMb.push_back(downloadPeakMb);
        } else if (counted) {
            ours.seconds.push_back(seconds);
            ours.peakMb.push_back(process.peakMb);
            oursDownload.seconds.push_back(downloadSeconds);
            oursDownload.peakMb.push_back(downloadPeakMb);
            oursTransfer.seconds.push_back(transfer);
            oursTransfer.peakMb.push_back(downloadPeakMb);
            oursWrite.seconds.push_back(downloadSeconds - transfer);
            oursWrite.peakMb.push_back(downloadPeakMb);
            oursRest.seconds.push_back(seconds - downloadSeconds);
            oursRest.peakMb.push_back(process.peakMb);
            oursProcess.seconds.push_back(process.seconds);
            oursProcess.peakMb.push_back(process.peakMb);
        }
        return true;
    };
    const auto measureReference = [&](int round, bool counted) {
        const QString file = reference + "/firmware.bin";
        const ChildRun fetched = runChild({"curl", "-sS", "--fail", "--noproxy", "*", "-o", file, url});
        const ChildRun unpacked =
            runChild({"7z", "x", "-bd", "-y", "-p" + releasePassword, "-o" + reference + "/out", file});
        if (fetched.seconds < 0 || unpacked.seconds < 0) {
            std::fprintf(stderr, "curl or 7z failed\n");
            return false;
        }
        std::fprintf(stderr, "run %d  curl+7z  %6.2f s (curl %5.2f s, 7z %5.2f s)  peak %6.1f MB%s\n", round,
                     fetched.seconds + unpacked.seconds, fetched.seconds, unpacked.seconds,
                     std::max(fetched.peakMb, unpacked.peakMb), counted ? "" : "  not counted");
        if (counted) {
            curl.seconds.push_back(fetched.seconds);
            curl.peakMb.push_back(fetched.peakMb);
            sevenZip.seconds.push_back(unpacked.seconds);
            sevenZip.peakMb.push_back(unpacked.peakMb);
            referenceTotal.seconds.push_back(fetched.seconds + unpacked.seconds);
            referenceTotal.peakMb.push_back(std::max(fetched.peakMb, unpacked.peakMb));
        }
        return true;
    };
    for (int i = 0; i < runs; ++i) {
        // Alternating the order evens out drift. Paired, each counted run comes right after an uncounted
        // run of the same method, so no method starts from what the other one left behind.
        const int steps = paired ? 4 : 2;
        for (int k = 0; k < steps; ++k) {
            QDir(oursTmp).removeRecursively();
            QDir(reference).removeRecursively();
            QDir().mkpath(oursTmp);
            QDir().mkpath(reference);
            ::sync();
            const int slot = paired ? k / 2 : k;
            const bool counted = !paired || k % 2 == 1;
            const bool first = (i + slot) % 2 == 0;
            const bool measured = first          ? measureOurs(i + 1, counted)
                                  : verification ? measureOurs(i + 1, counted, true)
                                                 : measureReference(i + 1, counted);
            if (!measured)
                return 1;
        }
    }
    QDir(oursTmp).removeRecursively();
    QDir(reference).removeRecursively();
    QDir(www).removeRecursively();

    const double archiveMb = sizeMb(archive);
    if (verification) {
        std::printf("archive: %.1f MB; %d runs each, alternating; %s\n\n", archiveMb, runs,
                    rateLimit ? qPrintable(QString("sent at %1 MB/s at most").arg(rateLimit / 1e6))
                              : "loopback at full speed");
        std::printf("| %-26s | median s | min s | max s | median peak MB |\n", "method");
        std::printf("|----------------------------|----------|-------|-------|----------------|\n");
        printRow("updater, not verified", ours);
        printRow("updater, verified", verified);
        printRow("  not verified, download", oursDownload);
        printRow("  verified, download", verifiedDownload);
        const double ratio = median(verified.seconds) / median(ours.seconds);
        std::printf("\nverification: ratio of medians %.3f (target <= 1.02: %s); download phase alone %.3f\n",
                    ratio, ratio <= 1.02 ? "met" : "NOT met",
                    median(verifiedDownload.seconds) / median(oursDownload.seconds));
        return 0;
    }
    std::printf(
        "archive: %.1f MB, header-encrypted 7z, from nginx on loopback; %d runs each, alternating%s\n\n",
        archiveMb, runs, paired ? ", each after an uncounted run of the same method" : "");
    std::printf("| %-26s | median s | min s | max s | median peak MB |\n", "method");
    std::printf("|----------------------------|----------|-------|-------|----------------|\n");
    printRow("updater, click to page", ours);
    printRow("  download and write", oursDownload);
    printRow("    transfer", oursTransfer);
    printRow("    write and sync", oursWrite);
    printRow("  extraction and pause", oursRest);
    printRow("updater, whole process", oursProcess);
    printRow("curl + 7z x", referenceTotal);
    printRow("  curl", curl);
    printRow("  7z x", sevenZip);

    const double limit = 1.10 * median(referenceTotal.seconds) + 1.0;
    std::printf("\ntime: updater %.2f s, target <= 1.10 x %.2f s + 1 s pause = %.2f s: %s\n",
                median(ours.seconds), median(referenceTotal.seconds), limit,
                median(ours.seconds) <= limit ? "met" : "NOT met");
    const double downloadPeak = *std::max_element(oursDownload.peakMb.begin(), oursDownload.peakMb.end());
    const double memoryLimit = 1.2 * archiveMb + 100;
    std::printf(
        "memory: updater peak during the download %.1f MB (whole run %.1f MB), target <= 1.2 x %.1f MB + "
        "100 MB = %.1f MB: %s\n",
        downloadPeak, *std::max_element(ours.peakMb.begin(), ours.peakMb.end()), archiveMb, memoryLimit,
        downloadPeak <= memoryLimit ? "met" : "NOT met");
    return 0;
}
