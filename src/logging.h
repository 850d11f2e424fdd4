#pragma once

#include <QString>

// Sends every diagnostic line, as "<source file>:<line> <message>", to standard error and to the
// log file (truncated at each start).
void installLogHandler();

// Where the log file of this run lives: the temporary folder + "/kv12r-updater.log".
QString logFilePath();

// One formatted log line, without its line end.
QString formatLogLine(const char *file, int line, const QString &message);
