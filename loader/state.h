// The loader's process-wide state. Every variable lives from the start of the process to its
// end; the comments say who sets it and who releases what it holds.
#pragma once

#include <windows.h>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "loader/recordtypes.h"
#include "storage/file.h"

struct TPayloadOffsetTable;

// "/SP-" was given (ParseSwitches).
extern bool NoQuestionSwitch;
// The value of the last "/Lang=" argument (ParseSwitches).
extern std::string RequestedLanguage;
// Index of the language entry whose message table was last loaded; -1 at start.
extern int32_t ActiveLanguageIndex;
// The exit code of the process: the setup program's, 2 for a declined question, 1 on failure.
extern uint32_t LoaderExitCode;
// The hidden loader window and the window procedure it had before ours.
extern HWND LoaderWindow;
extern WNDPROC PreviousWindowProc;
// The setup program asked for a restart of Windows.
extern bool RebootRequested;
// Full path of the loader's own executable.
extern std::string LoaderPath;
// The loader's own file, open for reading from the start of the road until the setup program
// has been extracted.
extern std::unique_ptr<TFile> LoaderFile;
// The offset table inside the executable's resources (not owned).
extern const TPayloadOffsetTable* OffsetTable;
// The 64 bytes read where the setup data should begin.
extern uint8_t SignatureBuffer[64];
// The setup header; its texts live until the process ends.
extern TSetupHeaderRecord SetupHeaderRecord;
// The header's language count and the language entries read so far.
extern int32_t LanguageCount;
extern std::unique_ptr<std::vector<TSetupLanguageEntry>> LanguageTable;
// The work directory and the setup program's path inside it; empty until created/chosen.
// On the NT family both are read back from handles the loader holds (final paths).
extern std::string WorkDirectory;
extern std::string ProgramPath;
// On the NT family the work directory is held open, not shared for deletion, from its
// creation until the clean-up removes it through this handle; nullptr when not held.
extern HANDLE WorkDirectoryHandle;
// The security the work directory was created with, which the program file gets too; set by
// the creation of the work directory.
class TWorkDirectorySecurity;
extern std::unique_ptr<TWorkDirectorySecurity> WorkDirectorySecurity;
// Held only while the setup program is extracted.
extern std::unique_ptr<TFile> ProgramFile;
// The extracted setup program opened again for its second check (reading shared, nothing
// else), held from that check until the setup program's process exists, before its first
// instruction runs.
extern std::unique_ptr<TFile> HeldProgramFile;
