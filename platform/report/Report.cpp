#include "Report.h"

#include "DB.h"
#include "Events.h"
#include "ReportFont_p.h"

#include <QCryptographicHash>
#include <QFontMetricsF>
#include <QHash>
#include <QPointer>
#include <QTextLayout>
#include <algorithm>
#include <deque>
#include <exception>
#include <numeric>
#include <optional>

namespace {

constexpr double kMmPerPx = 25.4 / kReportDpi;
constexpr double kEpsilon = 0.01;   // mm

// What texts are measured against: a device of kReportDpi, for every output alike.
const QImage& measureDevice()
{
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32);
        const int dotsPerMeter = qRound(kReportDpi / 0.0254);
        image.setDotsPerMeterX(dotsPerMeter);
        image.setDotsPerMeterY(dotsPerMeter);
        return image;
    }();
    return device;
}

// The text shortened to width (device pixels), ending in an ellipsis when it does not fit
// whole; no blank stands before the ellipsis.
QString elided(const QFontMetricsF& metrics, const QString& text, double width)
{
    QString kept = metrics.elidedText(text, Qt::ElideRight, width);
    if (kept == text)
        return kept;
    const QString ellipsis = kept.right(1);
    kept.chop(1);
    while (!kept.isEmpty() && kept.back().isSpace())
        kept.chop(1);
    return kept + ellipsis;
}

// One object of a band as it comes out, in mm from the band's top-left.
struct TPlaced {
    const TReportObject* object = nullptr;
    double newHeight = 0;
    double shift = 0;
    TPreparedText text;
    bool hasText = false;
    TPreparedPicture picture;
    bool hasPicture = false;
    TPreparedRule rule;
    bool hasRule = false;
};

// A text as measured in an object: its lines in the object's frame, and the frame's height.
struct TMeasuredText {
    TPreparedText text;
    double newHeight = 0;
};

// How many texts an object keeps measured before it starts over.
constexpr qsizetype kMeasuredPerObject = 4096;

// A line's ascent and height in a font, in pixels at kReportDpi, as the layout gives them
// for a line of that font alone.
struct TLineMetrics {
    double ascent = 0, height = 0;
};

// What a run keeps of one object's measuring: its font's line, once found, and the texts
// it has measured.
struct TObjectMeasures {
    std::optional<TLineMetrics> line;
    QHash<QString, TMeasuredText> texts;
};

struct TBandOutput {
    double height = 0;
    QList<TPlaced> items;
};

} // namespace

// How many master rows a run prints between two reports of its progress.
constexpr int kProgressRows = 200;

struct TReportPrivate {
    std::function<bool(int, int)> progress;   // the report's OnProgress, during a run
    TReportLayout layout;
    QHash<QString, QPointer<TDataSet>> dataSets;
    QHash<QString, TReportBandEvent> handlers;
    QPointer<QObject> handlerOwner;
    bool ownerSet = false;
    TPreparedReport prepared;
    QDateTime fixedTime;

    // The run.
    bool running = false;
    TReportLayout run;   // a copy whose object texts handlers may change
    QHash<QString, QVariant> variables;
    QHash<QString, TReportBandEvent> bound;
    QHash<QByteArray, int> imageIndex;
    mutable QHash<const TReportObject*, TObjectMeasures> measured;
    TPreparedPage page;     // the page being laid out, until it is closed
    bool pageOpen = false;
    QDateTime now;
    int line = 0;
    double y = 0;           // mm from the page's top
    double bodyTop = 0;     // mm: where the first band below the headers starts
    double bodyBottom = 0;  // mm: where the page footers start

    TReport* q = nullptr;

    [[noreturn]] void fail(const QString& message) const { throw EReportError(message); }

    TDataSet* dataSet(const QString& alias) const
    {
        const auto it = dataSets.constFind(alias);
        if (it == dataSets.constEnd() || it->isNull())
            fail(QStringLiteral("El listado no tiene el conjunto de datos \"%1\"").arg(alias));
        return it->data();
    }

    TField* field(const QString& alias, const QString& fieldName) const
    {
        TDataSet* ds = dataSet(alias);
        TField* f = ds->FindField(fieldName);
        if (!f)
            fail(QStringLiteral("El conjunto de datos \"%1\" no tiene el campo \"%2\"").arg(alias, fieldName));
        return f;
    }

