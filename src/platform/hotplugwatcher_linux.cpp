#include "platform/hotplugwatcher.h"

#include <QDebug>
#include <QSocketNotifier>

#include <libudev.h>

#include <cstring>

struct HotplugWatcher::Private
{
    udev *context = nullptr;
    udev_monitor *monitor = nullptr;
    QSocketNotifier *notifier = nullptr;
};

HotplugWatcher::HotplugWatcher(QObject *parent) : QObject(parent), d(new Private)
{
    d->context = udev_new();
    if (!d->context) {
        qWarning() << "udev unavailable: serial devices are not followed";
        return;
    }
    // The "udev" source reports devices once their nodes and database entries exist, so the port
    // enumeration that follows already sees the new device.
    d->monitor = udev_monitor_new_from_netlink(d->context, "udev");
    if (!d->monitor || udev_monitor_filter_add_match_subsystem_devtype(d->monitor, "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(d->monitor) < 0) {
        qWarning() << "udev monitor unavailable: serial devices are not followed";
        return;
    }
    d->notifier = new QSocketNotifier(udev_monitor_get_fd(d->monitor), QSocketNotifier::Read, this);
    connect(d->notifier, &QSocketNotifier::activated, this, [this] {
        // One device per activation; the notifier fires again while more are queued.
        udev_device *device = udev_monitor_receive_device(d->monitor);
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

HotplugWatcher::~HotplugWatcher()
{
    // The notifier must go before the socket it watches is closed.
    delete d->notifier;
    if (d->monitor)
        udev_monitor_unref(d->monitor);
    if (d->context)
        udev_unref(d->context);
    delete d;
}
