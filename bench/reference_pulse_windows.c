/* The practical limit of a run on Windows: the same system work as portpulse.exe, in the same
 * order, with nothing else. A GUI-subsystem program that reads the port text and the tally (up to
 * the first CR), advances the tally under LockFileEx, writes it over the old line, flushes and
 * cuts the file, loads the stand-in from its own directory, opens the device, sends the set
 * command, waits 300 ms on a high-resolution waitable timer, sends the reset command and closes
 * the device. Built twice: with REFERENCE_WINDOW 1 it first makes the same hidden window on a
 * thread of its own, as portpulse.exe does to hear taskkill and the end of the session, and waits
 * for it before the open; with 0 it makes none. No checks beyond what keeps it from crashing. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

typedef intptr_t(WINAPI* OpenFn)(int32_t);
typedef int32_t(WINAPI* WriteFn)(intptr_t, const char*, int32_t, int32_t*, int32_t);
typedef int32_t(WINAPI* CloseFn)(intptr_t);

#if REFERENCE_WINDOW
static HANDLE window_ready;

static LRESULT CALLBACK OnMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(window, message, wparam, lparam);
}

static DWORD WINAPI RunWindow(void* unused) {
  (void)unused;
  WNDCLASSW type;
  memset(&type, 0, sizeof type);
  type.lpfnWndProc = OnMessage;
  type.hInstance = GetModuleHandleW(NULL);
  type.lpszClassName = L"reference";
  RegisterClassW(&type);
  CreateWindowExW(0, type.lpszClassName, L"reference", WS_OVERLAPPED, 0, 0, 0, 0, NULL, NULL,
                  type.hInstance, NULL);
  SetEvent(window_ready);
  MSG message;
  while (GetMessageW(&message, NULL, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}
#endif

static DWORD FirstLine(HANDLE file, char* line, DWORD size) {
  DWORD got = 0;
  if (!ReadFile(file, line, size - 1, &got, NULL)) got = 0;
  line[got] = '\0';
  char* cr = strchr(line, '\r');
  return cr != NULL ? (DWORD)(cr - line) : got;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show) {
  (void)instance;
  (void)previous;
  (void)command_line;
  (void)show;
#if REFERENCE_WINDOW
  window_ready = CreateEventW(NULL, TRUE, FALSE, NULL);
  HANDLE thread = CreateThread(NULL, 0, RunWindow, NULL, 0, NULL);
  if (thread != NULL) CloseHandle(thread);
#endif
  wchar_t dir[MAX_PATH];
  DWORD length = GetModuleFileNameW(NULL, dir, MAX_PATH - 32);
  if (length == 0) return 1;
  *wcsrchr(dir, L'\\') = L'\0';
  wchar_t path[MAX_PATH + 32];

  char port[256];
  swprintf(path, MAX_PATH + 32, L"%ls\\Port Number.txt", dir);
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD port_length = FirstLine(file, port, sizeof port);
  CloseHandle(file);

  swprintf(path, MAX_PATH + 32, L"%ls\\Drovik Tally.txt", dir);
  file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 1;
  OVERLAPPED far_byte;
  memset(&far_byte, 0, sizeof far_byte);
  far_byte.OffsetHigh = 0x40000000;
  LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &far_byte);
  char tally[256];
  FirstLine(file, tally, sizeof tally);
  char line[64];
  int line_length = snprintf(line, sizeof line, " %lld \r\n", (long long)strtod(tally, NULL) + 1);
  OVERLAPPED start;
  memset(&start, 0, sizeof start);
  DWORD done = 0;
  WriteFile(file, line, (DWORD)line_length, &done, &start);
  FlushFileBuffers(file);
  LARGE_INTEGER end;
  end.QuadPart = line_length;
  SetFilePointerEx(file, end, NULL, FILE_BEGIN);
  SetEndOfFile(file);
  CloseHandle(file);

#if REFERENCE_WINDOW
  WaitForSingleObject(window_ready, 10000);
#endif
  HMODULE library = LoadLibraryExW(
      L"AduHid.dll", NULL, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library == NULL) return 1;
  OpenFn open_device = (OpenFn)(void (*)(void))GetProcAddress(library, "OpenAduDevice");
  WriteFn write_device = (WriteFn)(void (*)(void))GetProcAddress(library, "WriteAduDevice");
  CloseFn close_device = (CloseFn)(void (*)(void))GetProcAddress(library, "CloseAduDevice");
  if (open_device == NULL || write_device == NULL || close_device == NULL) return 1;
  char command[260];
  intptr_t handle = open_device(1);
  int32_t written = 0;
  snprintf(command, sizeof command, "sk%.*s", (int)port_length, port);
  write_device(handle, command, (int32_t)(port_length + 2), &written, 500);
  HANDLE timer =
      CreateWaitableTimerExW(NULL, NULL, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
  LARGE_INTEGER due;
  due.QuadPart = -3000000LL;
  if (timer == NULL || !SetWaitableTimer(timer, &due, 0, NULL, NULL, FALSE)) {
    Sleep(300);
  } else {
    WaitForSingleObject(timer, INFINITE);
  }
  written = 0;
  command[0] = 'r';
  write_device(handle, command, (int32_t)(port_length + 2), &written, 500);
  close_device(handle);
  return 0;
}
