// Drives rulesift's real dialogs under Wine: the test calls an export on its main thread while a
// driver thread finds the dialog with a bounded poll, acts through window messages and reads the
// controls back. Message boxes are answered from a CBT hook on the main thread.
#ifndef RULESIFT_TEST_DIALOG_DRIVER_H
#define RULESIFT_TEST_DIALOG_DRIVER_H

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// A message box as the hook saw it when it activated.
struct SeenBox {
    std::string caption;
    std::string text;
};

// Runs call (an export that opens a modal dialog) on this thread and drive on a second thread.
// Each message box that opens is recorded and answered with the next of answers (IDCANCEL once
// they run out). When drive returns, the dialogs must already be closing: the call has to
// return within a few seconds, else the test fails and every dialog left is cancelled.
uint32_t RunModal(const std::function<uint32_t()> &call, const std::function<void()> &drive,
                  std::vector<int> answers = {}, std::vector<SeenBox> *boxes = nullptr);

// The boxes recorded so far in the running RunModal (for waiting on one from the driver).
size_t BoxCount();

// Polls every few milliseconds until cond holds; false after timeoutMs.
bool WaitUntil(const std::function<bool()> &cond, int timeoutMs = 5000);

// The visible dialog window with this exact title, waited for; none after the timeout.
HWND WaitDialog(const char *title, int timeoutMs = 5000);

// Waits until window is gone.
bool WaitClosed(HWND window, int timeoutMs = 5000);

std::string Text(HWND window);
std::string ItemText(HWND dialog, int id);
bool Checked(HWND dialog, int id);
bool Enabled(HWND dialog, int id);
bool Visible(HWND dialog, int id);
int ComboSelection(HWND dialog, int id);
std::string ComboEntry(HWND dialog, int id, int index);
int ComboCount(HWND dialog, int id);

// Actions, posted so that a dialog they open does not block the driver.
void Click(HWND dialog, int id);                          // BM_CLICK on the control
void SelectCombo(HWND dialog, int id, int index);         // selection + CBN_SELENDOK
void Type(HWND dialog, int id, const std::string &text);  // sets the control's text
void PressEscape(HWND dialog);                            // WM_KEYDOWN VK_ESCAPE
void PressCloseBox(HWND dialog);                          // WM_SYSCOMMAND SC_CLOSE

// The list view of a dialog.
int RowCount(HWND list);
std::string Cell(HWND list, int row, int column);
std::vector<std::string> Column(HWND list, int column);
std::string Heading(HWND list, int column);
UINT RowState(HWND list, int row);                         // LVIS_SELECTED, LVIS_FOCUSED
void SelectRows(HWND list, const std::vector<int> &rows);  // exactly these rows selected
void DoubleClickRow(HWND list, int row);

// The window that has the keyboard focus on the thread that owns window.
HWND FocusOf(HWND window);

// Saves a PNG picture of window as <name>.png in the folder that RULESIFT_DIALOG_PICTURES
// names; nothing when the variable is unset.
void SavePicture(HWND window, const char *name);

#endif