    QString display(const QVariant& value) const
    {
        if (value.isNull())
            return {};
        switch (value.metaType().id()) {
        case QMetaType::QDate:
            return FormatDateTime(FormatSettings().ShortDateFormat, value.toDate().startOfDay());
        case QMetaType::QDateTime:
            return FormatDateTime(FormatSettings().ShortDateFormat, value.toDateTime());
        default:
            return value.toString();
        }
    }

    // What an expression names, read once a run: a field of a dataset (found again should
    // the dataset have made its fields anew), a value of the run, or a variable.
    struct TExpression {
        enum TKind { Field, Page, Line, Date, Time, Named } kind = Named;
        QString source;   // as the text writes it, for the message of an unknown one
        QString name;     // the variable's, or the field's
        QString alias;
        QPointer<TField> field;
    };
    // The expressions read so far (a deque, so that they stay where they are as it grows),
    // and the place of each by its text.
    mutable std::deque<TExpression> parsed;
    mutable QHash<QString, qsizetype> expressions;

    qsizetype parse(const QString& expression) const
    {
        if (const auto it = expressions.constFind(expression); it != expressions.constEnd())
            return *it;
        TExpression x;
        x.source = expression;
        const QString e = expression.trimmed();
        const qsizetype dot = e.indexOf(QLatin1Char('.'));
        if (dot > 0 && dataSets.contains(e.left(dot))) {
            QString name = e.mid(dot + 1).trimmed();
            if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
                name = name.mid(1, name.size() - 2);
            x.kind = TExpression::Field;
            x.alias = e.left(dot);
            x.name = name;
        } else if (e == QLatin1String("Page")) {
            x.kind = TExpression::Page;
        } else if (e == QLatin1String("Line")) {
            x.kind = TExpression::Line;
        } else if (e == QLatin1String("Date")) {
            x.kind = TExpression::Date;
        } else if (e == QLatin1String("Time")) {
            x.kind = TExpression::Time;
        } else {
            x.name = e;
        }
        parsed.push_back(std::move(x));
        const qsizetype index = qsizetype(parsed.size()) - 1;
        expressions.insert(expression, index);
        return index;
    }

    std::pair<QVariant, QString> evaluate(const QString& expression) const { return evaluate(parse(expression)); }

    // The raw value of one expression and its text.
    std::pair<QVariant, QString> evaluate(qsizetype index) const
    {
        TExpression& x = parsed[size_t(index)];
        switch (x.kind) {
        case TExpression::Field: {
            TDataSet* ds = dataSet(x.alias);
            TField* f = x.field.data();
            if (!f || f->DataSet() != ds) {
                f = field(x.alias, x.name);
                x.field = f;
            }
            // A closed dataset, or one without rows, prints nothing rather than stopping the run.
            if (!ds->Active() || ds->IsEmpty())
                return {QVariant(), QString()};
            return {f->AsVariant(), f->AsString()};
        }
        case TExpression::Page: return {q->PageNo(), QString::number(q->PageNo())};
        case TExpression::Line: return {line, QString::number(line)};
        case TExpression::Date: return {now.date(), FormatDateTime(FormatSettings().ShortDateFormat, now)};
        case TExpression::Time: return {now.time(), FormatDateTime(FormatSettings().LongTimeFormat, now)};
        case TExpression::Named: break;
        }
        const QString& e = x.name;
        const auto set = variables.constFind(e);
        if (set != variables.constEnd())
            return {*set, display(*set)};
        if (const TReportVariable* declared = run.FindVariable(e)) {
            QVariant value = declared->Value;
            if (OnGetValue())
                OnGetValue()(e, value);
            return {value, display(value)};
        }
        fail(QStringLiteral("Expresión desconocida en el listado: [%1]").arg(x.source));
    }

    const TReportGetValueEvent& OnGetValue() const { return q->OnGetValue; }

