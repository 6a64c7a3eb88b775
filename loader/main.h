// The loader's road, from the final handler's set-up to the end of the process.
#pragma once

// The body of the loader. Never returns: it ends the process with LoaderExitCode.
[[noreturn]] void LoaderMain();
