#pragma once
// The base maintenance form: window frame, command bar with the company selector, the
// area for the grid or the record panel, the audit panel, the connection to the
// application server and the framework's own datasets. Module forms derive from it and
// list in their design files only what they add or change.
#include "bgnnormaop_export.h"

#include "Forms.h"

#include <functional>
#include <memory>
#include <optional>

class TDataSource;
class TPanel;
class TScrollBox;
class TSpeedButton;
class SClientDataSet;
class SDCOMConnection;
class TBsCmbCodigo;
class TLabel;
class TMenuItem;

class BGNNORMAOP_EXPORT TfrmFormaMaestro : public TForm {
    Q_OBJECT

public:
    explicit TfrmFormaMaestro(TComponent* AOwner = nullptr);
    ~TfrmFormaMaestro() override;

    // Handlers that derived forms call first where they extend them. FormCreate connects
    // to the server (the session's login), fills the company selector, makes the
    // session's company current (running the selector's change handling) and opens the
    // main dataset of dtsFrm narrowed to it; saved rows of that dataset then go to its
    // provider after every post and delete.
    void FormCreate(TObject* Sender);
    // A pending change is not lost nor saved unasked when the window closes: the person
    // saves it, discards it or stays.
    void FormCloseQuery(TObject* Sender, bool& CanClose);
    void FormClose(TObject* Sender, TCloseAction& Action);
    // Makes the selected company current (Application->Tag) and shows its rows.
    void cmbEmpresaChange(TObject* Sender);
    void SpdBttnReportesClick(TObject* Sender);
    // Shows the grid in place of the record panel, or the other way round.
    void spbVistaClick(TObject* Sender);

    // The record commands of the menu (each also has its key).
    void Nuevo1Click(TObject* Sender);
    void Modificar1Click(TObject* Sender);
    void Eliminar1Click(TObject* Sender);
    void Guardar1Click(TObject* Sender);
    void Cancelar1Click(TObject* Sender);
    void Refrescar1Click(TObject* Sender);
    void Consulta1Click(TObject* Sender);
    void Primero1Click(TObject* Sender);
    void Anterior1Click(TObject* Sender);
    void Siguiente1Click(TObject* Sender);
    void Ultimo1Click(TObject* Sender);
    void TablaFicha1Click(TObject* Sender);
    void Notas1Click(TObject* Sender);
    // The history of the current row, and the table as it stood at a moment the person
    // gives (BDtstLgFrm).
    void Historial1Click(TObject* Sender);
    void Vigentes1Click(TObject* Sender);
    // Opens the sibling program of the field being edited, as a press on its label does.
    void ProgramaCampo1Click(TObject* Sender);
    void ExportarCSV1Click(TObject* Sender);
    void ExportarXLSX1Click(TObject* Sender);
    void Salir1Click(TObject* Sender);

    // Resizing asked for by the shell: width, then height, of the client area in pixels.
    void CambiarTamano(int Width, int Height);
    void CambiarAltura(int Height);

    // The dataset the form maintains (that of dtsFrm), or null.
    SClientDataSet* MainDataSet() const;
    // Runs changes on the main dataset with its saves held: the rows posted and deleted
    // inside stay in the change log, then go to the provider in one ApplyUpdates with no
    // error allowed, so that the server keeps all of them or none. Any error on the way (a
    // rule refusing a row, the server refusing one) undoes every change made inside and
    // is raised again. Refused while the dataset holds changes not yet saved.
    void ApplyAsOne(const std::function<void()>& changes);

    TPanel* PnlFrmPrncpal = nullptr;
    TPanel* PnlGrdFrm = nullptr;
    TScrollBox* ScBFrm = nullptr;
    class TBorvanDBgrid* DBGFrm = nullptr;
    class TBSDBQbe* DBQbe1 = nullptr;
    TSpeedButton* spbReporte = nullptr;
    TSpeedButton* spbPreview = nullptr;
    TSpeedButton* spbVista = nullptr;
    TBsCmbCodigo* cmbEmpresa = nullptr;
    TDataSource* dtsFrm = nullptr;
    SDCOMConnection* DCOMCnction = nullptr;
    SClientDataSet* CdsGnEmpre = nullptr;
    SClientDataSet* CdsTemporal = nullptr;
    TPanel* PnlStatus = nullptr;
    TLabel* LblPosicion = nullptr;
    TLabel* LblEstado = nullptr;
    TLabel* LblEmpresa = nullptr;
    TLabel* LblMensaje = nullptr;
    class TBNotas* NotasBorvan = nullptr;
    class TBDatasetLog* BDtstLgFrm = nullptr;

    // Shows the grid (true) or the record panel (false).
    void ShowGrid(bool grid);
    bool GridShown() const;
    // The status panel's texts: the row's position, the dataset's state, the company and
    // the last message of a save that stopped. While the main dataset's controls are
    // disabled (work on many rows at once: an import, a copy) the panel is not laid out
    // again at every row: it is brought up to date once, the next time the event loop
    // runs (before the window is painted, as a progress window lets it be), and as soon
    // as the controls are enabled again.
    void UpdateStatus();
    QString StatusMessage() const;
    // Shows a message in the status panel, until another row is made current or a save
    // says something else.
    void ShowStatusMessage(const QString& message) { setStatusMessage(message); }
    // Whether the user may change the current company's rows (the server says, at each
    // change of company). When not, the main dataset is read-only and the record commands
    // that change it are disabled; a derived form disables its own in
    // CompanyAccessChanged.
    bool CompanyWritable() const { return m_companyWritable; }
    // Asks for the file an export writes; empty when the person cancels. Tests replace it.
    std::function<QString(const QString& Filter, const QString& Suggested)> ChooseSaveFile;

protected:
    QString DesignFile() const override;
    void BindComponents() override;
    // After each change of company, with whether its rows may be changed.
    virtual void CompanyAccessChanged(bool Writable) { Q_UNUSED(Writable); }

private:
    class StatusLink;
    friend class StatusLink;
    class KeyRouter;
    friend class KeyRouter;
    struct MainHooks;
    // The form's keys as they reach any widget inside it: true when the event is used up.
    bool routeKey(QObject* watched, QEvent* event);
    void fillCompanies();
    void openMainDataSet();
    void hookMainDataSet(SClientDataSet* main);
    void hookKeys();
    // Keys that the control with the focus keeps for itself instead of the form's command.
    bool keepsKey(QWidget* focus, const class QKeyEvent* key) const;
    // The lookup button that writes the field of this edit, when there is one.
    class TBPField* lookupButtonFor(QWidget* focus) const;
    void exportShownRows(bool xlsx);
    // Gives the keyboard to the grid, or to the record panel's first control.
    void focusShownView();
    void setStatusMessage(const QString& message);
    void showStatus();
    void saveSettings() const;
    QString settingsGroup() const;
    // Sends the main dataset's change log; a refusal raises the server's message and
    // leaves the rows in the log.
    void applyMainUpdates();
    // Asks the server what the user may do with the current company and shows it.
    void followCompanyAccess();

    std::unique_ptr<MainHooks> m_mainHooks;
    std::unique_ptr<StatusLink> m_statusLink;
    std::unique_ptr<QObject> m_keyRouter;
    std::optional<int> m_shownCompany;
    int m_applyHeld = 0;   // open ApplyAsOne scopes: saves wait for the outermost to end
    QString m_statusMessage;
    bool m_companyWritable = true;
    bool m_statusScheduled = false;   // a refresh of the status panel waits for the event loop
};
