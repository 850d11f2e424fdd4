// Extraction of a release-sized, header-encrypted 7z archive: our binding against the 7z program, side
// by side in one run. Each run is a child process of its own (this program in its extract mode, or
// `7z x`), so that wall time and peak memory (from wait4) are measured the same way for both.
//
//   bench_extraction [--runs N] [--work DIR] [--blocks one|several]
//       N >= 5 (default 7); DIR keeps the archives between runs; the release is packed as one solid
//       block (default, as `7z a` does) or in blocks of at most 32 MiB
//   bench_extraction --extract ARCHIVE FOLDER   one extraction with the binding (used by the above)

#include "childrun.h"
#include "sevenzip/sevenzip.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const QString releasePassword = QStringLiteral("R-ezuru");

bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(path.section('/', 0, -2));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// A package of about 150 MB packed: incompressible binaries, compressible images and scripts, some
// small files; the same bytes on every machine.
bool makeRelease(const QString &work, const QString &archive, bool severalBlocks)
{
    std::mt19937_64 random(20240607);
    const QString pkg = work + "/src/KV12R_firmware";
    const auto randomBlock = [&](qsizetype size) {
        QByteArray data(size, Qt::Uninitialized);
        for (qsizetype i = 0; i + 8 <= size; i += 8) {
            const quint64 value = random();
            std::memcpy(data.data() + i, &value, 8);
        }
        return data;
    };
    // Text-like data with some entropy, which LZMA packs to about a fifth.
    const auto textBlock = [&](qsizetype size) {
        static const char *const words[] = {"flash", "sector", "erase", "write", "verify", "0x1F", "boot",
                                            "fader", "dsp",    "ui",    "table", "gain",   "mute", "bank"};
        QByteArray data;
        data.reserve(size);
        while (data.size() < size) {
            data += words[random() % 14];
            data += ' ';
            data += QByteArray::number(quint64(random() % 100000), 16);
            data += (random() % 8 == 0) ? '\n' : ' ';
        }
        data.truncate(size);
        return data;
    };
    for (int i = 0; i < 33; ++i) {
        if (!writeFile(pkg + QStringLiteral("/JL/V1.0.%1/tools/app%2.bin").arg(i % 4).arg(i),
                       randomBlock(3 * 1024 * 1024)))
            return false;
    }
    for (int i = 0; i < 320; ++i) {
        if (!writeFile(pkg + QStringLiteral("/dsp/res/table%1.txt").arg(i), textBlock(512 * 1024)))
            return false;
    }
    for (int i = 0; i < 120; ++i) {
        if (!writeFile(pkg + QStringLiteral("/Tamtam/drv/file%1.inf").arg(i), textBlock(4096)))
            return false;
    }
    std::fprintf(stderr, "packing the release (once per work folder)...\n");
    QProcess packer;
    packer.setWorkingDirectory(work + "/src");
    packer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList packing = {"a", "-bd", "-t7z", "-mhe=on", "-p" + releasePassword};
    if (severalBlocks)
        packing << "-ms=32m";
    packer.start(QStringLiteral("7z"), packing << archive << "KV12R_firmware");
    return packer.waitForFinished(-1) && packer.exitCode() == 0 && QDir(work + "/src").removeRecursively();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

int extractOnce(const QString &archive, const QString &folder)
{
    // The binding writes only into an existing private folder, as the updater's workspace is.
    if (!QDir().mkpath(folder) ||
        !QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        std::fprintf(stderr, "cannot make the folder %s\n", qPrintable(folder));
        return 1;
    }
    try {
        const SevenZip::Library library;
        SevenZip::Extractor(library, releasePassword).extract(archive, folder);
        return 0;
    } catch (const SevenZip::Error &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 4 && arguments.at(1) == "--extract")
        return extractOnce(arguments.at(2), arguments.at(3));

    int runs = 7;
    QString work;
    QString blocks = QStringLiteral("one");
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments.at(i) == "--runs")
            runs = arguments.at(i + 1).toInt();
        else if (arguments.at(i) == "--work")
            work = arguments.at(i + 1);
        else if (arguments.at(i) == "--blocks")
            blocks = arguments.at(i + 1);
    }
    if (runs < 5 || (blocks != "one" && blocks != "several")) {
        std::fprintf(stderr, "usage: bench_extraction [--runs N>=5] [--work DIR] [--blocks one|several]\n");
        return 2;
    }
    const bool severalBlocks = blocks == "several";
    QTemporaryDir temporary;
    if (work.isEmpty())
        work = temporary.path();
    QDir().mkpath(work);
    const QString archive = work + (severalBlocks ? "/release-blocks.7z" : "/release.7z");
    if (!QFile::exists(archive) && !makeRelease(work, archive, severalBlocks)) {
        std::fprintf(stderr, "could not make the release archive\n");
        return 1;
    }
    const QString out = work + "/out";

    struct Contender
    {
        const char *name;
        QStringList command;
        std::vector<double> seconds;
        std::vector<double> cpuSeconds;
        std::vector<double> peakMb;
    };
    Contender contenders[] = {
        {"binding (ours)", {app.applicationFilePath(), "--extract", archive, out}, {}, {}, {}},
        {"7z x", {"7z", "x", "-bd", "-y", "-p" + releasePassword, "-o" + out, archive}, {}, {}, {}},
    };
    // Alternating the order evens out what one run leaves to the next (page cache, write-back).
    for (int run = 0; run < runs; ++run) {
        for (int k = 0; k < 2; ++k) {
            Contender &contender = contenders[(run + k) % 2];
            QDir(out).removeRecursively();
            ::sync();
            const ChildRun sample = runChild(contender.command);
            if (sample.seconds < 0) {
                std::fprintf(stderr, "%s failed\n", contender.name);
                return 1;
            }
            contender.seconds.push_back(sample.seconds);
            contender.cpuSeconds.push_back(sample.cpuSeconds);
            contender.peakMb.push_back(sample.peakMb);
            std::fprintf(stderr, "run %d  %-15s %6.2f s  cpu %6.2f s  %6.1f MB\n", run + 1, contender.name,
                         sample.seconds, sample.cpuSeconds, sample.peakMb);
        }
    }
    QDir(out).removeRecursively();

    std::printf("archive: %.1f MB, header-encrypted 7z, %s; %d runs each, alternating\n\n",
                double(QFile(archive).size()) / (1024.0 * 1024.0),
                severalBlocks ? "blocks of at most 32 MiB" : "one solid block", runs);
    std::printf("| %-15s | median s | min s | max s | median CPU s | median peak RSS MB |\n", "extractor");
    std::printf("|-----------------|----------|-------|-------|--------------|--------------------|\n");
    for (const Contender &contender : contenders) {
        std::printf("| %-15s | %8.2f | %5.2f | %5.2f | %12.2f | %18.1f |\n", contender.name,
                    median(contender.seconds),
                    *std::min_element(contender.seconds.begin(), contender.seconds.end()),
                    *std::max_element(contender.seconds.begin(), contender.seconds.end()),
                    median(contender.cpuSeconds), median(contender.peakMb));
    }
    const double ratio = median(contenders[0].seconds) / median(contenders[1].seconds);
    std::printf("\nratio of medians (ours / 7z x): %.2f  (target <= 0.95: %s)\n", ratio,
                ratio <= 0.95 ? "met" : "NOT met");
    std::printf("ratio of median peak RSS (ours / 7z x): %.2f\n",
                median(contenders[0].peakMb) / median(contenders[1].peakMb));
    return 0;
}
