/*
 * Carries the 7-Zip library's callbacks for one extraction: it converts text between Qt strings
 * and the library's wide strings, serves the archive file through read and seek, and routes each
 * item's bytes to the file writer or, for a link, into kept target text, all under one shared byte
 * budget. For each item the library calls GetStream and then SetOperationResult, which fills the
 * lists of folders and links. finish runs once the library returns: it raises the first recorded
 * failure, then makes links only after all of them check as inside, and last sets folder times.
 */
#include "sevenzip/callbacks.h"

#include "core/printable.h"

#include <algorithm>
#include <limits>

namespace SevenZip::Callbacks {

// A null pointer or an immediate terminator gives an empty string; each element is taken as one
// UTF-16 unit unless it holds a value above 0xFFFF.
QString fromOle(const OleChar *text)
{
    QString result;
    for (; text && *text; ++text) {
        const auto unit = static_cast<char32_t>(*text);
        if (unit > 0xFFFF) // a build that stores whole code points
            result += QString::fromUcs4(&unit, 1);
        else
            result += QChar(static_cast<char16_t>(unit));
    }
    return result;
}

// One element per UTF-16 code unit, so a surrogate pair stays two elements even where wchar_t is 4
// bytes.
std::wstring toOle(const QString &text)
{
    std::wstring result;
    result.reserve(static_cast<std::size_t>(text.size()));
    for (const QChar c : text)
        result.push_back(static_cast<wchar_t>(c.unicode()));
    return result;
}

QString hex(HResult result)
{
    // Zero-padded to eight hex digits, so kAbort shows as "0x80004004".
    return QStringLiteral("0x%1").arg(static_cast<std::uint32_t>(result), 8, 16, QLatin1Char('0'));
}

namespace {

// Unknown codes fall through to their number, e.g. 12 gives "error 12".
QString operationFailure(std::int32_t result)
{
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

} // namespace

QString Failure::message(const std::vector<Item> &items, const Limits &limits) const
{
    const QString prefix = QStringLiteral("Could not extract the archive: ");
    // The code alone picks the message; the text of a Raised failure is read under the same mutex
    // that Failure::set writes it under.
    switch (m_code.load()) {
    case FailureCode::None:
        return QString();
    case FailureCode::Raised: {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // An empty text here means copying the Error's message threw during recording, most likely
        // for lack of memory.
        return m_message.isEmpty() ? prefix + QStringLiteral("out of memory") : m_message;
    }
    case FailureCode::ItemResult:
        return prefix + QStringLiteral("%1 in \"%2\"")
                            .arg(operationFailure(m_result),
                                 m_index < items.size() ? escapeUnprintable(items[m_index].path) : QString());
    case FailureCode::TooMuchData:
        return prefix + QStringLiteral("more than %1 bytes of data").arg(limits.maxTotalBytes);
    case FailureCode::OutOfMemory:
        return prefix + QStringLiteral("out of memory");
    case FailureCode::Unexpected:
        break;
    }
    return prefix + QStringLiteral("unexpected failure");
}

HResult SEVENZIP_CALL FileInStream::Read(void *data, std::uint32_t size, std::uint32_t *processed) noexcept
{
    // Zeroed before the guarded body, so a throw still reports nothing read.
    if (processed)
        *processed = 0;
    return guarded(m_failure, [&] {
        const qint64 got = m_file.read(static_cast<char *>(data), size);
        if (processed)
            *processed = got > 0 ? static_cast<std::uint32_t>(got) : 0;
        return got < 0 ? kFail : kOk;
    });
}

HResult SEVENZIP_CALL FileInStream::Seek(std::int64_t offset, std::uint32_t origin,
                                         std::uint64_t *position) noexcept
{
    return guarded(m_failure, [&] {
        // Origin 0 is the start, 1 the current position and 2 the end; e.g. origin 2 with size
        // 1000 and offset -10 seeks to 990.
        qint64 base = 0;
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
        // E.g. origin 0 with offset -1 lands here rather than at a failed QFile::seek.
        if (target < 0)
            return kNegativeSeek;
        if (!m_file.seek(target))
            return kFail;
        if (position)
            *position = static_cast<std::uint64_t>(target);
        return kOk;
    });
}

HResult SEVENZIP_CALL ItemOutStream::Write(const void *data, std::uint32_t size,
                                           std::uint32_t *processed) noexcept
{
    if (processed)
        *processed = 0;
    return guarded(m_failure, [&] {
        // The code is recorded as TooMuchData before returning, so the final message names the
        // byte limit instead of a plain abort.
        if (!m_budget.take(size)) {
            m_failure.set(FailureCode::TooMuchData);
            return kAbort;
        }
        if (m_writer) {
            m_writer->write(data, size);
        } else {
            // Link text is capped at kMaxLinkTarget bytes: with 4000 already kept, a 200-byte
            // write throws, and guarded records it as Raised.
            if (size > kMaxLinkTarget - m_text.size())
                throw Error(QStringLiteral("Could not extract the archive: symbolic link target too long"));
            m_text.append(static_cast<const char *>(data), size);
        }
        if (processed)
            *processed = size;
        return kOk;
    });
}

HResult SEVENZIP_CALL ExtractCallback::GetStream(std::uint32_t index, ISequentialOutStream **stream,
                                                 std::int32_t askMode) noexcept
{
    return guarded(m_failure, [&] {
        if (!stream || index >= m_items.size())
            return kInvalidArgument;
        *stream = nullptr;
        m_stream.reset();
        // Kept before the ask mode is checked, so a failure reported for a skipped item still
        // names it.
        m_current = index;
        if (askMode != AskExtract)
            return kOk;
        const Item &item = m_items[index];
        // Only created now; its times are set in finish, after everything inside it is written.
        if (item.isDir) {
            m_folder.makeDirectories(item.components);
            return kOk;
        }
        // The parent folders only: ["a", "b", "c.txt"] gives ["a", "b"].
        m_folder.makeDirectories(item.components.mid(0, item.components.size() - 1));
        // A symlink gets no file, which makes the stream keep its data as target text.
        m_stream = Ref<ItemOutStream>(new ItemOutStream(
            item.isSymlink ? nullptr : m_folder.createFile(item.components), m_writer, m_failure, m_budget));
        // The reference added here is the library's; m_stream keeps ours.
        m_stream->AddRef();
        *stream = m_stream.get();
        return kOk;
    });
}

HResult SEVENZIP_CALL ExtractCallback::SetOperationResult(std::int32_t result) noexcept
{
    return guarded(m_failure, [&] {
        // Moving takes our reference out of m_stream, so the stream is released on every way out
        // of this call.
        const Ref<ItemOutStream> stream = std::move(m_stream);
        m_writer.check();
        if (m_current >= m_items.size())
            return kInvalidArgument;
        if (result != ResultOk) {
            // setItemResult keeps an earlier failure if there is one; the abort stops the
            // extraction.
            m_failure.setItemResult(m_current, result);
            return kAbort;
        }
        const Item &item = m_items[m_current];
        // Without a stream, as for an item not asked to be extracted, nothing is queued or
        // finished.
        if (item.isDir)
            m_directories.push_back(m_current);
        else if (item.isSymlink && stream)
            m_links.emplace_back(m_current, stream->linkTarget());
        else if (stream)
            stream->finishFile(item.meta);
        return kOk;
    });
}

void ExtractCallback::finish(HResult result)
{
    m_stream.reset();
    // Closing the writer can fail too; guarded records that like any other callback failure.
    guarded(m_failure, [this] {
        m_writer.close();
        return kOk;
    });
    // A recorded failure outranks the library's own result, since it carries the reason.
    if (m_failure.failed())
        throw Error(m_failure.message(m_items, m_limits));
    if (result != kOk)
        throw Error(QStringLiteral("Could not extract the archive (error %1)").arg(hex(result)));
    makeLinks();
    // Deepest first, and after the links: writing into a folder would change its time again.
    std::sort(m_directories.begin(), m_directories.end(), [this](std::uint32_t a, std::uint32_t b) {
        // More components means deeper: "a/b" (2) sorts before "a" (1).
        return m_items[a].components.size() > m_items[b].components.size();
    });
    for (const std::uint32_t index : m_directories)
        m_folder.setDirectoryMeta(m_items[index].components, m_items[index].meta);
}

void ExtractCallback::makeLinks()
{
    // Every link's name is known before any is checked, so a target passing through a link later
    // in the list is still caught.
    ItemNames links;
    for (const auto &[index, target] : m_links)
        links.add(m_items[index].components);
    // One refused link refuses them all: none is made until every one has passed.
    for (const auto &[index, target] : m_links) {
        const LinkVerdict verdict = checkLink(m_items[index].components, target, links);
        if (verdict == LinkVerdict::Outside)
            throw extractError(QStringLiteral("symbolic link leads outside the folder"), m_items[index].path,
                               target);
        if (verdict == LinkVerdict::ThroughLink)
            throw extractError(QStringLiteral("symbolic link passes through another link"),
                               m_items[index].path, target);
    }
    for (const auto &[index, target] : m_links)
        m_folder.makeSymlink(m_items[index].components, target, m_items[index].meta);
}

} // namespace SevenZip::Callbacks
