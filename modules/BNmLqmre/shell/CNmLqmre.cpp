#include "CNmLqmre.h"

#include "UCrearPrograma.h"
#include "Ugnnorma.h"

namespace {

bool startsWithAnd(const QString& entry)
{
    if (entry.size() < 3)
        return false;
    // Only the letters a to z count as the lower case of A to Z here.
    QString head = entry.left(3);
    for (QChar& c : head)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    return head == QLatin1String("AND");
}

} // namespace

void SepararParametros(QString& Valor)
{
    gSlParams = std::make_unique<TStringList>();
    TStringList& list = *gSlParams;
    // V is the suffix of the value from `front` on. Each token moves `front` past what it
    // took, so every character is visited a bounded number of times and no suffix is copied.
    const QString value = Valor;
    const qsizetype n = value.size();
    auto isBlankOrControl = [&](qsizetype i) { return value.at(i).unicode() <= 32; };
    auto trimmed = [&](qsizetype from, qsizetype to) {
        while (from < to && isBlankOrControl(from))
            ++from;
        while (to > from && isBlankOrControl(to - 1))
            --to;
        return value.mid(from, to - from);
    };
    auto skipLeading = [&](qsizetype from) {
        while (from < n && isBlankOrControl(from))
            ++from;
        return from;
    };
    // V trimmed is not empty while `front` has not passed the last character above code 32,
    // and the token reaches the end of the value once it covers that character.
    qsizetype last = n - 1;
    while (last >= 0 && isBlankOrControl(last))
        --last;
    qsizetype front = 0;
    while (front <= last) {
        qsizetype p = front;
        for (;; ++p) {
            const QChar c = value.at(p);
            if (c == QLatin1Char(' ') || (c != QLatin1Char('"') && p >= last)) {
                const qsizetype end = c == QLatin1Char(' ') ? p : p + 1;
                list.Add(trimmed(front, end));
                front = skipLeading(end);
                break;
            }
            if (c == QLatin1Char('"')) {
                // A quote inside a word ends the word there and opens a quoted token of
                // its own, so that no character of the word is lost.
                const QString word = trimmed(front, p);
                if (!word.isEmpty())
                    list.Add(word);
                const qsizetype open = p + 1;
                const qsizetype close = value.indexOf(QLatin1Char('"'), open);
                list.Add(close < 0 ? QString() : trimmed(open, close));
                front = skipLeading(close < 0 ? open : close + 1);
                break;
            }
        }
    }
    QString selected;
    for (const QString& entry : list)
        if (startsWithAnd(entry))
            selected = entry;
    Valor = selected;
}

HWND CargarModulo(const TLoadArguments& Args)
{
    gStParSrv = Args.Servidor;
    gStParUsu = Args.Usuario;
    gStParPas = Args.Password;
    gStParEmp = Args.Empresa;
    gStParHpv = Args.Parametros;
    gStAliasCnx = Args.AliasCnx;
    if (!Trim(gStParHpv).isEmpty())
        SepararParametros(gStParHpv);
    gStProtocolo = Args.Protocolo;

    gStServerGUID = QString::fromUtf16(ServerIdentity::ServerGUID);
    gStServerName = QString::fromUtf16(ServerIdentity::ServerName);
    gStServerGUIDNet = QString::fromUtf16(ServerIdentity::ServerGUIDNet);
    gStServerNameNet = QString::fromUtf16(ServerIdentity::ServerNameNet);
    gStPublicKeyToken = QString::fromUtf16(ServerIdentity::PublicKeyToken);

    const qsizetype split = Args.VersionFecha.indexOf(QLatin1Char(';'));
    gStVersionCliente = split < 0 ? Args.VersionFecha : Args.VersionFecha.left(split);
    gStFechaCliente = split < 0 ? QString() : Args.VersionFecha.mid(split + 1);

    CrearPrograma();
    return HostedForm()->Handle();
}

void DescargarModulo()
{
    LiberarPrograma();
}

void CambiarTamanoForma(int Width, int Height)
{
    if (TfrmFormaMaestro* form = HostedForm())
        form->CambiarTamano(Width, Height);
}

void CambiarAlturaForma(int Height)
{
    if (TfrmFormaMaestro* form = HostedForm())
        form->CambiarAltura(Height);
}

void CambiarTamanoTexto(const QString& Width, const QString& Height)
{
    const int width = StrToInt(Width);
    const int height = StrToInt(Height);
    CambiarTamanoForma(width, height);
}
