/*
 * Turns a JSON description of a listing into a TReportLayout. Load reads the file's bytes and
 * hands them to FromJson, which reads the page, then the variables, then each band with its
 * objects, through small helpers that supply a default for an absent key. Unknown names, a band
 * without a kind and a data band without a dataset stop the reading with an EReportError, so a
 * caller gets a whole layout or none. The Find functions look entries up afterwards by exact name.
 */
#include "ReportLayout.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Being noreturn matters to pick, which ends in this call and has no value to return after it.
[[noreturn]] void fail(const QString& message)
{
    throw EReportError(message);
}

// Reads a name from a fixed list; an unknown name is an error naming where it was met.
template <class E> E pick(const QJsonObject& o, const char* key, std::initializer_list<std::pair<const char*, E>> names,
                          E fallback, const QString& where)
{
    const QJsonValue v = o.value(QLatin1String(key));
    // Only an absent key takes the fallback. A value that is present but not a string reads as
    // empty text, matches no name in the lists used here and is reported as unknown.
    if (v.isUndefined())
        return fallback;
    const QString text = v.toString();
    for (const auto& [name, value] : names)
        if (text.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return value;
    fail(QStringLiteral("%1: valor desconocido \"%2\" en \"%3\"").arg(where, text, QLatin1String(key)));
}

// A value of another type, such as "12" in quotes, gives the fallback just as an absent key does,
// without an error.
double number(const QJsonObject& o, const char* key, double fallback = 0)
{
    return o.value(QLatin1String(key)).toDouble(fallback);
}

bool flag(const QJsonObject& o, const char* key, bool fallback)
{
    return o.value(QLatin1String(key)).toBool(fallback);
}

QString text(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString();
}

TReportObject readObject(const QJsonObject& o, const QString& band)
{
    TReportObject obj;
    obj.Name = text(o, "name");
    // Errors name the object as band.object, so the name has to be read before the first pick.
    const QString where = band + QLatin1Char('.') + obj.Name;
    obj.Kind = pick(o, "type",
                    {{"Text", TObjectKind::Text}, {"Memo", TObjectKind::Text}, {"Picture", TObjectKind::Picture},
                     {"Line", TObjectKind::Line}, {"SysText", TObjectKind::SysText}},
                    TObjectKind::Text, where);
    obj.Left = number(o, "left");
    obj.Top = number(o, "top");
    obj.Width = number(o, "width");
    obj.Height = number(o, "height");
    obj.Text = text(o, "text");
    // A font may be given in part: name and size keep TReportFont's defaults where the JSON leaves
    // them out.
    const QJsonObject font = o.value(QLatin1String("font")).toObject();
    if (!font.isEmpty()) {
        obj.Font.Name = font.value(QLatin1String("name")).toString(obj.Font.Name);
        obj.Font.Size = number(font, "size", obj.Font.Size);
        obj.Font.Bold = flag(font, "bold", false);
        obj.Font.Italic = flag(font, "italic", false);
    }
    obj.HAlign = pick(o, "align", {{"left", THAlign::Left}, {"center", THAlign::Center}, {"right", THAlign::Right}},
                      THAlign::Left, where);
    obj.VAlign = pick(o, "valign", {{"top", TVAlign::Top}, {"center", TVAlign::Center}, {"bottom", TVAlign::Bottom}},
                      TVAlign::Top, where);
    obj.WordWrap = flag(o, "wordWrap", true);
    obj.Clip = flag(o, "clip", true);
    obj.CanGrow = flag(o, "canGrow", false);
    obj.SysKind = pick(o, "sysKind",
                       {{"PageNumber", TSysTextKind::PageNumber}, {"Date", TSysTextKind::Date}, {"Time", TSysTextKind::Time}},
                       TSysTextKind::PageNumber, where);
    if (obj.Kind == TObjectKind::Picture) {
        const QString field = text(o, "field");
        const qsizetype dot = field.indexOf(QLatin1Char('.'));
        // Rejects both a missing dot (-1) and an empty dataset name (0). The split is at the first
        // dot and quotes are dropped from the field: Clientes."FOTO" gives Clientes and FOTO.
        if (dot <= 0)
            fail(QStringLiteral("%1: la imagen necesita un campo \"Dataset.CAMPO\"").arg(where));
        obj.DataSet = field.left(dot);
        obj.DataField = field.mid(dot + 1).remove(QLatin1Char('"'));
    }
    obj.KeepAspect = flag(o, "keepAspect", true);
    obj.Center = flag(o, "center", true);
    obj.Vertical = flag(o, "vertical", false);
    obj.LineWidth = number(o, "lineWidth", obj.LineWidth);
    return obj;
}

TReportPage readPage(const QJsonObject& o)
{
    TReportPage page;
    const QString paper = text(o, "paper");
    if (paper.compare(QLatin1String("Letter"), Qt::CaseInsensitive) == 0)
        page.Size = {215.9, 279.4};
    else if (paper.compare(QLatin1String("A4"), Qt::CaseInsensitive) == 0)
        page.Size = {210, 297};
    else if (!paper.isEmpty())
        fail(QStringLiteral("Papel desconocido \"%1\"").arg(paper));
    // Explicit measures win over the named paper, each on its own: "A4" with a height of 148 gives
    // 210 x 148. With neither paper nor measures the default of TReportPage stays.
    page.Size = {number(o, "width", page.Size.width()), number(o, "height", page.Size.height())};
    // Size stays as written even for landscape; PrintedSize does the swap, so swapping here would
    // undo it.
    page.Landscape = pick(o, "orientation", {{"portrait", false}, {"landscape", true}}, false, QStringLiteral("page"));
    const QJsonObject m = o.value(QLatin1String("margins")).toObject();
    page.Margins = {number(m, "left", 10), number(m, "top", 10), number(m, "right", 10), number(m, "bottom", 10)};
    return page;
}

} // namespace

