#include "win32/MainUnit.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "app/Commands.h"
#include "app/Desktop.h"
#include "device/D2XXUnit.h"
#include "platform/Utf16.h"
#include "recorder/RecorderUnit.h"

namespace MainUnit {

using Platform::Widen;

namespace {

constexpr wchar_t WindowClass[] = L"TMainForm";
constexpr int OuterWidth = 432;
constexpr int OuterHeight = 136;

// The system's DPI for none; else the window's monitor's (Windows 10 and
// later), or the system's where Windows cannot say.
int MonitorDpi(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (window != nullptr && getDpiForWindow != nullptr)
    if (const UINT dpi = getDpiForWindow(window); dpi > 0) return static_cast<int>(dpi);
  const HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

// The layout is made for 96 dots per inch.
int Scale(int pixels, int dpi) { return ::MulDiv(pixels, dpi, 96); }

// A face at 8 points, in pixels of that DPI.
HFONT FontAt(const wchar_t* face, int dpi) {
  return ::CreateFontW(-::MulDiv(8, dpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS,
                       face);
}

// ---- Message boxes: icon, title, text and the buttons given ---------------

constexpr wchar_t BoxFace[] = L"MS Shell Dlg";

// A dialog template built in memory; every item starts on a DWORD.
class DialogTemplate {
 public:
  DialogTemplate(const std::wstring& title, WORD items) {
    Dword(DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU);
    Dword(0);
    words_.push_back(items);
    for (int i = 0; i < 4; ++i) words_.push_back(0);  // laid out when shown
    words_.push_back(0);                              // no menu
    words_.push_back(0);                              // the dialog class
    String(title);
    words_.push_back(8);
    String(BoxFace);
  }
  void Item(DWORD style, WORD id, WORD classAtom, const std::wstring& text) {
    if (words_.size() % 2 != 0) words_.push_back(0);
    Dword(style | WS_CHILD | WS_VISIBLE);
    Dword(0);
    for (int i = 0; i < 4; ++i) words_.push_back(0);
    words_.push_back(id);
    words_.push_back(0xFFFF);
    words_.push_back(classAtom);
    String(text);
    words_.push_back(0);
  }
  const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

 private:
  void Dword(DWORD v) {
    words_.push_back(LOWORD(v));
    words_.push_back(HIWORD(v));
  }
  void String(const std::wstring& s) {
    words_.insert(words_.end(), s.begin(), s.end());
    words_.push_back(0);
  }
  std::vector<WORD> words_;
};

constexpr WORD ButtonAtom = 0x0080;
constexpr WORD StaticAtom = 0x0082;
constexpr int FirstButtonId = 200;

// A button's caption and what the box answers when it is pressed.
struct BoxButton {
  std::wstring caption;
  int answer;
};

// What a box shows, its font and icon made for its DPI.
struct Box {
  HICON icon;
  HFONT font;
  std::wstring text;
  std::vector<BoxButton> buttons;
  int dpi;
  int defaultButton = 0;  // what Enter presses
};

// The text's extent in that font, its lines broken at `width` pixels; a
// name longer than a line (a deep folder's path) broken where it reaches
// the edge, as the box's text control breaks it.
SIZE Extent(HDC dc, HFONT font, const std::wstring& text, int width) {
  const HGDIOBJ old = ::SelectObject(dc, font);
  RECT r{0, 0, width, 0};
  ::DrawTextW(dc, text.c_str(), -1, &r,
              DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX | DT_EXPANDTABS);
  ::SelectObject(dc, old);
  return {r.right, r.bottom};
}

BOOL CALLBACK SetFont(HWND control, LPARAM font) {
  ::SendMessageW(control, WM_SETFONT, static_cast<WPARAM>(font), FALSE);
  return TRUE;
}

INT_PTR CALLBACK BoxProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      const Box& box = *reinterpret_cast<const Box*>(lParam);
      ::SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      ::SendDlgItemMessageW(dialog, IdBoxIcon, STM_SETICON, reinterpret_cast<WPARAM>(box.icon), 0);
      ::EnumChildWindows(dialog, SetFont, reinterpret_cast<LPARAM>(box.font));
      const HWND text = ::GetDlgItem(dialog, IdBoxText);
      const auto Scale = [&box](int pixels) { return MainUnit::Scale(pixels, box.dpi); };
      // Room for the text: its extent at 96 dpi scaled, as the rest of the
      // box is, or more where the font of this DPI takes more.
      const HDC dc = ::GetDC(text);
      const HFONT font96 = FontAt(BoxFace, 96);
      const SIZE at96 = Extent(dc, font96, box.text, 420), here = Extent(dc, box.font, box.text, Scale(420));
      ::DeleteObject(font96);
      ::ReleaseDC(text, dc);
      const RECT measured{0, 0, std::max<LONG>(Scale(at96.cx), here.cx),
                          std::max<LONG>(Scale(at96.cy), here.cy)};

      const int margin = Scale(12), icon = Scale(32);
      const int buttonWidth = Scale(75), buttonHeight = Scale(23), gap = Scale(6);
      const int count = static_cast<int>(box.buttons.size());
      const int buttonsWidth = count * buttonWidth + (count - 1) * gap;
      const int textHeight = measured.bottom > icon ? measured.bottom : icon;
      int width = margin + icon + margin + measured.right + margin;
      if (width < buttonsWidth + 2 * margin) width = buttonsWidth + 2 * margin;
      const int height = margin + textHeight + margin + buttonHeight + margin;
      ::MoveWindow(::GetDlgItem(dialog, IdBoxIcon), margin, margin, icon, icon, FALSE);
      ::MoveWindow(text, 2 * margin + icon, margin + (textHeight - measured.bottom) / 2, measured.right,
                   measured.bottom, FALSE);
      for (int i = 0; i < count; ++i)
        ::MoveWindow(::GetDlgItem(dialog, FirstButtonId + i),
                     (width - buttonsWidth) / 2 + i * (buttonWidth + gap), height - margin - buttonHeight,
                     buttonWidth, buttonHeight, FALSE);

      RECT frame{0, 0, width, height};
      ::AdjustWindowRectEx(&frame, static_cast<DWORD>(::GetWindowLongW(dialog, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(::GetWindowLongW(dialog, GWL_EXSTYLE)));
      RECT owner{};
      const HWND parent = ::GetParent(dialog);
      if (parent == nullptr || !::GetWindowRect(parent, &owner))
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &owner, 0);
      const int w = frame.right - frame.left, h = frame.bottom - frame.top;
      ::SetWindowPos(dialog, nullptr, (owner.left + owner.right - w) / 2, (owner.top + owner.bottom - h) / 2,
                     w, h, SWP_NOZORDER);
      ::SendMessageW(dialog, DM_SETDEFID, FirstButtonId + box.defaultButton, 0);
      ::SetFocus(::GetDlgItem(dialog, FirstButtonId + box.defaultButton));
      return FALSE;
    }
    case WM_COMMAND: {
      const auto* box = reinterpret_cast<const Box*>(::GetWindowLongPtrW(dialog, DWLP_USER));
      if (box == nullptr) return FALSE;
      const int id = LOWORD(wParam);
      const auto count = static_cast<int>(box->buttons.size());
      // Escape and the close box answer as the last button does.
      if (id == IDCANCEL) {
        ::EndDialog(dialog, box->buttons.back().answer);
        return TRUE;
      }
      if (id >= FirstButtonId && id < FirstButtonId + count) {
        ::EndDialog(dialog, box->buttons[id - FirstButtonId].answer);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

// The answer of the button pressed, 0 or -1 for a box that went without
// one (destroyed with its owner, or never shown); laid out for the owner's
// monitor.
int ShowBox(HWND owner, const std::wstring& title, LPCWSTR icon, UINT sound, const std::string& text,
            std::vector<BoxButton> buttons, int defaultButton = 0) {
  const int dpi = DpiOf(owner);
  // The system's icon drawn for that size, not stretched from another.
  const int iconSize = Scale(32, dpi);
  auto picture = static_cast<HICON>(::LoadImageW(nullptr, icon, IMAGE_ICON, iconSize, iconSize, 0));
  const bool own = picture != nullptr;
  if (!own) picture = ::LoadIconW(nullptr, icon);
  Box box{picture, FontAt(BoxFace, dpi), Widen(text), std::move(buttons), dpi, defaultButton};
  DialogTemplate dialog(title, static_cast<WORD>(2 + box.buttons.size()));
  dialog.Item(SS_ICON, IdBoxIcon, StaticAtom, L"");
  dialog.Item(SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL, IdBoxText, StaticAtom, box.text);
  for (std::size_t i = 0; i < box.buttons.size(); ++i)
    dialog.Item(WS_TABSTOP | (static_cast<int>(i) == defaultButton ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON),
                static_cast<WORD>(FirstButtonId + i), ButtonAtom, box.buttons[i].caption);
  ::MessageBeep(sound);
  const INT_PTR pressed = ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), dialog.Get(), owner, BoxProc,
                                                    reinterpret_cast<LPARAM>(&box));
  ::DeleteObject(box.font);
  if (own) ::DestroyIcon(picture);
  return static_cast<int>(pressed);
}

// ---- Button pictures, drawn here -------------------------------------------

enum class Picture { Read, Save, Search, Close };

constexpr COLORREF Transparent = RGB(255, 0, 255);

// A 32-bit picture of size x size with its pixels reachable.
struct Canvas {
  explicit Canvas(int size) : size(size) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size;
    info.bmiHeader.biHeight = -size;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    dc = ::CreateCompatibleDC(nullptr);
    bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
    old = ::SelectObject(dc, bitmap);
    const RECT all{0, 0, size, size};
    const HBRUSH background = ::CreateSolidBrush(Transparent);
    ::FillRect(dc, &all, background);
    ::DeleteObject(background);
  }
  ~Canvas() {
    ::SelectObject(dc, old);
    ::DeleteDC(dc);
    ::DeleteObject(bitmap);
  }
  void Fill(COLORREF pen, COLORREF brush) {
    ::SelectObject(dc, ::GetStockObject(DC_PEN));
    ::SelectObject(dc, ::GetStockObject(DC_BRUSH));
    ::SetDCPenColor(dc, pen);
    ::SetDCBrushColor(dc, brush);
  }
  int At(double unit) const { return static_cast<int>(unit * size / 16.0 + 0.5); }
  // The disabled form: each pixel grey and lighter, the background kept.
  void Grey() {
    ::GdiFlush();
    for (int i = 0; i < size * size; ++i) {
      const DWORD p = bits[i];
      if ((p & 0xFFFFFF) == 0xFF00FF) continue;
      const DWORD y = ((p >> 16 & 0xFF) * 30 + (p >> 8 & 0xFF) * 59 + (p & 0xFF) * 11) / 100;
      const DWORD g = 128 + y / 2;
      bits[i] = g << 16 | g << 8 | g;
    }
  }
  int size;
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ old;
  DWORD* bits = nullptr;
};

void Draw(Canvas& c, Picture picture) {
  switch (picture) {
    case Picture::Read: {  // an arrow down into a tray
      c.Fill(RGB(0, 90, 0), RGB(40, 170, 40));
      const POINT arrow[] = {{c.At(5), c.At(2)},  {c.At(11), c.At(2)}, {c.At(11), c.At(7)},
                             {c.At(14), c.At(7)}, {c.At(8), c.At(12)}, {c.At(2), c.At(7)},
                             {c.At(5), c.At(7)}};
      ::Polygon(c.dc, arrow, 7);
      ::Rectangle(c.dc, c.At(2), c.At(13), c.At(14), c.At(15));
      break;
    }
    case Picture::Save:  // a diskette
      c.Fill(RGB(20, 20, 90), RGB(50, 70, 170));
      ::Rectangle(c.dc, c.At(1), c.At(1), c.At(15), c.At(15));
      c.Fill(RGB(20, 20, 90), RGB(255, 255, 255));
      ::Rectangle(c.dc, c.At(4), c.At(1), c.At(12), c.At(7));
      c.Fill(RGB(20, 20, 90), RGB(200, 200, 200));
      ::Rectangle(c.dc, c.At(3), c.At(9), c.At(13), c.At(15));
      break;
    case Picture::Search:  // a magnifying glass
      c.Fill(RGB(120, 70, 20), RGB(120, 70, 20));
      for (int d = -1; d <= 1; ++d) {
        const POINT handle[] = {{c.At(10) + d, c.At(10) - d}, {c.At(15) + d, c.At(15) - d}};
        ::Polyline(c.dc, handle, 2);
      }
      c.Fill(RGB(60, 60, 60), RGB(190, 220, 255));
      ::Ellipse(c.dc, c.At(1), c.At(1), c.At(11), c.At(11));
      break;
    case Picture::Close: {  // the system's own close glyph
      RECT all{0, 0, c.size, c.size};
      ::DrawFrameControl(c.dc, &all, DFC_CAPTION, DFCS_CAPTIONCLOSE | DFCS_FLAT);
      break;
    }
  }
}

// An image list for BCM_SETIMAGELIST: one picture for every state, or six
// with the greyed form at the disabled state.
HIMAGELIST Pictures(Picture picture, bool greyedForm, int dpi) {
  const int size = Scale(16, dpi);
  const int states = greyedForm ? 6 : 1;
  const HIMAGELIST list = ImageList_Create(size, size, ILC_COLOR32 | ILC_MASK, states, 0);
  // normal, hot, pressed, disabled, defaulted, stylus hot; each drawn afresh,
  // since adding a masked picture blackens its background.
  for (int state = 0; state < states; ++state) {
    Canvas canvas(size);
    Draw(canvas, picture);
    if (state == 3) canvas.Grey();
    ::SelectObject(canvas.dc, canvas.old);
    ImageList_AddMasked(list, canvas.bitmap, Transparent);
  }
  return list;
}

void SetPicture(HWND button, HIMAGELIST list, int dpi) {
  BUTTON_IMAGELIST image{};
  image.himl = list;
  image.margin = RECT{Scale(2, dpi), 0, 0, 0};
  image.uAlign = BUTTON_IMAGELIST_ALIGN_LEFT;
  ::SendMessageW(button, BCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(&image));
}

// "Textové soubory|*.txt|..." as the dialog takes it: NUL-separated, two NULs at the end.
std::wstring FilterOf(const char* filter) {
  std::wstring wide = Widen(filter);
  for (wchar_t& c : wide)
    if (c == L'|') c = L'\0';
  wide.push_back(L'\0');
  wide.push_back(L'\0');
  return wide;
}

}  // namespace

int (*DpiOf)(HWND window) = MonitorDpi;

std::wstring ProgramTitle() {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name(path);
  const auto slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  const auto dot = name.find_last_of(L'.');
  if (dot != std::wstring::npos) name.erase(dot);
  return name;
}

bool TSaveDialog::Execute() {
  std::vector<wchar_t> name(32768, L'\0');
  const std::wstring proposed = Widen(fileName_);
  proposed.copy(name.data(), name.size() - 1);
  const std::wstring filter = FilterOf(SaveDialogSettings::Filter);
  const std::wstring title = Widen(SaveDialogSettings::Title);
  const std::wstring defaultExt = Widen(SaveDialogSettings::DefaultExt);

  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner_;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = static_cast<DWORD>(filterIndex_);
  ofn.lpstrFile = name.data();
  ofn.nMaxFile = static_cast<DWORD>(name.size());
  ofn.lpstrTitle = title.c_str();
  ofn.lpstrDefExt = defaultExt.c_str();
  // No overwrite prompt: it would ask about the name typed, and the save
  // asks about the name with the chosen type's extension.
  ofn.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_ENABLESIZING | OFN_EXPLORER | OFN_NOCHANGEDIR;
  if (!::GetSaveFileNameW(&ofn)) return false;
  fileName_ = Platform::Narrow(name.data());
  if (ofn.nFilterIndex >= 1) filterIndex_ = static_cast<int>(ofn.nFilterIndex);
  return true;
}

TMainForm::TMainForm() : saveDialog_(Handle) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  static const bool registered = [instance] {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = WindowProc;
    // A dialog's keyboard handling (Tab, default button) for a main window.
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.hInstance = instance;
    wc.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = WindowClass;
    return ::RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
  const int systemDpi = DpiOf(nullptr);
  Handle = ::CreateWindowExW(WS_EX_CONTROLPARENT, WindowClass, L"Climbotrix reader", WS_OVERLAPPEDWINDOW, 192,
                             133, Scale(OuterWidth, systemDpi), Scale(OuterHeight, systemDpi), nullptr,
                             nullptr, instance, this);
  const int dpi = DpiOf(Handle);
  ::DragAcceptFiles(Handle, TRUE);
  CreateControls();
  LayOut(dpi);
  // Made on a monitor of another DPI than the system's: its own size there.
  if (dpi != systemDpi)
    ::SetWindowPos(Handle, nullptr, 0, 0, Scale(OuterWidth, dpi), Scale(OuterHeight, dpi),
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

TMainForm::~TMainForm() {
  if (Handle != nullptr) ::DestroyWindow(Handle);
  for (HIMAGELIST list : pictures_)
    if (list != nullptr) ImageList_Destroy(list);
  if (font_ != nullptr) ::DeleteObject(font_);
}

void TMainForm::CreateControls() {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  const auto make = [&](const wchar_t* cls, const wchar_t* caption, DWORD style, int id) {
    return ::CreateWindowExW(0, cls, caption, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, Handle,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  };
  // Created in the focus order; the progress bar takes no focus.
  BitBtn1 = make(L"BUTTON", L"Číst", WS_TABSTOP | BS_PUSHBUTTON, IdBitBtn1);
  BitBtn2 = make(L"BUTTON", L"Uložit", WS_TABSTOP | BS_PUSHBUTTON, IdBitBtn2);
  BitBtn3 = make(L"BUTTON", L"Konec", WS_TABSTOP | BS_PUSHBUTTON, IdBitBtn3);
  BitBtn4 = make(L"BUTTON", L"Prohledat", WS_TABSTOP | BS_PUSHBUTTON, IdBitBtn4);
  ProgressBar1 = make(PROGRESS_CLASSW, L"", 0, IdProgressBar1);
  ::SendMessageW(ProgressBar1, PBM_SETRANGE32, 0, 100);
  ::SendMessageW(ProgressBar1, PBM_SETPOS, 0, 0);
}

void TMainForm::LayOut(int dpi) {
  const auto Scale = [dpi](int pixels) { return MainUnit::Scale(pixels, dpi); };
  // The font and pictures of this DPI; the old ones go once nothing shows them.
  const HFONT oldFont = font_;
  font_ = FontAt(L"MS Sans Serif", dpi);
  const struct {
    HWND control;
    int left, top, width, height;
  } layout[] = {
      {BitBtn1, 8, 24, 97, 25},   {BitBtn2, 112, 24, 97, 25},     {BitBtn4, 216, 24, 97, 25},
      {BitBtn3, 320, 24, 97, 25}, {ProgressBar1, 8, 64, 409, 19},
  };
  for (const auto& c : layout) {
    ::MoveWindow(c.control, Scale(c.left), Scale(c.top), Scale(c.width), Scale(c.height), TRUE);
    ::SendMessageW(c.control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
  }
  HIMAGELIST old[4];
  std::copy(std::begin(pictures_), std::end(pictures_), std::begin(old));
  pictures_[0] = Pictures(Picture::Read, false, dpi);
  pictures_[1] = Pictures(Picture::Save, true, dpi);
  pictures_[2] = Pictures(Picture::Close, false, dpi);
  pictures_[3] = Pictures(Picture::Search, true, dpi);
  SetPicture(BitBtn1, pictures_[0], dpi);
  SetPicture(BitBtn2, pictures_[1], dpi);
  SetPicture(BitBtn3, pictures_[2], dpi);
  SetPicture(BitBtn4, pictures_[3], dpi);
  for (HIMAGELIST list : old)
    if (list != nullptr) ImageList_Destroy(list);
  if (oldFont != nullptr) ::DeleteObject(oldFont);
}

LRESULT CALLBACK TMainForm::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto* form = static_cast<TMainForm*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    form->Handle = hwnd;
  }
  auto* form = reinterpret_cast<TMainForm*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (form == nullptr) return ::DefDlgProcW(hwnd, msg, wParam, lParam);
  return form->Handle_(msg, wParam, lParam);
}

LRESULT TMainForm::Handle_(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED) {
        switch (LOWORD(wParam)) {
          case IdBitBtn1:
            BitBtn1Click();
            return 0;
          case IdBitBtn2:
            BitBtn2Click();
            return 0;
          case IdBitBtn3:
            ::PostMessageW(Handle, WM_CLOSE, 0, 0);
            return 0;
          case IdBitBtn4:
            BitBtn4Click();
            return 0;
          default:
            break;
        }
      }
      return 0;
    case WM_DPICHANGED: {
      // Moved to a monitor of another DPI: the size Windows suggests, and
      // the layout, font and pictures drawn anew for it.
      const RECT& suggested = *reinterpret_cast<const RECT*>(lParam);
      ::SetWindowPos(Handle, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                     suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
      LayOut(HIWORD(wParam));
      return 0;
    }
    case WM_CLOSE:
      // Close box, Alt+F4, the system menu and "Konec" all end here, and so
      // do Task Manager's "End task" and another program's close request,
      // which may come while the window asks something: the box goes with
      // the window, which is no "Ano", and the command that asked writes
      // nothing more.
      closing_ = true;
      FormClose();
      ::DestroyWindow(Handle);
      return 0;
    case WM_ENDSESSION:
      // The session ends: the program may be ended once this returns, box
      // or dialog still open, so what was read is kept first; and it ends
      // here where nobody ends it (Restart Manager waits for it to). A
      // session's end called off leaves everything as it was.
      if (wParam != FALSE) {
        closing_ = sessionEnded_ = true;
        SessionEndCommand();
        ::DestroyWindow(Handle);
      }
      return 0;
    case WM_DROPFILES:
      DropFiles(reinterpret_cast<HDROP>(wParam));
      return 0;
    case WM_DESTROY:
      ::SetWindowLongPtrW(Handle, GWLP_USERDATA, 0);
      Handle = nullptr;
      // Not while a command runs: its box would see the quit and go unseen;
      // at the session's end it is the quit that ends the box left open.
      if (running_ > 0 && !sessionEnded_)
        quitAfter_ = true;
      else
        ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefDlgProcW(Handle, msg, wParam, lParam);
  }
}

bool TMainForm::PreTranslate(MSG& msg) {
  if (Handle == nullptr) return false;
  // Enter on a focused button clicks it, as Space does.
  if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN) {
    const HWND focus = ::GetFocus();
    if (focus == BitBtn1 || focus == BitBtn2 || focus == BitBtn3 || focus == BitBtn4) {
      ::SendMessageW(focus, BM_CLICK, 0, 0);
      return true;
    }
  }
  return ::IsDialogMessageW(Handle, &msg) != FALSE;
}

void TMainForm::BitBtn1Click() { Run(ReadClick); }

void TMainForm::BitBtn2Click() { Run(SaveClick); }

void TMainForm::BitBtn4Click() { Run(SearchClick); }

void TMainForm::Run(void (*click)(Ui::WindowServices& form)) {
  ++running_;
  click(*this);
  // A close that came meanwhile ends the program once the command's boxes
  // are answered.
  if (--running_ == 0 && std::exchange(quitAfter_, false)) ::PostQuitMessage(0);
}

void TMainForm::FormClose() { FormCloseCommand(); }

void TMainForm::ShowMessage(Ui::BoxKind kind, const std::string& text, Ui::BoxButton button) {
  const bool error = kind == Ui::BoxKind::Error;
  ShowBox(Handle, error ? L"Error" : L"Warning", error ? IDI_HAND : IDI_EXCLAMATION,
          error ? MB_ICONHAND : MB_ICONEXCLAMATION, text,
          {button == Ui::BoxButton::Ok ? BoxButton{L"OK", IDOK} : BoxButton{L"&Abort", IDABORT}});
}

void TMainForm::SetProgressMax(int maximum) { ::SendMessageW(ProgressBar1, PBM_SETRANGE32, 0, maximum); }

void TMainForm::SetProgressPosition(int position) { ::SendMessageW(ProgressBar1, PBM_SETPOS, position, 0); }

void TMainForm::ProcessMessages() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // For the message loop that ends the program.
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    if (PreTranslate(msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

bool TMainForm::AskYesNo(const std::string& text) {
  // Enter keeps the file: overwriting it takes a choice of its own. A box
  // that went without an answer is no yes.
  return ShowBox(Handle, L"Potvrzení", IDI_QUESTION, MB_ICONQUESTION, text,
                 {{L"&Ano", IDYES}, {L"&Ne", IDNO}}, 1) == IDYES;
}

void TMainForm::ShowFailure(const std::string& text) {
  ShowBox(Handle, ProgramTitle(), IDI_HAND, MB_ICONHAND, text, {{L"OK", IDOK}});
}

void TMainForm::ShowDumpName(const std::string& name) {
  ::SetWindowTextW(Handle, Widen(WindowTitle(name)).c_str());
}

void TMainForm::DropFiles(HDROP drop) {
  std::vector<std::string> files;
  const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    std::wstring name(::DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
    name.resize(::DragQueryFileW(drop, i, name.data(), static_cast<UINT>(name.size())));
    files.push_back(Platform::Narrow(name));
  }
  ::DragFinish(drop);
  if (!files.empty()) OpenDumpClick(*this, files);
}

void ShowFailureAlone(const std::string& text) {
  ShowBox(nullptr, ProgramTitle(), IDI_HAND, MB_ICONHAND, text, {{L"OK", IDOK}});
}

int RunMessageLoop(TMainForm& form) {
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (form.PreTranslate(msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}

int RunWindow(int, char**, D2XX::Driver& driver, const std::string& dump) {
  TMainForm mainForm;
  D2XXUnit::SetDriver(&driver);
  D2XXUnit::SetMessageBoxes(&mainForm);
  ::ShowWindow(mainForm.Handle, SW_SHOWNORMAL);
  ::UpdateWindow(mainForm.Handle);
  if (!dump.empty()) OpenDumpClick(mainForm, {dump});
  const int result = RunMessageLoop(mainForm);
  D2XXUnit::SetMessageBoxes(nullptr);
  return result;
}

}  // namespace MainUnit
