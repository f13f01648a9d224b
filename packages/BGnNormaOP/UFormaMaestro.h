#pragma once
// The base maintenance form: window frame, command bar, the area for the grid or the
// record panel, the audit panel and the status bar. Module forms derive from it and list
// in their design files only what they add or change.
#include "bgnnormaop_export.h"

#include "Forms.h"

class TPanel;
class TScrollBox;
class TSpeedButton;

class BGNNORMAOP_EXPORT TfrmFormaMaestro : public TForm {
    Q_OBJECT

public:
    explicit TfrmFormaMaestro(TComponent* AOwner = nullptr);

    // Handlers that derived forms call first where they extend them.
    void FormCreate(TObject* Sender);
    void FormClose(TObject* Sender, TCloseAction& Action);
    void cmbEmpresaChange(TObject* Sender);
    void SpdBttnReportesClick(TObject* Sender);

    // Resizing asked for by the shell: width, then height, of the client area in pixels.
    void CambiarTamano(int Width, int Height);
    void CambiarAltura(int Height);

    TPanel* PnlFrmPrncpal = nullptr;
    TPanel* PnlGrdFrm = nullptr;
    TScrollBox* ScBFrm = nullptr;
    TSpeedButton* spbReporte = nullptr;
    TSpeedButton* spbPreview = nullptr;

protected:
    QString DesignFile() const override;
    void BindComponents() override;
};
