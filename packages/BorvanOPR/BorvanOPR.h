#pragma once
// The component package: the suite's own components (client dataset with company and
// audit settings, connection, lookup button, query-by-example, drill-down, grid, code
// combo, navigator, notes). Each registers its class for design files when the package
// library loads.
#include "borvanopr_export.h"

#include <QString>

// The package's name and version, as the shell may show them.
BORVANOPR_EXPORT QString BorvanOPRVersion();
