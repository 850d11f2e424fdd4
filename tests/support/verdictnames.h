/*
 * Maps each of the four FlashJudgement verdicts to the lower-case label the test tables use.
 */
#pragma once

#include "core/flashjudgement.h"

#include <QString>

// A verdict as the tests' tables name it.
inline QString verdictName(FlashJudgement::Verdict verdict)
{
    switch (verdict) {
    case FlashJudgement::Verdict::Succeeded:
        return QStringLiteral("succeeded");
    case FlashJudgement::Verdict::Failed:
        return QStringLiteral("failed");
    case FlashJudgement::Verdict::Retry:
        return QStringLiteral("retry");
    case FlashJudgement::Verdict::RetryAfterOffline:
        return QStringLiteral("retry after offline");
    }
    // Any other value gives an empty name.
    return QString();
}
