#include "UFormaMaestro.h"

#include "Buttons.h"
#include "DB.h"
#include "Events.h"
#include "ExtCtrls.h"
#include "SClientDataSet.h"
#include "SDCOMConnection.h"
#include "StdCtrls.h"
#include "TBSDBQbe.h"
#include "TBorvanDBgrid.h"
#include "TBsCmbCodigo.h"
#include "DBCtrls.h"
#include "Dialogs.h"
#include "Menus.h"
#include "TBInfoAyuda.h"
#include "TBNavegador.h"
#include "TBPField.h"
#include "Ugnlibre.h"
#include "Ugnnorma.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTableView>
#include <QTimer>

namespace {
// Runs while the library's static objects are initialised, before any form can look a handler up.
// The quoted name and the member pointer are independent, so the compiler does not notice a
// misspelt name.
const TRegistration registration([] {
    THandlers<TfrmFormaMaestro>()
        .add("FormCreate", &TfrmFormaMaestro::FormCreate)
        .add("FormCloseQuery", &TfrmFormaMaestro::FormCloseQuery)
        .add("FormClose", &TfrmFormaMaestro::FormClose)
        .add("Nuevo1Click", &TfrmFormaMaestro::Nuevo1Click)
        .add("Modificar1Click", &TfrmFormaMaestro::Modificar1Click)
        .add("Eliminar1Click", &TfrmFormaMaestro::Eliminar1Click)
        .add("Guardar1Click", &TfrmFormaMaestro::Guardar1Click)
        .add("Cancelar1Click", &TfrmFormaMaestro::Cancelar1Click)
        .add("Refrescar1Click", &TfrmFormaMaestro::Refrescar1Click)
        .add("Consulta1Click", &TfrmFormaMaestro::Consulta1Click)
        .add("Primero1Click", &TfrmFormaMaestro::Primero1Click)
        .add("Anterior1Click", &TfrmFormaMaestro::Anterior1Click)
        .add("Siguiente1Click", &TfrmFormaMaestro::Siguiente1Click)
        .add("Ultimo1Click", &TfrmFormaMaestro::Ultimo1Click)
        .add("TablaFicha1Click", &TfrmFormaMaestro::TablaFicha1Click)
        .add("Notas1Click", &TfrmFormaMaestro::Notas1Click)
        .add("Historial1Click", &TfrmFormaMaestro::Historial1Click)
        .add("Vigentes1Click", &TfrmFormaMaestro::Vigentes1Click)
        .add("ProgramaCampo1Click", &TfrmFormaMaestro::ProgramaCampo1Click)
        .add("ExportarCSV1Click", &TfrmFormaMaestro::ExportarCSV1Click)
        .add("ExportarXLSX1Click", &TfrmFormaMaestro::ExportarXLSX1Click)
        .add("Salir1Click", &TfrmFormaMaestro::Salir1Click)
        .add("cmbEmpresaChange", &TfrmFormaMaestro::cmbEmpresaChange)
        .add("SpdBttnReportesClick", &TfrmFormaMaestro::SpdBttnReportesClick)
        .add("spbVistaClick", &TfrmFormaMaestro::spbVistaClick);
});
// A null dataset counts as not editing, so callers can pass the result of MainDataSet unchecked.
bool editing(const TDataSet* ds)
{
    return ds && (ds->State() == dsEdit || ds->State() == dsInsert);
}

// States other than the three named here, dsInactive among them, read as "Sin datos".
QString stateText(TDataSetState state)
{
    switch (state) {
    case dsBrowse: return QStringLiteral("Consultando");
    case dsEdit: return QStringLiteral("Modificando");
    case dsInsert: return QStringLiteral("Nuevo registro");
    default: return QStringLiteral("Sin datos");
    }
}

} // namespace

// Follows the main dataset for the status panel.
class TfrmFormaMaestro::StatusLink : public TDataLink {
public:
    // The plain pointer is enough because the form owns the link and detaches it in its
    // destructor.
    explicit StatusLink(TfrmFormaMaestro* form) : m_form(form) {}

protected:
    void ActiveChanged() override { m_form->UpdateStatus(); }
    void EditingChanged() override { m_form->UpdateStatus(); }
    void DataSetChanged() override { m_form->UpdateStatus(); }
    void DataSetScrolled(int) override
    {
        // A message belongs to the row it was raised on, so moving to another row drops it before
        // the panel is redrawn.
        m_form->m_statusMessage.clear();
        m_form->UpdateStatus();
    }

private:
    TfrmFormaMaestro* m_form;
};

