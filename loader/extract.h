// Extraction of the setup program from the loader's own file into the work directory.
#pragma once

// Decompresses the setup program, undoes the call-operand transform, checks its CRC-32 and
// writes it to ProgramPath; then closes the loader's own file.
void ExtractSetupProgram();
