// The game as a Linux streamer runs it: a Windows program, run under Wine, whose window (class
// "UnityWndClass", title "Hearthstone") draws the recorded game's cards, each a box of its own
// colour, exactly as the game picture of tools/gamepicture draws them. Plain Win32 and GDI, no Qt:
// it is cross-compiled with MinGW and linked statically.
//
//   Hearthstone.exe --pictures FILE [--control FILE] [--shown FILE] [--fullscreen]
//
// FILE of --pictures (written on the Linux side from the recording, see WinGamePictures):
//   ghm-wingame 1
//   colours <client RRGGBB> <screen RRGGBB>
//   picture <step> <client width> <client height> <screen width> <screen height> <card count>
//   card <x> <y> <w> <h> <RRGGBB>          (client pixels, in drawing order; card count lines)
//   ...                                     (one picture for every step, -1 first)
// --control names a file holding the step to show (a decimal number), read every 20 ms; "quit"
// closes the window. Once a new step is on the screen, --shown is rewritten with that step.
// --fullscreen makes a borderless window that fills the screen, so that the client area is the
// screen; otherwise the window's client area has the first picture's size.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

namespace {

struct Card {
    int x, y, w, h;
    COLORREF colour;
};

struct Picture {
    int clientWidth = 0, clientHeight = 0, screenWidth = 0, screenHeight = 0;
    std::vector<Card> cards;
};

struct Game {
    COLORREF clientColour = RGB(0x20, 0x20, 0x20);
    COLORREF screenColour = RGB(0x2c, 0x3e, 0x50);
    std::map<int, Picture> pictures;
    int step = -1;
    std::wstring controlPath;
    std::wstring shownPath;
    std::string lastControl;
    bool announce = false; // the step changed: say so once it is painted
    // Timer ticks until a painted step is announced. Wine hands a window's drawing to the X server
    // when the thread next waits for messages, not when the painting ends, so the step is said to
    // be shown only after the message loop has waited twice since.
    int announceIn = 0;
};

Game game;

COLORREF colourOf(unsigned long rgb)
{
    return RGB((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff);
}

bool loadPictures(const std::wstring& path)
{
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (!file)
        return false;
    char line[512];
    Picture* current = nullptr;
    bool header = false;
    while (std::fgets(line, sizeof line, file)) {
        int step = 0, cw = 0, ch = 0, sw = 0, sh = 0, count = 0, x = 0, y = 0, w = 0, h = 0, version = 0;
        unsigned long a = 0, b = 0;
        if (std::sscanf(line, "ghm-wingame %d", &version) == 1) {
            header = version == 1;
        } else if (std::sscanf(line, "colours %lx %lx", &a, &b) == 2) {
            game.clientColour = colourOf(a);
            game.screenColour = colourOf(b);
        } else if (std::sscanf(line, "picture %d %d %d %d %d %d", &step, &cw, &ch, &sw, &sh, &count) == 6) {
            current = &game.pictures[step];
            *current = Picture {cw, ch, sw, sh, {}};
            current->cards.reserve(size_t(count > 0 ? count : 0));
        } else if (current && std::sscanf(line, "card %d %d %d %d %lx", &x, &y, &w, &h, &a) == 5) {
            current->cards.push_back(Card {x, y, w, h, colourOf(a)});
        }
    }
    std::fclose(file);
    return header && !game.pictures.empty();
}

const Picture& currentPicture()
{
    auto found = game.pictures.find(game.step);
    return found != game.pictures.end() ? found->second : game.pictures.begin()->second;
}

void fill(HDC dc, int x, int y, int w, int h, COLORREF colour)
{
    if (w <= 0 || h <= 0)
        return;
    HBRUSH brush = CreateSolidBrush(colour);
    RECT rect {x, y, x + w, y + h};
    FillRect(dc, &rect, brush);
    DeleteObject(brush);
}

void paint(HWND window)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT client;
    GetClientRect(window, &client);
    const Picture& picture = currentPicture();
    // Drawn into a memory bitmap and copied at once, so that a capture never sees half a picture.
    HDC memory = CreateCompatibleDC(dc);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, client.right, client.bottom);
    HGDIOBJ old = SelectObject(memory, bitmap);
    fill(memory, 0, 0, client.right, client.bottom, game.clientColour);
    fill(memory, (picture.clientWidth - picture.screenWidth) / 2, (picture.clientHeight - picture.screenHeight) / 2,
         picture.screenWidth, picture.screenHeight, game.screenColour);
    for (const Card& card : picture.cards)
        fill(memory, card.x, card.y, card.w, card.h, card.colour);
    BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    EndPaint(window, &ps);
    GdiFlush();
}

