/*
 * Extracts a 7z archive into a folder through a 7-zip library loaded at run time, by implementing
 * the COM-style interfaces the library calls back through. `load` finds the library's entry points
 * and checks its interface layout. `Extractor::extract` opens the archive through a file stream,
 * and `readItems` checks every item's path, type and declared decoder memory before anything is
 * written. The library then calls `ExtractCallback` for each item: files are written as their data
 * arrives, under one byte budget, while links and folder times wait until every item has
 * succeeded. A callback's first failure is kept in a shared `Failure`, handed to the library as an
 * error code, and thrown as an `Error` once the library returns.
 */
#include "platform/sevenzip.h"

#include "platform/sevenzip_p.h"
#include "platform/sevenzip_writer.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Platform::SevenZip {

// The library's COM-style interfaces, declared from their documented slot order. They stay in a named
// namespace: in an anonymous one GCC devirtualised calls on them into pure-virtual traps.
namespace Com {

// Four fields with no padding, 16 bytes, so `operator==` can compare two identifiers byte by byte.
struct Guid
{
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};

bool operator==(const Guid &a, const Guid &b)
{
    return std::memcmp(&a, &b, sizeof(Guid)) == 0;
}

// The library's own interface identifiers differ only in a group and an id byte.
constexpr Guid interfaceId(std::uint8_t group, std::uint8_t id)
{
    // Only bytes 3 and 5 of `data4` vary. For example, `interfaceId(0x03, 0x01)` puts 0x03 in byte
    // 3 and 0x01 in byte 5.
    return {0x23170F69, 0x40C1, 0x278A, {0, 0, 0, group, 0, id, 0, 0}};
}

constexpr HResult kOk = 0;
// A success code that is not `kOk`: `extract` treats it from `Open` as a refusal and reads the
// reason from the archive's error flags.
constexpr HResult kFalse = 1;
constexpr HResult kNoInterface = static_cast<HResult>(0x80004002);
constexpr HResult kAbort = static_cast<HResult>(0x80004004);
constexpr HResult kFail = static_cast<HResult>(0x80004005);
constexpr HResult kOutOfMemory = static_cast<HResult>(0x8007000E);
constexpr HResult kInvalidArgument = static_cast<HResult>(0x80070057);
constexpr HResult kNegativeSeek = static_cast<HResult>(0x80070083);

// The declaration order is the order of the table the library calls through. Moving or inserting a
// slot in any of these interfaces would make calls land on the wrong function.
struct IUnknown
{
    static constexpr Guid iid = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    virtual HResult SEVENZIP_CALL QueryInterface(const Guid &id, void **object) noexcept = 0;
    virtual std::uint32_t SEVENZIP_CALL AddRef() noexcept = 0;
    virtual std::uint32_t SEVENZIP_CALL Release() noexcept = 0;

protected:
    // Protected and not virtual: objects are destroyed only through `Release`, and the table holds
    // no destructor slots. `hasCurrentLayout` checks that the loaded library expects this layout.
    ~IUnknown() = default;
};

struct ISequentialInStream : IUnknown
{
    using Base = IUnknown;
    // Each interface that is implemented here names its parent as `Base`, so that `provides` can
    // answer for the whole chain up to `IUnknown`.
    static constexpr Guid iid = interfaceId(0x03, 0x01);
    virtual HResult SEVENZIP_CALL Read(void *data, std::uint32_t size, std::uint32_t *processed) noexcept = 0;

protected:
    ~ISequentialInStream() = default;
};

struct IInStream : ISequentialInStream
{
    using Base = ISequentialInStream;
    static constexpr Guid iid = interfaceId(0x03, 0x03);
    virtual HResult SEVENZIP_CALL Seek(std::int64_t offset, std::uint32_t origin,
                                       std::uint64_t *position) noexcept = 0;

protected:
    ~IInStream() = default;
};

struct ISequentialOutStream : IUnknown
{
    using Base = IUnknown;
    static constexpr Guid iid = interfaceId(0x03, 0x02);
    virtual HResult SEVENZIP_CALL Write(const void *data, std::uint32_t size,
                                        std::uint32_t *processed) noexcept = 0;

protected:
    ~ISequentialOutStream() = default;
};

struct IProgress : IUnknown
{
    using Base = IUnknown;
    static constexpr Guid iid = interfaceId(0x00, 0x05);
    virtual HResult SEVENZIP_CALL SetTotal(std::uint64_t total) noexcept = 0;
    virtual HResult SEVENZIP_CALL SetCompleted(const std::uint64_t *completed) noexcept = 0;

protected:
    ~IProgress() = default;
};

struct IArchiveOpenCallback : IUnknown
{
    using Base = IUnknown;
    static constexpr Guid iid = interfaceId(0x06, 0x10);
    virtual HResult SEVENZIP_CALL SetTotal(const std::uint64_t *files,
                                           const std::uint64_t *bytes) noexcept = 0;
    virtual HResult SEVENZIP_CALL SetCompleted(const std::uint64_t *files,
                                               const std::uint64_t *bytes) noexcept = 0;

protected:
    ~IArchiveOpenCallback() = default;
};

struct IArchiveExtractCallback : IProgress
{
    using Base = IProgress;
    static constexpr Guid iid = interfaceId(0x06, 0x20);
    virtual HResult SEVENZIP_CALL GetStream(std::uint32_t index, ISequentialOutStream **stream,
                                            std::int32_t askMode) noexcept = 0;
    virtual HResult SEVENZIP_CALL PrepareOperation(std::int32_t askMode) noexcept = 0;
    virtual HResult SEVENZIP_CALL SetOperationResult(std::int32_t result) noexcept = 0;

protected:
    ~IArchiveExtractCallback() = default;
};

struct ICryptoGetTextPassword : IUnknown
{
    using Base = IUnknown;
    static constexpr Guid iid = interfaceId(0x05, 0x10);
    virtual HResult SEVENZIP_CALL CryptoGetTextPassword(Bstr *password) noexcept = 0;

protected:
    ~ICryptoGetTextPassword() = default;
};

// Only the slots we call; the interface has more after these.
struct IInArchive : IUnknown
{
    // Declares no `Base`: it is only called on the library's objects and never implemented here,
    // so `provides` is never asked about it.
    static constexpr Guid iid = interfaceId(0x06, 0x60);
    virtual HResult SEVENZIP_CALL Open(IInStream *stream, const std::uint64_t *maxCheckStartPosition,
                                       IArchiveOpenCallback *callback) = 0;
    virtual HResult SEVENZIP_CALL Close() = 0;
    virtual HResult SEVENZIP_CALL GetNumberOfItems(std::uint32_t *count) = 0;
    virtual HResult SEVENZIP_CALL GetProperty(std::uint32_t index, std::uint32_t propId,
                                              PropVariant *value) = 0;
    virtual HResult SEVENZIP_CALL Extract(const std::uint32_t *indices, std::uint32_t count,
                                          std::int32_t testMode, IArchiveExtractCallback *callback) = 0;
    virtual HResult SEVENZIP_CALL GetArchiveProperty(std::uint32_t propId, PropVariant *value) = 0;

protected:
    ~IInArchive() = default;
};

// Options of the handler, such as the memory its decoder may use.
struct ISetProperties : IUnknown
{
    static constexpr Guid iid = interfaceId(0x06, 0x03);
    virtual HResult SEVENZIP_CALL SetProperties(const OleChar *const *names, const PropVariant *values,
                                                std::uint32_t count) = 0;

protected:
    ~ISetProperties() = default;
};

// The class identifier of the 7z handler that `extract` passes to `CreateObject`.
constexpr Guid kSevenZipFormat = {
    0x23170F69, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, 0x07, 0x00, 0x00}};