    // An object's text read into its literal parts and expressions, once a run for each
    // text: each part is a literal and the expression after it; a literal that ends the
    // text is a last part with no expression.
    struct TTemplate {
        struct TPart {
            QString literal;
            qsizetype expression = -1;
        };
        QList<TPart> parts;
        bool whole = false;   // one expression, the text starting with '[' and ending with ']'
    };
    mutable QHash<QString, TTemplate> templates;
    // How many texts a run keeps read before it starts over.
    static constexpr qsizetype kTemplates = 4096;

    const TTemplate& compile(const QString& source) const
    {
        if (const auto it = templates.constFind(source); it != templates.constEnd())
            return *it;
        TTemplate t;
        qsizetype i = 0;
        while (i < source.size()) {
            const qsizetype open = source.indexOf(QLatin1Char('['), i);
            const qsizetype close = open < 0 ? -1 : source.indexOf(QLatin1Char(']'), open + 1);
            if (close < 0) {
                t.parts.append({source.mid(i), -1});
                break;
            }
            t.parts.append({source.mid(i, open - i), parse(source.mid(open + 1, close - open - 1))});
            i = close + 1;
        }
        const qsizetype count = std::count_if(t.parts.cbegin(), t.parts.cend(), [](const TTemplate::TPart& p) {
            return p.expression >= 0;
        });
        t.whole = count == 1 && source.startsWith(QLatin1Char('[')) && source.endsWith(QLatin1Char(']'));
        if (templates.size() >= kTemplates)
            templates.clear();
        return *templates.insert(source, t);
    }

    // Text with its bracketed expressions replaced; raw is the value of an expression
    // that is the whole text, else the text itself.
    QString expand(const QString& source, QVariant* raw) const
    {
        if (!source.contains(QLatin1Char('['))) {
            *raw = source;
            return source;
        }
        const TTemplate& t = compile(source);
        if (t.whole && t.parts.size() == 1 && t.parts.first().literal.isEmpty()) {
            auto [value, text] = evaluate(t.parts.first().expression);
            *raw = std::move(value);
            return text;
        }
        QString out;
        QVariant single;
        for (const TTemplate::TPart& part : t.parts) {
            out += part.literal;
            if (part.expression >= 0) {
                auto [value, text] = evaluate(part.expression);
                out += text;
                single = std::move(value);
            }
        }
        *raw = t.whole ? single : QVariant(out);
        return out;
    }

    // The object's font's line, found once a run for each object.
    static const TLineMetrics& lineMetrics(const TReportFont& f, TObjectMeasures& measures)
    {
        if (!measures.line) {
            QTextLayout layout(QStringLiteral("x"), CachedReportFont(f, f.Size), &measureDevice());
            layout.beginLayout();
            QTextLine tl = layout.createLine();
            tl.setLineWidth(1e7);
            layout.endLayout();
            measures.line = TLineMetrics{tl.ascent(), tl.height()};
        }
        return *measures.line;
    }

