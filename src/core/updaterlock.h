#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

class QLocalServer;

// One updater per user at a time. The lock lives in the user's working folder beside the archive and is
// held from start-up to exit, so that a second start finds it before it touches anything there: the
// running copy's archive, its package and the burn that reads it stay as they are. A lock whose holder
// has ended (a crash, a kill) is taken over.
class UpdaterLock : public QObject
{
    Q_OBJECT

public:
    explicit UpdaterLock(QObject *parent = nullptr);

    // Takes the lock. False only when another copy holds it: that copy's process id is logged and the
    // copy is asked to come to the front. A lock file that cannot be made at all (a folder this user
    // cannot write), or one in a folder that is not private, is logged and keeps no copy from running.
    bool acquire();

signals:
    // A later start found this copy holding the lock.
    void laterStartSeen();

private:
    bool takeOverOwnProcessIdsLock();
    void listenForLaterStarts();
    void callHolder();

    const QString m_folder;
    const QString m_lockPath;
    QLockFile m_lock;
    QLocalServer *m_server = nullptr;
};