using CreateObjectFunction = HResult(SEVENZIP_CALL *)(const Guid *classId, const Guid *iid, void **object);
using GetModulePropFunction = HResult(SEVENZIP_CALL *)(std::uint32_t propId, PropVariant *value);

// Value types, property ids, ask modes and operation results of the library.
enum : std::uint16_t
{
    VtEmpty = 0,
    VtBstr = 8,
    VtBool = 11,
    VtUi4 = 19,
    VtUi8 = 21,
    VtFiletime = 64
};
enum : std::uint32_t
{
    PropPath = 3,
    PropIsDir = 6,
    PropAttributes = 9,
    PropModified = 12,
    PropMethod = 22,
    PropErrorFlags = 71,
    ModulePropInterfaceType = 0,
};
enum : std::int32_t
{
    AskExtract = 0
};
// A FILETIME tick count above this does not fit a signed 64-bit count, so `readItems` drops such a
// time.
constexpr std::uint64_t kLargestFileTime = std::uint64_t(std::numeric_limits<std::int64_t>::max());
enum : std::int32_t
{
    ResultOk = 0
};

// Walks the `Base` chain. For example, `provides<IArchiveExtractCallback>` is true for
// `IProgress::iid` one step up and for `IUnknown::iid` two steps up. It can only be instantiated
// for types that declare `Base`, or for `IUnknown`.
template <class I> bool provides(const Guid &id)
{
    if (id == I::iid)
        return true;
    if constexpr (std::is_same_v<I, IUnknown>)
        return false;
    else
        return provides<typename I::Base>(id);
}

// Reference counting and interface lookup for our own objects handed to the library.
template <class Derived, class... Interfaces> class Object : public Interfaces...
{
public:
    HResult SEVENZIP_CALL QueryInterface(const Guid &id, void **object) noexcept override
    {
        if (!object)
            return kInvalidArgument;
        void *found = nullptr;
        ((found = found ? found : provides<Interfaces>(id) ? static_cast<Interfaces *>(this) : nullptr), ...);
        *object = found;
        if (!found)
            return kNoInterface;
        // Each pointer handed out carries its own reference, which the caller gives back with
        // `Release`.
        AddRef();
        return kOk;
    }
    std::uint32_t SEVENZIP_CALL AddRef() noexcept override { return ++m_references; }
    std::uint32_t SEVENZIP_CALL Release() noexcept override
    {
        const std::uint32_t left = --m_references;
        // The object is deleted as `Derived`, so its real destructor runs even though the
        // interface destructors are not virtual.
        if (left == 0)
            delete static_cast<Derived *>(this);
        return left;
    }

private:
    // Atomic because the library may call `AddRef` and `Release` on its worker threads. It starts
    // at 1, which is the reference the creator's `Ref` adopts.
    std::atomic<std::uint32_t> m_references{1};
};

} // namespace Com

