#pragma once
// The module's load, unload and resize, as the exported functions run them, and the
// server identities the module is built with.
#include "ComStr.h"
#include "Forms.h"

#include <QString>

namespace ServerIdentity {
// Class identifier and name of the remote data module.
inline constexpr char16_t ServerGUID[] = u"{8F3C2A71-5B4E-4D19-A6C2-3E7B9D0F1A54}";
inline constexpr char16_t ServerName[] = u"BNmLqmre.BNmLqmreDmr";
// Class identifier, name and public key token of the server object for the other platform.
inline constexpr char16_t ServerGUIDNet[] = u"{2D6E9B13-7A4C-4F85-9E21-C4B8A3D7F062}";
inline constexpr char16_t ServerNameNet[] = u"BNmLqmreBD.BNmLqmre";
inline constexpr char16_t PublicKeyToken[] = u"5c3e9a1f7b2d4e68";
} // namespace ServerIdentity

struct TLoadArguments {
    QString Protocolo;
    QString AliasCnx;
    QString Servidor;
    QString Usuario;
    QString Password;
    QString Empresa;
    QString Parametros;
    QString VersionFecha;   // "version;date"
};

// Stores the arguments in the session globals, splits the session parameter string,
// creates the data module and the forms, and returns the maintenance form's window.
HWND CargarModulo(const TLoadArguments& Args);
// Frees what the load created, in the order: value-list dialog, banded listing,
// maintenance form (closed first), data module. Frees nothing when nothing was loaded.
void DescargarModulo();

void CambiarTamanoForma(int Width, int Height);
void CambiarAlturaForma(int Height);
// Converts both texts first, so that a text that is no integer resizes nothing.
void CambiarTamanoTexto(const QString& Width, const QString& Height);

// Splits the session parameter string into gSlParams and leaves in the variable the last
// token that begins with "AND" (empty when none does).
void SepararParametros(QString& Valor);
