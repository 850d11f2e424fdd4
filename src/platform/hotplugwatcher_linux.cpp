#include "platform/hotplugwatcher.h"

#include <QDebug>
#include <QSocketNotifier>

#include <libudev.h>

#include <cstring>

namespace Platform {
namespace {

struct UdevUnref
{
    void operator()(udev *context) const { udev_unref(context); }
    void operator()(udev_monitor *monitor) const { udev_monitor_unref(monitor); }
};

} // namespace

struct HotplugWatcher::Private
{
    std::unique_ptr<udev, UdevUnref> context;
    std::unique_ptr<udev_monitor, UdevUnref> monitor;
    // Last, so that it goes first: the notifier must go before the socket it watches is closed.
    std::unique_ptr<QSocketNotifier> notifier;
};

HotplugWatcher::HotplugWatcher(QObject *parent) : QObject(parent), d(std::make_unique<Private>())
{
    d->context.reset(udev_new());
    if (!d->context) {
        qWarning() << "udev unavailable: serial devices are not followed";
        return;
    }
    // The "udev" source reports devices once their nodes and database entries exist, so the port
    // enumeration that follows already sees the new device.
    d->monitor.reset(udev_monitor_new_from_netlink(d->context.get(), "udev"));
    if (!d->monitor ||
        udev_monitor_filter_add_match_subsystem_devtype(d->monitor.get(), "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(d->monitor.get()) < 0) {
        qWarning() << "udev monitor unavailable: serial devices are not followed";
        return;
    }
    d->notifier =
        std::make_unique<QSocketNotifier>(udev_monitor_get_fd(d->monitor.get()), QSocketNotifier::Read);
    connect(d->notifier.get(), &QSocketNotifier::activated, this, [this] {
        // One device per activation; the notifier fires again while more are queued.
        udev_device *device = udev_monitor_receive_device(d->monitor.get());
        if (!device)
            return;
        const char *action = udev_device_get_action(device);
        const bool cameOrWent =
            action && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0);
        if (cameOrWent)
            qDebug() << "serial device" << action << udev_device_get_devnode(device);
        udev_device_unref(device);
        if (cameOrWent)
            emit serialDevicesChanged();
    });
}

HotplugWatcher::~HotplugWatcher() = default;

} // namespace Platform
