#include "platform/hotplugwatcher.h"

#include <QByteArray>

#include <qt_windows.h>

#include <dbt.h>

namespace Platform {

// Windows broadcasts port arrival and removal to every top-level window: there is nothing to hold.
struct HotplugWatcher::Private
{
};

HotplugWatcher::HotplugWatcher(QObject *parent) : QObject(parent) {}

HotplugWatcher::~HotplugWatcher() = default;

void HotplugWatcher::handleNativeMessage(const QByteArray &eventType, void *message)
{
    if (eventType != QByteArrayLiteral("windows_generic_MSG") || !message)
        return;
    const MSG *msg = static_cast<const MSG *>(message);
    if (msg->message == WM_DEVICECHANGE &&
        (msg->wParam == DBT_DEVICEARRIVAL || msg->wParam == DBT_DEVICEREMOVECOMPLETE))
        emit serialDevicesChanged();
}

} // namespace Platform
