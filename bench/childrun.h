#pragma once

#include <QString>
#include <QStringList>

// What one finished child process cost; every figure is negative when it could not start or failed.
struct ChildRun
{
    double seconds = -1;
    double cpuSeconds = -1; // user and system: less disturbed by other load than wall time
    double peakMb = -1;     // maximum resident set size, from wait4
};

// Runs a program to its end with its standard output written to `output`.
ChildRun runChild(const QStringList &command, const QString &output = QStringLiteral("/dev/null"));
