/*
 * Shows the rows of a caller's query in a modal dialog, lets the person search them and hands the
 * chosen row back. MostrarCapturaPField takes the settings of a button and passes them to
 * MostrarCaptura, which loads the query, opens it without rows and runs the dialog. FormShow then
 * lists the rows or starts the query component, CdsTmpAfterOpen gives the columns their titles and
 * widths, and Aceptar copies the current row's values to a list and to the target dataset's
 * fields. The variables at the top carry the state of the running call between these handlers, so
 * the dialog serves one call at a time.
 */
#include "DLLUFORM.h"

#include "Buttons.h"
#include "DB.h"
#include "DBClient.h"
#include "DBGrids.h"
#include "Dialogs.h"
#include "Events.h"
#include "ExtCtrls.h"
#include "Fields.h"
#include "SClientDataSet.h"
#include "StdCtrls.h"
#include "TBNavegador.h"
#include "TBPField.h"
#include "TBSDBQbe.h"
#include "TBorvanDBgrid.h"
#include "TBsCmbCodigo.h"

#include <QDate>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTableView>
#include <algorithm>
#include <optional>

TCaptura* Captura = nullptr;

// The first call creates the dialog and later ones return the same instance, so its lists and
// variables must be reset at each use, which MostrarCaptura does.
TCaptura* CrearCaptura()
{
    if (!Captura)
        Application->CreateForm(Captura);
    return Captura;
}
// Set by MostrarCapturaPField and read in Aceptar for the lookup value; as a QPointer it turns
// null by itself when the button is destroyed.
QPointer<TBPField> BotonActual;
// Borrowed from the caller of MostrarCaptura and set only while that call runs; both of its exits
// clear it, since the list may not outlive the call.
TStringList* TitulosActuales = nullptr;
// Tells MostrarCaptura that a double click accepted the row, because that path ends in Close and
// not in an mrOk result.
bool AceptadoDobleClick = false;
// The search text before the latest change, put back when the new text does not convert to the
// column's type.
QString UltimaBusqueda;

