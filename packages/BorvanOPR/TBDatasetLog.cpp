/*
 * Reads two listings from the application server for a client dataset and shows them in modal
 * windows that can also print: the saved changes of its current row, and its table as it stood at
 * a chosen moment. Both paths require an open dataset with a connection, build a temporary dataset
 * whose parameters name the source's provider and narrow the request, then open it. A callback
 * turns the temporary dataset's current row into a line of texts, for the window's table and for
 * the printed listing alike. The temporary dataset must therefore stay open until the window has
 * closed.
 */
#include "TBDatasetLog.h"

#include "DB.h"
#include "Dialogs.h"
#include "Fields.h"
#include "Forms.h"
#include "SClientDataSet.h"
#include "TBDatasetLog_p.h"

#include <QDateTimeEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Provider names on the server; prepareRead also tells the two reads apart by comparing with this
// one.
const QString kRowHistory = QStringLiteral("DtsPHistoria");
const QString kAsOf = QStringLiteral("DtsPVigentes");
// The text form of a date and time in the history, down to the millisecond. A text in another form
// parses as invalid and leaves its cell empty.
const QString kHistoryDateTime = QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz");

// Drops the milliseconds: 14:07:09.250 reads 14:07:09. An invalid moment gives an empty text.
QString dateTimeText(const QDateTime& when)
{
    return when.isValid() ? DateToStr(when.date()) + QLatin1Char(' ') + when.time().toString(QStringLiteral("HH:mm:ss")) : QString();
}

// A typed value as the person reads it.
QString displayValue(const QVariant& value)
{
    if (value.isNull() || !value.isValid())
        return {};
    switch (value.typeId()) {
    case QMetaType::QDateTime: return dateTimeText(value.toDateTime());
    case QMetaType::QDate: return DateToStr(value.toDate());
    default: return value.toString();
    }
}

// A value as the history keeps it (one text form per type), read by the field it belongs to.
QString displayHistoryText(const QVariant& text, const TField* field)
{
    // The history's values arrive as text whatever the field's type, so the field decides how to
    // parse them. With a null field (a column the dataset does not have) the text is shown as it
    // came.
    if (text.isNull())
        return {};
    const QString value = text.toString();
    if (field && field->DataType() == TFieldType::ftDateTime)
        return dateTimeText(QDateTime::fromString(value, kHistoryDateTime));
    if (field && field->DataType() == TFieldType::ftDate)
        return DateToStr(QDate::fromString(value, Qt::ISODate));
    return value;
}

QString operationText(const QString& operation)
{
    if (operation.startsWith(QLatin1Char('I')))
        return QStringLiteral("Creación");
    if (operation.startsWith(QLatin1Char('D')))
        return QStringLiteral("Eliminación");
    return QStringLiteral("Modificación");
}

// The stored fields a person sees of the dataset, in its order.
QList<TField*> shownFields(const TDataSet* dataSet)
{
    // Calculated and lookup fields are left out because they are not stored, and blobs because a
    // table cell has no useful text for them.
    QList<TField*> fields;
    for (int i = 0; i < dataSet->FieldCount(); ++i) {
        TField* f = dataSet->Fields(i);
        if (f->FieldKind() == fkData && f->Visible() && f->DataType() != TFieldType::ftBlob)
            fields.append(f);
    }
    return fields;
}

// The fields flagged pfInKey, hidden ones too, since they identify the row whether or not the
// person sees them. The list is empty when no field carries the flag; the caller has to handle
// that.
QList<TField*> keyFields(const TDataSet* dataSet)
{
    QList<TField*> keys;
    for (int i = 0; i < dataSet->FieldCount(); ++i)
        if (dataSet->Fields(i)->FieldKind() == fkData && (dataSet->Fields(i)->ProviderFlags() & pfInKey))
            keys.append(dataSet->Fields(i));
    return keys;
}

QTableWidget* readOnlyTable(const QString& name, const QStringList& headings, QWidget* parent)
{
    auto* table = new QTableWidget(0, int(headings.size()), parent);
    table->setObjectName(name);
    table->setHorizontalHeaderLabels(headings);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    // Tab leaves the table for the buttons instead of walking from cell to cell.
    table->setTabKeyNavigation(false);
    return table;
}

