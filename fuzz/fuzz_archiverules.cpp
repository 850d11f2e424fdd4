// Item names, link targets and method texts through the archive rules, for both systems' names.
// Beyond not crashing: an accepted path is plain names within the limits, and the same path with a
// component above the folder in front is refused; a link judged inside stays inside when followed as
// text; a method's memory is at least what any of its LZMA coders declares.

#include "core/printable.h"
#include "sevenzip/archiverules.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Where a target followed as text from the link's folder ends; false when it climbs above the folder.
bool resolvesInside(QStringList location, const QString &target, SevenZip::NameSystem system)
{
    QString part;
    const auto step = [&location](const QString &name) {
        if (name.isEmpty() || name == QLatin1String("."))
            return true;
        if (name == QLatin1String("..")) {
            if (location.isEmpty())
                return false;
            location.removeLast();
            return true;
        }
        location.append(name);
        return true;
    };
    for (const QChar c : target) {
        if (SevenZip::isSeparator(c, system)) {
            if (!step(part))
                return false;
            part.clear();
        } else {
            part += c;
        }
    }
    return step(part);
}

} // namespace

// The input: a byte choosing the system, then a path, a link target and a method text split at NUL bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const auto system = data[0] & 1 ? SevenZip::NameSystem::Windows : SevenZip::NameSystem::Posix;
    const QList<QByteArray> fields =
        QByteArray(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1)).split('\0');
    const QString path = QString::fromUtf8(fields.value(0));
    const QString target = QString::fromUtf8(fields.value(1));
    const QString method = QString::fromUtf8(fields.value(2));

    SevenZip::Limits limits;
    limits.maxDepth = 8;
    limits.maxPathLength = 64;
    const SevenZip::ItemPath item = SevenZip::checkItemPath(path, limits, system);
    check(item.components.isEmpty() != item.refusal.isEmpty());
    for (const QString &component : item.components) {
        check(!component.isEmpty() && component != QLatin1String(".") && component != QLatin1String(".."));
        check(!SevenZip::isUnsafeComponent(component, system));
        for (const QChar c : component)
            check(!SevenZip::isSeparator(c, system) && c.category() != QChar::Other_Control);
    }
    check(item.components.size() <= limits.maxDepth);
    check(SevenZip::joinedPath(item.components).size() <= limits.maxPathLength);
    check(!SevenZip::checkItemPath(QStringLiteral("../") + path, limits, system).refusal.isEmpty());

    if (!item.components.isEmpty()) {
        SevenZip::ItemNames names(system);
        check(names.add(item.components) && !names.add(item.components));
        const SevenZip::LinkVerdict verdict = SevenZip::checkLink(item.components, target, names, system);
        if (verdict == SevenZip::LinkVerdict::Inside)
            check(resolvesInside(item.components.mid(0, item.components.size() - 1), target, system));
    }

    const std::uint64_t memory = SevenZip::declaredDecoderMemory(method);
    check(SevenZip::declaredDecoderMemory(method + QStringLiteral(" LZMA:9999999999g")) >= memory);
    SevenZip::decoderMemoryRefusal(method, limits);

    // Nothing invisible or unpaired survives the escaping.
    for (const QString &text : {path, target, method}) {
        const QString shown = escapeUnprintable(text);
        check(QStringView(shown).isValidUtf16());
        for (const QChar c : shown)
            check(c.category() != QChar::Other_Control && c.category() != QChar::Other_Format);
    }
    return 0;
}
