#pragma once

#include <QString>

#include <functional>

// What every system's test of the 7-Zip binding shares: the archives it must refuse, and how a refusal
// is read.

// Adds the columns "archive" (a kind of archive the test makes, or the name of its fixture), "password"
// and "error" (the message's beginning) with the rows every system shares: wrong passwords, damaged,
// truncated and missing archives. `missingReason` is what the system says of a missing file.
void addBadArchiveRows(const QString &missingReason);

// The message of the SevenZip::Error that `run` throws; empty when it throws none.
QString failureOf(const std::function<void()> &run);