// The main dataset's handlers as they were before the form wrapped them. The dataset
// lives in a data module that outlives the form, so the form puts them back as it goes.
struct TfrmFormaMaestro::MainHooks {
    // Becomes null if the data module goes first; the destructor then has nothing to restore and
    // skips it.
    QPointer<SClientDataSet> dataSet;
    TDataSetNotifyEvent afterPost;
    TDataSetNotifyEvent afterDelete;
    TDataSetErrorEvent postError;
};

TfrmFormaMaestro::TfrmFormaMaestro(TComponent* AOwner)
    : TForm(AOwner)
{
}

// Defined here, below StatusLink and MainHooks, because the unique pointers to them need the
// complete types to destroy them.
TfrmFormaMaestro::~TfrmFormaMaestro()
{
    m_keyRouter.reset();
    // Detaching the link first stops dataset events from reaching UpdateStatus while the form is
    // being taken apart.
    if (m_statusLink)
        m_statusLink->SetDataSource(nullptr);
    if (m_mainHooks && m_mainHooks->dataSet) {
        m_mainHooks->dataSet->AfterPost = std::move(m_mainHooks->afterPost);
        m_mainHooks->dataSet->AfterDelete = std::move(m_mainHooks->afterDelete);
        m_mainHooks->dataSet->OnPostError = std::move(m_mainHooks->postError);
    }
}

QString TfrmFormaMaestro::DesignFile() const
{
    return QStringLiteral(":/BGnNormaOP/forms/FrmFormaMaestro.json");
}

void TfrmFormaMaestro::BindComponents()
{
    Bind(PnlFrmPrncpal, "PnlFrmPrncpal");
    Bind(PnlGrdFrm, "PnlGrdFrm");
    Bind(ScBFrm, "ScBFrm");
    Bind(DBGFrm, "DBGFrm");
    Bind(DBQbe1, "DBQbe1");
    Bind(spbReporte, "spbReporte");
    Bind(spbPreview, "spbPreview");
    Bind(spbVista, "spbVista");
    Bind(cmbEmpresa, "cmbEmpresa");
    Bind(dtsFrm, "dtsFrm");
    Bind(DCOMCnction, "DCOMCnction");
    Bind(CdsGnEmpre, "CdsGnEmpre");
    Bind(CdsTemporal, "CdsTemporal");
    Bind(PnlStatus, "PnlStatus");
    Bind(LblPosicion, "LblPosicion");
    Bind(LblEstado, "LblEstado");
    Bind(LblEmpresa, "LblEmpresa");
    Bind(LblMensaje, "LblMensaje");
    Bind(NotasBorvan, "NotasBorvan");
    Bind(BDtstLgFrm, "BDtstLgFrm");
}

// Gives null when there is no data source, no dataset on it, or one of another class. The commands
// test for this and then do nothing. The lookup is made afresh on each call, so no pointer to the
// dataset is cached here.
SClientDataSet* TfrmFormaMaestro::MainDataSet() const
{
    return dtsFrm ? qobject_cast<SClientDataSet*>(dtsFrm->DataSet()) : nullptr;
}

