#include "sevenzip/archiverules.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <limits>
#include <utility>

namespace SevenZip {

namespace {

// Names that reach a device on Windows whatever the folder or extension; the superscript digits count
// as digits.
const char16_t *const kDeviceNames[] = {
    u"CON",       u"PRN",       u"AUX",       u"NUL",  u"CONIN$", u"CONOUT$",   u"COM0",      u"COM1",
    u"COM2",      u"COM3",      u"COM4",      u"COM5", u"COM6",   u"COM7",      u"COM8",      u"COM9",
    u"COM\u00B9", u"COM\u00B2", u"COM\u00B3", u"LPT0", u"LPT1",   u"LPT2",      u"LPT3",      u"LPT4",
    u"LPT5",      u"LPT6",      u"LPT7",      u"LPT8", u"LPT9",   u"LPT\u00B9", u"LPT\u00B2", u"LPT\u00B3"};

// Unix file types in the high half of the attributes.
constexpr std::uint32_t kUnixExtension = 0x8000;
constexpr std::uint32_t kUnixTypeMask = 0170000;
constexpr std::uint32_t kUnixSymlink = 0120000;

QStringList splitPath(const QString &path, NameSystem system)
{
    QStringList parts;
    QString part;
    for (const QChar c : path) {
        if (isSeparator(c, system))
            parts.append(std::exchange(part, QString()));
        else
            part += c;
    }
    parts.append(part);
    return parts;
}

// C0 and C1 controls, DEL and NUL among them: they have no place in a file name and would reach logs
// and messages.
bool hasControl(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
}

} // namespace

bool isSeparator(QChar c, NameSystem system)
{
    return c == QLatin1Char('/') || (system == NameSystem::Windows && c == QLatin1Char('\\'));
}

// On Windows: drive letters and streams (':'), names the system would trim into something else ("..."
// or ".. " become ".."), characters it rejects, device names that would reach a device instead of a
// file, and names shaped like the system's short 8.3 names ("LONGNA~1"), which can be a second name of
// another entry. Any name is a name on POSIX.
bool isUnsafeComponent(const QString &component, NameSystem system)
{
    if (system == NameSystem::Posix)
        return false;
    static const QRegularExpression shortName(QStringLiteral("^[^.]{1,7}~[0-9]{1,7}(\\.[^.]{0,3})?$"));
    for (const QChar c : component) {
        if (c.unicode() < 0x20 || QStringLiteral(":<>\"|?*").contains(c))
            return true;
    }
    if (component.endsWith(QLatin1Char('.')) || component.endsWith(QLatin1Char(' ')))
        return true;
    if (shortName.match(component).hasMatch())
        return true;
    const QString base = component.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    return std::any_of(std::begin(kDeviceNames), std::end(kDeviceNames),
                       [&base](const char16_t *device) { return base == QString::fromUtf16(device); });
}

// POSIX names are bytes: text that does not come back from them unchanged (an unpaired surrogate
// becomes "?") would be checked as one name and stored as another. Windows names are UTF-16: only an
// unpaired surrogate fails to convert on the way to the system.
bool survivesEncoding(const QString &name, NameSystem system)
{
    if (system == NameSystem::Windows)
        return QStringView(name).isValidUtf16();
    return QFile::decodeName(QFile::encodeName(name)) == name;
}

// Windows compares names without regard to case.
QString comparisonKey(const QString &path, NameSystem system)
{
    return system == NameSystem::Windows ? path.toCaseFolded() : path;
}

QString joinedPath(const QStringList &components)
{
    return components.join(QLatin1Char('/'));
}

// Anything that could leave the folder, be stored under another name than checked, or build a tree
// beyond the limits is refused.
ItemPath checkItemPath(const QString &path, const Limits &limits, NameSystem system)
{
    const auto refused = [](const QString &why) { return ItemPath{QStringList(), why}; };
    const QString unsafe = QStringLiteral("unsafe item path");
    if (path.isEmpty() || isSeparator(path.front(), system))
        return refused(unsafe);
    if (hasControl(path))
        return refused(QStringLiteral("control character in item path"));
    if (!survivesEncoding(path, system))
        return refused(QStringLiteral("item name the system would store differently"));
    QStringList components;
    for (const QString &part : splitPath(path, system)) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..") || isUnsafeComponent(part, system))
            return refused(unsafe);
        components.append(part);
    }
    if (components.isEmpty())
        return refused(unsafe);
    if (components.size() > limits.maxDepth)
        return refused(QStringLiteral("item path deeper than %1 folders").arg(limits.maxDepth));
    if (joinedPath(components).size() > limits.maxPathLength)
        return refused(QStringLiteral("item path longer than %1 characters").arg(limits.maxPathLength));
    return ItemPath{components, QString()};
}

