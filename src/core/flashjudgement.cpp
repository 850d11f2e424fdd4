#include "core/flashjudgement.h"

#include <QDebug>

#include <algorithm>

namespace {

// The output grammar, on a decoded line or on a line of ASCII bytes; `lowerHasErrorWord` is the
// test on the line's lower-case form.
template <typename Text> FlashLineFlags parseLine(const Text &line, bool lowerHasErrorWord)
{
    FlashLineFlags flags;
    flags.write =
        line.contains(QLatin1String("Write sector:")) || line.contains(QLatin1String("Write block:"));
    flags.flashOnline = line.contains(QLatin1String("SPI nor flash online.")) ||
                        line.contains(QLatin1String("Online flash id:"));
    flags.flashInfo = line.contains(QLatin1String("--------------------FLASH INFO--------------------"));
    flags.zeroLine = line.trimmed() == QLatin1String("0");
    flags.error = lowerHasErrorWord;
    flags.offlineReport = line.contains(QLatin1String("Device offline, only package the file.")) ||
                          line.contains(QLatin1String("-11\r\n"));
    return flags;
}

template <typename Text> bool containsErrorWord(const Text &lower, Qt::CaseSensitivity cs)
{
    return lower.contains(QLatin1String("error"), cs) || lower.contains(QLatin1String("failed"), cs) ||
           lower.contains(QLatin1String("timeout"), cs);
}

bool isAscii(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
}

} // namespace

FlashLineFlags FlashJudgement::parseLine(const QString &line)
{
    return ::parseLine(line, containsErrorWord(line.toLower(), Qt::CaseSensitive));
}

void FlashJudgement::startJob()
{
    m_retryCount = 0;
    m_retryPending = false;
}

void FlashJudgement::startRun()
{
    m_seen = FlashLineFlags();
}

FlashLineFlags FlashJudgement::takeLine(QByteArrayView bytes)
{
    // A line of ASCII reads the same as bytes, decoded and in Latin-1, and ASCII is what the tool
    // prints; only other lines pay for the decoding.
    FlashLineFlags flags;
    if (isAscii(bytes)) {
        qDebug() << "message **********************" << bytes;
        const QLatin1String line(bytes);
        flags = ::parseLine(line, containsErrorWord(line, Qt::CaseInsensitive));
    } else {
        const QString line = QString::fromUtf8(bytes);
        qDebug() << "message **********************" << line.toLatin1();
        flags = parseLine(line);
    }
    m_seen.write = m_seen.write || flags.write;
    m_seen.flashOnline = m_seen.flashOnline || flags.flashOnline;
    m_seen.flashInfo = m_seen.flashInfo || flags.flashInfo;
    m_seen.zeroLine = m_seen.zeroLine || flags.zeroLine;
    m_seen.error = m_seen.error || flags.error;
    return flags;
}

bool FlashJudgement::retryAfterOfflineReport()
{
    // The run cannot succeed any more, whether it is retried or goes on to its end.
    m_seen.error = true;
    if (m_retryCount >= 1)
        return false;
    ++m_retryCount;
    m_retryPending = true;
    return true;
}

FlashJudgement::Verdict FlashJudgement::finish(int exitCode, bool normalExit)
{
    if (m_retryPending) {
        m_retryPending = false;
        return Verdict::RetryAfterOffline;
    }
    const bool clean = exitCode == 0 && normalExit;
    const bool succeeded = clean && m_seen.zeroLine && !m_seen.error &&
                           (m_seen.write || (m_seen.flashOnline && m_seen.flashInfo));
    if (succeeded) {
        m_retryCount = 0;
        return Verdict::Succeeded;
    }
    if (m_retryCount < 1) {
        ++m_retryCount;
        return Verdict::Retry;
    }
    giveUp();
    return Verdict::Failed;
}

void FlashJudgement::giveUp()
{
    m_retryCount = 0;
}
