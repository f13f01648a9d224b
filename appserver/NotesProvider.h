#pragma once
// The notes people write about a program and company (table GN_NOTAS). They are read
// newest first and only ever added to: a note is never changed nor removed. The server
// stamps each new note with the logged-in user and its own clock, whatever the client
// sends in those fields. Both run on the write connection: the notes are the server's own
// table, outside what the read-only login may read.
#include "appserver_export.h"

#include "DataPacket.h"

class TServerDatabase;

// The notes of the program and company given by the parameters NOM_PROG and COD_EMPR;
// the provider runs no command text of the client's.
APPSERVER_EXPORT TDataPacket ReadNotes(TServerDatabase& database, const QString& providerName,
                                       const QString& commandText, const TParamList& params);
// Adds the delta's inserted notes; any other change is refused row by row.
APPSERVER_EXPORT TApplyResult AddNotes(TServerDatabase& database, const TDelta& delta, int maxErrors,
                                       const QString& userCode);

// The longest note, in characters.
inline constexpr int NoteMaxLength = 4000;
