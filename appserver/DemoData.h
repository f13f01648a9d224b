#pragma once
// A small, believable data set for trying the suite out: companies, retirement motives,
// prototype groups, some settlement parameters and the sibling programs' locations.
#include "appserver_export.h"

#include <QByteArray>
#include <QString>

class TServerDatabase;

// Adds the rows that are missing, in one transaction; running it again adds nothing.
// `logo` is the image stored in BMP_REPO of the company in country 2. Returns the number
// of rows added.
APPSERVER_EXPORT int InstallDemoData(TServerDatabase& database, const QByteArray& logo);

// The same rows and a new administrator (user type "A") with the password, together: on
// PostgreSQL, where the credentials live in the same database, in one transaction; on
// SQLite in one transaction per file, the credentials committed last. Raises
// EServerError, with nothing added, when the user exists or the code or password is not
// acceptable. Returns the number of rows added.
APPSERVER_EXPORT int InstallDemoDataWithAdministrator(TServerDatabase& database, const QByteArray& logo,
                                                      const QString& code, const QString& password);
