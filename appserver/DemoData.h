#pragma once
// A small, believable data set for trying the suite out: companies, retirement motives,
// prototype groups, some settlement parameters and the sibling programs' locations.
#include "appserver_export.h"

#include <QByteArray>

class TServerDatabase;

// Adds the rows that are missing, in one transaction; running it again adds nothing.
// `logo` is the image stored in BMP_REPO of the company in country 2. Returns the number
// of rows added.
APPSERVER_EXPORT int InstallDemoData(TServerDatabase& database, const QByteArray& logo);
