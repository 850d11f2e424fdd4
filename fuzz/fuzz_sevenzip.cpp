// Arbitrary archive bytes through the 7-Zip binding, with the release password and small limits.
// Beyond not crashing: nothing beside the output folder changes, the output folder stays a private
// folder, and a failed extraction leaves it empty (no staging folder, no partial package).

#include "platform/sevenzip.h"

#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString password = QStringLiteral("R-ezuru");
const QByteArray keepText = "outside the output folder\n";
constexpr QDir::Filters everything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// base/archive.7z and base/outer/{out/, keep.txt}: an item or link leaving "out" by one or two
// levels lands where it is seen.
struct Setup
{
    QString base;
    QString outer;
    QString out;
    QString archive;
    std::unique_ptr<SevenZip::Library> library;
};

Setup &setup()
{
    static Setup s = [] {
        Setup made;
        char name[] = "/tmp/fuzz-sevenzip-XXXXXX";
        check(::mkdtemp(name) != nullptr);
        made.base = QFile::decodeName(name);
        made.outer = made.base + "/outer";
        made.out = made.outer + "/out";
        made.archive = made.base + "/archive.7z";
        check(::mkdir(QFile::encodeName(made.outer).constData(), 0700) == 0);
        check(::mkdir(QFile::encodeName(made.out).constData(), 0700) == 0);
        QFile keep(made.outer + "/keep.txt");
        check(keep.open(QIODevice::WriteOnly) && keep.write(keepText) == keepText.size());
        made.library = std::make_unique<SevenZip::Library>();
        return made;
    }();
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Setup &s = setup();
    {
        QFile archive(s.archive);
        check(archive.open(QIODevice::WriteOnly | QIODevice::Truncate));
        check(archive.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    }
    SevenZip::Limits limits;
    limits.maxItems = 1000;
    limits.maxTotalBytes = 16 << 20;
    bool failed = false;
    try {
        SevenZip::Extractor(*s.library, password, limits).extract(s.archive, s.out);
    } catch (const SevenZip::Error &) {
        failed = true;
    }

    check(QDir(s.base).entryList(everything) == QStringList({"archive.7z", "outer"}));
    check(QDir(s.outer).entryList(everything) == QStringList({"keep.txt", "out"}));
    QFile keep(s.outer + "/keep.txt");
    check(keep.open(QIODevice::ReadOnly) && keep.readAll() == keepText);
    struct stat status = {};
    check(::lstat(QFile::encodeName(s.out).constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
          (status.st_mode & 07777) == 0700);
    if (failed)
        check(QDir(s.out).entryList(everything).isEmpty());
    return 0;
}
