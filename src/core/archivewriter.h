#pragma once

#include "core/releasesignature.h"
#include "core/slicehasher.h"

#include <QSaveFile>
#include <QString>

#include <memory>
#include <vector>

// The archive file as a release is written into it, from the network or from a file: slice by slice,
// so that no copy builds up in memory, hashed beside the writing when a signed statement is to be
// matched, and handed to the disk as it goes. The file is replaced only by `commit`, so a release that
// fails or is refused leaves the earlier archive as it was.
class ArchiveWriter
{
public:
    static constexpr qint64 kSliceSize = 1 << 20;

    // `hashed`: the written bytes are hashed, for `mismatch`.
    ArchiveWriter(const QString &path, bool hashed);
    ArchiveWriter(const ArchiveWriter &) = delete;
    ArchiveWriter &operator=(const ArchiveWriter &) = delete;

    // The buffer to fill next, kSliceSize bytes; the caller's until `write`.
    char *nextSlice();
    // Writes (and hashes) the first `size` bytes of the slice last handed out. Once a write has failed,
    // slices are dropped and `ok` stays false.
    void write(qint64 size);
    bool ok() const { return m_ok; }
    qint64 written() const { return m_written; }

    // Why what was written is not the archive `statement` vouches for; empty when it is.
    QString mismatch(const ReleaseSignature::Statement &statement);
    // Replaces the archive with what was written; false (logged) when that failed.
    bool commit();
    void cancel() { m_file.cancelWriting(); }

private:
    QSaveFile m_file;
    bool m_ok = false;
    qint64 m_written = 0;
    qint64 m_handedToDisk = 0;
    std::vector<char> m_slice;
    char *m_current = nullptr;
    std::unique_ptr<SliceHasher> m_hasher;
};
