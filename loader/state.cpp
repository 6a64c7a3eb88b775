/*
 * Defines the process-wide variables declared in state.h with their starting values: empty
 * strings, null handles and pointers, zero counts, and -1 for the language index until a message
 * table has been loaded.
 */
#include "loader/state.h"

#include "loader/worksecurity.h"

bool NoQuestionSwitch = false;
std::string RequestedLanguage;
int32_t ActiveLanguageIndex = -1;
uint32_t LoaderExitCode = 0;
HWND LoaderWindow = nullptr;
WNDPROC PreviousWindowProc = nullptr;
bool RebootRequested = false;
std::string LoaderPath;
std::unique_ptr<TFile> LoaderFile;
const TPayloadOffsetTable* OffsetTable = nullptr;
uint8_t SignatureBuffer[64] = {};
TSetupHeaderRecord SetupHeaderRecord;
int32_t LanguageCount = 0;
std::unique_ptr<std::vector<TSetupLanguageEntry>> LanguageTable;
std::string WorkDirectory;
std::string ProgramPath;
HANDLE WorkDirectoryHandle = nullptr;
std::unique_ptr<TWorkDirectorySecurity> WorkDirectorySecurity;
std::unique_ptr<TFile> ProgramFile;
std::unique_ptr<TFile> HeldProgramFile;
