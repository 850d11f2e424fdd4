#pragma once

// The 7-Zip library's interface as we declare it ourselves: value types, COM-style interfaces with
// their identifiers, property ids, and the reference counting of our own objects handed to it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#ifdef _WIN32
#define SEVENZIP_CALL __stdcall
#else
#define SEVENZIP_CALL
#endif

namespace SevenZip {

using HResult = std::int32_t;
// One UTF-16 code unit per element on every platform, although wchar_t is 4 bytes on Linux.
using OleChar = wchar_t;
using Bstr = OleChar *;

struct FileTime
{
    std::uint32_t low;
    std::uint32_t high;
};

// PROPVARIANT as the library lays it out: 16 bytes on Linux, 24 on 64-bit Windows (where the value
// union also holds two-word members).
#ifdef _WIN32
inline constexpr std::size_t kPropVariantValueSize = 2 * sizeof(void *) > 8 ? 2 * sizeof(void *) : 8;
#else
inline constexpr std::size_t kPropVariantValueSize = 8;
#endif

struct PropVariant
{
    std::uint16_t vt;
    std::uint16_t reserved[3];
    union {
        unsigned char raw[kPropVariantValueSize]; // first, so that `PropVariant v{}` zeroes all of it
        std::int16_t boolVal;
        std::uint32_t ulVal;
        std::uint64_t uhVal;
        FileTime filetime;
        Bstr bstrVal;
    };
};
static_assert(sizeof(PropVariant) == 8 + kPropVariantValueSize);

// The library's COM-style interfaces, declared from their documented slot order. They stay in a named
// namespace: in an anonymous one GCC devirtualised calls on them into pure-virtual traps.
namespace Com {

struct Guid
{
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};

inline bool operator==(const Guid &a, const Guid &b)
{
    return std::memcmp(&a, &b, sizeof(Guid)) == 0;
}

// The library's own interface identifiers differ only in a group and an id byte.
constexpr Guid interfaceId(std::uint8_t group, std::uint8_t id)
{
    return {0x23170F69, 0x40C1, 0x278A, {0, 0, 0, group, 0, id, 0, 0}};
}

constexpr HResult kOk = 0;
constexpr HResult kFalse = 1;
constexpr HResult kNoInterface = static_cast<HResult>(0x80004002);
constexpr HResult kAbort = static_cast<HResult>(0x80004004);
constexpr HResult kFail = static_cast<HResult>(0x80004005);
constexpr HResult kOutOfMemory = static_cast<HResult>(0x8007000E);
constexpr HResult kInvalidArgument = static_cast<HResult>(0x80070057);
constexpr HResult kNegativeSeek = static_cast<HResult>(0x80070083);

struct IUnknown
{
    static constexpr Guid iid = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    virtual HResult SEVENZIP_CALL QueryInterface(const Guid &id, void **object) noexcept = 0;
    virtual std::uint32_t SEVENZIP_CALL AddRef() noexcept = 0;
    virtual std::uint32_t SEVENZIP_CALL Release() noexcept = 0;

protected:
    ~IUnknown() = default;
};

struct ISequentialInStream : IUnknown
{
    using Base = IUnknown;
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
constexpr std::uint64_t kLargestFileTime = std::uint64_t(std::numeric_limits<std::int64_t>::max());
enum : std::int32_t
{
    ResultOk = 0
};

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
        AddRef();
        return kOk;
    }
    std::uint32_t SEVENZIP_CALL AddRef() noexcept override { return ++m_references; }
    std::uint32_t SEVENZIP_CALL Release() noexcept override
    {
        const std::uint32_t left = --m_references;
        if (left == 0)
            delete static_cast<Derived *>(this);
        return left;
    }

private:
    std::atomic<std::uint32_t> m_references{1};
};

} // namespace Com

// Owns one reference.
template <class T> class Ref
{
public:
    Ref() = default;
    explicit Ref(T *adopted) : m_p(adopted) {}
    Ref(Ref &&other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    Ref &operator=(Ref &&other) noexcept
    {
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
        reset();
        return reinterpret_cast<void **>(&m_p);
    }

private:
    T *m_p = nullptr;
};

} // namespace SevenZip