// A read-only table of a fetched dataset, with a heading, a text for no rows, and Imprimir
// and Cerrar: Enter and Esc close it, Ctrl+P prints it.
class TLogWindow : public QDialog {
public:
    // The name is the prefix of the object names of the window and its main widgets, so the two
    // listings can be told apart: "Historial" gives HistorialVentana, HistorialLista and so on.
    TLogWindow(TComponent* owner, const QString& name, const QString& title, const QString& heading, const QStringList& headings,
               const QString& emptyText, QWidget* parent)
        : QDialog(parent), m_owner(owner)
    {
        setObjectName(name + QStringLiteral("Ventana"));
        setWindowTitle(title);
        m_heading = new QLabel(heading, this);
        m_heading->setObjectName(name + QStringLiteral("Encabezado"));
        // The heading contains values of the row; as plain text, a value that looks like markup is
        // shown literally.
        m_heading->setTextFormat(Qt::PlainText);
        m_table = readOnlyTable(name + QStringLiteral("Lista"), headings, this);
        m_empty = new QLabel(emptyText, this);
        m_empty->setObjectName(name + QStringLiteral("Vacio"));
        auto* print = new QPushButton(QStringLiteral("&Imprimir..."), this);
        print->setObjectName(name + QStringLiteral("Imprimir"));
        // A dialog's buttons are auto-default unless told otherwise, and Enter would then print
        // while this one has the focus. Without it Enter reaches the dialog and closes the window,
        // as the hint says.
        print->setAutoDefault(false);
        auto* close = new QPushButton(QStringLiteral("&Cerrar"), this);
        close->setObjectName(name + QStringLiteral("Cerrar"));
        close->setDefault(true);
        auto* hint = new QLabel(QStringLiteral("Ctrl+P imprime; Intro o Esc cierra la ventana."), this);
        connect(print, &QPushButton::clicked, this, [this] { printListing(); });
        connect(close, &QPushButton::clicked, this, &QDialog::accept);
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_P), this);
        // Keeps Ctrl+P working wherever the focus is inside this window.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { printListing(); });
        auto* buttons = new QHBoxLayout;
        buttons->addWidget(hint, 1);
        buttons->addWidget(print);
        buttons->addWidget(close);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(m_heading);
        layout->addWidget(m_table, 1);
        layout->addWidget(m_empty);
        layout->addLayout(buttons);
        resize(860, 480);
    }

    QTableWidget* Table() const { return m_table; }
    // Fills the table with one line of cells per row of data.
    void Fill(TDataSet& data, const std::function<QStringList()>& cells)
    {
        // Starts from an empty table, so a second call replaces the rows instead of adding to
        // them. The callback takes no argument: it reads the row the loop has just made current,
        // so it must be bound to the same dataset as data.
        m_table->setRowCount(0);
        int row = 0;
        for (data.First(); !data.Eof(); data.Next(), ++row) {
            const QStringList texts = cells();
            m_table->insertRow(row);
            for (int c = 0; c < int(texts.size()); ++c)
                m_table->setItem(row, c, new QTableWidgetItem(texts.at(c)));
        }
        // The loop ends past the last row; this leaves the dataset on its first one again.
        data.First();
        m_table->resizeColumnsToContents();
        m_empty->setVisible(row == 0);
        if (row > 0)
            m_table->setCurrentCell(0, 0);
    }
    // What Imprimir prints. The caller sets it before running the window; it refers to the fetched
    // dataset, which must outlive the window.
    TLogListing Listing;

protected:
    void showEvent(QShowEvent* event) override
    {
        QDialog::showEvent(event);
        // Puts the keyboard in the table, so the arrow keys move through the rows at once.
        m_table->setFocus();
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        // Intro closes the window from the table too, as the default button does elsewhere.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            accept();
            return;
        }
        // Esc is handled here: the base dialog rejects, which closes the window.
        QDialog::keyPressEvent(event);
    }

private:
    void printListing()
    {
        RunGuarded(m_owner, [this] { PreviewLogListing(Listing, this); });
    }

    TComponent* m_owner;
    QLabel* m_heading = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_empty = nullptr;
};

