// Test helper of the box driver: shows message boxes one after another and exits with
// their answers, the first in the lowest four bits.
// Usage: boxtest_child.exe FLAGS CAPTION TEXT [FLAGS CAPTION TEXT ...]
// FLAGS is decimal or 0x-hex; the CAPTION "-" passes a NULL caption.
#include <windows.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  unsigned result = 0;
  for (int i = 1, box = 0; i + 2 < argc; i += 3, ++box) {
    UINT flags = static_cast<UINT>(strtoul(argv[i], nullptr, 0));
    const char* caption = strcmp(argv[i + 1], "-") == 0 ? nullptr : argv[i + 1];
    int answer = MessageBoxA(nullptr, argv[i + 2], caption, flags);
    result |= static_cast<unsigned>(answer & 0xF) << (4 * box);
  }
  return static_cast<int>(result);
}
