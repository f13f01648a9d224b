#pragma once
// The twelve C functions a module library exports, as the shell calls them. Texts are
// UTF-16; a window handle is the native window id that QWidget::winId() gives.
#include <ComStr.h>

#include <QtGlobal>
#include <cstdint>

using HWND = quintptr;

extern "C" {
typedef HWND (*BOpLoadDllWFn)(std::int32_t unused, const char16_t* protocol, const char16_t* alias,
                              const char16_t* server, const char16_t* user, const char16_t* password,
                              const char16_t* company, const char16_t* sessionParams,
                              const char16_t* versionAndDate);
typedef HWND (*BOpLoadDllFn)(std::int32_t unused, BSTR protocol, BSTR alias, BSTR server, BSTR user,
                             BSTR password, BSTR company, BSTR sessionParams, BSTR versionAndDate);
typedef void (*BOpUnLoadDllFn)();
// The caller frees the result with SysFreeString.
typedef BSTR (*ServerTextFn)();
// The text belongs to the module and stays valid while the library is loaded.
typedef void (*ServerTextWFn)(const char16_t** out);
typedef void (*CambiarTamanoFn)(std::int32_t width, std::int32_t height);
typedef void (*CambiarTamanoWFn)(const char16_t* width, const char16_t* height);
typedef void (*CambiarAlturaFn)(std::int32_t height);
}

struct ModuleExports {
    BOpLoadDllWFn BOpLoadDllW = nullptr;
    BOpLoadDllFn BOpLoadDll = nullptr;
    BOpUnLoadDllFn BOpUnLoadDll = nullptr;
    ServerTextFn getServerGuidNet = nullptr;
    ServerTextFn getServerNameNet = nullptr;
    ServerTextFn getServerPublicT = nullptr;
    ServerTextWFn getServerGuidNetW = nullptr;
    ServerTextWFn getServerNameNetW = nullptr;
    ServerTextWFn getServerPublicTW = nullptr;
    CambiarTamanoFn CambiarTamano = nullptr;
    CambiarTamanoWFn CambiarTamanoW = nullptr;
    CambiarAlturaFn CambiarAltura = nullptr;
};