namespace {
// Ties each handler to a name given as text. The compiler checks the method but not the text, so
// renaming a handler means looking at both.
const TRegistration registration([] {
    THandlers<TCaptura>()
        .add("FormShow", &TCaptura::FormShow)
        .add("CdsTmpAfterOpen", &TCaptura::CdsTmpAfterOpen)
        .add("Datos1DataChange", &TCaptura::Datos1DataChange)
        .add("BitBtnAceptarClick", &TCaptura::BitBtnAceptarClick)
        .add("DBGrid1DblClick", &TCaptura::DBGrid1DblClick)
        .add("CmbCamposClick", &TCaptura::CmbCamposClick)
        .add("edtBusquedaKeyPress", &TCaptura::edtBusquedaKeyPress)
        .add("edtBusquedaChange", &TCaptura::edtBusquedaChange)
        .add("SpeedButton1Click", &TCaptura::SpeedButton1Click);
});

// A plain message box: the text, an OK button, no icon.
void mostrar(const QString& texto)
{
    MessageDlg(texto, mtCustom, mbOK);
}

// Brings names to one form for comparison: " cod_mdej " becomes "COD_MDEJ". columnaDe normalizes
// only the field's side, so its caller must pass a name already treated this way.
QString normalizar(const QString& texto)
{
    return Trim(texto).toUpper();
}

// The result column whose field name, trimmed and upper-cased, is name; null if none.
TField* columnaDe(TDataSet* dataSet, const QString& name)
{
    for (TField* field : dataSet->FieldList())
        if (normalizar(field->FieldName()) == name)
            return field;
    return nullptr;
}

// The search text as a value of the type the field holds in the current row (or, with no
// row or a null value there, of the field's own type); empty when it does not convert.
std::optional<QVariant> convertirBusqueda(TField* field, const QString& texto)
{
    const QVariant actual = field->AsVariant();
    int type = actual.isNull() ? QMetaType::UnknownType : actual.typeId();
    if (type == QMetaType::UnknownType) {
        switch (field->DataType()) {
        case TFieldType::ftSmallint:
        case TFieldType::ftInteger:
        case TFieldType::ftLargeint: type = QMetaType::LongLong; break;
        case TFieldType::ftFloat: type = QMetaType::Double; break;
        case TFieldType::ftBoolean: type = QMetaType::Bool; break;
        case TFieldType::ftDate: type = QMetaType::QDate; break;
        case TFieldType::ftDateTime: type = QMetaType::QDateTime; break;
        default: type = QMetaType::QString; break;
        }
    }
    bool ok = true;
    switch (type) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::LongLong: {
        // Every character counts: toLongLong would stop at an embedded NUL.
        qint64 value = 0;
        if (!TryStrToInt64(texto.trimmed(), &value))
            return std::nullopt;
        // A number the column cannot hold does not convert either.
        try {
            // Convert applies the column's own limits, and its exceptions become "does not
            // convert", so that typing a number too large restores the old text instead of raising
            // an error. A calculated field takes the number as it is.
            return field->Calculated() ? QVariant(value) : field->Convert(value);
        } catch (const EConvertError&) {
            return std::nullopt;
        } catch (const EDatabaseError&) {
            return std::nullopt;
        }
    }
    case QMetaType::Double: {
        QString t = texto.trimmed();
        t.replace(FormatSettings().DecimalSeparator, QLatin1Char('.'));
        const double value = t.toDouble(&ok);
        return ok ? std::optional<QVariant>(value) : std::nullopt;
    }
    case QMetaType::Bool: {
        // Upper-casing makes "s", "true" and "1" all mean true; text outside the two sets is
        // refused rather than taken as false.
        const QString t = normalizar(texto);
        if (t == QLatin1String("S") || t == QLatin1String("TRUE") || t == QLatin1String("1"))
            return QVariant(true);
        if (t == QLatin1String("N") || t == QLatin1String("FALSE") || t == QLatin1String("0"))
            return QVariant(false);
        return std::nullopt;
    }
    case QMetaType::QDate:
    case QMetaType::QDateTime: {
        QString format = Trim(FormatSettings().ShortDateFormat);
        // In a Qt format a lower-case m stands for minutes, so "dd/mm/yyyy" must become
        // "dd/MM/yyyy" for the month to be read.
        format.replace(QLatin1Char('m'), QLatin1Char('M'));
        const QDate date = QDate::fromString(texto.trimmed(), format);
        if (!date.isValid())
            return std::nullopt;
        // A date-time column is searched with midnight of the day typed.
        return type == QMetaType::QDate ? QVariant(date) : QVariant(QDateTime(date, QTime(0, 0)));
    }
    default: return QVariant(texto);
    }
}
// Text columns that arrive without a size (an alias, an expression) get the width their
// texts need, between their title's and a bound that keeps the grid readable.
void anchoDesdeLosDatos(TDataSet* dataSet)
{
    // Bounds of the measuring: no column grows past 80 characters, and only the first 500 rows are
    // read, so that a long listing does not delay the opening.
    constexpr int kMaxChars = 80;
    constexpr int kMaxRows = 500;
    QList<TField*> sinTamano;
    QList<int> anchos;
    for (TField* field : dataSet->FieldList())
        if (qobject_cast<TStringField*>(field) && field->Size() == 0) {
            sinTamano << field;
            // The title's length is the starting width, so the labels must already be set when
            // this runs; CdsTmpAfterOpen sets them first.
            anchos << int(field->DisplayLabel().size());
        }
    if (sinTamano.isEmpty())
        return;
    const int filas = std::min(dataSet->DisplayRowCount(), kMaxRows);
    for (int row = 0; row < filas; ++row)
        dataSet->ReadDisplayRow(row, [&] {
            for (int i = 0; i < sinTamano.size(); ++i)
                anchos[i] = std::max(anchos[i], int(sinTamano[i]->AsString().size()));
        });
    // One character of margin, then the limits: a longest text of 25 gives 26, one of 3 gives 10
    // and one of 200 gives 80.
    for (int i = 0; i < sinTamano.size(); ++i)
        sinTamano[i]->SetDisplayWidth(std::clamp(anchos[i] + 1, 10, kMaxChars));
}

