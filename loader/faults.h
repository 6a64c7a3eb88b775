// Processor faults (an access violation, say) take the road of every other failure: the
// clean-up when it was armed, the error box, exit code 1.
#pragma once

// Installs the process's last-chance handler for processor faults.
void InstallFaultHandler();
