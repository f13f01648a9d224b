#pragma once
// The module's listings written without a window, for the shell's export of a listing.
#include <QString>

// Prepares the listing named ("designed" or "banded") for the current company and writes
// it to the file in the format its extension names. A failure is an Exception whose
// message, in Spanish, says why.
void ExportarListado(const QString& Listing, const QString& FileName);
