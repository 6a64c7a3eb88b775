// Message-box driver for the end-to-end tests: watches the top-level dialog boxes (class
// "#32770") of one process, writes down what each shows and answers it.
//
//   BoxDriver driver(pi.dwProcessId, {IDNO});   // first box: No; later boxes: the default
//   ... wait for the process ...
//   std::vector<BoxRecord> boxes = driver.Boxes();
//
// A box is recorded once, when it has become visible. The default answer is IDYES when
// the box has a Yes button, else IDOK when it has an OK button, else IDCANCEL. An answer
// of 0 leaves that box open (Pressed stays 0).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

enum class BoxIcon {
  None,         // no icon in the box
  Error,        // MB_ICONERROR (IDI_HAND)
  Question,     // MB_ICONQUESTION
  Warning,      // MB_ICONWARNING (IDI_EXCLAMATION)
  Information,  // MB_ICONINFORMATION (IDI_ASTERISK)
  Unknown       // some other icon, or it could not be told (no boxhook.dll)
};

const char* BoxIconName(BoxIcon icon);

struct BoxRecord {
  std::string Caption;            // GetWindowTextA of the box
  bool CaptionIsDefault = false;  // Caption is what the system shows for a NULL caption
  std::string Text;               // the text control (id 0xFFFF); empty when there is none
  BoxIcon Icon = BoxIcon::Unknown;
  bool HasOk = false, HasCancel = false, HasYes = false, HasNo = false;
  std::vector<int> Buttons;       // control ids of all buttons, in child-window order
  int Pressed = 0;                // the button id sent (0: left open)
};

class BoxDriver {
 public:
  explicit BoxDriver(DWORD processId, std::vector<int> answers = {});
  ~BoxDriver();  // stops watching; boxes not yet seen stay open
  BoxDriver(const BoxDriver&) = delete;
  BoxDriver& operator=(const BoxDriver&) = delete;

  std::vector<BoxRecord> Boxes() const;
  // Waits until at least `count` boxes have been recorded; false on time-out.
  bool WaitForBoxes(size_t count, DWORD timeoutMs) const;
  void Stop();

  // The caption that the system gives a box whose caption is NULL (user32 string 2).
  static std::string DefaultCaption();

 private:
  static DWORD WINAPI ThreadMain(LPVOID self);
  void Poll();
  void Handle(HWND box);

  DWORD pid_;
  std::vector<int> answers_;
  std::vector<HWND> seen_;
  std::vector<BoxRecord> records_;
  mutable CRITICAL_SECTION lock_;
  HANDLE stop_ = nullptr;
  HANDLE thread_ = nullptr;
};