// A double click anywhere on the grid accepts its current row: on a cell the grid itself
// reports it; on the empty area below the rows and on the row indicator this filter does.
class DobleClickEnLaGrilla : public QObject {
public:
    DobleClickEnLaGrilla(TCaptura* captura, QTableView* view)
        : QObject(view), m_captura(captura), m_view(view)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::MouseButtonDblClick)
            return false;
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        // A double click on a cell is left to the grid's own event; handling it here too would
        // accept the row twice.
        if (watched == m_view->viewport() && m_view->indexAt(mouse->position().toPoint()).isValid())
            return false;
        // On the row indicator the row pressed is the one accepted.
        QHeaderView* indicator = m_view->verticalHeader();
        if (watched == indicator || watched == indicator->viewport()) {
            // Below the last row the index is -1; the current row then stays and is the one
            // accepted.
            const int row = indicator->logicalIndexAt(mouse->position().toPoint());
            // The current column is kept; with no current cell its index is -1, which max turns
            // into column 0.
            if (row >= 0 && m_view->model())
                m_view->setCurrentIndex(m_view->model()->index(row, std::max(0, m_view->currentIndex().column())));
        }
        TCaptura* captura = m_captura;
        // Runs guarded because an exception must not escape from a Qt event handler.
        RunGuarded(captura, [captura] { captura->DBGrid1DblClick(captura->DBGrid1); });
        return true;
    }

private:
    TCaptura* m_captura;
    QTableView* m_view;
};

} // namespace

// The dialog owns these lists. The variables and targets are copies, so Aceptar can normalize them
// without touching the caller's.
TCaptura::TCaptura(TComponent* AOwner)
    : TForm(AOwner)
{
    FVariables = new TStringList;
    FValores = new TStringList;
    FDestino = new TStringList;
}

TCaptura::~TCaptura()
{
    delete FVariables;
    delete FValores;
    delete FDestino;
    // The dialog lives until the module unloads; so does the last search text.
    UltimaBusqueda.clear();
    // These variables outlive the dialog, so a dialog created later must not find the previous
    // one's button or titles.
    BotonActual = nullptr;
    TitulosActuales = nullptr;
}

void TCaptura::BindComponents()
{
    Bind(Label3, "Label3");
    Bind(CmbCampos, "CmbCampos");
    Bind(Label4, "Label4");
    Bind(edtBusqueda, "edtBusqueda");
    Bind(Label5, "Label5");
    Bind(edtValor, "edtValor");
    Bind(SpeedButton1, "SpeedButton1");
    Bind(DBGrid1, "DBGrid1");
    Bind(BNavegador1, "BNavegador1");
    Bind(Panel2, "Panel2");
    Bind(BitBtnAceptar, "BitBtnAceptar");
    Bind(BitBtn2, "BitBtn2");
    Bind(BSDBQbe1, "BSDBQbe1");
    Bind(BitBtn3, "BitBtn3");
    Bind(sistemas, "sistemas");
    Bind(ImgBorvan, "ImgBorvan");
    Bind(Label1, "Label1");
    Bind(LblVersion, "LblVersion");
    Bind(Datos1, "Datos1");
    Bind(CdsTmp, "CdsTmp");

    // The fixed dialog frame: the design's client size, never resized nor maximised.
    QWidget* window = Widget();
    window->setFixedSize(ClientWidth(), ClientHeight());
    window->setWindowFlags((window->windowFlags() & ~Qt::WindowMaximizeButtonHint) | Qt::MSWindowsFixedSizeDialogHint);

    // Needs DBGrid1 bound above. The filter belongs to the view and goes with it; it watches the
    // header as well as its viewport because eventFilter accepts a click from either.
    QTableView* view = DBGrid1->View();
    auto* filtro = new DobleClickEnLaGrilla(this, view);
    view->viewport()->installEventFilter(filtro);
    view->verticalHeader()->installEventFilter(filtro);
    view->verticalHeader()->viewport()->installEventFilter(filtro);
}