void TfrmFormaMaestro::FormCreate(TObject*)
{
    EnsureDtmGnLibre();
    // The login texts of the session: the shell's user, password and company.
    gStCodiUsua = gStParUsu;
    gStPassUsua = gStParPas;
    gStCodiEmpr = gStParEmp;
    DCOMCnction->Open();

    if (SClientDataSet* main = MainDataSet())
        hookMainDataSet(main);
    hookKeys();

    fillCompanies();
    // The company the shell passed (which, unless told otherwise, is the one last worked
    // in), else the last one worked in, else the first one the user may see.
    int index = cmbEmpresa->Codigos().IndexOf(Trim(gStParEmp));
    if (!QCoreApplication::organizationName().isEmpty()) {
        QSettings settings;
        if (index < 0)
            index = cmbEmpresa->Codigos().IndexOf(settings.value(settingsGroup() + QStringLiteral("/empresa")).toString());
        ShowGrid(settings.value(settingsGroup() + QStringLiteral("/vista")).toString() == QLatin1String("tabla"));
    }
    // A company asked for that the user may not see: the first one allowed, said so.
    QString refused;
    if (index < 0 && !Trim(gStParEmp).isEmpty())
        refused = Trim(gStParEmp);
    if (index < 0 && cmbEmpresa->Codigos().Count() > 0)
        index = 0;
    cmbEmpresa->SetItemIndex(index);
    if (cmbEmpresa->OnChange)
        cmbEmpresa->OnChange(cmbEmpresa);
    else
        cmbEmpresaChange(cmbEmpresa);
    if (!refused.isEmpty())
        setStatusMessage(cmbEmpresa->Codigos().Count() > 0
                             ? QStringLiteral("No tiene acceso a la empresa %1: se muestra la empresa %2.")
                                   .arg(refused, cmbEmpresa->CodigoActual())
                             : QStringLiteral("No tiene acceso a la empresa %1 ni a ninguna otra.").arg(refused));
    else if (cmbEmpresa->Codigos().Count() == 0)
        setStatusMessage(QStringLiteral("No tiene acceso a ninguna empresa."));
    // The person starts in the rows, not on the company selector; once the shell has
    // shown the window.
    QTimer::singleShot(0, Widget(), [this] { focusShownView(); });
}

void TfrmFormaMaestro::hookMainDataSet(SClientDataSet* main)
{
    // Saved rows go to the provider after the module's own after-post and after-delete
    // handling. The wrappers are taken off in the destructor; should a later wrapper keep
    // one alive past the form, it does only the module's part.
    m_mainHooks = std::make_unique<MainHooks>(MainHooks{main, main->AfterPost, main->AfterDelete, main->OnPostError});
    // The wrappers are stored in a dataset that can outlive the form, so they hold this guarded
    // pointer, which turns null when the form is destroyed, and test it before each use.
    const QPointer<TfrmFormaMaestro> self(this);
    // The order matters: the old message is cleared first, so one set by the module's handler or
    // by a later failure stays visible. The module's handler runs before the sending, so changes
    // it makes to the dataset are in the log by then. A refusal leaves as an exception through the
    // Post that started it.
    main->AfterPost = [self, afterPost = main->AfterPost](TDataSet* DataSet) {
        if (self)
            self->setStatusMessage(QString());
        if (afterPost)
            afterPost(DataSet);
        // While ApplyAsOne holds the counter above zero the change just stays in the log, to be
        // sent with the others.
        if (self && self->m_applyHeld == 0)
            self->applyMainUpdates();
    };
    main->AfterDelete = [self, afterDelete = main->AfterDelete](TDataSet* DataSet) {
        if (afterDelete)
            afterDelete(DataSet);
        if (self && self->m_applyHeld == 0)
            self->applyMainUpdates();
    };
    // A save the module stops without a word (a required field, a store error) still
    // tells the person why, in the status panel.
    main->OnPostError = [self, postError = main->OnPostError](TDataSet* DataSet, EDatabaseError* E, TDataAction& Action) {
        // The text is stored before the module's handler runs, so it reaches the panel even if
        // that handler throws to end the post silently.
        if (self)
            self->setStatusMessage(E->Message());
        if (postError)
            postError(DataSet, E, Action);
    };
    m_statusLink = std::make_unique<StatusLink>(this);
    m_statusLink->SetDataSource(dtsFrm);

    // Picking the company already shown reloads nothing.
    TNotifyEvent change = cmbEmpresa->OnChange;
    // Wraps whatever handler the selector had. If company 3 is shown and open, picking code "3"
    // again returns at once; if the dataset is closed, for instance after a failed opening, the
    // same choice goes through and opens it.
    cmbEmpresa->OnChange = [this, change](TObject* Sender) {
        const QString code = cmbEmpresa->CodigoActual();
        SClientDataSet* ds = MainDataSet();
        if (m_shownCompany && ds && ds->Active() && code == QString::number(*m_shownCompany))
            return;
        // The application's tag tells two failures apart. cmbEmpresaChange sets it only after the
        // pending edit was settled, so a refused edit leaves the old company in the tag and the
        // selector goes back. A failure while opening comes after the tag has changed, so the
        // selector stays on the new company.
        try {
            if (change)
                change(Sender);
            else
                cmbEmpresaChange(Sender);
        } catch (...) {
            // A pending change that could not be saved keeps the company it belongs to;
            // the selector shows that one again.
            if (m_shownCompany && Application->Tag() == *m_shownCompany)
                cmbEmpresa->SetItemIndex(cmbEmpresa->Codigos().IndexOf(QString::number(*m_shownCompany)));
            throw;
        }
    };
}

