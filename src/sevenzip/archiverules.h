#pragma once

// What decides whether an archive's item is acceptable, from its stored name, link target, method and
// count alone: no library, no file system. The names, links and sizes are the attacker's.

#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>

namespace SevenZip {

// Bounds on what one archive may make, far above any real release: a hostile archive could otherwise
// fill the disk, exhaust memory or build a tree nothing can walk.
inline constexpr std::uint32_t kMaxItems = 100000;
inline constexpr std::uint64_t kMaxTotalBytes = std::uint64_t(16) << 30;
inline constexpr int kMaxDepth = 64;
inline constexpr int kMaxPathLength = 1024; // UTF-16 code units of an item's relative path
// The decoder allocates the dictionary (LZMA) or model (PPMd) an archive declares, up to 4 GiB, before it
// decodes a byte; releases use 16 to 64 MiB.
inline constexpr std::uint64_t kMaxDecoderMemory = std::uint64_t(512) << 20;

struct Limits
{
    std::uint32_t maxItems = kMaxItems;
    std::uint64_t maxTotalBytes = kMaxTotalBytes; // data written, links' text included
    int maxDepth = kMaxDepth;
    int maxPathLength = kMaxPathLength;
    std::uint64_t maxDecoderMemory = kMaxDecoderMemory; // one coder's dictionary or model
};

// Whose naming rules apply: the rules of both are plain text rules, so either can be checked anywhere.
enum class NameSystem
{
    Posix,
    Windows
};
#ifdef _WIN32
inline constexpr NameSystem kThisSystem = NameSystem::Windows;
#else
inline constexpr NameSystem kThisSystem = NameSystem::Posix;
#endif

bool isSeparator(QChar c, NameSystem system = kThisSystem);
// A path component the system cannot take as an ordinary name inside a folder.
bool isUnsafeComponent(const QString &component, NameSystem system = kThisSystem);
// Whether the system stores the name as exactly this text: otherwise two different names in the
// archive could be one entry on disk, and checks on the names would miss it.
bool survivesEncoding(const QString &name, NameSystem system = kThisSystem);
// A relative path as the system compares names: two items with one key are one entry on disk.
QString comparisonKey(const QString &path, NameSystem system = kThisSystem);

// Components joined with '/', as messages and keys show them.
QString joinedPath(const QStringList &components);

// The stored path as plain names below the output folder, or why it is refused.
struct ItemPath
{
    QStringList components; // empty when refused
    QString refusal;        // e.g. "unsafe item path"; empty when accepted
};
ItemPath checkItemPath(const QString &path, const Limits &limits, NameSystem system = kThisSystem);

// The items' names as the system tells them apart: a second item with one of them is refused.
class ItemNames
{
public:
    explicit ItemNames(NameSystem system = kThisSystem) : m_system(system) {}
    // False when an item with this name (as the system compares names) came before.
    bool add(const QStringList &components);
    bool contains(const QStringList &components) const;

private:
    NameSystem m_system;
    QSet<QString> m_keys;
};

enum class LinkVerdict
{
    Inside,
    Outside,
    ThroughLink
};
// Follows a link's target as text from the link's folder. A target that passes through another link
// (one of `links`) is refused outright: what that one resolves to is for the system to decide, not
// for text.
LinkVerdict checkLink(const QStringList &link, const QString &target, const ItemNames &links,
                      NameSystem system = kThisSystem);

// Unix file types travel in the high half of an item's attributes when 0x8000 is set.
bool isUnixSymlink(std::uint32_t attributes);

// The largest dictionary or model that an item's method text declares, as the library writes it from
// the coder properties: "LZMA2:24 7zAES:19" (a power of two), "LZMA:3m", "PPMD:o6:mem16" or
// "PPMD:mem3m" (with a unit). Other coders need little memory of their own; an unreadable size counts
// as too large.
std::uint64_t declaredDecoderMemory(const QString &method);

// Why the archive as a whole is refused before anything is written, or empty: too many items, or a
// coder asking for too much memory.
QString itemCountRefusal(std::uint32_t count, const Limits &limits);
QString decoderMemoryRefusal(const QString &method, const Limits &limits);

// Bytes written by the whole extraction, bounded as they are written; taken from any thread.
class ByteBudget
{
public:
    explicit ByteBudget(std::uint64_t limit) : m_limit(limit) {}
    bool take(std::uint32_t size) noexcept
    {
        const std::uint64_t before = m_used.fetch_add(size);
        return before <= m_limit && size <= m_limit - before;
    }

private:
    const std::uint64_t m_limit;
    std::atomic<std::uint64_t> m_used{0};
};

} // namespace SevenZip