bool TCaptura::MostrarCapturaPField(TBPField* boton)
{
    // Tag 0 lists the rows as soon as the dialog shows; another value starts with the query
    // component. It must be set before MostrarCaptura, whose ShowModal leads to FormShow.
    FBoAbrir = boton->Tag() == 0;
    BotonActual = boton;
    return MostrarCaptura(boton->RemoteServer(), boton->DataSet(), boton->SQL(), boton->Variables(), boton->Destino(),
                          boton->Valores(), boton->Titulos(), boton->Titulo());
}

// Returns true when the dialog closed with OK or by a double click, which does not by itself mean
// that every value was copied: Aceptar may have stopped at a parameter error. The titles list must
// stay alive during the whole call.
bool TCaptura::MostrarCaptura(TCustomRemoteServer* conexion, TDataSet* dataSet, const TStringList& sql,
                              const TStringList& variables, const TStringList& destino, TStringList& valores,
                              TStringList& titulos, const QString& titulo)
{
    bool result = false;
    AceptadoDobleClick = false;

    FVariables->Clear();
    FValores->Clear();
    FDestino->Clear();
    for (const QString& line : variables)
        FVariables->Add(line);
    for (const QString& line : destino)
        FDestino->Add(line);
    FDataSet = dataSet;
    SetCaption(titulo);

    CdsTmp->SetRemoteServer(conexion);
    CdsTmp->SetCommandText(QString());
    QString texto;
    // The line break also separates words, so a line ending in a table name does not run into the
    // WHERE of the next one.
    for (const QString& line : sql)
        texto += line + QStringLiteral("\r\n");
    CdsTmp->SetCommandText(texto);

    BSDBQbe1->SetDataset(CdsTmp);
    // Must precede the Kquery below, since opening the dataset runs CdsTmpAfterOpen, which reads
    // the titles.
    TitulosActuales = &titulos;

    bool conWhere = false;
    for (const QString& line : sql) {
        if (line.toUpper().contains(QLatin1String("WHERE"))) {
            conWhere = true;
            break;
        }
    }
    // The tag remembers whether the query already has a WHERE: with 1 a further condition is
    // joined by AND, with 0 it has to bring its own WHERE.
    BSDBQbe1->SetTag(conWhere ? 1 : 0);

    // The query component and the search by date both use this format, so it cannot stay blank.
    if (Trim(FormatSettings().ShortDateFormat).isEmpty())
        FormatSettings().ShortDateFormat = QStringLiteral("dd/MM/yyyy");
    BSDBQbe1->SetFormatoFecha(FormatSettings().ShortDateFormat);
    BSDBQbe1->SetConFormatoFecha(true);
    BSDBQbe1->Inicializar(false);

    try {
        // Only the columns: the rows come with the open on show or the person's query.
        BSDBQbe1->Kquery(BSDBQbe1->Tag() != 0 ? QStringLiteral(" AND 1=0") : QStringLiteral(" WHERE 1=0"));

        DBGrid1->SetEnabled(true);
        const int modal = ShowModal();
        result = modal == mrOk || AceptadoDobleClick;
    } catch (...) {
        CdsTmp->Close();
        TitulosActuales = nullptr;
        throw;
    }

    // When nothing was collected, the caller's list keeps the values it had.
    if (FValores->Count() > 0) {
        valores.Clear();
        for (const QString& value : *FValores)
            valores.Add(value);
    }
    CdsTmp->Close();
    TitulosActuales = nullptr;
    return result;
}