    // Whether the text can only make one line: no line break or other control character,
    // and no blank at either end (the layout would keep or drop it).
    static bool fitsOneLine(const QString& text)
    {
        if (text.isEmpty() || text.front().isSpace() || text.back().isSpace())
            return false;
        for (QChar c : text)
            if (c.unicode() < 0x20 || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
                return false;
        return true;
    }

    // The text in the object's frame, broken into lines. The same text in the same object
    // comes out the same: it is measured once a run.
    void layoutText(const TReportObject& o, const QString& text, TPlaced& placed) const
    {
        TObjectMeasures& measures = measured[&o];
        QHash<QString, TMeasuredText>& known = measures.texts;
        if (const auto it = known.constFind(text); it != known.constEnd()) {
            placed.text = it->text;
            placed.newHeight = it->newHeight;
            placed.hasText = true;
            return;
        }
        measureText(o, text, placed, measures);
        if (known.size() >= kMeasuredPerObject)
            known.clear();
        known.insert(text, {placed.text, placed.newHeight});
    }

    // Breaks the text into lines at the object's width and places them in its frame; the
    // frame grows when the object may grow. Each line is told whether it paints unshaped.
    void measureText(const TReportObject& o, const QString& text, TPlaced& placed, TObjectMeasures& measures) const
    {
        QString flowing = text;
        flowing.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
        flowing.replace(QLatin1Char('\n'), QChar::LineSeparator);
        const QFont& font = CachedReportFont(o.Font, o.Font.Size);
        struct TMeasured {
            QString text;
            qsizetype start;   // where the line starts in flowing
            double width, top, ascent, height;   // mm
            std::optional<bool> plain;   // known already when the line was measured unshaped
        };
        QList<TMeasured> lines;
        double height = 0;
        // A plain text on one line that fits (or may not wrap) is its glyphs' advances
        // wide and one line of its font high: what the layout below would find, without
        // shaping it.
        const double plain = fitsOneLine(text) ? PlainAdvance(o.Font, text) : -1;
        if (plain >= 0 && (!o.WordWrap || plain <= o.Width / kMmPerPx - 1)) {
            const TLineMetrics& metrics = lineMetrics(o.Font, measures);
            lines.append({text, 0, plain * kMmPerPx, 0, metrics.ascent * kMmPerPx, metrics.height * kMmPerPx, true});
            height = metrics.height * kMmPerPx;
        } else {
            QTextLayout layout(flowing, font, &measureDevice());
            QTextOption option;
            option.setWrapMode(o.WordWrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine tl = layout.createLine(); tl.isValid(); tl = layout.createLine()) {
                tl.setLineWidth(o.WordWrap ? o.Width / kMmPerPx : 1e7);
                QString part = flowing.mid(tl.textStart(), tl.textLength());
                while (!part.isEmpty() && (part.back().isSpace() || part.back() == QChar::LineSeparator))
                    part.chop(1);
                lines.append({part, tl.textStart(), tl.naturalTextWidth() * kMmPerPx, height, tl.ascent() * kMmPerPx,
                              tl.height() * kMmPerPx, std::nullopt});
                height += tl.height() * kMmPerPx;
            }
            layout.endLayout();
        }

        double frameHeight = o.Height;
        if (o.CanGrow && height > o.Height + kEpsilon) {
            frameHeight = height;
        } else if (o.Clip) {
            bool cut = false;
            while (lines.size() > 1 && lines.back().top + lines.back().height > frameHeight + kEpsilon) {
                height -= lines.back().height;
                lines.removeLast();
                cut = true;
            }
            // What is cut off shows as an ellipsis: the last line that stays carries on
            // with the rest of the text, shortened to the width. Wrapped lines fit the
            // width already; a line that may not wrap is shortened where it does not.
            for (qsizetype i = 0; i < lines.size(); ++i) {
                TMeasured& m = lines[i];
                const bool last = i == lines.size() - 1;
                if (!(last && cut) && (o.WordWrap || m.width <= o.Width + kEpsilon))
                    continue;
                QString rest = last && cut ? flowing.mid(m.start) : m.text;
                rest.replace(QChar::LineSeparator, QLatin1Char(' '));
                const QFontMetricsF metrics(font, &measureDevice());
                m.text = elided(metrics, rest.simplified(), o.Width / kMmPerPx);
                m.width = metrics.horizontalAdvance(m.text) * kMmPerPx;
                m.plain.reset();
            }
        }

        double offset = 0;
        if (o.VAlign == TVAlign::Center)
            offset = std::max(0.0, (frameHeight - height) / 2);
        else if (o.VAlign == TVAlign::Bottom)
            offset = std::max(0.0, frameHeight - height);

        TPreparedText& t = placed.text;
        t.Object = o.Name;
        t.Text = text;
        t.Font = o.Font;
        t.Frame = QRectF(o.Left, o.Top, o.Width, frameHeight);
        for (const TMeasured& m : lines) {
            double x = o.Left;
            if (o.HAlign == THAlign::Center)
                x += (o.Width - m.width) / 2;
            else if (o.HAlign == THAlign::Right)
                x += o.Width - m.width;
            const bool plainLine = m.plain ? *m.plain : IsPlainLine(o.Font, m.text, m.width / kMmPerPx);
            t.Lines.append({QPointF(x, o.Top + offset + m.top + m.ascent), m.text, plainLine});
        }
        placed.newHeight = frameHeight;
        placed.hasText = true;
    }

    void layoutPicture(const TReportObject& o, TPlaced& placed)
    {
        placed.newHeight = o.Height;
        TField* f = field(o.DataSet, o.DataField);
        if (!f->DataSet()->Active() || f->DataSet()->IsEmpty())
            return;
        const QByteArray bytes = f->AsVariant().toByteArray();
        if (bytes.isEmpty())
            return;
        const QByteArray key = QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
        int index = imageIndex.value(key, -1);
        if (index < 0) {
            QImage image;
            if (!image.loadFromData(bytes))
                return;
            index = int(prepared.Images.size());
            prepared.Images.append(image);
            imageIndex.insert(key, index);
        }
        const QSizeF imageSize = prepared.Images.at(index).size();
        QSizeF size(o.Width, o.Height);
        if (o.KeepAspect && !imageSize.isEmpty())
            size = imageSize.scaled(size, Qt::KeepAspectRatio);
        QPointF at(o.Left, o.Top);
        if (o.Center)
            at += QPointF((o.Width - size.width()) / 2, (o.Height - size.height()) / 2);
        placed.picture = {o.Name, QRectF(at, size), index};
        placed.hasPicture = true;
    }

    TBandOutput render(const TReportBand& band)
    {
        TBandOutput out;
        for (const TReportObject& o : band.Objects) {
            TPlaced placed;
            placed.object = &o;
            switch (o.Kind) {
            case TObjectKind::Text: {
                QVariant raw;
                const QString text = expand(o.Text, &raw);
                layoutText(o, text, placed);
                placed.text.Value = raw;
                break;
            }
            case TObjectKind::SysText: {
                QVariant raw;
                QString value;
                switch (o.SysKind) {
                case TSysTextKind::PageNumber: std::tie(raw, value) = evaluate(QStringLiteral("Page")); break;
                case TSysTextKind::Date: std::tie(raw, value) = evaluate(QStringLiteral("Date")); break;
                case TSysTextKind::Time: std::tie(raw, value) = evaluate(QStringLiteral("Time")); break;
                }
                QVariant ignored;
                layoutText(o, expand(o.Text, &ignored) + value, placed);
                placed.text.Value = raw;
                break;
            }
            case TObjectKind::Picture:
                layoutPicture(o, placed);
                break;
            case TObjectKind::Line: {
                const QPointF from(o.Left, o.Top);
                const QPointF to = o.Vertical ? from + QPointF(0, o.Height) : from + QPointF(o.Width, 0);
                placed.rule = {QLineF(from, to), o.LineWidth};
                placed.hasRule = true;
                placed.newHeight = o.Vertical ? o.Height : 0;
                break;
            }
            }
            if (placed.hasText) {
                placed.text.Band = band.Name;
                placed.text.BandKind = band.Kind;
                placed.text.Row = band.Kind == TBandKind::MasterData ? line : 0;
            }
            out.items.append(std::move(placed));
        }

        // An object that grew pushes down whatever starts below it and overlaps it
        // across; the push carries on to what lies below those.
        QList<qsizetype> order(out.items.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
            return out.items[a].object->Top < out.items[b].object->Top;
        });
        double lowestOriginal = 0, lowestNew = 0;
        for (qsizetype k = 0; k < order.size(); ++k) {
            TPlaced& b = out.items[order[k]];
            const TReportObject& ob = *b.object;
            for (qsizetype j = 0; j < k; ++j) {
                const TPlaced& a = out.items[order[j]];
                const TReportObject& oa = *a.object;
                const double aBottom = oa.Top + oa.Height;
                const bool above = aBottom <= ob.Top + kEpsilon;
                const bool across = oa.Left < ob.Left + ob.Width - kEpsilon && ob.Left < oa.Left + oa.Width - kEpsilon;
                if (above && across)
                    b.shift = std::max(b.shift, a.shift + a.newHeight - oa.Height);
            }
            lowestOriginal = std::max(lowestOriginal, ob.Top + ob.Height);
            lowestNew = std::max(lowestNew, ob.Top + b.shift + b.newHeight);
        }
        out.height = band.Height;
        if (band.Stretch)
            out.height = std::max(band.Height, lowestNew + (band.Height - lowestOriginal));
        return out;
    }