bool ItemNames::add(const QStringList &components)
{
    const QString key = comparisonKey(joinedPath(components), m_system);
    if (m_keys.contains(key))
        return false;
    m_keys.insert(key);
    return true;
}

bool ItemNames::contains(const QStringList &components) const
{
    return m_keys.contains(comparisonKey(joinedPath(components), m_system));
}

LinkVerdict checkLink(const QStringList &link, const QString &target, const ItemNames &links,
                      NameSystem system)
{
    if (target.isEmpty() || isSeparator(target.front(), system) || hasControl(target) ||
        !survivesEncoding(target, system))
        return LinkVerdict::Outside;
    QStringList location = link.mid(0, link.size() - 1);
    for (const QString &part : splitPath(target, system)) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (location.isEmpty())
                return LinkVerdict::Outside;
            location.removeLast();
            continue;
        }
        if (isUnsafeComponent(part, system))
            return LinkVerdict::Outside;
        location.append(part);
        if (links.contains(location))
            return LinkVerdict::ThroughLink;
    }
    return LinkVerdict::Inside;
}

bool isUnixSymlink(std::uint32_t attributes)
{
    return (attributes & kUnixExtension) && ((attributes >> 16) & kUnixTypeMask) == kUnixSymlink;
}

std::uint64_t declaredDecoderMemory(const QString &method)
{
    const auto size = [](QStringView text) -> std::uint64_t {
        static const QRegularExpression pattern(QStringLiteral("^(\\d{1,10})([bkmg]?)$"),
                                                QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch match = pattern.match(text);
        if (!match.hasMatch())
            return std::numeric_limits<std::uint64_t>::max();
        const std::uint64_t value = match.captured(1).toULongLong();
        const QString unit = match.captured(2).toLower();
        if (unit.isEmpty())
            return value < 64 ? std::uint64_t(1) << value : std::numeric_limits<std::uint64_t>::max();
        const int shift = unit == QLatin1String("k")   ? 10
                          : unit == QLatin1String("m") ? 20
                          : unit == QLatin1String("g") ? 30
                                                       : 0;
        return value << shift;
    };
    std::uint64_t largest = 0;
    for (const QString &coder : method.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList parts = coder.split(QLatin1Char(':'));
        const QString name = parts.first().toUpper();
        for (qsizetype i = 1; i < parts.size(); ++i) {
            if ((name == QLatin1String("LZMA") || name == QLatin1String("LZMA2")) && i == 1)
                largest = std::max(largest, size(parts[i]));
            else if (name == QLatin1String("PPMD") && parts[i].startsWith(QLatin1String("mem")))
                largest = std::max(largest, size(QStringView(parts[i]).mid(3)));
        }
    }
    return largest;
}

QString itemCountRefusal(std::uint32_t count, const Limits &limits)
{
    return count > limits.maxItems ? QStringLiteral("more than %1 items").arg(limits.maxItems) : QString();
}

QString decoderMemoryRefusal(const QString &method, const Limits &limits)
{
    return declaredDecoderMemory(method) > limits.maxDecoderMemory
               ? QStringLiteral("it asks for more than %1 bytes of decoder memory")
                     .arg(limits.maxDecoderMemory)
               : QString();
}

} // namespace SevenZip
