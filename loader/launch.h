// The hidden loader window, the setup program's command line, and the launch and wait.
#pragma once

#include <windows.h>
#include <cstdint>
#include <string>

// The loader window's private message and its requests.
constexpr UINT LoaderControlMessage = WM_USER + 150; // 1174
constexpr WPARAM RequestReboot = 10000;
constexpr WPARAM RequestLanguageSwitch = 10001;

extern const char LoaderWindowCaption[];

// Creates the hidden "STATIC" window and puts LoaderWindowProc in place of its procedure.
void CreateLoaderWindow();

// "/SL4 $<window> \"<loader path>\" <setup data offset> <files offset> <command-line tail>"
std::string BuildSetupParameters();

// Starts Path (named as the program to run and first on its command line) with Parameters,
// pumps messages until it has ended, and stores its exit code. The program is started
// suspended; HeldProgramFile is released between its creation and the start of its thread.
void LaunchAndWait(const std::string& Path, const std::string& Parameters, uint32_t& ExitCode);

LRESULT CALLBACK LoaderWindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam);
