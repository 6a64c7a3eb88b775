// The clean-up of a run.
#pragma once

// Releases what the run holds, in this order, each part on its own condition and raising
// nothing: the own file closed; the program file and the held program closed; the extracted
// program deleted (13 tries over about 2.8 s); the work directory let go and removed once;
// the loader window destroyed; the language entries released.
void CleanUp() noexcept;