// Replaced whole, so that a reader never sees a half-written number.
void writeShown(int step)
{
    if (game.shownPath.empty())
        return;
    const std::wstring temporary = game.shownPath + L".tmp";
    FILE* file = _wfopen(temporary.c_str(), L"wb");
    if (!file)
        return;
    std::fprintf(file, "%d\n", step);
    std::fclose(file);
    MoveFileExW(temporary.c_str(), game.shownPath.c_str(), MOVEFILE_REPLACE_EXISTING);
}

void readControl(HWND window)
{
    if (game.controlPath.empty())
        return;
    FILE* file = _wfopen(game.controlPath.c_str(), L"rb");
    if (!file)
        return;
    char text[64] = {};
    const size_t length = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    const std::string control(text, length);
    if (control == game.lastControl)
        return;
    game.lastControl = control;
    if (control.compare(0, 4, "quit") == 0) {
        PostMessageW(window, WM_CLOSE, 0, 0);
        return;
    }
    char* end = nullptr;
    const long step = std::strtol(text, &end, 10);
    if (end == text)
        return;
    game.step = int(step);
    game.announce = true;
    InvalidateRect(window, nullptr, FALSE);
    UpdateWindow(window);
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT:
        paint(window);
        if (game.announce) {
            game.announce = false;
            game.announceIn = 2;
        }
        return 0;
    case WM_ERASEBKGND:
        return 1; // the paint covers everything
    case WM_TIMER:
        if (game.announceIn > 0 && --game.announceIn == 0)
            writeShown(game.step);
        readControl(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show)
{
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::wstring picturesPath;
    bool fullscreen = false;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        const bool more = i + 1 < argc;
        if (arg == L"--pictures" && more)
            picturesPath = argv[++i];
        else if (arg == L"--control" && more)
            game.controlPath = argv[++i];
        else if (arg == L"--shown" && more)
            game.shownPath = argv[++i];
        else if (arg == L"--fullscreen")
            fullscreen = true;
    }
    LocalFree(argv);
    if (picturesPath.empty() || !loadPictures(picturesPath)) {
        std::fwprintf(stderr, L"Hearthstone.exe: no pictures read from \"%ls\"\n", picturesPath.c_str());
        return 2;
    }

    WNDCLASSW windowClass {};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.lpszClassName = L"UnityWndClass";
    if (!RegisterClassW(&windowClass))
        return 3;

    const Picture& first = currentPicture();
    DWORD style = WS_OVERLAPPEDWINDOW;
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT, width = first.clientWidth, height = first.clientHeight;
    if (fullscreen) {
        style = WS_POPUP;
        x = 0;
        y = 0;
        width = GetSystemMetrics(SM_CXSCREEN);
        height = GetSystemMetrics(SM_CYSCREEN);
    } else {
        RECT frame {0, 0, width, height};
        AdjustWindowRect(&frame, style, FALSE);
        width = frame.right - frame.left;
        height = frame.bottom - frame.top;
    }
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"Hearthstone", style, x, y, width, height, nullptr,
                                  nullptr, instance, nullptr);
    if (!window)
        return 4;
    ShowWindow(window, fullscreen ? SW_SHOW : show);
    UpdateWindow(window);
    game.announce = true;
    InvalidateRect(window, nullptr, FALSE);
    SetTimer(window, 1, 20, nullptr);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
