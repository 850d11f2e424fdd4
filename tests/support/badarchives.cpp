/*
 * Supplies the data rows that each system's test of the 7-Zip binding shares, and reads a
 * refusal's message from the SevenZip::Error a call throws.
 */
#include "support/badarchives.h"

#include "sevenzip/sevenzip.h"

#include <QtTest>

void addBadArchiveRows(const QString &missingReason)
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("error");
    const QString releasePassword = QStringLiteral("R-ezuru");
    const QString openError = QStringLiteral("Could not open the archive: ");
    const QString extractError = QStringLiteral("Could not extract the archive: ");
    // Archives with encrypted headers are refused at open and those with plain headers only at
    // extract, and the expected texts follow that split.
    QTest::newRow("wrong password, headers encrypted")
        << "release"
        << "R-ezuro" << openError + "wrong password or damaged headers";
    QTest::newRow("empty password, headers encrypted")
        << "release"
        << "" << openError + "wrong password or damaged headers";
    QTest::newRow("wrong password, headers plain")
        << "plain-headers"
        << "r-ezuru" << extractError + "wrong password or damaged data";
    QTest::newRow("truncated, headers encrypted")
        << "truncated" << releasePassword << openError + "unexpected end of data";
    QTest::newRow("damaged data") << "damaged" << releasePassword
                                  << extractError + "wrong password or damaged";
    // This is the only row whose reason depends on the system, hence the parameter.
    QTest::newRow("missing") << "missing" << releasePassword << openError + missingReason;
}

QString failureOf(const std::function<void()> &run)
{
    // An exception of any other type passes through to the caller, and a run that returns normally
    // yields a null string.
    try {
        run();
    } catch (const SevenZip::Error &error) {
        return error.message();
    }
    return QString();
}