// Closing is refused only by setting CanClose to false; with no open dataset the value received is
// left as it is.
void TfrmFormaMaestro::FormCloseQuery(TObject*, bool& CanClose)
{
    SClientDataSet* main = MainDataSet();
    if (!main || !main->Active())
        return;
    // UpdateRecord has to run before Modified is read below, otherwise text typed but not yet
    // moved into the field would be missed. The flag is set after it, so an exception leaves it
    // false.
    if (editing(main)) {
        // The text still in a control counts as a change; a value it refuses keeps the
        // window open on it.
        bool flushed = false;
        RunGuarded(this, [&] {
            main->UpdateRecord();
            flushed = true;
        });
        if (!flushed) {
            CanClose = false;
            return;
        }
    }
    // Two kinds of unsaved work are checked: an edited row not yet posted, and posted changes
    // still in the log. A new row opened but left untouched has neither, so it is cancelled
    // without a question.
    const bool pendingRow = editing(main) && main->Modified();
    if (!pendingRow && main->ChangeCount() == 0) {
        if (editing(main))
            main->Cancel();
        saveSettings();
        return;
    }
    const int answer = MessageDlgButtons(QStringLiteral("Hay cambios sin guardar. ¿Desea guardarlos antes de salir?"),
                                         mtConfirmation,
                                         {QStringLiteral("&Guardar"), QStringLiteral("&Descartar"), QStringLiteral("&Cancelar")},
                                         0, 2);
    // Post sends the log itself through the AfterPost wrapper; without an open edit, only changes
    // left from an earlier refusal remain and are sent directly. Closing is allowed only if
    // afterwards the log is empty and no row is in edit.
    if (answer == 0) {
        // A save the server refuses keeps the window, the row and the message.
        bool saved = false;
        RunGuarded(this, [&] {
            if (editing(main))
                main->Post();
            else
                applyMainUpdates();
            saved = main->ChangeCount() == 0 && !editing(main);
        });
        CanClose = saved;
    } else if (answer == 1) {
        // The open row is dropped first, then the changes already posted to the log.
        main->Cancel();
        main->CancelUpdates();
    } else {
        // Any answer other than the first two buttons keeps the window open.
        CanClose = false;
    }
    if (CanClose)
        saveSettings();
}

void TfrmFormaMaestro::FormClose(TObject*, TCloseAction& Action)
{
    // An edit still pending when the form closes without asking (the module unloads) is
    // saved, not dropped; a refusal is shown to the person.
    if (SClientDataSet* main = MainDataSet(); main && main->Active())
        RunGuarded(this, [main] { main->CheckBrowseMode(); });
    Action = caHide;
}

// Texts and codes are collected in the same pass, so position n in the selector's list and in
// Codigos is the same company. Closing before opening makes the query run again.
void TfrmFormaMaestro::fillCompanies()
{
    CdsGnEmpre->Close();
    CdsGnEmpre->Open();
    QStringList items;
    QStringList codes;
    for (CdsGnEmpre->First(); !CdsGnEmpre->Eof(); CdsGnEmpre->Next()) {
        codes << CdsGnEmpre->FieldByName(QStringLiteral("COD_EMPR"))->AsString();
        // Code "2" with the name "Norte  " becomes "2 - Norte". Both values go into one arg call,
        // so a percent sign followed by a digit in a name is not taken for a placeholder.
        items << QStringLiteral("%1 - %2").arg(codes.last(), Trim(CdsGnEmpre->FieldByName(QStringLiteral("NOM_EMPR"))->AsString()));
    }
    CdsGnEmpre->First();
    cmbEmpresa->SetItems(items);
    cmbEmpresa->Codigos() = TStringList(codes);
}

