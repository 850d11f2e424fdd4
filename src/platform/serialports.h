#pragma once

#include <QList>
#include <QString>

#include <functional>

// The serial ports the system offers. The window asks a replaceable lister, so tests can give it ports of
// their own; by default it is systemSerialPorts.
namespace Platform {

// One serial port as the system enumerates it.
struct SerialPortEntry
{
    QString portName;
    QString description;
    bool hasVendorId = false;
    quint16 vendorId = 0;
    bool hasProductId = false;
    quint16 productId = 0;
};

using SerialPortLister = std::function<QList<SerialPortEntry>()>;

// The ports the operating system reports, in its enumeration order.
QList<SerialPortEntry> systemSerialPorts();

} // namespace Platform