    // Puts the band's output on the page at top (mm); its texts move to the page.
    void place(TBandOutput& band, double top)
    {
        const QPointF origin(run.Page.Margins.left(), top);
        for (TPlaced& p : band.items) {
            const QPointF offset = origin + QPointF(0, p.shift);
            if (p.hasText) {
                TPreparedText t = std::move(p.text);
                t.Frame.translate(offset);
                for (TPreparedLine& l : t.Lines)
                    l.Baseline += offset;
                page.Texts.append(std::move(t));
            }
            if (p.hasPicture) {
                TPreparedPicture pic = p.picture;
                pic.Rect.translate(offset);
                page.Pictures.append(pic);
            }
            if (p.hasRule) {
                TPreparedRule r = p.rule;
                r.Line.translate(offset);
                page.Rules.append(r);
            }
        }
    }

    void beforePrint(const TReportBand& band)
    {
        if (!band.OnBeforePrint.isEmpty())
            bound.value(band.OnBeforePrint)(q, band);
    }

    QList<const TReportBand*> bandsOf(TBandKind kind) const
    {
        QList<const TReportBand*> bands;
        for (const TReportBand& b : run.Bands)
            if (b.Kind == kind)
                bands.append(&b);
        return bands;
    }

    void startPage()
    {
        page = {};
        pageOpen = true;
        y = run.Page.Margins.top();
        double footers = 0;
        for (const TReportBand* b : bandsOf(TBandKind::PageFooter))
            footers += b->Height;
        bodyBottom = run.Page.PrintedSize().height() - run.Page.Margins.bottom() - footers;
        for (TBandKind kind : {TBandKind::PageHeader, TBandKind::ColumnHeader})
            for (const TReportBand* b : bandsOf(kind)) {
                beforePrint(*b);
                TBandOutput out = render(*b);
                place(out, y);
                y += out.height;
            }
        bodyTop = y;
    }

