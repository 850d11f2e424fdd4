// Arbitrary archive bytes through the 7-Zip binding, with the release password and small limits.
// Beyond not crashing: nothing beside the output folder changes, the output folder stays a private
// folder, and a failed extraction leaves it empty (no staging folder, no partial package).

#include "sevenzip/sevenzip.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>

namespace {

const QString password = QStringLiteral("R-ezuru");
const QByteArray keepText = "outside the output folder\n";
constexpr QDir::Filters everything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

quint32 crc32(const char *data, qsizetype size)
{
    quint32 crc = 0xFFFFFFFF;
    for (qsizetype i = 0; i < size; ++i) {
        crc ^= quint8(data[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

quint64 readLittleEndian(const char *data, int size)
{
    quint64 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | quint8(data[i]);
    return value;
}

void writeLittleEndian(char *data, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        data[i] = char(value >> (8 * i));
}

// The library drops an archive whose header checksums fail before it looks any further: they are
// mended, so that mutations reach the headers and the items (names, links, sizes) the binding judges.
void mendHeaderChecksums(QByteArray &bytes)
{
    constexpr qsizetype startHeader = 32;
    if (bytes.size() < startHeader || !bytes.startsWith(QByteArray("7z\xBC\xAF\x27\x1C", 6)))
        return;
    char *data = bytes.data();
    const quint64 offset = readLittleEndian(data + 12, 8);
    const quint64 length = readLittleEndian(data + 20, 8);
    const quint64 room = quint64(bytes.size() - startHeader);
    if (offset <= room && length <= room - offset)
        writeLittleEndian(data + 28, crc32(data + startHeader + offset, qsizetype(length)));
    writeLittleEndian(data + 8, crc32(data + 12, 20));
}

// base/archive.7z and base/outer/{out/, keep.txt}: an item or link leaving "out" by one or two
// levels lands where it is seen.
struct Setup
{
    std::unique_ptr<QTemporaryDir> temporary; // private, and removed when the run ends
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
        made.temporary = std::make_unique<QTemporaryDir>();
        check(made.temporary->isValid());
        made.base = made.temporary->path();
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
        QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
        mendHeaderChecksums(bytes);
        QFile archive(s.archive);
        check(archive.open(QIODevice::WriteOnly | QIODevice::Truncate));
        check(archive.write(bytes) == bytes.size());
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
