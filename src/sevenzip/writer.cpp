#include "sevenzip/writer.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <system_error>
#include <utility>

namespace SevenZip {

FileWriter::FileWriter() : m_ring(new char[kRingSize])
{
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error &error) {
        throw Error(QStringLiteral("Could not extract the archive: cannot start the writing thread: %1")
                        .arg(QString::fromLocal8Bit(error.what())));
    }
}

FileWriter::~FileWriter()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_cancelled = true;
    }
    m_work.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void FileWriter::begin(std::unique_ptr<Native::OutputFile> file)
{
    Command command;
    command.kind = Command::Kind::Begin;
    command.file = std::move(file);
    push(std::move(command));
}

void FileWriter::write(const void *data, std::size_t size)
{
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_space.wait(lock, [this] { return m_failed || m_used < kRingSize; });
        throwIfFailed();
        const std::size_t at = (m_readPosition + m_used) % kRingSize;
        const std::size_t piece = std::min({size, kRingSize - m_used, kRingSize - at});
        // That part of the ring is free: the writer thread does not look at it until it is queued.
        lock.unlock();
        std::memcpy(m_ring.get() + at, bytes, piece);
        lock.lock();
        m_used += piece;
        if (!m_commands.empty() && m_commands.back().kind == Command::Kind::Data) {
            m_commands.back().size += piece; // the bytes follow on in the ring
        } else {
            Command command;
            command.size = piece;
            m_commands.push_back(std::move(command));
        }
        lock.unlock();
        m_work.notify_one();
        bytes += piece;
        size -= piece;
    }
}

void FileWriter::finish(const ItemMeta &meta)
{
    Command command;
    command.kind = Command::Kind::Finish;
    command.meta = meta;
    push(std::move(command));
}

void FileWriter::check() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    throwIfFailed();
}

void FileWriter::close()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_closing = true;
    }
    m_work.notify_one();
    if (m_thread.joinable())
        m_thread.join();
    std::deque<Command> left; // after a failure: files never begun, closed here
    const std::lock_guard<std::mutex> lock(m_mutex);
    left.swap(m_commands);
    throwIfFailed();
}

void FileWriter::push(Command command)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        throwIfFailed();
        m_commands.push_back(std::move(command));
    }
    m_work.notify_one();
}

void FileWriter::throwIfFailed() const
{
    if (m_failed)
        std::rethrow_exception(m_failure);
}

// Gives back the ring space of the data just written, then waits for the next command; a long run of
// data comes in pieces that end at the ring's end. False when the thread is to stop.
bool FileWriter::next(Command &command, std::size_t &offset)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (command.kind == Command::Kind::Data && command.size > 0) {
        m_readPosition = (m_readPosition + command.size) % kRingSize;
        m_used -= command.size;
        m_space.notify_one();
    }
    command = Command();
    m_work.wait(lock, [this] { return m_cancelled || m_failed || m_closing || !m_commands.empty(); });
    if (m_cancelled || m_failed || m_commands.empty())
        return false;
    Command &front = m_commands.front();
    if (front.kind != Command::Kind::Data) {
        command = std::move(front);
        m_commands.pop_front();
        return true;
    }
    offset = m_readPosition;
    command.size = std::min(front.size, kRingSize - offset);
    front.size -= command.size;
    if (front.size == 0)
        m_commands.pop_front();
    return true;
}

void FileWriter::run() noexcept
{
    std::unique_ptr<Native::OutputFile> file;
    Command command;
    std::size_t offset = 0;
    while (next(command, offset)) {
        try {
            switch (command.kind) {
            case Command::Kind::Begin:
                file = std::move(command.file); // closes one never finished
                break;
            case Command::Kind::Data:
                if (file)
                    file->write(m_ring.get() + offset, command.size);
                break;
            case Command::Kind::Finish:
                if (file)
                    std::exchange(file, nullptr)->finish(command.meta);
                break;
            }
        } catch (...) {
            // Kept as it was thrown: recording it allocates nothing, so it cannot fail in turn.
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_failed = true;
                m_failure = std::current_exception();
            }
            m_space.notify_one();
        }
    }
}

} // namespace SevenZip