// Asks for the moment: a date and time, the end of today unless changed.
class TMomentDialog : public QDialog {
public:
    explicit TMomentDialog(QWidget* parent, const QString& title = QStringLiteral("Parámetros vigentes al"),
                           const QString& text = QStringLiteral("&Vigentes al (fecha y hora):"))
        : QDialog(parent)
    {
        setObjectName(QStringLiteral("VigentesMomentoVentana"));
        setWindowTitle(title);
        auto* label = new QLabel(text, this);
        // The last millisecond of today, so that accepting without a change takes in all of
        // today's changes.
        m_edit = new QDateTimeEdit(QDateTime(QDate::currentDate(), QTime(23, 59, 59, 999)), this);
        m_edit->setObjectName(QStringLiteral("VigentesMomento"));
        m_edit->setDisplayFormat(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
        m_edit->setCalendarPopup(true);
        label->setBuddy(m_edit);
        auto* buttons = new QDialogButtonBox(this);
        auto* accept = buttons->addButton(QStringLiteral("&Aceptar"), QDialogButtonBox::AcceptRole);
        accept->setObjectName(QStringLiteral("VigentesAceptar"));
        accept->setDefault(true);
        buttons->addButton(QStringLiteral("&Cancelar"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("VigentesCancelar"));
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(label);
        layout->addWidget(m_edit);
        layout->addWidget(buttons);
        setMinimumWidth(340);
    }
    QDateTime Moment() const
    {
        // The whole second shown: every change within it counts.
        const QDateTime shown = m_edit->dateTime();
        // With 10:15:30 on screen the result is 10:15:30.999, so a change stamped 10:15:30.400
        // falls before it.
        return QDateTime(shown.date(), QTime(shown.time().hour(), shown.time().minute(), shown.time().second(), 999));
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        QDialog::showEvent(event);
        m_edit->setFocus();
    }

private:
    QDateTimeEdit* m_edit = nullptr;
};

// Called before anything else is read from the dataset; a null dataset gets the same message as a
// closed one.
void requireConnection(const SClientDataSet* dataSet)
{
    if (!dataSet || !dataSet->Active())
        throw EDatabaseError(QStringLiteral("No hay registros abiertos."));
    if (!dataSet->RemoteServer())
        throw EDatabaseError(QStringLiteral("Los registros no tienen una conexión con el servidor de aplicaciones."));
}

// Sets up a read that is not yet open: the callers add their own parameters and then open it. The
// source's provider name travels as PROVEEDOR, which tells the server whose rows are wanted.
void prepareRead(SClientDataSet& read, const SClientDataSet* source, const QString& provider)
{
    read.SetName(provider == kRowHistory ? QStringLiteral("CdsHistoria") : QStringLiteral("CdsVigentes"));
    read.SetRemoteServer(source->RemoteServer());
    read.SetProviderName(provider);
    read.Params().CreateParam(TFieldType::ftString, QStringLiteral("PROVEEDOR"))->SetValue(source->ProviderName());
}

// Climbs the owners until one is a control with a widget, and returns that widget's top-level
// window. The log component is not a control itself, so the search normally ends at the form that
// owns it. Null when no owner qualifies; the dialog then opens without a parent.
QWidget* parentWindow(TComponent* owner)
{
    for (TComponent* c = owner; c; c = c->Owner())
        if (auto* control = qobject_cast<TControl*>(c); control && control->Widget())
            return control->Widget()->window();
    return nullptr;
}

} // namespace

// Gives no value when the person cancels. Alive is tested before the dialog is read, because the
// event loop that exec runs can see the dialog destroyed along with its parent.
std::optional<QDateTime> AskMoment(QWidget* Parent, const QString& Title, const QString& Label)
{
    TModalDialog<TMomentDialog> ask(Parent, Title, Label);
    if (ask.exec() != QDialog::Accepted || !ask.Alive())
        return std::nullopt;
    return ask->Moment();
}

TBDatasetLog::TBDatasetLog(TComponent* AOwner)
    : TComponent(AOwner)
{
}

// Refuses with a message of its own each case that has no history to ask for: no open dataset, a
// row still being inserted, no row, no key.
void TBDatasetLog::ShowRowHistory(SClientDataSet* dataSet)
{
    requireConnection(dataSet);
    if (dataSet->State() == dsInsert)
        throw EDatabaseError(QStringLiteral("El registro nuevo no se ha guardado todavía: no tiene historial."));
    if (dataSet->IsEmpty())
        throw EDatabaseError(QStringLiteral("No hay un registro del que mostrar el historial."));

    // Declared before the window, and so destroyed after it: the window's listing and the callback
    // both refer to it.
    SClientDataSet history;
    prepareRead(history, dataSet, kRowHistory);
    QStringList described;
    const QList<TField*> keys = keyFields(dataSet);
    // Each key field does two jobs: a parameter with the field's own name and type, by which the
    // server finds the row, and a piece of the heading. Keys labelled Empresa and Código with
    // values 1 and 25 give "Empresa: 1 · Código: 25".
    for (TField* key : keys) {
        history.Params().CreateParam(key->DataType(), key->FieldName())->SetValue(key->Value());
        described << QStringLiteral("%1: %2").arg(key->DisplayLabel(), Trim(key->DisplayText()));
    }
    // Checked before the open, so no request goes out that fails to identify a row.
    if (keys.isEmpty())
        throw EDatabaseError(QStringLiteral("Los registros no indican su llave: no se puede buscar su historial."));
    history.Open();

    const QString heading = described.join(QStringLiteral(" · "));
    const QStringList headings{QStringLiteral("Fecha"),         QStringLiteral("Usuario"),       QStringLiteral("Operación"),
                               QStringLiteral("Campo"),         QStringLiteral("Valor anterior"), QStringLiteral("Valor nuevo")};
    // One history row is one changed field. NOM_CAMP names it, and the maintained dataset's field
    // supplies the label and the type for reading both values. FindField gives null for a name the
    // dataset lacks, and the stored name then serves as the label.
    auto cells = [&history, dataSet] {
        const QString name = history.FieldByName(QStringLiteral("NOM_CAMP"))->AsString();
        const TField* field = dataSet->FindField(name);
        return QStringList{dateTimeText(history.FieldByName(QStringLiteral("ACT_HORA"))->AsDateTime()),
                           history.FieldByName(QStringLiteral("ACT_USUA"))->AsString(),
                           operationText(history.FieldByName(QStringLiteral("TIP_OPER"))->AsString()),
                           field ? field->DisplayLabel() : name,
                           displayHistoryText(history.FieldByName(QStringLiteral("VAL_ANTE"))->Value(), field),
                           displayHistoryText(history.FieldByName(QStringLiteral("VAL_NUEV"))->Value(), field)};
    };
    TModalDialog<TLogWindow> window(this, QStringLiteral("Historial"), QStringLiteral("Historial del registro"), heading, headings,
                                    QStringLiteral("El registro no tiene cambios guardados en el historial."), parentWindow(this));
    window->Listing = {QStringLiteral("Historial del registro"), heading, headings, {30, 18, 22, 45, 40, 40}, false, &history, cells};
    window->Fill(history, cells);
    m_window = window.get();
    window.exec();
}

// Asks for the moment first; cancelling ends the call before anything is requested from the
// server.
void TBDatasetLog::ShowTableAsOf(SClientDataSet* dataSet)
{
    requireConnection(dataSet);
    // Kept outside the block so that it outlives the dialog, which is destroyed before the fetch
    // starts.
    QDateTime moment;
    {
        TModalDialog<TMomentDialog> ask(parentWindow(this));
        m_window = ask.get();
        if (ask.exec() != QDialog::Accepted || !ask.Alive())
            return;
        moment = ask->Moment();
    }

    SClientDataSet asOf;
    prepareRead(asOf, dataSet, kAsOf);
    asOf.Params().CreateParam(TFieldType::ftDateTime, QStringLiteral("FEC_VIGE"))->SetValue(moment);
    QString heading = QStringLiteral("Registros vigentes al %1").arg(dateTimeText(moment));
    // A dataset narrowed to one company asks for that company alone, and the heading says so:
    // company 3 adds " · Empresa 3". For one not narrowed, no COD_EMPR parameter is sent.
    if (const std::optional<int> company = dataSet->NarrowedCompany()) {
        asOf.Params().CreateParam(TFieldType::ftSmallint, QStringLiteral("COD_EMPR"))->SetValue(*company);
        heading += QStringLiteral(" · Empresa %1").arg(*company);
    }
    // Must come before the columns are matched: this dataset has no fields of its own until it is
    // open.
    asOf.Open();

    // Headings, order and choice of columns come from the maintained dataset, the values from the
    // fetched one. A field the server did not return keeps its column with blank cells, so
    // headings and cells stay aligned.
    const QList<TField*> fields = shownFields(dataSet);
    QStringList headings;
    QList<TField*> columns;   // the as-of dataset's field for each shown one, or null
    for (TField* f : fields) {
        headings << f->DisplayLabel();
        columns << asOf.FindField(f->FieldName());
    }
    // The list is copied into the callback, but its pointers belong to asOf's fields and hold
    // while that dataset stays open.
    auto cells = [columns] {
        QStringList texts;
        for (const TField* f : columns)
            texts << (f ? displayValue(f->Value()) : QString());
        return texts;
    };
    const QString title = QStringLiteral("Parámetros vigentes al %1").arg(dateTimeText(moment));
    TModalDialog<TLogWindow> window(this, QStringLiteral("Vigentes"), title, heading, headings,
                                    QStringLiteral("No había registros en ese momento."), parentWindow(this));
    // The flag depends on the number of columns: false up to six, true from seven on. The history,
    // with its fixed six, passes false.
    window->Listing = {title, heading, headings, {}, headings.size() > 6, &asOf, cells};
    window->Fill(asOf, cells);
    m_window = window.get();
    window.exec();
}