namespace {

using namespace Com;

// Owns one reference.
template <class T> class Ref
{
public:
    Ref() = default;
    // Adopts without `AddRef`: `Ref<X>(new X(...))` ends up as the only reference, and a pointer
    // the library returns through `out()` is taken over in the same way.
    explicit Ref(T *adopted) : m_p(adopted) {}
    Ref(Ref &&other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    Ref &operator=(Ref &&other) noexcept
    {
        // Swapping hands the old pointer to `other`, which releases it when it goes away.
        std::swap(m_p, other.m_p);
        return *this;
    }
    ~Ref() { reset(); }

    void reset()
    {
        if (m_p)
            std::exchange(m_p, nullptr)->Release();
    }
    T *get() const { return m_p; }
    T *operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    void **out()
    {
        // Any held reference is released first, because the library overwrites the pointer without
        // releasing it.
        reset();
        return reinterpret_cast<void **>(&m_p);
    }

private:
    T *m_p = nullptr;
};

QString fromOle(const OleChar *text)
{
    QString result;
    for (; text && *text; ++text) {
        // `wchar_t` is 16 or 32 bits depending on the platform. A unit above 0xFFFF can only come
        // from a 32-bit build and is turned into a surrogate pair.
        const auto unit = static_cast<char32_t>(*text);
        if (unit > 0xFFFF) // a build that stores whole code points
            result += QString::fromUcs4(&unit, 1);
        else
            result += QChar(static_cast<char16_t>(unit));
    }
    return result;
}

std::wstring toOle(const QString &text)
{
    std::wstring result;
    result.reserve(static_cast<std::size_t>(text.size()));
    // One `wchar_t` per UTF-16 unit of the QString; characters outside the first plane stay two
    // units.
    for (const QChar c : text)
        result.push_back(static_cast<wchar_t>(c.unicode()));
    return result;
}

// One property value, its string freed with the library's allocator.
class Property
{
public:
    // Holds only a reference to the library's private data, so a Property must not outlive the
    // library.
    explicit Property(const Library::Private &library) : m_library(library) {}
    ~Property()
    {
        if (m_value.vt == VtBstr && m_value.bstrVal)
            m_library.freeString(m_value.bstrVal);
    }
    Property(const Property &) = delete;
    Property &operator=(const Property &) = delete;

    PropVariant *out() { return &m_value; }
    const PropVariant &value() const { return m_value; }

private:
    const Library::Private &m_library;
    PropVariant m_value{};
};

QString hex(HResult result)
{
    // For example, `kAbort` becomes "0x80004004". The value is padded to eight hex digits.
    return QStringLiteral("0x%1").arg(static_cast<std::uint32_t>(result), 8, 16, QLatin1Char('0'));
}

QString itemPath(const QStringList &components)
{
    return components.join(QLatin1Char('/'));
}

QStringList splitPath(const QString &path)
{
    QStringList parts;
    QString part;
    for (const QChar c : path) {
        // Each separator closes a part, so empty parts are kept. For example, "a//b/" gives "a",
        // "", "b" and "".
        if (Native::isSeparator(c))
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

// The stored path as plain names below the folder; anything that could leave the folder, be stored
// under another name than checked, or build a tree beyond the limits is refused.
QStringList safeComponents(const QString &path, const Limits &limits)
{
    // An empty path or a leading separator would refer to the folder itself or to a root outside
    // it.
    if (path.isEmpty() || Native::isSeparator(path.front()))
        throw extractError(QStringLiteral("unsafe item path"), path);
    if (hasControl(path))
        throw extractError(QStringLiteral("control character in item path"), path);
    if (!Native::survivesEncoding(path))
        throw extractError(QStringLiteral("item name the system would store differently"), path);
    QStringList components;
    // Empty and "." parts are dropped before anything is counted. For example, "a/./b//c" becomes
    // the three components a, b and c.
    for (const QString &part : splitPath(path)) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..") || Native::isUnsafeComponent(part))
            throw extractError(QStringLiteral("unsafe item path"), path);
        components.append(part);
    }
    if (components.isEmpty())
        throw extractError(QStringLiteral("unsafe item path"), path);
    if (components.size() > limits.maxDepth)
        throw extractError(QStringLiteral("item path deeper than %1 folders").arg(limits.maxDepth), path);
    // The length is measured on the components joined by '/', not on the stored text. For example,
    // "a//./b" counts as the three characters of "a/b".
    if (itemPath(components).size() > limits.maxPathLength)
        throw extractError(QStringLiteral("item path longer than %1 characters").arg(limits.maxPathLength),
                           path);
    return components;
}

enum class LinkVerdict
{
    Inside,
    Outside,
    ThroughLink
};

// Follows a link's target as text from the link's folder. A target that passes through another link
// is refused outright: what that one resolves to is for the system to decide, not for text.
class LinkResolver
{
public:
    explicit LinkResolver(const QSet<QString> &links) : m_links(links) {}

    LinkVerdict check(const QStringList &link, const QString &target) const
    {
        // The same checks as `safeComponents` applies to item paths. A rooted or empty target
        // counts as leaving the folder.
        if (target.isEmpty() || Native::isSeparator(target.front()) || hasControl(target) ||
            !Native::survivesEncoding(target))
            return LinkVerdict::Outside;
        // The walk starts at the link's folder. For a link at d/l, the target "../x" steps from d
        // up to the top and on to x, which is Inside. "../../x" runs out of folders at the second
        // ".." and is Outside.
        QStringList location = link.mid(0, link.size() - 1);
        for (const QString &part : splitPath(target)) {
            if (part.isEmpty() || part == QLatin1String("."))
                continue;
            if (part == QLatin1String("..")) {
                if (location.isEmpty())
                    return LinkVerdict::Outside;
                location.removeLast();
                continue;
            }
            if (Native::isUnsafeComponent(part))
                return LinkVerdict::Outside;
            location.append(part);
            // Every prefix reached on the way is compared with the other links' keys. A target
            // that steps into any link is refused, even when it would come back out of it.
            if (m_links.contains(Native::comparisonKey(itemPath(location))))
                return LinkVerdict::ThroughLink;
        }
        return LinkVerdict::Inside;
    }

private:
    const QSet<QString> &m_links;
};

struct Item
{
    // `path` keeps the stored text for messages; `components` is the checked form that the folder
    // writes to.
    QString path; // as stored, for messages
    QStringList components;
    bool isDir = false;
    bool isSymlink = false;
    ItemMeta meta;
};

// Unix file types in the high half of the attributes.
constexpr std::uint32_t kUnixExtension = 0x8000;
constexpr std::uint32_t kUnixTypeMask = 0170000;
constexpr std::uint32_t kUnixSymlink = 0120000;

// The largest dictionary or model that an item's method text declares, as the library writes it:
// "LZMA2:24 7zAES:19" (a power of two), "LZMA:3m", "PPMD:o6:mem16" or "PPMD:mem3m" (with a unit).
// Other coders need little memory of their own; an unreadable size counts as too large.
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
        // With a unit, the number is scaled: "3m" gives 3 << 20 = 3145728 bytes.
        return value << shift;
    };
    std::uint64_t largest = 0;
    // For "LZMA2:24 7zAES:19", only the first parameter of LZMA2 is read, giving 16777216. The
    // 7zAES coder adds nothing. For PPMD, only parameters that begin with "mem" count, so "o6" is
    // ignored.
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

std::vector<Item> readItems(IInArchive *archive, const Library::Private &library, const Limits &limits)
{
    std::uint32_t count = 0;
    // The count is checked against `maxItems` before the vector is sized, so a huge count in the
    // header allocates nothing.
    if (archive->GetNumberOfItems(&count) != kOk)
        throw Error(QStringLiteral("Could not open the archive"));
    if (count > limits.maxItems)
        throw Error(QStringLiteral("Could not extract the archive: more than %1 items").arg(limits.maxItems));
    std::vector<Item> items(count);
    QSet<QString> keys;
    for (std::uint32_t index = 0; index < count; ++index) {
        Item &item = items[index];
        Property path(library), isDir(library), attributes(library), modified(library), method(library);
        // The results of these calls are not looked at. A property that is missing leaves its
        // value empty, and the defaults of `Item` stay in place.
        archive->GetProperty(index, PropPath, path.out());
        archive->GetProperty(index, PropIsDir, isDir.out());
        archive->GetProperty(index, PropAttributes, attributes.out());
        archive->GetProperty(index, PropModified, modified.out());
        archive->GetProperty(index, PropMethod, method.out());
        if (path.value().vt == VtBstr)
            item.path = fromOle(path.value().bstrVal);
        // One item that declares too much decoder memory refuses the whole archive before anything
        // is extracted.
        if (method.value().vt == VtBstr &&
            declaredDecoderMemory(fromOle(method.value().bstrVal)) > limits.maxDecoderMemory) {
            throw Error(QStringLiteral("Could not extract the archive: it asks for more than %1 bytes of "
                                       "decoder memory")
                            .arg(limits.maxDecoderMemory));
        }
        item.isDir = isDir.value().vt == VtBool && isDir.value().boolVal != 0;
        if (attributes.value().vt == VtUi4) {
            item.meta.hasAttributes = true;
            item.meta.attributes = attributes.value().ulVal;
        }
        if (modified.value().vt == VtFiletime) {
            const std::uint64_t ticks =
                std::uint64_t(modified.value().filetime.high) << 32 | modified.value().filetime.low;
            // Beyond the signed range no system keeps the time; the item is written without it.
            item.meta.hasModified = ticks <= kLargestFileTime;
            item.meta.modified = item.meta.hasModified ? ticks : 0;
        }
        const std::uint32_t attr = item.meta.attributes;
        // The Unix mode is taken from the high half of the attributes. For example, 0xA1FF8000 has
        // the 0x8000 flag, and 0xA1FF is 0120777, whose type bits are 0120000, so the item is a
        // link.
        item.isSymlink =
            !item.isDir && (attr & kUnixExtension) && ((attr >> 16) & kUnixTypeMask) == kUnixSymlink;
        // This throws for the first unsafe path, which ends the whole read.
        item.components = safeComponents(item.path, limits);
        const QString key = Native::comparisonKey(itemPath(item.components));
        // Two items count as one when the platform's comparison key makes their checked paths
        // equal, even when their stored texts differ.
        if (keys.contains(key))
            throw extractError(QStringLiteral("two items with one name"), item.path);
        keys.insert(key);
    }
    return items;
}

QString operationFailure(std::int32_t result)
{
    // The library's per-item result numbers; a number not listed is shown as it is.
    switch (result) {
    case 1:
        return QStringLiteral("unsupported compression method");
    case 2:
        return QStringLiteral("wrong password or damaged data (data error)");
    case 3:
        return QStringLiteral("wrong password or damaged data (CRC error)");
    case 4:
        return QStringLiteral("data unavailable");
    case 5:
        return QStringLiteral("unexpected end of data");
    case 6:
        return QStringLiteral("data after the end of the payload");
    case 7:
        return QStringLiteral("not an archive");
    case 8:
        return QStringLiteral("headers error");
    case 9:
        return QStringLiteral("wrong password");
    default:
        return QStringLiteral("error %1").arg(result);
    }
}

enum class FailureCode
{
    None,
    Raised,      // an Error with its own text
    ItemResult,  // the library's result for one item
    TooMuchData, // more bytes than the limit
    OutOfMemory,
    Unexpected // any other exception
};

// The first failure seen by any callback; the library may call them on its worker threads. Recording
// one never throws: the code is set first, and a text only copied when there is one; the message is
// built after the extraction, outside the callbacks.
class Failure
{
public:
    void set(FailureCode code, const Error *error = nullptr) noexcept
    {
        FailureCode none = FailureCode::None;
        // Only the first code is kept: `compare_exchange_strong` fails once any code is set. A
        // message is copied only by the call that set the code.
        if (!m_code.compare_exchange_strong(none, code) || !error)
            return;
        try {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_message = error->message();
        } catch (...) {
            // the code alone stands for it
        }
    }
    void setItemResult(std::uint32_t index, std::int32_t result) noexcept
    {
        // Index and result are written before `set`, so a message for `ItemResult` names the item
        // that failed. If another failure came first, both stay untouched.
        if (m_code.load() != FailureCode::None)
            return;
        m_index = index;
        m_result = result;
        set(FailureCode::ItemResult);
    }
    bool failed() const noexcept { return m_code.load() != FailureCode::None; }

    QString message(const std::vector<Item> &items, const Limits &limits) const
    {
        const QString prefix = QStringLiteral("Could not extract the archive: ");
        switch (m_code.load()) {
        case FailureCode::None:
            return QString();
        case FailureCode::Raised: {
            const std::lock_guard<std::mutex> lock(m_mutex);
            // An empty message means the copy in `set` itself ran out of memory.
            return m_message.isEmpty() ? prefix + QStringLiteral("out of memory") : m_message;
        }
        case FailureCode::ItemResult:
            return prefix + QStringLiteral("%1 in \"%2\"")
                                .arg(operationFailure(m_result),
                                     m_index < items.size() ? printable(items[m_index].path) : QString());
        case FailureCode::TooMuchData:
            return prefix + QStringLiteral("more than %1 bytes of data").arg(limits.maxTotalBytes);
        case FailureCode::OutOfMemory:
            return prefix + QStringLiteral("out of memory");
        case FailureCode::Unexpected:
            break;
        }
        return prefix + QStringLiteral("unexpected failure");
    }

private:
    std::atomic<FailureCode> m_code{FailureCode::None};
    std::atomic<std::uint32_t> m_index{0};
    std::atomic<std::int32_t> m_result{0};
    mutable std::mutex m_mutex;
    QString m_message;
};

// No exception may cross into the library: each one becomes the failure of the extraction.
template <class Body> HResult guarded(Failure &failure, Body &&body) noexcept
{
    try {
        // The body's own result is passed on unchanged. An `Error` or an unknown exception becomes
        // `kAbort`, and memory exhaustion becomes `kOutOfMemory`.
        return body();
    } catch (const Error &error) {
        failure.set(FailureCode::Raised, &error);
    } catch (const std::bad_alloc &) {
        failure.set(FailureCode::OutOfMemory);
        return kOutOfMemory;
    } catch (...) {
        failure.set(FailureCode::Unexpected);
    }
    return kAbort;
}

// Bytes written by the whole extraction, bounded as they are written.
class Budget
{
public:
    explicit Budget(std::uint64_t limit) : m_limit(limit) {}
    bool take(std::uint32_t size) noexcept
    {
        // `used` grows even when the take is refused, so every later take fails too. For example,
        // with limit 100 and 90 used, taking 20 checks 20 <= 10 and fails.
        const std::uint64_t before = m_used.fetch_add(size);
        return before <= m_limit && size <= m_limit - before;
    }

private:
    const std::uint64_t m_limit;
    std::atomic<std::uint64_t> m_used{0};
};

class FileInStream final : public Object<FileInStream, IInStream>
{
public:
    FileInStream(const QString &path, Failure &failure) : m_file(path), m_failure(failure) {}
    // Unbuffered, so every library `Read` and `Seek` goes straight to the file.
    bool open() { return m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered); }
    QString errorString() const { return m_file.errorString(); }

    HResult SEVENZIP_CALL Read(void *data, std::uint32_t size, std::uint32_t *processed) noexcept override
    {
        // Cleared before the body, so a throw inside it still reports zero bytes read.
        if (processed)
            *processed = 0;
        return guarded(m_failure, [&] {
            const qint64 got = m_file.read(static_cast<char *>(data), size);
            if (processed)
                *processed = got > 0 ? static_cast<std::uint32_t>(got) : 0;
            return got < 0 ? kFail : kOk;
        });
    }

    HResult SEVENZIP_CALL Seek(std::int64_t offset, std::uint32_t origin,
                               std::uint64_t *position) noexcept override
    {
        return guarded(m_failure, [&] {
            qint64 base = 0;
            // Origin 0 counts from the start, 1 from the current position and 2 from the end.
            if (origin == 1)
                base = m_file.pos();
            else if (origin == 2)
                base = m_file.size();
            else if (origin != 0)
                return kInvalidArgument;
            // The base is never negative, so only a large positive offset can overflow.
            if (offset > 0 && base > std::numeric_limits<qint64>::max() - offset)
                return kInvalidArgument;
            const qint64 target = base + offset;
            // A negative offset taken past the start is refused without moving the file.
            if (target < 0)
                return kNegativeSeek;
            if (!m_file.seek(target))
                return kFail;
            if (position)
                *position = static_cast<std::uint64_t>(target);
            return kOk;
        });
    }

private:
    QFile m_file;
    Failure &m_failure;
};

// An item's data: handed to the writer for its file, or for a link kept as the target text.
class ItemOutStream final : public Object<ItemOutStream, ISequentialOutStream>
{
public:
    ItemOutStream(std::unique_ptr<Native::OutputFile> file, FileWriter &writer, Failure &failure,
                  Budget &budget)
        : m_writer(file ? &writer : nullptr), m_failure(failure), m_budget(budget)
    {
        // With a file, the writer takes it over; without one (a link), the data is kept in
        // `m_text`.
        if (file)
            writer.begin(std::move(file));
    }

