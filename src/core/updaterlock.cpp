#include "core/updaterlock.h"

#include "core/settings.h"

#include <QCoreApplication>
#include <QDebug>

#ifndef Q_OS_WIN
#include <QLocalServer>
#include <QLocalSocket>
#endif

namespace {

constexpr char lockName[] = "/kv12r-updater.lock";
#ifndef Q_OS_WIN
constexpr char socketName[] = "/kv12r-updater.socket";
constexpr int callTimeoutMs = 1000;
#endif

} // namespace

UpdaterLock::UpdaterLock(QObject *parent)
    : QObject(parent), m_folder(firmwareCompressDir()), m_lockPath(m_folder + QLatin1String(lockName)),
      m_lock(m_lockPath)
{
    // Held for the whole run, however long a burn takes: only a holder that has ended leaves it stale.
    m_lock.setStaleLockTime(0);
}

bool UpdaterLock::acquire()
{
    // Whoever else can write a folder that is not private could plant a lock there that keeps every
    // start out; no firmware work is done in such a folder, so there is nothing for the lock to guard.
    if (!isPrivateWorkingFolder(m_folder)) {
        qWarning() << "working folder" << m_folder << "is not private: no lock is taken there";
        return true;
    }
    if (m_lock.tryLock(0) || takeOverOwnProcessIdsLock()) {
        listenForLaterStarts();
        return true;
    }
    if (m_lock.error() != QLockFile::LockFailedError) {
        qWarning() << "could not make the lock file" << m_lockPath << "- running without it";
        return true;
    }
    qint64 pid = 0;
    QString host;
    QString application;
    m_lock.getLockInfo(&pid, &host, &application);
    qWarning() << "the updater already runs for this user: process" << pid << "holds" << m_lockPath;
    callHolder();
    return false;
}

// A copy that was killed leaves its lock behind, and the lock counts as held while a process of its id
// and program runs. Windows hands ids out again soon: when this very process got the dead copy's id,
// the lock looks held by a running updater and no start would ever get in again.
bool UpdaterLock::takeOverOwnProcessIdsLock()
{
    qint64 pid = 0;
    QString host;
    QString application;
    if (!m_lock.getLockInfo(&pid, &host, &application) || pid != QCoreApplication::applicationPid())
        return false;
    qWarning() << "the lock" << m_lockPath << "names this process's id: left by a copy that ended, taken over";
    return m_lock.removeStaleLockFile() && m_lock.tryLock(0);
}

// Later starts reach this copy through a socket beside the lock. On Windows it would be a named pipe,
// whose name any user can take first and then act as whoever connects: there later starts only say
// that the updater runs.
void UpdaterLock::listenForLaterStarts()
{
#ifndef Q_OS_WIN
    const QString path = m_folder + QLatin1String(socketName);
    // One left there belongs to a copy that ended without closing it: the lock says that none runs.
    QLocalServer::removeServer(path);
    m_server = new QLocalServer(this);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *caller = m_server->nextPendingConnection())
            caller->deleteLater();
        emit laterStartSeen();
    });
    if (!m_server->listen(path))
        qWarning() << "later starts cannot call this copy:" << m_server->errorString();
#endif
}

void UpdaterLock::callHolder()
{
#ifndef Q_OS_WIN
    QLocalSocket call;
    call.connectToServer(m_folder + QLatin1String(socketName));
    if (!call.waitForConnected(callTimeoutMs))
        qWarning() << "the running copy could not be called:" << call.errorString();
#endif
}
