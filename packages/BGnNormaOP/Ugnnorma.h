#pragma once
// The session globals: what the shell passes at load and what the framework keeps for the
// whole session. The password is held only in memory and is never written anywhere.
#include "bgnnormaop_export.h"

#include "ComStr.h"
#include "StringList.h"

#include <QString>
#include <memory>

// Written by the module's load function.
BGNNORMAOP_EXPORT extern QString gStParSrv;        // server
BGNNORMAOP_EXPORT extern QString gStParUsu;        // user
BGNNORMAOP_EXPORT extern QString gStParPas;        // password
BGNNORMAOP_EXPORT extern QString gStParEmp;        // company
BGNNORMAOP_EXPORT extern QString gStParHpv;        // session parameter string, then its selected token
BGNNORMAOP_EXPORT extern QString gStAliasCnx;      // connection alias
BGNNORMAOP_EXPORT extern QString gStProtocolo;     // protocol
BGNNORMAOP_EXPORT extern QString gStServerGUID;
BGNNORMAOP_EXPORT extern QString gStServerName;
BGNNORMAOP_EXPORT extern QString gStServerGUIDNet;
BGNNORMAOP_EXPORT extern QString gStServerNameNet;
BGNNORMAOP_EXPORT extern QString gStPublicKeyToken;
BGNNORMAOP_EXPORT extern QString gStVersionCliente;
BGNNORMAOP_EXPORT extern QString gStFechaCliente;
// The tokens of the session parameter string; null until a split made a list.
BGNNORMAOP_EXPORT extern std::unique_ptr<TStringList> gSlParams;

// Filled by the framework at login.
BGNNORMAOP_EXPORT extern QString gStCodiUsua;      // user code
BGNNORMAOP_EXPORT extern QString gStPassUsua;      // user's password
BGNNORMAOP_EXPORT extern QString gStTipoUsuario;   // user type
BGNNORMAOP_EXPORT extern QString gStCodiEmpr;      // company code as text
BGNNORMAOP_EXPORT extern WideString gStNombProg;   // program name
