// The active language's 207 messages, loaded from a message-table blob of the setup data,
// and their %1..%9 expansion.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

using TMessageId = uint8_t;

constexpr int LoaderMessageCount = 207;

// Message ids the loader uses.
constexpr TMessageId MsgCannotCreateDirectory = 47;
constexpr TMessageId MsgRestartFailed = 66;
constexpr TMessageId MsgErrorCaption = 68;
constexpr TMessageId MsgNoUniqueName = 69;
constexpr TMessageId MsgStepFailedWithCode = 96;
constexpr TMessageId MsgCannotCreateTempFile = 97;
constexpr TMessageId MsgCannotRunProgram = 98;
constexpr TMessageId MsgUnsupportedWindows = 108;
constexpr TMessageId MsgQuestionCaption = 148;
constexpr TMessageId MsgSetupCorrupt = 149;
constexpr TMessageId MsgStartupQuestion = 152;

// All empty until a table is loaded; an empty slot is the same as a missing text.
extern std::string LoaderMessages[LoaderMessageCount];

// The loader's one built-in text: "the setup files are damaged; get a new copy of the
// program" (code page 936).
extern const char* const BuiltinCorruptText;

// Checks a message-table blob and copies its 207 texts into LoaderMessages; raises the
// built-in corrupt-setup error when a check fails. Data is not read when Size <= 80.
void LoadMessageTable(const void* Data, int32_t Size);

// LoaderMessages[Id] with %1..%9 replaced by Args.
std::string FormatTableMessage(TMessageId Id, const std::vector<std::string>& Args);
std::string FormatTableMessage1(TMessageId Id, const std::string& Arg);

// Replaces %1..%9 by the arguments (when present) and %% by %; everything else is kept.
// Source may be nullptr (the empty result).
std::string ExpandPlaceholders(const char* Source, const std::vector<std::string>& Args);

void ClearMessageTable();

[[noreturn]] void RaiseBuiltinCorruptError();

// Start-up of the message unit: registers FinalizeMessageUnit to run when the process ends.
void InitializeMessageUnit();
void FinalizeMessageUnit();
