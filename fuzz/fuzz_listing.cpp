// Arbitrary pages through the listing parse and the version order. Beyond not crashing: no entry is
// empty, absolute, a query or a fragment, or climbs out of the folder, and the order is one std::sort
// can rely on (irreflexive, asymmetric, consistent).

#include "core/firmwareindex.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// The pairwise checks are quadratic; a dozen names are plenty to find a broken order.
constexpr qsizetype maxNamesChecked = 12;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString html =
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    FirmwareIndex::parseVersion(html);

    QStringList files = FirmwareIndex::parseListing(html);
    for (const QString &file : files) {
        check(!file.isEmpty() && !file.startsWith(QLatin1Char('/')) && !file.contains(QLatin1Char('?')) &&
              !file.contains(QLatin1Char('#')) &&
              !file.split(QLatin1Char('/')).contains(QLatin1String("..")));
        FirmwareIndex::parseVersion(file);
    }

    files = files.mid(0, maxNamesChecked);
    // Names cut from the page at every position make keys that differ in length and in overflow.
    for (qsizetype i = 1; i < html.size() && files.size() < maxNamesChecked; i += 7)
        files.append(html.mid(i, 24));
    for (const QString &a : files) {
        check(!FirmwareIndex::versionLess(a, a));
        for (const QString &b : files)
            check(a == b || FirmwareIndex::versionLess(a, b) != FirmwareIndex::versionLess(b, a));
    }
    std::sort(files.begin(), files.end(), &FirmwareIndex::versionLess);
    for (qsizetype i = 0; i < files.size(); ++i) {
        for (qsizetype j = i + 1; j < files.size(); ++j)
            check(!FirmwareIndex::versionLess(files.at(j), files.at(i)));
    }
    return 0;
}
