#include "Ugnnorma.h"

#include "Events.h"
#include "SDCOMConnection.h"
#include "TBNavegador.h"

QString gStParSrv;
QString gStParUsu;
QString gStParPas;
QString gStParEmp;
QString gStParHpv;
QString gStAliasCnx;
QString gStProtocolo;
QString gStServerGUID;
QString gStServerName;
QString gStServerGUIDNet;
QString gStServerNameNet;
QString gStPublicKeyToken;
QString gStVersionCliente;
QString gStFechaCliente;
std::unique_ptr<TStringList> gSlParams;

QString gStCodiUsua;
QString gStPassUsua;
QString gStTipoUsuario;
QString gStCodiEmpr;
WideString gStNombProg;

namespace {
// Every connection of the session logs in with what the shell passed at load.
const TRegistration registration([] {
    SDCOMConnection::SetSessionLogin([] {
        return TServerLogin{gStProtocolo, gStAliasCnx, gStParSrv, gStParUsu, gStParPas};
    });
    AddRegistrationUndo([] { SDCOMConnection::SetSessionLogin({}); });
    // The notes of a form are filed under the session's program name.
    TBNotas::SetProgramSource([] { return gStNombProg.toString(); });
    AddRegistrationUndo([] { TBNotas::SetProgramSource({}); });
});
} // namespace
