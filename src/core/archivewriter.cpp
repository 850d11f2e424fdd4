#include "core/archivewriter.h"

#include "platform/writeback.h"

#include <QDebug>

namespace {

constexpr qint64 kWriteBackStep = 8 * ArchiveWriter::kSliceSize;

// A full disk shows first as a short write without an error; the next write reports the cause.
bool writeFully(QSaveFile &file, const char *data, qint64 size)
{
    for (qint64 written = 0; written < size;) {
        const qint64 chunk = file.write(data + written, size - written);
        if (chunk <= 0)
            return false;
        written += chunk;
    }
    return true;
}

} // namespace

ArchiveWriter::ArchiveWriter(const QString &path, bool hashed) : m_file(path)
{
    m_ok = m_file.open(QIODevice::WriteOnly);
    if (!m_ok)
        qDebug() << "Open file failed!";
    if (hashed)
        m_hasher = std::make_unique<SliceHasher>(kSliceSize);
    else
        m_slice.resize(kSliceSize);
}

char *ArchiveWriter::nextSlice()
{
    m_current = m_hasher ? m_hasher->nextBuffer() : m_slice.data();
    return m_current;
}

// Each few slices are handed to the disk as they are written, so the sync of the commit has little left.
void ArchiveWriter::write(qint64 size)
{
    if (!m_ok)
        return;
    if (m_hasher)
        m_hasher->submit(size);
    m_ok = writeFully(m_file, m_current, size);
    if (!m_ok) {
        qDebug() << "Write file failed:" << m_file.errorString();
        return;
    }
    m_written += size;
    if (m_written - m_handedToDisk >= kWriteBackStep) {
        Platform::startWriteBack(m_file, m_handedToDisk, m_written - m_handedToDisk);
        m_handedToDisk = m_written;
    }
}

QString ArchiveWriter::mismatch(const ReleaseSignature::Statement &statement)
{
    if (m_written != statement.length)
        return QStringLiteral("archive of %1 bytes, signed as %2").arg(m_written).arg(statement.length);
    if (!m_hasher || m_hasher->result() != statement.sha256)
        return QStringLiteral("archive does not match its signed SHA-256");
    return {};
}

bool ArchiveWriter::commit()
{
    if (m_ok && m_file.commit())
        return true;
    qDebug() << "Write file failed:" << m_file.errorString();
    return false;
}