    HResult SEVENZIP_CALL Write(const void *data, std::uint32_t size,
                                std::uint32_t *processed) noexcept override
    {
        if (processed)
            *processed = 0;
        return guarded(m_failure, [&] {
            // Link text counts against the budget as well, before it is stored or written.
            if (!m_budget.take(size)) {
                m_failure.set(FailureCode::TooMuchData);
                return kAbort;
            }
            if (m_writer) {
                m_writer->write(data, size);
            } else {
                // Written as a subtraction so that the sum cannot overflow. For example, with 4000
                // bytes held, 200 more gives 200 > 96 and the target is refused.
                if (size > kMaxLinkTarget - m_text.size())
                    throw Error(
                        QStringLiteral("Could not extract the archive: symbolic link target too long"));
                m_text.append(static_cast<const char *>(data), size);
            }
            if (processed)
                *processed = size;
            return kOk;
        });
    }

    // Valid only for a stream that was given a file; `SetOperationResult` calls it only for items
    // that are not links.
    void finishFile(const ItemMeta &meta) { m_writer->finish(meta); }
    QString linkTarget() const { return QString::fromUtf8(m_text); }

private:
    static constexpr qsizetype kMaxLinkTarget = 4096;
    FileWriter *m_writer;
    QByteArray m_text;
    Failure &m_failure;
    Budget &m_budget;
};

class PasswordSource
{
public:
    PasswordSource(const Library::Private &library, const QString &password)
        : m_library(library), m_password(toOle(password))
    {
    }