void TCaptura::CdsTmpAfterOpen(TDataSet* DataSet)
{
    Q_UNUSED(DataSet);
    // A titles list must match the columns one to one: 2 titles for 3 columns give the message and
    // leave the labels as they were. An empty list means no titles and is no error.
    if (TitulosActuales && TitulosActuales->Count() > 0 && TitulosActuales->Count() != CdsTmp->FieldCount()) {
        mostrar(QStringLiteral("[Error en TITULOS][Falta definicion de titulos]"));
    } else if (TitulosActuales && TitulosActuales->Count() > 0) {
        for (int i = 0; i < CdsTmp->FieldCount(); ++i)
            CdsTmp->Fields(i)->SetDisplayLabel((*TitulosActuales)[i]);
    }
    anchoDesdeLosDatos(CdsTmp);
    // The grid lays its columns out again on a change of size.
    DBGrid1->SetWidth(DBGrid1->Width() + 1);
    DBGrid1->SetWidth(DBGrid1->Width() - 1);
    // Called last, so the listener finds labels and widths already set.
    if (OnListed)
        OnListed(CdsTmp);
}

void TCaptura::FormShow(TObject* Sender)
{
    Q_UNUSED(Sender);
    BSDBQbe1->SetFlat(false);
    const QDate hoy = QDate::currentDate();
    LblVersion->SetCaption(QStringLiteral("Versión ") + hoy.toString(QStringLiteral("yy")) + QStringLiteral(".0 ")
                           + hoy.toString(QStringLiteral("yyyy")));

    // Comes before the field list is filled, because that list is built from the columns of
    // CdsTmp. An empty condition lists everything the query returns.
    if (FBoAbrir)
        BSDBQbe1->Kquery(QString());
    else
        BSDBQbe1->Click();

    QStringList items;
    CmbCampos->Codigos().Clear();
    const bool conTitulos = TitulosActuales && TitulosActuales->Count() > 0;
    // Codes and items run in parallel: item i shows the title, code i holds the field name that
    // edtBusquedaChange searches by. A column without a title shows its field name.
    for (int i = 0; i < CdsTmp->FieldCount(); ++i) {
        const QString name = CdsTmp->Fields(i)->FieldName();
        CmbCampos->Codigos().Add(name);
        items << (conTitulos && i < TitulosActuales->Count() ? (*TitulosActuales)[i] : name);
    }
    CmbCampos->SetItems(items);
    CmbCampos->SetItemIndex(0);

    edtBusqueda->SetText(QString());
    edtValor->SetText(QString());
}

void TCaptura::Datos1DataChange(TObject* Sender, TField* Field)
{
    Q_UNUSED(Sender);
    Q_UNUSED(Field);
    // An empty or closed result leaves no row to accept.
    BitBtnAceptar->SetEnabled(CdsTmp->Active() && CdsTmp->RecordCount() > 0);
}

void TCaptura::BitBtnAceptarClick(TObject* Sender)
{
    // Aceptar closes the dialog with OK however the accept ends, so an error is shown here
    // rather than left to keep the dialog open.
    try {
        Aceptar();
    } catch (const std::exception& e) {
        Application->HandleException(Sender, e);
    }
}

