#include "platform/hotplugwatcher.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>

#include <qt_windows.h>

#include <dbt.h>

namespace Platform {

// Windows sends port arrival and removal to every top-level window, the program's among them: the
// application's filter sees each one before the window it was sent to. The filter leaves its place
// among the application's filters when destroyed.
struct HotplugWatcher::Private : QAbstractNativeEventFilter
{
    explicit Private(HotplugWatcher *watcher) : watcher(watcher) {}

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != QByteArrayLiteral("windows_generic_MSG") || !message)
            return false;
        const MSG *msg = static_cast<const MSG *>(message);
        if (msg->message == WM_DEVICECHANGE &&
            (msg->wParam == DBT_DEVICEARRIVAL || msg->wParam == DBT_DEVICEREMOVECOMPLETE))
            emit watcher->serialDevicesChanged();
        // Never swallowed: the rest of the system needs the broadcast too.
        return false;
    }

    HotplugWatcher *const watcher;
};

HotplugWatcher::HotplugWatcher(QObject *parent) : QObject(parent), d(std::make_unique<Private>(this))
{
    QCoreApplication::instance()->installNativeEventFilter(d.get());
}

HotplugWatcher::~HotplugWatcher() = default;

} // namespace Platform
