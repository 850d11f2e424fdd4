#include "platform/endrequests.h"

#include <windows.h>

namespace Platform {

// Windows asks a window program to end through its windows: the session's end reaches the
// application as a request to commit its data, which the window answers.
struct EndRequestWatcher::Private
{
};

EndRequestWatcher::EndRequestWatcher(QObject *parent) : QObject(parent) {}

EndRequestWatcher::~EndRequestWatcher() = default;

void setSessionEndRefusal(quintptr window, const QString &reason)
{
    const auto handle = reinterpret_cast<HWND>(window);
    if (reason.isEmpty())
        ShutdownBlockReasonDestroy(handle);
    else
        ShutdownBlockReasonCreate(handle, reinterpret_cast<const wchar_t *>(reason.utf16()));
}

} // namespace Platform
