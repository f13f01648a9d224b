#pragma once
// The maintenance form of the settlement parameters per retirement motive.
#include "UFormaMaestro.h"

class TDBCheckBox;
class TDBEdit;
class TGroupBox;
class TBPField;
class TBInfoAyuda;
class TDBRadioGroup;
class TLabel;

class TFrmNmLqmre : public TfrmFormaMaestro {
    Q_OBJECT

public:
    explicit TFrmNmLqmre(TComponent* AOwner = nullptr);

    void FormCreate(TObject* Sender);
    // The base form's refresh, then the rows' names gathered anew: the rows read again
    // show the names their codes have now.
    void Refrescar1Click(TObject* Sender);
    void cmbEmpresaChange(TObject* Sender);
    void DBChkLiqIndeClick(TObject* Sender);
    void DBChkOTR_GPROClick(TObject* Sender);
    void BPField1Click(TObject* Sender);
    void BPFCOD_GPROClick(TObject* Sender);
    // Listing commands: print and preview show the designed listing in the preview
    // window (modal); page set-up opens the banded listing's printer dialog.
    void BtnReporteClick(TObject* Sender);
    void PrepararPgina1Click(TObject* Sender);
    // Shows the banded listing in its preview window; nothing when there are no rows.
    void ListadoBandas1Click(TObject* Sender);
    // Lists the current company's motives without parameters and parameters without
    // motive; a motive chosen there is appended to the main dataset with its code filled.
    void MotivosSinParametros1Click(TObject* Sender);
    // The parameter table as a spreadsheet: the current company's rows written to a file
    // that the import reads back; the import of an XLSX or CSV file whose rows pass the
    // record rules, shown before they are saved all together (spreadsheet/UImportar.h).
    void ExportarParametros1Click(TObject* Sender);
    void ImportarParametros1Click(TObject* Sender);
    // Asks for the file the import reads; empty when the person cancels. Tests replace it.
    std::function<QString(const QString& Filter)> ChooseOpenFile;
    // Copies parameter rows of another company to the current one, as the person picks
    // them in a view of the differences; refused while the main dataset has unsaved
    // changes.
    void CopiarParametros1Click(TObject* Sender);
    // "Restaurar parámetros al...": the company's rows back to how they stood at a moment
    // the person gives, through the copy window (TCopiaEmpresaDialog).
    void RestaurarParametros1Click(TObject* Sender);
    // Writes the company and date parameters into the main query's command text as
    // literals, then runs the base form's reports command and opens the query.
    void SpdBttnReportesClick(TObject* Sender);
    // The current user's code.
    QString CodiUsua() const;

    // The prototype-group controls: the code edit, the name edit and the look-up button
    // enabled or disabled, in this order; then the two edits in the window colour, or in
    // silver when disabled. The button keeps its colour.
    void SetGroupControls(bool enabled);

    TBInfoAyuda* BInfoAyuda1 = nullptr;
    TPanel* Panel1 = nullptr;
    TLabel* LblCodMdej = nullptr;
    TDBEdit* DBEdtCodMdej = nullptr;
    TDBEdit* DBEdtDtfNomMdej = nullptr;
    TDBCheckBox* DBChkLiqInde = nullptr;
    TDBRadioGroup* DBRgrTipLiqu = nullptr;
    TBPField* BPField1 = nullptr;
    TDBCheckBox* DBChkOTR_INDE = nullptr;
    TDBCheckBox* DBChkINH_COVA = nullptr;
    TGroupBox* GroupBox1 = nullptr;
    TDBCheckBox* DBChkOTR_GPRO = nullptr;
    TDBEdit* DBECOD_GPRO = nullptr;
    TDBEdit* DBEDtfNmbGpro = nullptr;
    TBPField* BPFCOD_GPRO = nullptr;
    TLabel* LblCodGpro = nullptr;
    TDBCheckBox* DBCheckBox1 = nullptr;

protected:
    QString DesignFile() const override { return QStringLiteral(":/BNmLqmre/forms/FrmNmLqmre.json"); }

    void BindComponents() override;
    // The import, the copy and the restore change the company's rows: greyed out where
    // the user may only read them.
    void CompanyAccessChanged(bool Writable) override;

private:
    // Fills the button's query lines (the select, the table, the current company) and runs
    // the value list.
    void RunLookup(TBPField* Button, const QString& Select, const QString& From);
};

extern TFrmNmLqmre* FrmNmLqmre;
