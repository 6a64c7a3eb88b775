#include "loader/cleanup.h"

#include <windows.h>

#include "loader/programhold.h"
#include "loader/records.h"
#include "loader/state.h"
#include "loader/workdir.h"

void CleanUp() noexcept
{
    try {
        LoaderFile.reset();     // the own file, if still open
    } catch (...) {
    }
    // The program file, open if a fault ended the extraction, and the handle that holds it
    // from its second check to its start: both are closed before the file is deleted.
    ProgramFile.reset();
    ReleaseHeldProgram();
    try {
        DeleteExtractedProgram();
    } catch (...) {
    }
    try {
        RemoveWorkDirectory();
    } catch (...) {
    }
    if (LoaderWindow != nullptr)
        DestroyWindow(LoaderWindow);
    try {
        ReleaseLanguageTable();
    } catch (...) {
    }
}