    // The library wipes and frees the string: it has to come from its allocator.
    HResult give(Bstr *password) noexcept
    {
        // Set before the argument is checked, so any request counts as asked. `openFailure` uses
        // this to blame the password.
        m_asked = true;
        if (!password)
            return kInvalidArgument;
        *password = m_library.allocString(m_password.c_str());
        return *password ? kOk : kOutOfMemory;
    }
    bool asked() const { return m_asked; }

private:
    const Library::Private &m_library;
    std::wstring m_password;
    std::atomic<bool> m_asked{false};
};

class OpenCallback final : public Object<OpenCallback, IArchiveOpenCallback, ICryptoGetTextPassword>
{
public:
    explicit OpenCallback(PasswordSource &password) : m_password(password) {}

    // Progress is ignored: returning `kOk` lets the open go on.
    HResult SEVENZIP_CALL SetTotal(const std::uint64_t *, const std::uint64_t *) noexcept override
    {
        return kOk;
    }
    HResult SEVENZIP_CALL SetCompleted(const std::uint64_t *, const std::uint64_t *) noexcept override
    {
        return kOk;
    }
    HResult SEVENZIP_CALL CryptoGetTextPassword(Bstr *password) noexcept override
    {
        return m_password.give(password);
    }

private:
    PasswordSource &m_password;
};

class ExtractCallback final : public Object<ExtractCallback, IArchiveExtractCallback, ICryptoGetTextPassword>
{
public:
    ExtractCallback(const std::vector<Item> &items, Native::OutputFolder &folder, PasswordSource &password,
                    Failure &failure, const Limits &limits)
        : m_items(items), m_folder(folder), m_password(password), m_failure(failure), m_limits(limits),
          m_budget(limits.maxTotalBytes)
    {
    }

