#pragma once
// Creation and release of the module's data module and forms.
#include "UFormaMaestro.h"

// Creates, owned by the application object and in this order, DtmNmLqmre, FrmNmLqmre and
// RptNmLqmre, each stored in its reference as soon as it exists; then makes FrmNmLqmre the
// hosted form. Captura, the value list, follows once the hosted form has painted for the
// first time (nobody can ask for it before), unless its first use comes earlier
// (CrearCaptura): the window appears without waiting for a dialog it does not show.
void CrearPrograma();
// Frees Captura, RptNmLqmre, FrmNmLqmre (closed first) and DtmNmLqmre, each only when its
// reference is set. The references are cleared as their instances go, so that nothing
// can reach a freed instance afterwards.
void LiberarPrograma();

// The maintenance form as the shell sees it: the target of the resize functions; null
// before a load and after the unload.
TfrmFormaMaestro* HostedForm();
