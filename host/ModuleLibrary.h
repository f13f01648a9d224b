#pragma once
// A module library loaded into the shell, with its exports resolved.
#include "ModuleAbi.h"

#include <QLibrary>
#include <QString>

class ModuleLibrary {
public:
    // A bare name is looked up as lib<Name>.so in <exe dir>/../lib, then beside the
    // executable; anything with a directory in it is a path and used as given. Returns
    // an empty text and sets *error when a bare name is found nowhere.
    static QString locate(const QString& nameOrPath, QString* error);

    ModuleLibrary() = default;
    ~ModuleLibrary();
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    // Loads the library and resolves all twelve exports. On failure returns false,
    // leaves nothing loaded and errorString() says why (naming a missing export).
    bool load(const QString& fileName);
    void unload();

    bool isLoaded() const { return m_library.isLoaded(); }
    const ModuleExports& exports() const { return m_exports; }
    QString errorString() const { return m_error; }

private:
    QLibrary m_library;
    ModuleExports m_exports;
    QString m_error;
};
