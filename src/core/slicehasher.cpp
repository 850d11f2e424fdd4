#include "core/slicehasher.h"

#include <QByteArrayView>

SliceHasher::SliceHasher(qsizetype sliceSize)
{
    for (Buffer &buffer : m_buffers)
        buffer.data.resize(size_t(sliceSize));
    m_thread = std::thread([this] { run(); });
}

SliceHasher::~SliceHasher()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

char *SliceHasher::nextBuffer()
{
    std::unique_lock lock(m_mutex);
    // The buffer of the next slice is free once the slice that used it before is hashed.
    m_changed.wait(lock, [this] { return m_submitted - m_hashed < kBuffers; });
    return m_buffers[m_submitted % kBuffers].data.data();
}

void SliceHasher::submit(qsizetype size)
{
    if (size <= 0)
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_buffers[m_submitted % kBuffers].size = size;
        ++m_submitted;
    }
    m_changed.notify_all();
}

QByteArray SliceHasher::result()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_hashed == m_submitted; });
    return m_hash.result();
}

void SliceHasher::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || m_hashed < m_submitted; });
        if (m_hashed == m_submitted)
            return;
        const Buffer &buffer = m_buffers[m_hashed % kBuffers];
        // The caller fills only buffers that are not queued, so this one is read without the lock.
        lock.unlock();
        m_hash.add(QByteArrayView(buffer.data.data(), buffer.size));
        lock.lock();
        ++m_hashed;
        m_changed.notify_all();
    }
}
