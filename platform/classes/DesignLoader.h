#pragma once
// Design files: the design-time settings of a form, data module or listing, as JSON
// compiled in as a Qt resource. A file looks like this:
//
//   { "class": "TFrmNmLqmre", "name": "FrmNmLqmre",
//     "inherits": ":/BGnNormaOP/forms/FrmFormaMaestro.json",
//     "Caption": "...", "OnCreate": "FormCreate",
//     "components": [
//       { "name": "Panel1", "class": "TPanel", "Left": 3, "components": [ ... ] },
//       { "name": "ScBFrm", "inherited": true, "Width": 802 } ] }
//
// Lower-case keys are the file's own ("class", "name", "inherits", "inherited",
// "components"); every other key is a property or an event of the component. A file that
// inherits lists only what it adds or changes: its base file is applied first. Entries
// nested in "components" are placed inside the enclosing component. Properties are set
// through the meta-object system and do not depend on their order in the file; a
// property whose type is a component takes a name ("dtsFrm", or "DtmNmLqmre.QryNmLqmre"
// for another form or data module), resolved after the whole tree exists; a reference
// into a module not created yet is resolved when that module is loaded. Events take the
// name of a handler of the root's class. An integer beyond the range its class declares
// (Q_CLASSINFO "Range.<property>") and anything unknown is an EDesignError naming the
// file and the path inside it.
#include "classes_export.h"

#include "SysUtils.h"

#include <QString>

class TComponent;

class CLASSES_EXPORT EDesignError : public Exception {
public:
    using Exception::Exception;
};

// Applies the design file at resource or file path `path` to root: creates its
// components, sets their properties, resolves references and binds handlers.
CLASSES_EXPORT void LoadDesign(TComponent* root, const QString& path);

// A form's or data module's design: its file applied when it has one, else only its
// registration as a root that other files may reference.
CLASSES_EXPORT void LoadRootDesign(TComponent* root, const QString& path);

// Names that integer properties accept in place of a number (colours, for example).
CLASSES_EXPORT void RegisterIntegerIdent(const QString& ident, int value);
CLASSES_EXPORT bool IdentToInt(const QString& ident, int* value);

// References into roots that have not been loaded yet.
CLASSES_EXPORT int PendingReferenceCount();
