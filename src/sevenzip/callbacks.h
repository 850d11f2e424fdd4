#pragma once

// Inside the 7-Zip binding: our objects that the library calls back, the archive's input stream, the
// items' output streams, the password and the open and extract callbacks, and how a failure inside
// any of them, on whatever thread the library runs it, becomes the extraction's one error.

#include "sevenzip/library_p.h"
#include "sevenzip/native.h"
#include "sevenzip/writer.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace SevenZip::Callbacks {

using namespace Com;

QString fromOle(const OleChar *text);
std::wstring toOle(const QString &text);
// An HRESULT as messages show it.
QString hex(HResult result);

// One property value, its string freed with the library's allocator.
class Property
{
public:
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

struct Item
{
    QString path; // as stored, for messages
    QStringList components;
    bool isDir = false;
    bool isSymlink = false;
    ItemMeta meta;
};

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
        if (m_code.load() != FailureCode::None)
            return;
        m_index = index;
        m_result = result;
        set(FailureCode::ItemResult);
    }
    bool failed() const noexcept { return m_code.load() != FailureCode::None; }

    QString message(const std::vector<Item> &items, const Limits &limits) const;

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

class FileInStream final : public Object<FileInStream, IInStream>
{
public:
    FileInStream(const QString &path, Failure &failure) : m_file(path), m_failure(failure) {}
    bool open() { return m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered); }
    QString errorString() const { return m_file.errorString(); }

    HResult SEVENZIP_CALL Read(void *data, std::uint32_t size, std::uint32_t *processed) noexcept override;

    HResult SEVENZIP_CALL Seek(std::int64_t offset, std::uint32_t origin,
                               std::uint64_t *position) noexcept override;

private:
    QFile m_file;
    Failure &m_failure;
};

// An item's data: handed to the writer for its file, or for a link kept as the target text.
class ItemOutStream final : public Object<ItemOutStream, ISequentialOutStream>
{
public:
    ItemOutStream(std::unique_ptr<Native::OutputFile> file, FileWriter &writer, Failure &failure,
                  ByteBudget &budget)
        : m_writer(file ? &writer : nullptr), m_failure(failure), m_budget(budget)
    {
        if (file)
            writer.begin(std::move(file));
    }

    HResult SEVENZIP_CALL Write(const void *data, std::uint32_t size,
                                std::uint32_t *processed) noexcept override;

    void finishFile(const ItemMeta &meta) { m_writer->finish(meta); }
    QString linkTarget() const { return QString::fromUtf8(m_text); }

private:
    static constexpr qsizetype kMaxLinkTarget = 4096;
    FileWriter *m_writer;
    QByteArray m_text;
    Failure &m_failure;
    ByteBudget &m_budget;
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
                                    std::int32_t askMode) noexcept override;

    // The library has released the stream by now; ours is the last reference.
    HResult SEVENZIP_CALL SetOperationResult(std::int32_t result) noexcept override;

    void finish(HResult result);

private:
    // Links come after every file, and only once all of them are known to stay inside the folder, so
    // that no file is ever written through one.
    void makeLinks();

    const std::vector<Item> &m_items;
    Native::OutputFolder &m_folder;
    PasswordSource &m_password;
    Failure &m_failure;
    const Limits &m_limits;
    ByteBudget m_budget;
    FileWriter m_writer;
    std::uint32_t m_current = 0;
    Ref<ItemOutStream> m_stream;
    std::vector<std::pair<std::uint32_t, QString>> m_links;
    std::vector<std::uint32_t> m_directories;
};

} // namespace SevenZip::Callbacks