void TfrmFormaMaestro::cmbEmpresaChange(TObject*)
{
    const QString code = cmbEmpresa->CodigoActual();
    if (code.isEmpty())
        return;
    // A pending edit is saved (or refused) under the company it was made in.
    if (SClientDataSet* main = MainDataSet(); main && main->Active())
        main->CheckBrowseMode();
    Application->SetTag(StrToInt(code));
    followCompanyAccess();
    openMainDataSet();
    m_shownCompany = Application->Tag();
    // Written only when it changes: the shell opens on the company last worked in, and
    // rewriting the settings file with what it holds would only delay the window.
    if (!QCoreApplication::organizationName().isEmpty()) {
        QSettings settings;
        const QString key = settingsGroup() + QStringLiteral("/empresa");
        if (settings.value(key).toString() != code)
            settings.setValue(key, code);
    }
    UpdateStatus();
}

void TfrmFormaMaestro::followCompanyAccess()
{
    bool writable = true;
    if (DCOMCnction) {
        try {
            QVariantList args{Application->Tag()};
            writable = DCOMCnction->AppServer()->Invoke(QStringLiteral("AccesoEmpresa"), args).toString() == QLatin1String("W");
        } catch (const EServerError&) {
            // A server without the method: it refuses what the user may not do all the same.
        }
    }
    m_companyWritable = writable;
    if (SClientDataSet* main = MainDataSet())
        main->SetReadOnly(!writable, QStringLiteral("Solo puede consultar los datos de la empresa %1.").arg(Application->Tag()));
    for (const char* command : {"Nuevo1", "Modificar1", "Eliminar1", "Guardar1"})
        if (auto* item = Find<TMenuItem>(QLatin1String(command)))
            item->SetEnabled(writable);
    CompanyAccessChanged(writable);
}

// The dataset is closed before it is narrowed, so the rows of the previous company are gone and
// the new opening fetches only with the new restriction.
void TfrmFormaMaestro::openMainDataSet()
{
    SClientDataSet* main = MainDataSet();
    if (!main)
        return;
    main->Close();
    main->NarrowToCompany(Application->Tag());
    main->Open();
}

// Does nothing on an empty log, so it can be called freely. ApplyUpdates tolerates zero errors and
// returns how many occurred; one or more becomes an exception with the server's message, or a
// general text if that is empty. The refused change is not removed here, so a later save can send
// it again.
void TfrmFormaMaestro::applyMainUpdates()
{
    SClientDataSet* main = MainDataSet();
    if (!main || main->ChangeCount() == 0)
        return;
    if (main->ApplyUpdates(0) > 0) {
        const QString message = main->UpdateErrorMessage();
        throw EDatabaseError(message.isEmpty() ? QStringLiteral("El servidor no aceptó los cambios.") : message);
    }
}

// Runs several changes as one unit: either the provider accepts them all in one sending, or they
// are all dropped locally and the exception reaches the caller. If the callback posts three rows,
// AfterPost runs three times without sending and the single ApplyUpdates below carries all three.
void TfrmFormaMaestro::ApplyAsOne(const std::function<void()>& changes)
{
    SClientDataSet* main = MainDataSet();
    if (!main || !main->Active())
        throw EDatabaseError(QStringLiteral("No hay registros abiertos."));
    // Earlier unsaved work is refused because the failure path cancels the whole log and would
    // discard it along with the new changes.
    if (editing(main) || main->ChangeCount() > 0)
        throw EDatabaseError(QStringLiteral("Hay cambios sin guardar. Guárdelos o cancélelos antes de continuar."));
    try {
        {
            // The guard lowers the counter even if the callback throws; left raised, it would stop
            // later ordinary saves from being sent. Being a counter, it also stays above zero
            // until the outermost hold ends.
            ++m_applyHeld;
            const auto release = qScopeGuard([this] { --m_applyHeld; });
            changes();
            // A row the callback left in edit is settled while the hold is still on, so its post
            // joins the batch instead of going out alone.
            main->CheckBrowseMode();
        }
        // The refusal's own message, whichever row it is about: a refused delete is never
        // the current row.
        QString refusal;
        TReconcileErrorEvent reconcile = main->OnReconcileError;
        // The temporary handler refers to local variables, so it must not remain on the dataset
        // after this block. The guard below puts the previous handler back on success and on an
        // exception alike, and before the catch block runs.
        main->OnReconcileError = [&refusal, &reconcile](TClientDataSet* DataSet, const QString& Message, TUpdateKind UpdateKind,
                                                        TReconcileAction& Action) {
            // With several refusals the first message is kept, since that is the one thrown.
            if (refusal.isEmpty())
                refusal = Message;
            if (reconcile)
                reconcile(DataSet, Message, UpdateKind, Action);
        };
        const auto restore = qScopeGuard([main, &reconcile] { main->OnReconcileError = std::move(reconcile); });
        if (main->ApplyUpdates(0) > 0)
            throw EDatabaseError(refusal.isEmpty() ? QStringLiteral("El servidor no aceptó los cambios.") : refusal);
    } catch (...) {
        // Cancel ends a row still in edit, and CancelUpdates then takes back the rows already
        // posted, including deletes.
        if (editing(main))
            main->Cancel();
        main->CancelUpdates();
        throw;
    }
}

