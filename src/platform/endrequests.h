#pragma once

#include <QObject>
#include <QString>

#include <memory>

// Reports that the system asked the program to end (SIGTERM, SIGINT or SIGHUP on POSIX), so that the
// request is handled from the event loop like a close of the window instead of ending the program on
// the spot, which would cut a running burn off from its only reader. Windows asks a window program
// through its windows (the session's end), which Qt reports itself; there this reports nothing.
namespace Platform {

class EndRequestWatcher : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EndRequestWatcher)

public:
    // One per process: the signals' handlers are the process's.
    explicit EndRequestWatcher(QObject *parent = nullptr);
    ~EndRequestWatcher() override;

signals:
    void endRequested();

private:
    struct Private;
    const std::unique_ptr<Private> d;
};

// While a burn runs the end of the session is refused; this is the reason for the top-level window
// `window` (its native id) that the system shows beside the program (Windows lists it among the
// programs that keep the session from ending). Empty: the window no longer refuses.
void setSessionEndRefusal(quintptr window, const QString &reason);

} // namespace Platform
