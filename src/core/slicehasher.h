#pragma once

#include "platform/signatures.h"

#include <QByteArray>

#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// SHA-256 of a stream of slices, hashed on a thread of its own, so that hashing a large download
// takes nothing from the thread that receives and writes it. The slices live in a few buffers that
// the hasher hands out in turn: the caller fills one (and may write it out) while earlier ones are
// hashed, and waits only when it is that many slices ahead.
class SliceHasher
{
public:
    explicit SliceHasher(qsizetype sliceSize);
    ~SliceHasher();
    SliceHasher(const SliceHasher &) = delete;
    SliceHasher &operator=(const SliceHasher &) = delete;

    // The next buffer to fill, of the slice size; stays the caller's until it is submitted, and
    // readable until the next call to `nextBuffer`.
    char *nextBuffer();
    // Queues the first `size` bytes of the buffer last handed out; zero returns it unused.
    void submit(qsizetype size);
    // The digest of everything submitted, once it is all hashed; empty when the system could not hash.
    QByteArray result();

private:
    void run();

    static constexpr int kBuffers = 4;
    struct Buffer
    {
        std::vector<char> data;
        qsizetype size = 0;
    };
    std::array<Buffer, kBuffers> m_buffers;
    Platform::Sha256 m_hash;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Counts of slices submitted and hashed; buffer i % kBuffers holds slice i.
    quint64 m_submitted = 0;
    quint64 m_hashed = 0;
    bool m_stopping = false;
    std::thread m_thread;
};