void TfrmFormaMaestro::SpdBttnReportesClick(TObject*)
{
}

void TfrmFormaMaestro::spbVistaClick(TObject*)
{
    ShowGrid(!GridShown());
}

bool TfrmFormaMaestro::GridShown() const
{
    return DBGFrm->Visible();
}

// Exactly one of the two views is made visible. The button's icon and hint describe the view a
// click would lead to, not the one on screen: with the grid shown they offer the record panel.
void TfrmFormaMaestro::ShowGrid(bool grid)
{
    DBGFrm->SetVisible(grid);
    ScBFrm->SetVisible(!grid);
    if (spbVista) {
        spbVista->SetGlyph(grid ? QStringLiteral(":/icons/vista-ficha.svg") : QStringLiteral(":/icons/vista-tabla.svg"));
        spbVista->SetHint(grid ? QStringLiteral("Ver la ficha del registro (Ctrl+Intro)")
                               : QStringLiteral("Ver la tabla de registros (Ctrl+Intro)"));
    }
}

// The shell gives the size of the area the hosted window fills, menu bar included; the
// form's own height is that of its client area below the bar.
void TfrmFormaMaestro::CambiarTamano(int Width, int Height)
{
    const int bar = MenuBar() ? MenuBar()->sizeHint().height() : 0;
    // With a height of 600 and a bar of 24 the form gets 576; an area lower than the bar gives 0
    // rather than a negative height.
    SetBounds(Left(), Top(), Width, std::max(0, Height - bar));
}

void TfrmFormaMaestro::CambiarAltura(int Height)
{
    const int bar = MenuBar() ? MenuBar()->sizeHint().height() : 0;
    SetHeight(std::max(0, Height - bar));
}

// ---- record commands -------------------------------------------------------------------

void TfrmFormaMaestro::Nuevo1Click(TObject*)
{
    if (SClientDataSet* main = MainDataSet(); main && main->Active())
        main->Insert();
}

void TfrmFormaMaestro::Modificar1Click(TObject*)
{
    if (SClientDataSet* main = MainDataSet(); main && main->Active() && !main->IsEmpty())
        main->Edit();
}

void TfrmFormaMaestro::Eliminar1Click(TObject*)
{
    SClientDataSet* main = MainDataSet();
    if (!main || !main->Active() || main->IsEmpty())
        return;
    // A new row not yet posted has nothing to delete, so it is cancelled without asking.
    if (main->State() == dsInsert) {
        main->Cancel();
        return;
    }
    if (MessageDlg(QStringLiteral("¿Eliminar el registro?"), mtConfirmation, mbOKCancel) != mrOk)
        return;
    // Nothing is sent here; the AfterDelete wrapper passes the deletion to the provider.
    main->Delete();
}

void TfrmFormaMaestro::Guardar1Click(TObject*)
{
    SClientDataSet* main = MainDataSet();
    if (!main || !main->Active())
        return;
    // Post reaches the provider through the AfterPost wrapper. With no row in edit, the command
    // sends again what a refused save left in the log.
    if (editing(main))
        main->Post();
    else
        applyMainUpdates();
}

