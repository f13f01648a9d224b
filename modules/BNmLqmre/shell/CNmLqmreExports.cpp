// The module's twelve exported functions. Errors are not caught here: an error that
// escapes the load or a resize reaches the shell.
#include "bnmlqmre_export.h"

#include "CNmLqmre.h"

#include <cstdint>

extern "C" {

BNMLQMRE_EXPORT HWND BOpLoadDll(std::int32_t, BSTR Protocolo, BSTR AliasCnx, BSTR Servidor, BSTR Usuario,
                                BSTR Password, BSTR Empresa, BSTR Parametros, BSTR VersionFecha)
{
    return CargarModulo({FromBSTR(Protocolo), FromBSTR(AliasCnx), FromBSTR(Servidor), FromBSTR(Usuario),
                         FromBSTR(Password), FromBSTR(Empresa), FromBSTR(Parametros), FromBSTR(VersionFecha)});
}

BNMLQMRE_EXPORT HWND BOpLoadDllW(std::int32_t, const OLECHAR* Protocolo, const OLECHAR* AliasCnx,
                                 const OLECHAR* Servidor, const OLECHAR* Usuario, const OLECHAR* Password,
                                 const OLECHAR* Empresa, const OLECHAR* Parametros, const OLECHAR* VersionFecha)
{
    return CargarModulo({FromWideText(Protocolo), FromWideText(AliasCnx), FromWideText(Servidor),
                         FromWideText(Usuario), FromWideText(Password), FromWideText(Empresa),
                         FromWideText(Parametros), FromWideText(VersionFecha)});
}

BNMLQMRE_EXPORT void BOpUnLoadDll()
{
    DescargarModulo();
}

BNMLQMRE_EXPORT BSTR getServerGuidNet()
{
    return SysAllocString(ServerIdentity::ServerGUIDNet);
}

BNMLQMRE_EXPORT BSTR getServerNameNet()
{
    return SysAllocString(ServerIdentity::ServerNameNet);
}

BNMLQMRE_EXPORT BSTR getServerPublicT()
{
    return SysAllocString(ServerIdentity::PublicKeyToken);
}

// The variable receives the module's own constant: it stays valid while the library is
// loaded and the caller never frees it.
BNMLQMRE_EXPORT void getServerGuidNetW(const OLECHAR** Valor)
{
    if (Valor)
        *Valor = ServerIdentity::ServerGUIDNet;
}

BNMLQMRE_EXPORT void getServerNameNetW(const OLECHAR** Valor)
{
    if (Valor)
        *Valor = ServerIdentity::ServerNameNet;
}

BNMLQMRE_EXPORT void getServerPublicTW(const OLECHAR** Valor)
{
    if (Valor)
        *Valor = ServerIdentity::PublicKeyToken;
}

BNMLQMRE_EXPORT void CambiarTamano(std::int32_t Width, std::int32_t Height)
{
    CambiarTamanoForma(Width, Height);
}

BNMLQMRE_EXPORT void CambiarTamanoW(const OLECHAR* Width, const OLECHAR* Height)
{
    CambiarTamanoTexto(FromWideText(Width), FromWideText(Height));
}

BNMLQMRE_EXPORT void CambiarAltura(std::int32_t Height)
{
    CambiarAlturaForma(Height);
}

} // extern "C"
