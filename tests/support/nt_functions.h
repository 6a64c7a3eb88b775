// A system without the NT family's functions, as the code under test sees it for one scope:
// GetProcAddress finds no NtCreateFile in ntdll (the 9x family's ntdll, where there is one,
// has none), whatever family GetVersionExA reports.
#pragma once

#include "support/import_slot.h"

class NtCreateFileHidden {
public:
    NtCreateFileHidden();
    NtCreateFileHidden(const NtCreateFileHidden&) = delete;
    NtCreateFileHidden& operator=(const NtCreateFileHidden&) = delete;

private:
    ScopedImport Hook_;
};