// Takes the variables in order; entry j names the result column and entry j of FDestino the field
// that receives it. A parameter error shows a message and stops there, with the earlier entries
// already written.
void TCaptura::Aceptar()
{
    const int count = FVariables->Count();
    for (int j = 0; j < count; ++j) {
        (*FVariables)[j] = normalizar((*FVariables)[j]);
        const QString variable = (*FVariables)[j];
        if (variable.isEmpty()) {
            mostrar(QStringLiteral("[Error en VARIABLES][Linea (") + QString::number(j + 1) + QStringLiteral(") vacia ]"));
            return;
        }
        TField* columna = nullptr;
        if (FDataSet) {
            columna = columnaDe(CdsTmp, variable);
            if (!columna) {
                mostrar(QStringLiteral("[Error en VARIABLES][no existe variable <") + variable
                        + QStringLiteral("> en Query ]"));
                return;
            }
        } else {
            columna = CdsTmp->FieldByName(variable);
        }
        // Collected before the dataset's state is looked at, so the caller gets the values even
        // when no field is written.
        FValores->Add(columna->AsString());
        if (!FDataSet)
            continue;

        // A targets list shorter than the variables yields an empty name, reported below like a
        // blank line.
        QString destino = j < FDestino->Count() ? (*FDestino)[j] : QString();
        destino = normalizar(destino);
        if (j < FDestino->Count())
            (*FDestino)[j] = destino;
        if (destino.isEmpty()) {
            mostrar(QStringLiteral("[Error en DESTINO][Linea (") + QString::number(j + 1) + QStringLiteral(") vacia ]"));
            return;
        }
        // Outside edit and insert the target fields are left alone; only the values are collected.
        if (FDataSet->State() != dsEdit && FDataSet->State() != dsInsert)
            continue;

        // The button gets its lookup value before the target field is written, so that anything
        // reacting to the write finds the new one. A missing lookup column is reported but does
        // not stop the copy.
        if (BotonActual) {
            const QString lookUpField = BotonActual->LookUpField();
            if (!Trim(lookUpField).isEmpty()) {
                if (TField* campo = CdsTmp->FindField(Trim(lookUpField)))
                    BotonActual->SetLookUpValue(campo->AsString());
                else
                    MessageDlg(QStringLiteral(" Error de parametrización de componente [") + BotonActual->Name()
                                   + QStringLiteral("] campo LookUpField [") + lookUpField
                                   + QStringLiteral("] no encontrado en query de consulta "),
                               mtError, mbOK);
            } else {
                BotonActual->SetLookUpValue(QString());
            }
        }

        TField* campoDestino = FDataSet->FieldByName(destino);
        // A tag of 5 reads 1005 during the write and 5 again afterwards. It is restored on an
        // exception too, or the next accept would add another 1000.
        const int tag = campoDestino->Tag();
        // The target's rules see a tag above 1000 while the dialog writes the field.
        campoDestino->SetTag(tag + 1000);
        try {
            campoDestino->SetAsString(columna->AsString());
        } catch (...) {
            campoDestino->SetTag(tag);
            throw;
        }
        campoDestino->SetTag(tag);
    }
}

void TCaptura::DBGrid1DblClick(TObject* Sender)
{
    Q_UNUSED(Sender);
    if (!CdsTmp->Active() || CdsTmp->RecordCount() == 0)
        return;
    // If this throws, the dialog stays open and the flag stays false, so the double click does not
    // count as an acceptance.
    Aceptar();
    Close();
    AceptadoDobleClick = true;
}

void TCaptura::CmbCamposClick(TObject* Sender)
{
    Q_UNUSED(Sender);
    edtBusqueda->SetText(QString());
    edtValor->SetText(QString());
}

void TCaptura::edtBusquedaKeyPress(TObject* Sender, QChar& Key)
{
    Q_UNUSED(Sender);
    Q_UNUSED(Key);
    // The key press arrives before the box changes, so this keeps the text as it was without the
    // new character.
    UltimaBusqueda = edtBusqueda->Text();
}

void TCaptura::edtBusquedaChange(TObject* Sender)
{
    Q_UNUSED(Sender);
    const QString texto = edtBusqueda->Text();
    // Emptying the box, as FormShow and CmbCamposClick do, leaves the current row where it is.
    if (texto.isEmpty())
        return;
    TField* field = CdsTmp->FieldByName(CmbCampos->CodigoActual());
    const std::optional<QVariant> valor = convertirBusqueda(field, texto);
    if (!valor) {
        edtBusqueda->SetText(UltimaBusqueda);
        edtValor->SetText(QString());
        return;
    }
    // Moves to a row whose value begins with the text, in any case: "ret" finds "RETIRO".
    CdsTmp->Locate(field->FieldName(), *valor, TLocateOptions(loCaseInsensitive | loPartialKey));
}

void TCaptura::SpeedButton1Click(TObject* Sender)
{
    Q_UNUSED(Sender);
    // No key press comes before this change, so the current text is saved here for
    // edtBusquedaChange to restore if the value does not convert.
    UltimaBusqueda = edtBusqueda->Text();
    edtBusqueda->SetText(edtValor->Text());
}
