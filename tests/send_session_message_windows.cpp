// send-session-message <query|end>: waits until the stand-in's journal (ADUHID_JOURNAL) shows the
// set command, then sends the hidden window of portpulse what Windows sends at the end of the
// session: WM_QUERYENDSESSION (as Restart Manager asks it, ENDSESSION_CLOSEAPP) or WM_ENDSESSION
// with wParam TRUE. Prints what the window answered; exits 1 when no window was found.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool JournalShowsTheSet(const char* path) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  std::string text;
  char chunk[4096];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, got);
  std::fclose(file);
  return text.find("bytes=736b") != std::string::npos;  // "sk", the start of every set command
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const bool end = std::strcmp(argv[1], "end") == 0;
  const char* journal = std::getenv("ADUHID_JOURNAL");
  if (journal == nullptr) return 2;
  for (int i = 0; i < 30'000 && !JournalShowsTheSet(journal); ++i) Sleep(1);
  HWND window = FindWindowW(L"portpulse", nullptr);
  if (window == nullptr) return 1;
  DWORD_PTR answer = 0;
  // The window's thread does not come back from WM_ENDSESSION (the process ends first): not waited
  // for long.
  SendMessageTimeoutW(window, end ? WM_ENDSESSION : WM_QUERYENDSESSION, end ? TRUE : 0,
                      end ? 0 : ENDSESSION_CLOSEAPP, SMTO_ABORTIFHUNG, end ? 200 : 5000, &answer);
  std::printf("%lu\n", static_cast<unsigned long>(answer));
  return 0;
}
