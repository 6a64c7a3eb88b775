// The extracted setup program between its extraction and its start: opened again, checked
// once more, and held, sharing reading only, until the setup program has been started from it.
// What this keeps out: README.md, "The elevated road".
#pragma once

// Opens the program for reading (relative to the held work directory where there is one),
// shared with readers only, and checks through that handle that the file is ProgramSize bytes
// long with the CRC-32 ProgramCrc, and keeps the handle in HeldProgramFile. A file that cannot
// be opened so, or that does not match, is the corrupt-setup error. Then the path the system
// gives for it is read: one it cannot give, or one too long for the calls that name the
// program, is a failed start (message 96 with message 98 and the code), and nothing stays
// held. In a held work directory the program is opened by that path as well: unless it is the
// file that was checked (ERROR_FILE_INVALID) the start has failed too; if it is, that handle
// is the one held. Only then does that path become ProgramPath.
void HoldVerifiedProgram();

// Closes HeldProgramFile if it is open. Raises nothing; the thread's last error is kept.
void ReleaseHeldProgram() noexcept;