void TfrmFormaMaestro::Cancelar1Click(TObject*)
{
    // Also a change the server refused, which waits in the change log: the row goes back
    // to what it was, and a refresh then shows what the server holds.
    SClientDataSet* main = MainDataSet();
    if (main && main->Active() && (editing(main) || main->ChangeCount() > 0)) {
        main->Cancel();
        setStatusMessage(QString());
    }
}

void TfrmFormaMaestro::Refrescar1Click(TObject*)
{
    SClientDataSet* main = MainDataSet();
    if (!main || !main->Active())
        return;
    // The pending edit is settled before the rows are fetched again; if it is refused, the
    // exception skips the refresh and the edit remains.
    main->CheckBrowseMode();
    main->Refresh();
}

void TfrmFormaMaestro::Consulta1Click(TObject*)
{
    // The menu command presses the button itself, so both follow the same path and a disabled
    // button disables the command too.
    if (DBQbe1 && DBQbe1->Enabled())
        DBQbe1->Click();
}

void TfrmFormaMaestro::Primero1Click(TObject*)
{
    if (SClientDataSet* main = MainDataSet(); main && main->Active())
        main->First();
}

void TfrmFormaMaestro::Anterior1Click(TObject*)
{
    if (SClientDataSet* main = MainDataSet(); main && main->Active())
        main->Prior();
}

void TfrmFormaMaestro::Siguiente1Click(TObject*)
{
    if (SClientDataSet* main = MainDataSet(); main && main->Active())
        main->Next();
}

void TfrmFormaMaestro::Ultimo1Click(TObject*)
{
    if (SClientDataSet* main = MainDataSet(); main && main->Active())
        main->Last();
}

void TfrmFormaMaestro::TablaFicha1Click(TObject*)
{
    ShowGrid(!GridShown());
    // Unlike spbVistaClick, this command moves the focus as well, since the control that had it
    // may just have been hidden.
    focusShownView();
}