    HResult SEVENZIP_CALL SetTotal(std::uint64_t) noexcept override { return kOk; }
    HResult SEVENZIP_CALL SetCompleted(const std::uint64_t *) noexcept override { return kOk; }
    HResult SEVENZIP_CALL CryptoGetTextPassword(Bstr *password) noexcept override
    {
        return m_password.give(password);
    }
    HResult SEVENZIP_CALL PrepareOperation(std::int32_t) noexcept override { return kOk; }

    // Also called, in test mode, for the items of a block that failed: the index is kept for the
    // message before the mode is looked at.
    HResult SEVENZIP_CALL GetStream(std::uint32_t index, ISequentialOutStream **stream,
                                    std::int32_t askMode) noexcept override
    {
        return guarded(m_failure, [&] {
            // `*stream` is cleared before anything that can fail, so the library never receives a
            // stale pointer.
            if (!stream || index >= m_items.size())
                return kInvalidArgument;
            *stream = nullptr;
            // The previous item's stream is released here even if no `SetOperationResult` came for
            // it.
            m_stream.reset();
            m_current = index;
            // Modes other than extract get no stream. `m_current` is already set, so a failing
            // result for that item names it.
            if (askMode != AskExtract)
                return kOk;
            const Item &item = m_items[index];
            if (item.isDir) {
                m_folder.makeDirectories(item.components);
                return kOk;
            }
            // Parent folders are made first, even for links, so that `createFile` and
            // `makeSymlink` find them.
            m_folder.makeDirectories(item.components.mid(0, item.components.size() - 1));
            m_stream = Ref<ItemOutStream>(new ItemOutStream(
                item.isSymlink ? nullptr : m_folder.createFile(item.components), m_writer, m_failure,
                m_budget));
            // One reference goes to the library, and `m_stream` keeps another until the item's
            // result arrives.
            m_stream->AddRef();
            *stream = m_stream.get();
            return kOk;
        });
    }