// The pointer leads into Bands and is good only until that list changes. The first of several
// equal names wins, case counts, and an unknown name gives nullptr.
const TReportBand* TReportLayout::FindBand(const QString& name) const
{
    for (const TReportBand& band : Bands)
        if (band.Name == name)
            return &band;
    return nullptr;
}

const TReportVariable* TReportLayout::FindVariable(const QString& name) const
{
    for (const TReportVariable& v : Variables)
        if (v.Name == name)
            return &v;
    return nullptr;
}

TReportLayout TReportLayout::FromJson(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // Covers text that does not parse, which leaves a null document, and also valid JSON whose top
    // level is an array.
    if (!doc.isObject())
        fail(QStringLiteral("El diseño del listado no es JSON válido: %1").arg(error.errorString()));
    const QJsonObject root = doc.object();
    TReportLayout layout;
    layout.Name = text(root, "name");
    layout.Page = readPage(root.value(QLatin1String("page")).toObject());
    for (const QJsonValue& v : root.value(QLatin1String("variables")).toArray()) {
        const QJsonObject o = v.toObject();
        layout.Variables.append({text(o, "name"), text(o, "group"), o.value(QLatin1String("value")).toVariant()});
    }
    for (const QJsonValue& v : root.value(QLatin1String("bands")).toArray()) {
        const QJsonObject o = v.toObject();
        TReportBand band;
        band.Name = text(o, "name");
        band.Kind = pick(o, "kind",
                         {{"PageHeader", TBandKind::PageHeader}, {"ColumnHeader", TBandKind::ColumnHeader},
                          {"MasterData", TBandKind::MasterData}, {"Summary", TBandKind::Summary},
                          {"PageFooter", TBandKind::PageFooter}},
                         TBandKind::MasterData, band.Name);
        // An absent kind has passed pick as MasterData, so it is caught here by looking for the
        // key itself. This comes before the dataset check, which would otherwise blame the wrong
        // thing.
        if (!o.contains(QLatin1String("kind")))
            fail(QStringLiteral("La banda \"%1\" no dice su clase").arg(band.Name));
        band.Height = number(o, "height");
        band.Stretch = flag(o, "stretch", false);
        band.DataSet = text(o, "dataset");
        band.OnBeforePrint = text(o, "onBeforePrint");
        if (band.Kind == TBandKind::MasterData && band.DataSet.isEmpty())
            fail(QStringLiteral("La banda de datos \"%1\" no tiene conjunto de datos").arg(band.Name));
        for (const QJsonValue& ov : o.value(QLatin1String("objects")).toArray())
            band.Objects.append(readObject(ov.toObject(), band.Name));
        layout.Bands.append(band);
    }
    return layout;
}

TReportLayout TReportLayout::Load(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("No se puede abrir el diseño del listado \"%1\": %2").arg(path, file.errorString()));
    return FromJson(file.readAll());
}