void TfrmFormaMaestro::focusShownView()
{
    // The keyboard goes with the view: the grid, or the first control of the record panel
    // in the form's tab order.
    if (GridShown()) {
        DBGFrm->SetFocus();
        return;
    }
    QWidget* area = ScBFrm->ClientWidget();
    QWidget* start = Widget();
    // The focus chain is a ring, so returning to the start means that no control qualified, and
    // the focus then stays where it was. isHidden is used because it reports only an explicit
    // hide: controls in a window not yet on screen still qualify. The policy test is a bit test,
    // so a control that takes the focus by Tab and by click passes, and one that takes it by click
    // only does not.
    for (QWidget* w = start->nextInFocusChain(); area && w && w != start; w = w->nextInFocusChain()) {
        if (area->isAncestorOf(w) && w->isEnabled() && !w->isHidden() && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

void TfrmFormaMaestro::Notas1Click(TObject*)
{
    if (NotasBorvan && NotasBorvan->Enabled())
        NotasBorvan->Click();
}

void TfrmFormaMaestro::Historial1Click(TObject*)
{
    if (SClientDataSet* main = MainDataSet(); main && BDtstLgFrm)
        BDtstLgFrm->ShowRowHistory(main);
}

void TfrmFormaMaestro::Vigentes1Click(TObject*)
{
    if (SClientDataSet* main = MainDataSet(); main && BDtstLgFrm)
        BDtstLgFrm->ShowTableAsOf(main);
}

// Works from the focused data edit and does nothing if the focus is elsewhere. The first help
// component that has a label for the edit's field opens it; the message appears only when none
// has.
void TfrmFormaMaestro::ProgramaCampo1Click(TObject*)
{
    auto* edit = qobject_cast<TDBEdit*>(TControl::FromWidget(QApplication::focusWidget()));
    if (!edit)
        return;
    for (TBInfoAyuda* drill : findChildren<TBInfoAyuda*>()) {
        if (TLabel* label = drill->LabelOfField(edit->DataField())) {
            drill->Open(label);
            return;
        }
    }
    setStatusMessage(QStringLiteral("Este campo no abre otro programa."));
}

void TfrmFormaMaestro::ExportarCSV1Click(TObject*)
{
    exportShownRows(false);
}

void TfrmFormaMaestro::ExportarXLSX1Click(TObject*)
{
    exportShownRows(true);
}

void TfrmFormaMaestro::exportShownRows(bool xlsx)
{
    SClientDataSet* main = MainDataSet();
    if (!main || !main->Active())
        return;
    // A row in edit is settled first, so the export does not run over a half-entered record; a
    // refusal throws before a file name is asked for.
    main->CheckBrowseMode();
    const QString filter = xlsx ? QStringLiteral("Libros de Excel (*.xlsx)") : QStringLiteral("Archivos CSV (*.csv)");
    const QString suggested = QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                                  .filePath(gStNombProg.toString() + (xlsx ? QStringLiteral(".xlsx") : QStringLiteral(".csv")));
    QString fileName;
    // When set, this callable supplies the file name in place of the dialog. An empty name from
    // either one means cancelled.
    if (ChooseSaveFile)
        fileName = ChooseSaveFile(filter, suggested);
    else
        fileName = QFileDialog::getSaveFileName(Widget(), QStringLiteral("Exportar los registros"), suggested, filter);
    if (fileName.isEmpty())
        return;
    DBGFrm->ExportShownRows(fileName, xlsx ? TGridExportFormat::Xlsx : TGridExportFormat::Csv);
    // Set after the export, so it appears only if that did not throw, and row movement during the
    // export cannot clear it.
    setStatusMessage(QStringLiteral("Exportado: %1").arg(QDir::toNativeSeparators(fileName)));
}

void TfrmFormaMaestro::Salir1Click(TObject*)
{
    // The shell's window closes and asks the form first (a pending change is not lost).
    if (QWidget* window = Widget()->window())
        window->close();
}

// ---- status panel ----------------------------------------------------------------------

void TfrmFormaMaestro::setStatusMessage(const QString& message)
{
    m_statusMessage = message;
    UpdateStatus();
}

QString TfrmFormaMaestro::StatusMessage() const
{
    return m_statusMessage;
}

void TfrmFormaMaestro::UpdateStatus()
{
    if (!PnlStatus || IsDestroying())
        return;
    SClientDataSet* main = MainDataSet();
    if (!main || !main->ControlsDisabled()) {
        showStatus();
        return;
    }
    if (m_statusScheduled)
        return;
    m_statusScheduled = true;
    QTimer::singleShot(0, Widget(), [self = QPointer<TfrmFormaMaestro>(this)] {
        if (!self)
            return;
        self->m_statusScheduled = false;
        RunGuarded(self.data(), [&self] { self->showStatus(); });
    });
}

void TfrmFormaMaestro::showStatus()
{
    if (!PnlStatus || IsDestroying())
        return;
    SClientDataSet* main = MainDataSet();
    QString position;
    if (main && main->Active()) {
        if (main->State() == dsInsert)
            position = QStringLiteral("Nuevo (%1 registros)").arg(main->RecordCount());
        else if (main->IsEmpty())
            position = QStringLiteral("0 de 0");
        else
            position = QStringLiteral("%1 de %2").arg(main->RecNo()).arg(main->RecordCount());
    }
    LblPosicion->SetCaption(position);
    LblEstado->SetCaption(stateText(main ? main->State() : dsInactive));
    LblEmpresa->SetCaption(cmbEmpresa && m_shownCompany ? QStringLiteral("Empresa: %1").arg(cmbEmpresa->Text()) : QString());
    LblMensaje->SetCaption(m_statusMessage);
}

// ---- settings ----------------------------------------------------------------------------

QString TfrmFormaMaestro::settingsGroup() const
{
    // Settings are kept per program and user. Trimming and upper case make "ana " and "ANA" share
    // one group, so the way the name was typed at login does not matter.
    return QStringLiteral("%1/%2").arg(gStNombProg.toString(), Trim(gStCodiUsua).toUpper());
}

void TfrmFormaMaestro::saveSettings() const
{
    // Only inside the suite's shell (which names the organisation); tests keep no settings.
    if (QCoreApplication::organizationName().isEmpty())
        return;
    QSettings settings;
    settings.setValue(settingsGroup() + QStringLiteral("/vista"), GridShown() ? QStringLiteral("tabla") : QStringLiteral("ficha"));
    // Without an opened company the stored one is left untouched.
    if (m_shownCompany)
        settings.setValue(settingsGroup() + QStringLiteral("/empresa"), QString::number(*m_shownCompany));
}
