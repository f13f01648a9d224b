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
    QString v = Valor;
    while (!Trim(v).isEmpty()) {
        // The token reaches the end of the value once it covers the last character
        // above code 32; until a blank or a quote the token is exactly v's beginning.
        qsizetype last = v.size() - 1;
        while (v.at(last).unicode() <= 32)
            --last;
        const qsizetype before = v.size();
        for (qsizetype p = 0; p < v.size(); ++p) {
            const QChar c = v.at(p);
            const bool blank = c == QLatin1Char(' ');
            const bool quote = c == QLatin1Char('"');
            if (blank || (!quote && p >= last)) {
                list.Add(Trim(v.left(blank ? p : p + 1)));
                v = Trim(v.mid(blank ? p : p + 1));
                break;
            }
            if (quote) {
                const QString word = Trim(v.left(p));
                if (!word.isEmpty()) {
                    // A quote inside a word ends the word there and opens a quoted token
                    // of its own, so that no character of the word is lost.
                    list.Add(word);
                }
                v = v.mid(p + 1);
                const qsizetype close = v.indexOf(QLatin1Char('"'));
                list.Add(Trim(close < 0 ? QString() : v.left(close)));
                if (close >= 0)
                    v = v.mid(close + 1);
                v = Trim(v);
                break;
            }
        }
        if (v.size() >= before)
            break;   // no progress: cannot happen with the rules above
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
