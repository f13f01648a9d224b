#pragma once
// The base maintenance form: window frame, command bar with the company selector, the
// area for the grid or the record panel, the audit panel, the connection to the
// application server and the framework's own datasets. Module forms derive from it and
// list in their design files only what they add or change.
#include "bgnnormaop_export.h"

#include "Forms.h"

class TDataSource;
class TPanel;
class TScrollBox;
class TSpeedButton;
class SClientDataSet;
class SDCOMConnection;
class TBsCmbCodigo;

class BGNNORMAOP_EXPORT TfrmFormaMaestro : public TForm {
    Q_OBJECT

public:
    explicit TfrmFormaMaestro(TComponent* AOwner = nullptr);

    // Handlers that derived forms call first where they extend them. FormCreate connects
    // to the server (the session's login), fills the company selector, makes the
    // session's company current (running the selector's change handling) and opens the
    // main dataset of dtsFrm narrowed to it; saved rows of that dataset then go to its
    // provider after every post and delete.
    void FormCreate(TObject* Sender);
    void FormClose(TObject* Sender, TCloseAction& Action);
    // Makes the selected company current (Application->Tag) and shows its rows.
    void cmbEmpresaChange(TObject* Sender);
    void SpdBttnReportesClick(TObject* Sender);
    // Shows the grid in place of the record panel, or the other way round.
    void spbVistaClick(TObject* Sender);

    // Resizing asked for by the shell: width, then height, of the client area in pixels.
    void CambiarTamano(int Width, int Height);
    void CambiarAltura(int Height);

    // The dataset the form maintains (that of dtsFrm), or null.
    SClientDataSet* MainDataSet() const;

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

protected:
    QString DesignFile() const override;
    void BindComponents() override;

private:
    void fillCompanies();
    void openMainDataSet();
    // Sends the main dataset's change log; a refusal raises the server's message and
    // leaves the rows in the log.
    void applyMainUpdates();
};