    void endPage()
    {
        QList<TBandOutput> outs;
        double total = 0;
        for (const TReportBand* b : bandsOf(TBandKind::PageFooter)) {
            beforePrint(*b);
            outs.append(render(*b));
            total += outs.last().height;
        }
        double top = run.Page.PrintedSize().height() - run.Page.Margins.bottom() - total;
        for (TBandOutput& out : outs) {
            place(out, top);
            top += out.height;
        }
        prepared.Pages.append(page);
        page = {};
        pageOpen = false;
    }

    // A band that does not fit below what the page holds goes to a new page, unless the
    // page holds nothing but its headers.
    void emitBand(const TReportBand& band)
    {
        beforePrint(band);
        TBandOutput out = render(band);
        if (y + out.height > bodyBottom + kEpsilon && y > bodyTop + kEpsilon) {
            endPage();
            startPage();
            out = render(band);
        }
        place(out, y);
        y += out.height;
    }

    void bindHandlers()
    {
        bound.clear();
        QObject* owner = ownerSet ? handlerOwner.data() : q->Owner();
        for (const TReportBand& band : run.Bands) {
            const QString& name = band.OnBeforePrint;
            if (name.isEmpty() || bound.contains(name))
                continue;
            if (const auto it = handlers.constFind(name); it != handlers.constEnd()) {
                bound.insert(name, *it);
                continue;
            }
            const THandlerEntry* entry = owner ? FindHandlerEntry(owner->metaObject(), name) : nullptr;
            if (!entry)
                fail(QStringLiteral("No existe el manejador \"%1\" de la banda \"%2\"").arg(name, band.Name));
            if (entry->type != std::type_index(typeid(TReportBandEvent)))
                fail(QStringLiteral("El manejador \"%1\" no tiene la forma de un evento de banda").arg(name));
            bound.insert(name, std::any_cast<TReportBandEvent>(entry->make(owner)));
        }
    }

