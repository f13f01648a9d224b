// A stand-in module library for the shell's tests: the twelve exports, with a widget of
// known size and title, and a log of every call the shell makes.
//
// BORVAN_FIXTURE_LOG     file that receives one JSON object per call
// BORVAN_FIXTURE_HANDLE  "null" returns no handle, "foreign" a handle of no widget
// BORVAN_FIXTURE_RESIZE  "WxH": once hosted, the window around the widget is resized to it,
//                        as when the user drags its edge
// BORVAN_FIXTURE_GROW    "N": CambiarTamano also widens the shell's window by N pixels, as a
//                        module that insists on more room might
// BORVAN_FIXTURE_THROW   in the throwing build, "std" throws a std::exception instead
// Built with FIXTURE_THROWS, the load function raises an error; with
// FIXTURE_WITHOUT_CAMBIAR_ALTURA, one export is missing.
#include <ComStr.h>
#include <SysUtils.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdint>
#include <stdexcept>

#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))

using HWND = quintptr;

namespace {

QPointer<QWidget> form;

void record(const QString& call, const QJsonArray& args = {}, const QJsonObject& extra = {})
{
    QFile log(qEnvironmentVariable("BORVAN_FIXTURE_LOG"));
    if (log.fileName().isEmpty() || !log.open(QIODevice::Append))
        return;
    QJsonObject entry = extra;
    entry[QStringLiteral("call")] = call;
    entry[QStringLiteral("args")] = args;
    log.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
}

HWND load(const QStringList& texts)
{
    QJsonArray args{0};
    for (const QString& text : texts)
        args.append(text);
    record(QStringLiteral("BOpLoadDllW"), args);
#ifdef FIXTURE_THROWS
    if (qEnvironmentVariable("BORVAN_FIXTURE_THROW") == QLatin1String("std"))
        throw std::runtime_error("fallo estándar del módulo de prueba");
    throw Exception(QStringLiteral("La base de datos de prueba no responde"));
#else
    const QString handleMode = qEnvironmentVariable("BORVAN_FIXTURE_HANDLE");
    if (handleMode == QLatin1String("null"))
        return 0;
    if (handleMode == QLatin1String("foreign"))
        return 0x7ffffff0;

    form = new QWidget;
    form->setWindowTitle(QStringLiteral("Módulo de prueba"));
    form->setAutoFillBackground(true);
    QPalette palette = form->palette();
    palette.setColor(QPalette::Window, QColor(0x20, 0x60, 0xa0));
    form->setPalette(palette);
    auto* layout = new QVBoxLayout(form);
    layout->addWidget(new QLabel(QStringLiteral("Parámetros de liquidación"), form));
    form->resize(640, 360);

    const QString resize = qEnvironmentVariable("BORVAN_FIXTURE_RESIZE");
    if (!resize.isEmpty()) {
        const QStringList wh = resize.split(QLatin1Char('x'));
        const QSize size(wh.value(0).toInt(), wh.value(1).toInt());
        QTimer::singleShot(0, form, [size] { form->window()->resize(size); });
    }
    return static_cast<HWND>(form->winId());
#endif
}

} // namespace

FIXTURE_EXPORT HWND BOpLoadDllW(std::int32_t, const char16_t* protocol, const char16_t* alias,
                                const char16_t* server, const char16_t* user, const char16_t* password,
                                const char16_t* company, const char16_t* sessionParams,
                                const char16_t* versionAndDate)
{
    return load({FromWideText(protocol), FromWideText(alias), FromWideText(server), FromWideText(user),
                 FromWideText(password), FromWideText(company), FromWideText(sessionParams),
                 FromWideText(versionAndDate)});
}

FIXTURE_EXPORT HWND BOpLoadDll(std::int32_t, BSTR protocol, BSTR alias, BSTR server, BSTR user, BSTR password,
                               BSTR company, BSTR sessionParams, BSTR versionAndDate)
{
    record(QStringLiteral("BOpLoadDll"));
    return load({FromBSTR(protocol), FromBSTR(alias), FromBSTR(server), FromBSTR(user), FromBSTR(password),
                 FromBSTR(company), FromBSTR(sessionParams), FromBSTR(versionAndDate)});
}

FIXTURE_EXPORT void BOpUnLoadDll()
{
    // Whether the shell took the widget back out of its window before calling us.
    record(QStringLiteral("BOpUnLoadDll"), {},
           {{QStringLiteral("formAlive"), !form.isNull()},
            {QStringLiteral("formHasParent"), form && form->parentWidget() != nullptr}});
    delete form;
}

FIXTURE_EXPORT BSTR getServerGuidNet() { return ToBSTR(QStringLiteral("{00000000-0000-0000-0000-000000000001}")); }
FIXTURE_EXPORT BSTR getServerNameNet() { return ToBSTR(QStringLiteral("Fixture.Server")); }
FIXTURE_EXPORT BSTR getServerPublicT() { return ToBSTR(QStringLiteral("0123456789abcdef")); }
FIXTURE_EXPORT void getServerGuidNetW(const char16_t** out) { *out = u"{00000000-0000-0000-0000-000000000001}"; }
FIXTURE_EXPORT void getServerNameNetW(const char16_t** out) { *out = u"Fixture.Server"; }
FIXTURE_EXPORT void getServerPublicTW(const char16_t** out) { *out = u"0123456789abcdef"; }

FIXTURE_EXPORT void CambiarTamano(std::int32_t width, std::int32_t height)
{
    record(QStringLiteral("CambiarTamano"), {width, height},
           {{QStringLiteral("windowTitle"), form ? form->window()->windowTitle() : QString()}});
    if (!form)
        return;
    form->resize(width, height);
    if (const int grow = qEnvironmentVariableIntValue("BORVAN_FIXTURE_GROW"))
        form->window()->resize(width + grow, form->window()->height());
}

FIXTURE_EXPORT void CambiarTamanoW(const char16_t* width, const char16_t* height)
{
    CambiarTamano(StrToInt(FromWideText(width)), StrToInt(FromWideText(height)));
}

#ifndef FIXTURE_WITHOUT_CAMBIAR_ALTURA
FIXTURE_EXPORT void CambiarAltura(std::int32_t height)
{
    record(QStringLiteral("CambiarAltura"), {height});
    if (form)
        form->resize(form->width(), height);
}
#endif
