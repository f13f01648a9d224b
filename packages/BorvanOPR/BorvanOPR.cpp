/*
 * Returns a fixed literal with the package's name and version.
 */
#include "BorvanOPR.h"

QString BorvanOPRVersion()
{
    return QStringLiteral("BorvanOPR 0.1");
}
