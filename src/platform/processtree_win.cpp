#include "platform/processtree.h"

#include <QDebug>
#include <QDir>
#include <QProcess>

#include <windows.h>

namespace Platform {

namespace {

// The job object of the program a process object started last. Closing it leaves the programs in it
// running: a burn may go on after the window has closed.
class ProcessJob : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~ProcessJob() override { reset(nullptr); }

    HANDLE handle() const { return m_job; }
    void reset(HANDLE job)
    {
        if (m_job)
            CloseHandle(m_job);
        m_job = job;
    }

private:
    HANDLE m_job = nullptr;
};

ProcessJob *jobOf(QProcess &process)
{
    return process.findChild<ProcessJob *>(QString(), Qt::FindDirectChildrenOnly);
}

} // namespace

void startProcessTree(QProcess &process, const QString &program, const QStringList &arguments,
                      const QString &lockPath)
{
    ProcessJob *job = jobOf(process);
    if (!job)
        job = new ProcessJob(&process);
    job->reset(CreateJobObjectW(nullptr, nullptr));
    // Inherited by the program, which hands it on to what it starts: the file cannot be opened without
    // sharing until the last of them has ended, whoever ends first. Shared for reading among holders,
    // so that a program an earlier run left behind does not keep this run from holding it too.
    SECURITY_ATTRIBUTES inherited = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE lock = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(lockPath).utf16()),
                              GENERIC_READ, FILE_SHARE_READ, &inherited, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (lock == INVALID_HANDLE_VALUE)
        qWarning() << "lock" << lockPath << "not taken, error" << GetLastError();
    // Created suspended and let go only once it is in the job: a program it starts at once would
    // otherwise be started outside the job and outlive `endProcessTree`. The process object keeps the
    // creation's handles until the program has ended.
    PROCESS_INFORMATION *created = nullptr;
    process.setCreateProcessArgumentsModifier([&created](QProcess::CreateProcessArguments *creation) {
        creation->flags |= CREATE_SUSPENDED;
        created = creation->processInformation;
    });
    process.start(program, arguments, QIODevice::ReadWrite);
    process.setCreateProcessArgumentsModifier({});
    if (lock != INVALID_HANDLE_VALUE)
        CloseHandle(lock);
    if (process.state() == QProcess::NotRunning || !created)
        return;
    if (!job->handle() || !AssignProcessToJobObject(job->handle(), created->hProcess)) {
        qWarning() << "programs started by" << program << "cannot be ended with it, error" << GetLastError();
        job->reset(nullptr);
    }
    // Whether in the job or not, the program runs: a burn that never starts would hold the window for
    // ever. One that cannot be let go is ended, and so fails as any burn that ends early.
    if (ResumeThread(created->hThread) == DWORD(-1)) {
        qWarning() << "program" << program << "could not be resumed, error" << GetLastError();
        process.kill();
    }
}

bool processTreeRuns(const QString &lockPath)
{
    HANDLE lock = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(lockPath).utf16()),
                              GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (lock != INVALID_HANDLE_VALUE) {
        CloseHandle(lock);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

void endProcessTree(QProcess &process)
{
    process.kill();
    ProcessJob *job = jobOf(process);
    if (!job || !job->handle())
        return;
    // A program that the tree was starting while it was ended can join the job just after: the job is
    // ended again until nothing in it runs, for at most a second.
    for (int attempt = 0; attempt < 50; ++attempt) {
        TerminateJobObject(job->handle(), 1);
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
        if (!QueryInformationJobObject(job->handle(), JobObjectBasicAccountingInformation, &accounting,
                                       sizeof(accounting), nullptr) ||
            accounting.ActiveProcesses == 0)
            return;
        Sleep(20);
    }
    qWarning() << "programs of an ended tree still run";
}

} // namespace Platform

#include "processtree_win.moc"
