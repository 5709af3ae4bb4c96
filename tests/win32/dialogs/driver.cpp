// The dialog driver: modal runs with a CBT hook for message boxes, bounded waits, control
// access through window messages, and PNG pictures of windows.
#include "driver.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

// Guards the three lists below: the hook fills them on the thread that runs the modal call, while
// BoxCount reads from the driver thread.
std::mutex boxMutex;
std::vector<int> pendingAnswers;
std::vector<SeenBox> seenBoxes;
// A box can be activated more than once; remembering its handle keeps a second activation from
// using up another answer.
std::vector<HWND> answeredBoxes;
HHOOK cbtHook;

// The texts of a window's static children joined (a message box has one with text).
std::string StaticTexts(HWND window)
{
    std::string texts;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        char cls[32];
        GetClassNameA(child, cls, sizeof cls);
        if (lstrcmpiA(cls, "Static") == 0)
            texts += Text(child);
    }
    return texts;
}

bool IsMessageBoxCaption(const std::string &caption)
{
    return caption == "Error" || caption == "Confirmation";
}

// Runs on the thread that called RunModal. At activation a message box already has its static
// children, so its text can be read here.
LRESULT CALLBACK CbtProc(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_ACTIVATE) {
        HWND window = (HWND)wParam;
        std::string caption = Text(window);
        std::lock_guard<std::mutex> lock(boxMutex);
        bool known = false;
        for (HWND w : answeredBoxes)
            known = known || w == window;
        if (!known && IsMessageBoxCaption(caption)) {
            answeredBoxes.push_back(window);
            seenBoxes.push_back({caption, StaticTexts(window)});
            int answer = IDCANCEL;
            // With answers {IDYES, IDOK} the first box gets IDYES, the second IDOK and a third
            // IDCANCEL.
            if (!pendingAnswers.empty()) {
                answer = pendingAnswers.front();
                pendingAnswers.erase(pendingAnswers.begin());
            }
            // Posted because the box is still being activated; its own message loop then takes the
            // command as a press of that button.
            PostMessageA(window, WM_COMMAND, answer, 0);
        }
    }
    return CallNextHookEx(cbtHook, code, wParam, lParam);
}

// EnumWindows passes the top-level windows of other processes too, hence the process check.
// Returning TRUE keeps the enumeration going, so nested dialogs are cancelled in the same pass.
BOOL CALLBACK CancelDialog(HWND window, LPARAM processId)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    char cls[16];
    GetClassNameA(window, cls, sizeof cls);
    if (pid == (DWORD)processId && IsWindowVisible(window) && lstrcmpA(cls, "#32770") == 0)
        PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
    return TRUE;
}

}  // namespace

uint32_t RunModal(const std::function<uint32_t()> &call, const std::function<void()> &drive,
                  std::vector<int> answers, std::vector<SeenBox> *boxes)
{
    {
        std::lock_guard<std::mutex> lock(boxMutex);
        pendingAnswers = answers;
        seenBoxes.clear();
        answeredBoxes.clear();
    }
    // The hook covers the calling thread only, so call must open its dialogs on this thread.
    cbtHook = SetWindowsHookExA(WH_CBT, CbtProc, nullptr, GetCurrentThreadId());
    EXPECT_NE(cbtHook, nullptr);
    std::atomic<bool> returned(false);
    std::thread driver([&] {
        drive();
        // The five seconds start once drive has returned. A failed ASSERT inside drive also ends
        // it early and leads here with the dialogs still open.
        if (!WaitUntil([&] { return returned.load(); }, 5000)) {
            ADD_FAILURE() << "the modal call did not return after the driver finished";
            // Repeated until the call returns, because closing one dialog can uncover another;
            // otherwise the main thread would stay in the modal loop and never reach the join.
            while (!returned.load()) {
                EnumWindows(CancelDialog, (LPARAM)GetCurrentProcessId());
                Sleep(50);
            }
        }
    });
    uint32_t result = call();
    // Must be set before the join, since the driver thread ends only after seeing it.
    returned = true;
    driver.join();
    UnhookWindowsHookEx(cbtHook);
    std::lock_guard<std::mutex> lock(boxMutex);
    if (boxes)
        *boxes = seenBoxes;
    // An answer left over means that an expected box did not appear: two answers and one box leave
    // a size of 1.
    EXPECT_TRUE(pendingAnswers.empty()) << pendingAnswers.size() << " planned boxes never opened";
    return result;
}

// A box counts from its activation, before its answer is handled, so the count alone does not show
// that it has closed.
size_t BoxCount()
{
    std::lock_guard<std::mutex> lock(boxMutex);
    return seenBoxes.size();
}

bool WaitUntil(const std::function<bool()> &cond, int timeoutMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the clock, so it is evaluated at least once even with a
    // timeout of 0.
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        Sleep(10);
    }
    return true;
}

