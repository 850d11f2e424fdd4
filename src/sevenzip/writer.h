#pragma once

// Inside the 7-Zip binding: the thread that writes the extracted files, so that the decoder never waits
// on the disk. Platform-neutral; the files themselves are Native::OutputFile.

#include "sevenzip/native.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace SevenZip {

// Takes the items one after another from one producer (the library's callbacks): a file, its data,
// then its mode and time. The data goes through a ring of fixed size, so the decoder runs ahead of the
// disk by at most that much. Items are written and finished in the order they come; once writing has
// failed, every further call throws that failure.
class FileWriter
{
public:
    FileWriter(); // starts the thread; throws Error when it cannot
    // Drops whatever is still queued and joins the thread; every file it holds is closed.
    ~FileWriter();
    FileWriter(const FileWriter &) = delete;
    FileWriter &operator=(const FileWriter &) = delete;

    // All of these throw what writing failed with, once it has.
    // The next item's file; one that was begun and never finished is closed as it is.
    void begin(std::unique_ptr<Native::OutputFile> file);
    // Copies the data into the ring, waiting while it is full.
    void write(const void *data, std::size_t size);
    // Applies the mode and time of the file begun last and closes it.
    void finish(const ItemMeta &meta);
    void check() const;
    // Waits until everything queued is written and joins the thread.
    void close();

    // What the decoder may run ahead of the disk.
    static constexpr std::size_t kRingSize = 4 * 1024 * 1024;

private:
    struct Command
    {
        enum class Kind { Begin, Data, Finish } kind = Kind::Data;
        std::unique_ptr<Native::OutputFile> file;  // Begin
        std::size_t size = 0;                      // Data: bytes at the ring's read position
        ItemMeta meta;                              // Finish
    };

    void run() noexcept;
    bool next(Command &command, std::size_t &offset);
    void push(Command command);
    void throwIfFailed() const; // with the mutex held

    const std::unique_ptr<char[]> m_ring;
    mutable std::mutex m_mutex;
    std::condition_variable m_work;  // for the writer thread: commands queued, or stop
    std::condition_variable m_space; // for the producer: room in the ring, or failed
    std::deque<Command> m_commands;
    std::size_t m_readPosition = 0; // of the oldest byte in the ring
    std::size_t m_used = 0;         // bytes queued, including those being written
    bool m_closing = false;         // write what is queued, then stop
    bool m_cancelled = false;       // stop now
    bool m_failed = false;
    std::exception_ptr m_failure; // what the writer thread threw
    std::thread m_thread;
};

} // namespace SevenZip