    // The library has released the stream by now; ours is the last reference.
    HResult SEVENZIP_CALL SetOperationResult(std::int32_t result) noexcept override
    {
        return guarded(m_failure, [&] {
            // Moved into a local, so the stream is released whichever way this call returns.
            const Ref<ItemOutStream> stream = std::move(m_stream);
            m_writer.check();
            if (m_current >= m_items.size())
                return kInvalidArgument;
            // A failed item aborts the whole extraction; the first failure recorded becomes its
            // message.
            if (result != ResultOk) {
                m_failure.setItemResult(m_current, result);
                return kAbort;
            }
            const Item &item = m_items[m_current];
            // Folders and links are only collected here; `finish` gives folders their metadata and
            // `makeLinks` creates the links after every item.
            if (item.isDir)
                m_directories.push_back(m_current);
            else if (item.isSymlink && stream)
                m_links.emplace_back(m_current, stream->linkTarget());
            else if (stream)
                stream->finishFile(item.meta);
            return kOk;
        });
    }

    void finish(HResult result)
    {
        // Any stream still held is released before the writer is closed.
        m_stream.reset();
        guarded(m_failure, [this] {
            // Guarded, so that a throwing close becomes the recorded failure instead of leaving
            // `finish` early.
            m_writer.close();
            return kOk;
        });
        // A callback's failure is checked before the library's code, because it carries the
        // specific reason behind an abort.
        if (m_failure.failed())
            throw Error(m_failure.message(m_items, m_limits));
        if (result != kOk)
            throw Error(QStringLiteral("Could not extract the archive (error %1)").arg(hex(result)));
        makeLinks();
        // Deepest first, and after the links: writing into a folder would change its time again.
        std::sort(m_directories.begin(), m_directories.end(), [this](std::uint32_t a, std::uint32_t b) {
            return m_items[a].components.size() > m_items[b].components.size();
        });
        for (const std::uint32_t index : m_directories)
            m_folder.setDirectoryMeta(m_items[index].components, m_items[index].meta);
    }

private:
    // Links come after every file, and only once all of them are known to stay inside the folder, so
    // that no file is ever written through one.
    void makeLinks()
    {
        QSet<QString> links;
        // Keys come from the checked components, the same form `LinkResolver` builds while it
        // walks a target.
        for (const auto &[index, target] : m_links)
            links.insert(Native::comparisonKey(itemPath(m_items[index].components)));
        const LinkResolver resolver(links);
        for (const auto &[index, target] : m_links) {
            const LinkVerdict verdict = resolver.check(m_items[index].components, target);
            if (verdict == LinkVerdict::Outside)
                throw extractError(QStringLiteral("symbolic link leads outside the folder"),
                                   m_items[index].path, target);
            if (verdict == LinkVerdict::ThroughLink)
                throw extractError(QStringLiteral("symbolic link passes through another link"),
                                   m_items[index].path, target);
        }
        // Created only after the loop above has passed every link, so one bad link leaves no links
        // at all.
        for (const auto &[index, target] : m_links)
            m_folder.makeSymlink(m_items[index].components, target, m_items[index].meta);
    }

    const std::vector<Item> &m_items;
    Native::OutputFolder &m_folder;
    PasswordSource &m_password;
    Failure &m_failure;
    const Limits &m_limits;
    Budget m_budget;
    FileWriter m_writer;
    std::uint32_t m_current = 0;
    Ref<ItemOutStream> m_stream;
    std::vector<std::pair<std::uint32_t, QString>> m_links;
    std::vector<std::uint32_t> m_directories;
};

QString openFailure(IInArchive *archive, const Library::Private &library, bool passwordAsked)
{
    Property flags(library);
    archive->GetArchiveProperty(PropErrorFlags, flags.out());
    // A missing flags property counts as no flags. The bits are tested in this order, so with 0x1
    // and 0x20 both set, "not a 7z archive" is reported.
    const std::uint32_t value = flags.value().vt == VtUi4 ? flags.value().ulVal : 0;
    if (value & 0x1)
        return QStringLiteral("not a 7z archive");
    if (value & 0x20)
        return QStringLiteral("unexpected end of data (truncated archive)");
    if (value & 0x2)
        return QStringLiteral("headers error");
    if (value & 0x100)
        return QStringLiteral("unsupported archive");
    if (passwordAsked) // encrypted headers that do not decrypt
        return QStringLiteral("wrong password or damaged headers");
    return QStringLiteral("damaged archive");
}

// The decoder runs several threads only where they fit in this: data packed in small independent
// pieces (fast packing levels) decodes in parallel with little memory, while a large dictionary packed
// in one piece cannot be decoded in parallel and would only hold about 100 MB more in buffers.
constexpr std::uint64_t kDecoderMemory = 128 * 1024 * 1024;

void limitDecoderMemory(IInArchive *archive)
{
    Ref<ISetProperties> options;
    // A handler without this interface keeps its own memory setting.
    if (archive->QueryInterface(ISetProperties::iid, options.out()) != kOk || !options)
        return;
    const OleChar *const names[] = {L"memuse"};
    PropVariant limit{};
    limit.vt = VtUi8;
    limit.uhVal = kDecoderMemory;
    // The result is not checked: extraction goes on whether or not the limit was taken.
    options->SetProperties(names, &limit, 1);
}

bool hasCurrentLayout(void *handle)
{
    const auto getModuleProp =
        reinterpret_cast<GetModulePropFunction>(Native::findSymbol(handle, "GetModuleProp"));
    PropVariant type{};
    // Without a readable answer, the platform constant decides whether the layout counts as
    // current.
    if (!getModuleProp || getModuleProp(ModulePropInterfaceType, &type) != kOk || type.vt != VtUi4)
        return !Native::kUnknownLayoutMeansOld;
    return type.ulVal == 0; // 0: IUnknown without a virtual destructor
}

std::unique_ptr<Library::Private> load(const QString &path)
{
    // Owned from the start, so a throw below unloads the library through `~Private`.
    auto d = std::make_unique<Library::Private>();
    d->handle = Native::loadLibrary(path);
    if (!d->handle)
        throw Error(QStringLiteral("Failed to load the 7-zip library"));
    d->createObject = Native::findSymbol(d->handle, "CreateObject");
    if (!d->createObject)
        throw Error(QStringLiteral("Failed to get CreateObject function"));
    // Checked before `extract` ever calls `CreateObject`, so no call is made through a table this
    // code does not match.
    if (!hasCurrentLayout(d->handle))
        throw Error(QStringLiteral("Unsupported 7-zip library: its interface layout is too old"));
    if (!Native::findStringFunctions(d->handle, *d))
        throw Error(QStringLiteral("Unsupported 7-zip library: its string functions are missing"));
    return d;
}

} // namespace

