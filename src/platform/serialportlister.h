#pragma once

#include <QList>
#include <QString>

#include <functional>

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
