#pragma once

#include <QString>

// Sends every diagnostic line, as "<source file>:<line> <message>", to standard error and to the
// log file (emptied at each start). The log file is opened only when it is this user's own file,
// never through a link; otherwise it goes to the user's cache folder instead.
void installLogHandler();

// The same lines to standard error alone, until installLogHandler opens the log file: a second copy of
// the program leaves the log file of the copy that runs as it is.
void installConsoleLogHandler();

// Where the log file of this run lives: the temporary folder + "/kv12r-updater.log", or
// <cache folder>/kv12r-updater/kv12r-updater.log when the former is not this user's own file.
QString logFilePath();

// One formatted log line, without its line end.
QString formatLogLine(const char *file, int line, const QString &message);