QString printable(const QString &text)
{
    QString result;
    result.reserve(text.size());
    const auto escape = [&result](QChar c) {
        result += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            result += c;
            result += text.at(++i);
        } else if (c.isSurrogate() || c.category() == QChar::Other_Control ||
                   c.category() == QChar::Other_Format) {
            escape(c);
        } else {
            result += c;
        }
    }
    return result;
}

QString stagingName()
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString name = QString::fromLatin1(kStagingPrefix);
    for (int i = 0; i < 6; ++i)
        name += QLatin1Char(kLetters[QRandomGenerator::system()->bounded(int(sizeof kLetters) - 1)]);
    return name;
}

Error extractError(const QString &what, const QString &path, const QString &reason)
{
    // For example, `extractError("unsafe item path", "../x")` gives: Could not extract the
    // archive: unsafe item path "../x".
    QString message = QStringLiteral("Could not extract the archive: %1 \"%2\"").arg(what, printable(path));
    if (!reason.isEmpty())
        message += QStringLiteral(": ") + printable(reason);
    return Error(message);
}

Library::Private::~Private()
{
    if (handle)
        Native::unloadLibrary(handle);
}

Library::Library() : m_d(load(QString())) {}

Library::Library(const QString &path) : m_d(load(path)) {}

Library::~Library() = default;

Extractor::Extractor(const Library &library, const QString &password, const Limits &limits)
    : m_library(library), m_password(password), m_limits(limits)
{
}

void Extractor::extract(const QString &archivePath, const QString &folder) const
{
    const Library::Private &library = *m_library.d();
    // One record shared by the input stream and both callbacks, so a read error during `Open` is
    // reported like one during `Extract`.
    Failure failure; // of every callback, the input's reads included
    Ref<FileInStream> input(new FileInStream(archivePath, failure));
    if (!input->open())
        throw Error(QStringLiteral("Could not open the archive: %1").arg(input->errorString()));

    // Checked, emptied and held open before the slow key derivation: nothing can take its place then.
    Native::OutputFolder output(folder);

    Ref<IInArchive> archive;
    const auto createObject = reinterpret_cast<CreateObjectFunction>(library.createObject);
    // The handler is asked for `IInArchive` directly, and the reference it returns is adopted by
    // `archive`.
    if (createObject(&kSevenZipFormat, &IInArchive::iid, archive.out()) != kOk || !archive)
        throw Error(QStringLiteral("Could not open the archive: the 7-zip library has no 7z handler"));

    PasswordSource password(library, m_password);
    Ref<OpenCallback> openCallback(new OpenCallback(password));
    const std::uint64_t maxCheckStartPosition = 0; // the archive starts at the first byte
    const HResult opened = archive->Open(input.get(), &maxCheckStartPosition, openCallback.get());
    // A failure recorded by a callback explains the open better than the library's code does, so
    // it is checked first.
    if (failure.failed())
        throw Error(failure.message({}, m_limits));
    if (opened == kFalse)
        throw Error(QStringLiteral("Could not open the archive: %1")
                        .arg(openFailure(archive.get(), library, password.asked())));
    if (opened != kOk)
        throw Error(QStringLiteral("Could not open the archive (error %1)").arg(hex(opened)));
    // Declared after `archive`, so it is destroyed first: `Close` runs on every path after a
    // successful open, while the archive is still referenced.
    struct Closer
    {
        IInArchive *archive;
        ~Closer() { archive->Close(); }
    } closer{archive.get()};
    // Applied after the open and before any item is decoded.
    limitDecoderMemory(archive.get());

    const std::vector<Item> items = readItems(archive.get(), library, m_limits);
    Ref<ExtractCallback> callback(new ExtractCallback(items, output, password, failure, m_limits));
    // No index list: every item passes through the callback, which decides item by item what to
    // write.
    const HResult extracted = archive->Extract(nullptr, 0xFFFFFFFF, 0, callback.get());
    callback->finish(extracted);
    // Reached only when `finish` did not throw; a failure anywhere before it throws past this
    // commit.
    output.commit();
}

// Shared by every platform: the destructor does not run when the constructor throws, so a failed open
// releases here what it had made.
Native::OutputFolder::OutputFolder(const QString &path) : m_path(path)
{
    try {
        open();
    } catch (...) {
        // `release` undoes what `open` did before it threw; the same exception is then rethrown
        // unchanged.
        release();
        throw;
    }
}

} // namespace Platform::SevenZip