HWND WaitDialog(const char *title, int timeoutMs)
{
    HWND found = nullptr;
    WaitUntil(
        [&] {
            found = FindWindowA("#32770", title);
            return found && IsWindowVisible(found);
        },
        timeoutMs);
    EXPECT_NE(found, nullptr) << "no dialog \"" << title << "\"";
    return found;
}

bool WaitClosed(HWND window, int timeoutMs)
{
    return WaitUntil([&] { return !IsWindow(window); }, timeoutMs);
}

std::string Text(HWND window)
{
    // For a window of this process GetWindowTextA sends WM_GETTEXT, so it reads edit controls as
    // well as captions. Text beyond 1023 characters is cut off.
    char buf[1024] = "";
    GetWindowTextA(window, buf, sizeof buf);
    return buf;
}

std::string ItemText(HWND dialog, int id)
{
    return Text(GetDlgItem(dialog, id));
}

bool Checked(HWND dialog, int id)
{
    return SendDlgItemMessageA(dialog, id, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

bool Enabled(HWND dialog, int id)
{
    return IsWindowEnabled(GetDlgItem(dialog, id)) != 0;
}
bool Visible(HWND dialog, int id)
{
    return IsWindowVisible(GetDlgItem(dialog, id)) != 0;
}

int ComboSelection(HWND dialog, int id)
{
    // CB_GETCURSEL gives CB_ERR, which is -1, when nothing is selected.
    return (int)SendDlgItemMessageA(dialog, id, CB_GETCURSEL, 0, 0);
}

std::string ComboEntry(HWND dialog, int id, int index)
{
    char buf[256] = "";
    SendDlgItemMessageA(dialog, id, CB_GETLBTEXT, index, (LPARAM)buf);
    return buf;
}

int ComboCount(HWND dialog, int id)
{
    return (int)SendDlgItemMessageA(dialog, id, CB_GETCOUNT, 0, 0);
}

void Click(HWND dialog, int id)
{
    // The click takes effect some time after this returns, so callers wait for its result with
    // WaitUntil or WaitDialog.
    PostMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

void SelectCombo(HWND dialog, int id, int index)
{
    HWND combo = GetDlgItem(dialog, id);
    // CB_SETCURSEL does not notify the parent, so the notification is posted by hand. The
    // selection is sent first and is in place when the dialog handles it.
    SendMessageA(combo, CB_SETCURSEL, index, 0);
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELENDOK), (LPARAM)combo);
}

void Type(HWND dialog, int id, const std::string &text)
{
    // Sent, not posted: the pointer must stay valid until the control has copied the text.
    SendMessageA(GetDlgItem(dialog, id), WM_SETTEXT, 0, (LPARAM)text.c_str());
}

void PressEscape(HWND dialog)
{
    // The key has to pass through the message queue, where the modal loop's dialog handling turns
    // Escape into IDCANCEL.
    PostMessageA(dialog, WM_KEYDOWN, VK_ESCAPE, 1);
    PostMessageA(dialog, WM_KEYUP, VK_ESCAPE, 0xC0000001);
}

void PressCloseBox(HWND dialog)
{
    PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
}

int RowCount(HWND list)
{
    return (int)SendMessageA(list, LVM_GETITEMCOUNT, 0, 0);
}

std::string Cell(HWND list, int row, int column)
{
    char buf[512] = "";
    LVITEMA item = {};
    item.iSubItem = column;
    item.pszText = buf;
    item.cchTextMax = sizeof buf;
    // The buffer pointer is usable by the list view because the driver thread shares its process.
    SendMessageA(list, LVM_GETITEMTEXTA, row, (LPARAM)&item);
    return buf;
}

std::vector<std::string> Column(HWND list, int column)
{
    std::vector<std::string> cells;
    for (int row = 0; row < RowCount(list); row++)
        cells.push_back(Cell(list, row, column));
    return cells;
}

std::string Heading(HWND list, int column)
{
    char buf[256] = "";
    LVCOLUMNA col = {};
    col.mask = LVCF_TEXT;
    col.pszText = buf;
    col.cchTextMax = sizeof buf;
    SendMessageA(list, LVM_GETCOLUMNA, column, (LPARAM)&col);
    return buf;
}

UINT RowState(HWND list, int row)
{
    return (UINT)SendMessageA(list, LVM_GETITEMSTATE, row, LVIS_SELECTED | LVIS_FOCUSED);
}

void SelectRows(HWND list, const std::vector<int> &rows)
{
    LVITEMA item = {};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = 0;
    // Item -1 means every row, so old selection and focus are cleared first. The rows set below
    // get no focus; a focused row seen later was focused by something else.
    SendMessageA(list, LVM_SETITEMSTATE, (WPARAM)-1, (LPARAM)&item);
    for (int row : rows) {
        item.state = LVIS_SELECTED;
        SendMessageA(list, LVM_SETITEMSTATE, row, (LPARAM)&item);
    }
}

void DoubleClickRow(HWND list, int row)
{
    RECT rect = {};
    // LVM_GETITEMRECT reads the wanted part from left, then overwrites the whole rectangle. A
    // label from (4, 20) to (44, 36) gives the click point (24, 28).
    rect.left = LVIR_LABEL;
    SendMessageA(list, LVM_GETITEMRECT, row, (LPARAM)&rect);
    LPARAM at = MAKELPARAM((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
    PostMessageA(list, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    PostMessageA(list, WM_LBUTTONUP, 0, at);
}

HWND FocusOf(HWND window)
{
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    // GetFocus would answer only for the calling thread, so the owning thread is queried instead.
    // If that fails, the zeroed structure yields null.
    GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info);
    return info.hwndFocus;
}

// ---- PNG pictures -----------------------------------------------------------------------

namespace {

// Bitwise CRC-32: the mask is all ones when the low bit is set, else zero. Inverting at both ends
// lets an earlier result be passed as crc to continue it.
uint32_t Crc32(const unsigned char *data, size_t length, uint32_t crc = 0)
{
    crc = ~crc;
    for (size_t i = 0; i < length; i++) {
        crc ^= data[i];
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void Put32(std::string &out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += (char)((v >> shift) & 0xFF);
}

void Chunk(std::string &out, const char *type, const std::string &data)
{
    // The length counts the data alone, while the CRC also covers the four type letters.
    Put32(out, (uint32_t)data.size());
    std::string body = std::string(type, 4) + data;
    out += body;
    Put32(out, Crc32((const unsigned char *)body.data(), body.size()));
}

// An RGB image as a PNG file, its pixel data in uncompressed deflate blocks.
std::string EncodePng(int width, int height, const std::string &rows)
{
    std::string png("\x89PNG\r\n\x1a\n", 8), header;
    Put32(header, width);
    Put32(header, height);
    // The explicit length keeps the zero bytes, at which a plain C string would end.
    header += std::string("\x08\x02\x00\x00\x00", 5);
    Chunk(png, "IHDR", header);
    std::string z("\x78\x01", 2);
    // Adler-32 over the uncompressed bytes: for the single byte 5 both sums become 6.
    uint32_t a = 1, b = 0;
    for (unsigned char c : rows) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    // A stored block holds at most 65535 bytes. 100000 bytes make a block of 65535 with flag 0 and
    // a last one of 34465 with flag 1; the length goes low byte first, followed by its complement.
    // Empty input still needs one final block.
    for (size_t at = 0; at < rows.size() || at == 0; at += 65535) {
        size_t n = rows.size() - at < 65535 ? rows.size() - at : 65535;
        z += (char)(at + n >= rows.size() ? 1 : 0);
        z += (char)(n & 0xFF);
        z += (char)(n >> 8);
        z += (char)(~n & 0xFF);
        z += (char)((~n >> 8) & 0xFF);
        z += rows.substr(at, n);
        if (rows.empty())
            break;
    }
    Put32(z, (b << 16) | a);
    Chunk(png, "IDAT", z);
    Chunk(png, "IEND", "");
    return png;
}

}  // namespace

void SavePicture(HWND window, const char *name)
{
    const char *folder = getenv("RULESIFT_DIALOG_PICTURES");
    if (!folder || !*folder)
        return;
    // RDW_UPDATENOW has the window painted before the call returns, as the pixels are copied from
    // the screen.
    RedrawWindow(window, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Sleep(300);  // the picture only: let the X server show what was painted
    RECT rect;
    GetWindowRect(window, &rect);
    int width = rect.right - rect.left, height = rect.bottom - rect.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    // GDI may batch the copy; it must be finished before the bitmap's memory is read directly.
    GdiFlush();
    std::string rows;
    const unsigned char *pixels = (const unsigned char *)bits;
    for (int y = 0; y < height; y++) {
        // Each PNG row starts with a filter byte, 0 for none, so a 2 by 2 picture takes 14 bytes.
        // The bitmap stores blue, green, red and a spare byte, hence the reversed order below.
        rows += '\0';
        for (int x = 0; x < width; x++) {
            const unsigned char *p = pixels + ((size_t)y * width + x) * 4;
            rows += (char)p[2];
            rows += (char)p[1];
            rows += (char)p[0];
        }
    }
    // A bitmap cannot be deleted properly while it is selected into a device context.
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    std::string path = std::string(folder) + "/" + name + ".png";
    FILE *file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::string png = EncodePng(width, height, rows);
    fwrite(png.data(), 1, png.size(), file);
    fclose(file);
}