    void runMaster()
    {
        // Master bands run over their dataset together, datasets in the order in which
        // their first band appears.
        QStringList aliases;
        for (const TReportBand* b : bandsOf(TBandKind::MasterData))
            if (!aliases.contains(b->DataSet))
                aliases.append(b->DataSet);
        for (const QString& alias : aliases) {
            TDataSet* ds = dataSet(alias);
            QList<const TReportBand*> bands;
            for (const TReportBand* b : bandsOf(TBandKind::MasterData))
                if (b->DataSet == alias)
                    bands.append(b);
            if (!ds->Active())
                fail(QStringLiteral("El conjunto de datos \"%1\" del listado está cerrado").arg(alias));
            const int recNo = ds->RecNo();
            ds->DisableControls();
            std::exception_ptr failure;
            try {
                const int total = ds->RecordCount();
                int done = 0;
                for (ds->First(); !ds->Eof(); ds->Next()) {
                    if (progress && done % kProgressRows == 0 && !progress(done, total))
                        Abort();
                    ++done;
                    ++line;
                    for (const TReportBand* b : bands)
                        emitBand(*b);
                }
                if (progress)
                    progress(done, total);
            } catch (...) {
                failure = std::current_exception();
            }
            restore(ds, recNo, failure);
            if (failure)
                std::rethrow_exception(failure);
        }
    }

    // Puts the dataset back on the row it was on and gives its controls back, on success
    // and on failure alike. Both run the dataset's own handlers (scrolling, calculated
    // fields, linked controls), which may raise: the first error of the run is the one
    // reported, and the controls are given back whatever happened before.
    static void restore(TDataSet* ds, int recNo, std::exception_ptr& failure)
    {
        try {
            if (recNo > 0 && ds->Active())
                ds->SetRecNo(recNo);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
        try {
            ds->EnableControls();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
};

TReport::TReport(TComponent* AOwner) : TComponent(AOwner), d(std::make_unique<TReportPrivate>())
{
    d->q = this;
}

TReport::~TReport() = default;

const TReportLayout& TReport::Layout() const
{
    return d->layout;
}

void TReport::SetLayout(const TReportLayout& layout)
{
    d->layout = layout;
}

void TReport::LoadLayout(const QString& path)
{
    d->layout = TReportLayout::Load(path);
}

void TReport::SetDataSet(const QString& alias, TDataSet* dataSet)
{
    d->dataSets.insert(alias, dataSet);
}

void TReport::SetHandler(const QString& name, TReportBandEvent handler)
{
    d->handlers.insert(name, std::move(handler));
}

void TReport::SetHandlerOwner(QObject* owner)
{
    d->handlerOwner = owner;
    d->ownerSet = true;
}

void TReport::SetRunTime(const QDateTime& when)
{
    d->fixedTime = when;
}

void TReport::Prepare()
{
    if (d->running)
        throw EReportError(QStringLiteral("El listado ya se está preparando"));
    if (OnBeforePrepare)
        OnBeforePrepare(this);
    d->prepared = {};
    d->run = d->layout;
    d->prepared.Page = d->run.Page;
    d->variables.clear();
    d->imageIndex.clear();
    d->measured.clear();
    d->expressions.clear();
    d->parsed.clear();
    d->templates.clear();
    d->page = {};
    d->pageOpen = false;
    d->line = 0;
    d->now = d->fixedTime.isValid() ? d->fixedTime : QDateTime::currentDateTime();
    d->bindHandlers();
    d->progress = OnProgress;
    d->running = true;
    struct TStop {
        TReportPrivate* d;
        ~TStop() { d->running = false; }
    } stop{d.get()};
    try {
        d->startPage();
        d->runMaster();
        for (const TReportBand* b : d->bandsOf(TBandKind::Summary))
            d->emitBand(*b);
        d->endPage();
    } catch (...) {
        d->prepared = {};
        d->page = {};
        d->pageOpen = false;
        throw;
    }
}

const TPreparedReport& TReport::Prepared() const
{
    return d->prepared;
}

void TReport::SetVariable(const QString& name, const QVariant& value)
{
    d->variables.insert(name, value);
}

QVariant TReport::Variable(const QString& name) const
{
    return d->evaluate(name).first;
}

void TReport::SetObjectText(const QString& objectName, const QString& text)
{
    for (TReportBand& band : d->run.Bands)
        for (TReportObject& o : band.Objects)
            if (o.Name == objectName) {
                o.Text = text;
                return;
            }
    throw EReportError(QStringLiteral("El listado no tiene el objeto \"%1\"").arg(objectName));
}

int TReport::PageNo() const
{
    return int(d->prepared.Pages.size()) + (d->pageOpen ? 1 : 0);
}

int TReport::Line() const
{
    return d->line;
}
