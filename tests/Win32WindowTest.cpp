// The native Windows window, driven with Windows messages (under Wine on an
// X server). A second thread answers the modal boxes and dialogs as a user
// would, and watches the progress bar while a download runs.
#include <gtest/gtest.h>
// windows.h first: the other headers of the system need it.
#include <windows.h>
//
#include <commctrl.h>
#include <dlgs.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "FlightImages.h"
#include "TestSupport.h"
#include "WindowsProcess.h"
#include "app/Commands.h"
#include "app/Desktop.h"
#include "archive/Archive.h"
#include "flightlog/FlightOverview.h"
#include "flightlog/FlightReport.h"
#include "platform/Paths.h"
#include "platform/Utf16.h"
#include "sim/FlightMemory.h"
#include "win32/MainUnit.h"

namespace fs = std::filesystem;
using MainUnit::TMainForm;
using RecorderUnit::MemoryImage;

namespace {

std::wstring TextOf(HWND window) {
  wchar_t text[1024] = {};
  ::SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 1000,
                        nullptr);
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  ::GetClassNameW(window, name, 64);
  return name;
}

BOOL CALLBACK AddChild(HWND child, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
  return TRUE;
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> children;
  ::EnumChildWindows(parent, AddChild, reinterpret_cast<LPARAM>(&children));
  return children;
}

LONG FontHeight(HWND control) {
  LOGFONTW font{};
  ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font, &font);
  return font.lfHeight;
}

// The width of the icon that a box shows.
LONG IconWidth(HWND box) {
  const auto icon =
      reinterpret_cast<HICON>(::SendDlgItemMessageW(box, MainUnit::IdBoxIcon, STM_GETICON, 0, 0));
  ICONINFO info{};
  if (icon == nullptr || !::GetIconInfo(icon, &info)) return 0;
  BITMAP mask{};
  ::GetObjectW(info.hbmMask, sizeof mask, &mask);
  if (info.hbmColor != nullptr) ::DeleteObject(info.hbmColor);
  ::DeleteObject(info.hbmMask);
  return mask.bmWidth;
}

SIZE TextRoom(HWND control) {
  RECT r{};
  ::GetClientRect(control, &r);
  return {r.right, r.bottom};
}

// What the text takes in the control's own font, its lines broken at
// `width` as a static control of its style breaks them.
SIZE TextNeeds(HWND control, const std::wstring& text, LONG width) {
  const HDC dc = ::GetDC(control);
  const HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)));
  RECT r{0, 0, width, 0};
  const UINT edit = (::GetWindowLongW(control, GWL_STYLE) & SS_EDITCONTROL) != 0 ? DT_EDITCONTROL : 0;
  ::DrawTextW(dc, text.c_str(), -1, &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS | edit);
  ::SelectObject(dc, old);
  ::ReleaseDC(control, dc);
  return {r.right, r.bottom};
}

// A control's place in its parent's client area.
RECT ClientRectOf(HWND control) {
  RECT r{};
  ::GetWindowRect(control, &r);
  ::MapWindowPoints(nullptr, ::GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Answers the modal windows that the main window opens.
class Answerer {
 public:
  struct Save {
    fs::path path;
    // 1 text, 2 binary, 3 the page; 0 the type the dialog offers; -1 a
    // close request posted to the main window, the dialog left open; -2
    // the session's end told, then the name confirmed as a binary file.
    int type;
  };
  struct Box {
    std::wstring title, text;
    std::vector<std::wstring> buttons;
    // The client area, then each control's place in it, in their order.
    std::vector<RECT> places;
    // The text's font height and the icon's width, in pixels.
    LONG fontHeight, iconWidth;
    // The text control's size, and what its text takes there in its font.
    SIZE textRoom, textNeeds;
  };
  // How a box is answered: its first or last button, Enter, Escape, its
  // close box, or a close request posted to the main window (as Task
  // Manager's "End task" sends it) while the box is open.
  // EndSession: the session's end asked and told (a logoff), then "Ano";
  // EndSessionCancelled: asked and called off, then "Ano"; SaveAgain: a
  // second "Uložit" click arrives, then "Ano".
  enum class Answer {
    FirstButton,
    LastButton,
    Enter,
    Escape,
    CloseBox,
    CloseTheWindow,
    EndSession,
    EndSessionCancelled,
    SaveAgain
  };

  explicit Answerer(HWND progress) : progress_(progress), thread_([this] { Run(); }) {}
  ~Answerer() {
    stop_ = true;
    thread_.join();
  }

  void AddSave(Save s) {
    std::lock_guard lock(mutex_);
    saves_.push_back(std::move(s));
  }
  // The next boxes are answered so; the others with their first button.
  void AnswerBoxes(std::initializer_list<Answer> answers) {
    std::lock_guard lock(mutex_);
    answers_.insert(answers_.end(), answers);
  }
  // The button is clicked, once, as soon as the bar shows a download under way.
  void ClickWhenUnderWay(HWND button) {
    std::lock_guard lock(mutex_);
    clickWhenUnderWay_ = button;
  }
  // Run on this thread, once, as soon as the bar shows a download under way.
  void WhenUnderWay(std::function<void()> act) {
    std::lock_guard lock(mutex_);
    whenUnderWay_ = std::move(act);
  }
  std::vector<Box> Boxes() {
    std::lock_guard lock(mutex_);
    return boxes_;
  }
  std::vector<std::pair<int, std::wstring>> Offered() {
    std::lock_guard lock(mutex_);
    return offered_;
  }
  std::vector<std::wstring> Questions() {
    std::lock_guard lock(mutex_);
    return questions_;
  }
  std::set<int> Positions() {
    std::lock_guard lock(mutex_);
    return positions_;
  }

 private:
  void Run() {
    while (!stop_) {
      DWORD_PTR position = 0;
      // Answered only while the window's thread handles its messages.
      if (::SendMessageTimeoutW(progress_, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 500, &position)) {
        std::lock_guard lock(mutex_);
        positions_.insert(static_cast<int>(position));
        if (position > 0 && clickWhenUnderWay_ != nullptr) {
          ::PostMessageW(clickWhenUnderWay_, BM_CLICK, 0, 0);
          clickWhenUnderWay_ = nullptr;
        }
      }
      std::function<void()> act;
      if (position > 0) {
        std::lock_guard lock(mutex_);
        act = std::exchange(whenUnderWay_, nullptr);
      }
      if (act) act();
      ::EnumWindows(LookAt, reinterpret_cast<LPARAM>(this));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  static BOOL CALLBACK LookAt(HWND window, LPARAM self) {
    reinterpret_cast<Answerer*>(self)->Look(window);
    return TRUE;
  }

  void Look(HWND window) {
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (process != ::GetCurrentProcessId() || !::IsWindowVisible(window) || ClassOf(window) != L"#32770")
      return;
    // Marked on the window itself: a handle may be used again by the next one.
    if (const auto answered = reinterpret_cast<ULONGLONG>(::GetPropW(window, L"answered"))) {
      // A dialog still busy setting itself up may drop the first press.
      if (::GetTickCount64() - answered > 1000 && ::IsWindowEnabled(window)) {
        ::SetPropW(window, L"answered", reinterpret_cast<HANDLE>(::GetTickCount64()));
        const auto press = static_cast<int>(reinterpret_cast<INT_PTR>(::GetPropW(window, L"press")));
        if (press != 0) ::PostMessageW(window, WM_COMMAND, MAKEWPARAM(press, BN_CLICKED), 0);
      }
      return;
    }
    // A dialog answered while it still sets itself up may undo the answer.
    const auto seen = reinterpret_cast<ULONGLONG>(::GetPropW(window, L"seen"));
    if (seen == 0) {
      ::SetPropW(window, L"seen", reinterpret_cast<HANDLE>(::GetTickCount64()));
      return;
    }
    if (::GetTickCount64() - seen < 300) return;
    ::SetPropW(window, L"answered", reinterpret_cast<HANDLE>(::GetTickCount64()));
    if (const HWND label = ::GetDlgItem(window, MainUnit::IdBoxText); label != nullptr) {
      Box box{TextOf(window),    TextOf(label),   {}, {RECT{}}, FontHeight(label),
              IconWidth(window), TextRoom(label), {}};
      box.textNeeds = TextNeeds(label, box.text, box.textRoom.cx);
      ::GetClientRect(window, &box.places[0]);
      HWND first = nullptr, last = nullptr;
      for (HWND child : Children(window)) {
        box.places.push_back(ClientRectOf(child));
        if (ClassOf(child) != L"Button") continue;
        box.buttons.push_back(TextOf(child));
        if (first == nullptr) first = child;
        last = child;
      }
      Answer answer = Answer::FirstButton;
      {
        std::lock_guard lock(mutex_);
        boxes_.push_back(box);
        if (!answers_.empty()) {
          answer = answers_.front();
          answers_.pop_front();
        }
      }
      if (answer == Answer::Enter)
        ::PostMessageW(first, WM_KEYDOWN, VK_RETURN, 0x001C0001);  // as the box's focus takes it
      else if (answer == Answer::Escape)
        ::PostMessageW(first, WM_KEYDOWN, VK_ESCAPE, 0x00010001);  // the box's focus
      else if (answer == Answer::CloseBox)
        ::PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
      else if (answer == Answer::CloseTheWindow)
        ::PostMessageW(::GetParent(progress_), WM_CLOSE, 0, 0);
      else if (answer == Answer::EndSession || answer == Answer::EndSessionCancelled) {
        const HWND main = ::GetParent(progress_);
        ::SendMessageW(main, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
        ::SendMessageW(main, WM_ENDSESSION, answer == Answer::EndSession, ENDSESSION_LOGOFF);
        ::PostMessageW(first, BM_CLICK, 0, 0);
      } else if (answer == Answer::SaveAgain) {
        ::PostMessageW(::GetParent(progress_), WM_COMMAND, MAKEWPARAM(MainUnit::IdBitBtn2, BN_CLICKED), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ::PostMessageW(first, BM_CLICK, 0, 0);
      } else if (answer == Answer::LastButton)
        ::PostMessageW(last, BM_CLICK, 0, 0);
      else
        ::PostMessageW(first, BM_CLICK, 0, 0);
      return;
    }
    if (::GetDlgItem(window, cmb1) != nullptr) {
      EXPECT_EQ(TextOf(window), L"Uložit soubor");
      // The explorer-style dialog's controls: type cmb1, name cmb13 or edt1.
      const HWND types = ::GetDlgItem(window, cmb1);
      HWND name = ::GetDlgItem(window, cmb13);
      if (name == nullptr) name = ::GetDlgItem(window, edt1);
      const int selected = static_cast<int>(::SendMessageW(types, CB_GETCURSEL, 0, 0)) + 1;
      std::optional<Save> save;
      {
        std::lock_guard lock(mutex_);
        offered_.emplace_back(selected, TextOf(name));
        if (!saves_.empty()) {
          save = saves_.front();
          saves_.pop_front();
        }
      }
      if (save && save->type == -1) {
        ::PostMessageW(::GetParent(progress_), WM_CLOSE, 0, 0);
        return;
      }
      if (save && save->type == -2) {
        ::SendMessageW(::GetParent(progress_), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
        ::SendMessageW(::GetParent(progress_), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
        save->type = 2;
      }
      const int press = save ? IDOK : IDCANCEL;
      ::SetPropW(window, L"press", reinterpret_cast<HANDLE>(static_cast<INT_PTR>(press)));
      if (!save) {
        ::PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
        return;
      }
      // The type picked with the keyboard, so the dialog hears of it as from a user.
      if (save->type > 0) ::PostMessageW(types, WM_KEYDOWN, VK_HOME, 0);
      for (int i = 1; i < save->type; ++i) ::PostMessageW(types, WM_KEYDOWN, VK_DOWN, 0);
      ::SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(save->path.wstring().c_str()));
      ::PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(::GetDlgItem(window, IDOK)));
      return;
    }
    // Anything else (the dialog's own overwrite question): yes.
    {
      std::lock_guard lock(mutex_);
      questions_.push_back(TextOf(window));
    }
    if (HWND yes = ::GetDlgItem(window, IDYES)) ::PostMessageW(yes, BM_CLICK, 0, 0);
  }

  HWND progress_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::deque<Save> saves_;
  std::deque<Answer> answers_;
  HWND clickWhenUnderWay_ = nullptr;
  std::function<void()> whenUnderWay_;
  std::vector<Box> boxes_;
  std::vector<std::pair<int, std::wstring>> offered_;
  std::set<int> positions_;
  std::vector<std::wstring> questions_;
  std::thread thread_;
};

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The window's own layout at 96 dpi: each control's place in its client area.
struct Place {
  int id;
  RECT at96;
};
constexpr Place Layout96[] = {
    {MainUnit::IdBitBtn1, {8, 24, 105, 49}},      {MainUnit::IdBitBtn2, {112, 24, 209, 49}},
    {MainUnit::IdBitBtn4, {216, 24, 313, 49}},    {MainUnit::IdBitBtn3, {320, 24, 417, 49}},
    {MainUnit::IdProgressBar1, {8, 64, 417, 83}},
};

// A place at `factor` times the one at 96 dpi, within a pixel.
void ExpectScaled(const RECT& at96, const RECT& r, double factor) {
  EXPECT_NEAR(r.left, at96.left * factor, 1);
  EXPECT_NEAR(r.top, at96.top * factor, 1);
  EXPECT_NEAR(r.right, at96.right * factor, 1);
  EXPECT_NEAR(r.bottom, at96.bottom * factor, 1);
}

// The window's outer size and every control at `factor` times the layout at 96 dpi.
void ExpectLaidOutAt(HWND window, double factor) {
  RECT outer{};
  ::GetWindowRect(window, &outer);
  EXPECT_NEAR(outer.right - outer.left, 432 * factor, 1);
  EXPECT_NEAR(outer.bottom - outer.top, 136 * factor, 1);
  for (const Place& p : Layout96) {
    SCOPED_TRACE(p.id);
    ExpectScaled(p.at96, ClientRectOf(::GetDlgItem(window, p.id)), factor);
  }
}

class NativeWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    D2XXUnit::ResetState();
    RecorderUnit::ResetState();
    driver.SetPacing(true);
    form = std::make_unique<TMainForm>();
    D2XXUnit::SetDriver(&driver);
    D2XXUnit::SetMessageBoxes(form.get());
    ::ShowWindow(form->Handle, SW_SHOWNORMAL);
    ::UpdateWindow(form->Handle);
    answerer = std::make_unique<Answerer>(form->ProgressBar1);
  }
  void TearDown() override {
    answerer.reset();
    form.reset();
    DropQuit();
    D2XXUnit::SetDriver(nullptr);
    D2XXUnit::SetMessageBoxes(nullptr);
    D2XXUnit::ResetState();
    RecorderUnit::ResetState();
  }
  // The closed window's quit message would end every later box and dialog at once.
  static void DropQuit() {
    MSG quit;
    while (::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
  }
  // A fresh window, as after the program was started again.
  void Reopen() {
    answerer.reset();
    form.reset();
    DropQuit();
    form = std::make_unique<TMainForm>();
    D2XXUnit::SetMessageBoxes(form.get());
    ::ShowWindow(form->Handle, SW_SHOWNORMAL);
    ::UpdateWindow(form->Handle);
    answerer = std::make_unique<Answerer>(form->ProgressBar1);
  }
  static fs::path TempFolder(const char* name) {
    return TestSupport::UniqueFolder("climbotrix-native-" + std::string(name));
  }
  // A click as the button gets it from the mouse: the command runs inside.
  static void Click(HWND button) { ::SendMessageW(button, BM_CLICK, 0, 0); }
  // Lets the window handle its messages until the condition holds.
  template <typename Condition>
  bool PumpUntil(Condition done, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      form->ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  Sim::SimulatedDriver driver;
  std::unique_ptr<TMainForm> form;
  std::unique_ptr<Answerer> answerer;
};

using Box = Answerer::Box;

const std::wstring NotFound = L"Chyba - Climbotrix reader nenalezen\r\nZkuste opojit a připojit zařízení";

}  // namespace

TEST_F(NativeWindow, LayoutCaptionsAndFocusOrder) {
  EXPECT_EQ(TextOf(form->Handle), L"Climbotrix reader");
  RECT outer{};
  ::GetWindowRect(form->Handle, &outer);
  EXPECT_EQ(outer.left, 192);
  EXPECT_EQ(outer.top, 133);
  EXPECT_EQ(outer.right - outer.left, 432);
  EXPECT_EQ(outer.bottom - outer.top, 136);
  struct Control {
    HWND window;
    const wchar_t* caption;
    RECT place;
  };
  const Control controls[] = {
      {form->BitBtn1, L"Číst", {8, 24, 105, 49}},        {form->BitBtn2, L"Uložit", {112, 24, 209, 49}},
      {form->BitBtn4, L"Prohledat", {216, 24, 313, 49}}, {form->BitBtn3, L"Konec", {320, 24, 417, 49}},
      {form->ProgressBar1, L"", {8, 64, 417, 83}},
  };
  for (const auto& c : controls) {
    EXPECT_EQ(TextOf(c.window), c.caption);
    const RECT r = ClientRectOf(c.window);
    EXPECT_EQ(r.left, c.place.left) << c.caption;
    EXPECT_EQ(r.top, c.place.top) << c.caption;
    EXPECT_EQ(r.right, c.place.right) << c.caption;
    EXPECT_EQ(r.bottom, c.place.bottom) << c.caption;
  }
  HWND next = form->BitBtn1;
  for (HWND expected : {form->BitBtn2, form->BitBtn3, form->BitBtn4, form->BitBtn1}) {
    next = ::GetNextDlgTabItem(form->Handle, next, FALSE);
    EXPECT_EQ(next, expected);
  }
  EXPECT_EQ(::GetWindowLongW(form->ProgressBar1, GWL_STYLE) & WS_TABSTOP, 0);
  LOGFONTW font{};
  ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(form->BitBtn1, WM_GETFONT, 0, 0)), sizeof font, &font);
  EXPECT_EQ(std::wstring(font.lfFaceName), L"MS Sans Serif");
  EXPECT_EQ(font.lfHeight, -11);
}

TEST_F(NativeWindow, BoxesHaveTheirTextsAndOneButton) {
  Click(form->BitBtn4);
  Sim::Recorder silent;
  silent.silent = true;
  const auto slot = driver.Attach(Sim::RecorderDevice(silent, 0x31));
  Click(form->BitBtn1);
  // In its place one whose stream stops part-way.
  D2XXUnit::LinkClose();
  driver.Unplug(slot);
  auto early = TestSupport::RecorderWith(0, TestSupport::CountingMemory(4096));
  early.stopAfter = 1000;
  driver.Attach(Sim::RecorderDevice(early, 0x32));
  Click(form->BitBtn1);
  EXPECT_EQ(form->Handle != nullptr, true);
  const auto boxes = answerer->Boxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].title, L"Error");
  EXPECT_EQ(boxes[0].text, NotFound);
  EXPECT_EQ(boxes[0].buttons, std::vector<std::wstring>{L"&Abort"});
  EXPECT_EQ(boxes[1].title, L"Warning");
  EXPECT_EQ(boxes[1].text,
            L"Climbotrix neodpovídá\r\nDoporučuji vypnout a zapnout\r\nNebo je vybitá baterka");
  EXPECT_EQ(boxes[1].buttons, std::vector<std::wstring>{L"&Abort"});
  EXPECT_EQ(boxes[2].title, L"Warning");
  EXPECT_EQ(boxes[2].text, L"Climbotrix přestal vysílat: přišlo 1000 z 4095 bajtů. Zbytek paměti je 0xFF.");
  EXPECT_EQ(boxes[2].buttons, std::vector<std::wstring>{L"&Abort"});
  EXPECT_EQ(MemoryImage.size(), 4095u);
}

// Enter and Space on each button run what a click runs: a search's box for
// "Číst" and "Prohledat", the save dialog for "Uložit", and for "Konec" the
// window's close.
TEST_F(NativeWindow, EnterAndSpaceOnAFocusedButtonClickIt) {
  MemoryImage.assign(4095, 0xFF);  // so that "Uložit" opens its dialog
  for (WPARAM key : {WPARAM{VK_RETURN}, WPARAM{VK_SPACE}}) {
    for (HWND button : {form->BitBtn1, form->BitBtn2, form->BitBtn4, form->BitBtn3}) {
      SCOPED_TRACE(std::to_wstring(key) + L" on " + TextOf(button));
      const std::size_t boxes = answerer->Boxes().size(), dialogs = answerer->Offered().size();
      ::SetFocus(button);
      ::PostMessageW(button, WM_KEYDOWN, key, 1);
      ::PostMessageW(button, WM_KEYUP, key, 0xC0000001);
      if (button == form->BitBtn3) {
        EXPECT_TRUE(PumpUntil([&] { return form->Handle == nullptr; }));
      } else if (button == form->BitBtn2) {
        EXPECT_TRUE(PumpUntil([&] { return answerer->Offered().size() > dialogs; }));
      } else {
        EXPECT_TRUE(PumpUntil([&] { return answerer->Boxes().size() > boxes; }));
        EXPECT_EQ(answerer->Boxes().back().text, NotFound);
      }
    }
    Reopen();
  }
}

// The overwrite question about the other file that the type's extension
// names: Enter, Escape and the close box answer no, which is its default
// and its last button.
TEST_F(NativeWindow, EnterEscapeAndTheCloseBoxOnTheOverwriteQuestionKeepTheFile) {
  MemoryImage.assign(4095, 0x42);
  const fs::path dir = TempFolder("overwrite");
  std::ofstream(dir / "lety.bin", std::ios::binary) << "older dump";
  answerer->AnswerBoxes({Answerer::Answer::Enter, Answerer::Answer::Escape, Answerer::Answer::CloseBox});
  for (int i = 0; i < 4; ++i) {
    answerer->AddSave({dir / "lety.txt", 2});
    Click(form->BitBtn2);
    EXPECT_EQ(ReadText(dir / "lety.bin"), i < 3 ? "older dump" : std::string(4095, '\x42')) << i;
  }
  const auto boxes = answerer->Boxes();
  ASSERT_EQ(boxes.size(), 4u);
  for (const Box& box : boxes) {
    EXPECT_EQ(box.title, L"Potvrzení");
    EXPECT_NE(box.text.find(L"lety.bin již existuje"), std::wstring::npos);
    EXPECT_EQ(box.buttons, (std::vector<std::wstring>{L"&Ano", L"&Ne"}));
  }
  EXPECT_FALSE(fs::exists(dir / "lety.txt"));
  fs::remove_all(dir);
}

// Onto a file of the chosen type: one question, the window's own, and the
// dialog asks nothing.
TEST_F(NativeWindow, SavingOntoAnExistingNameAsksOnce) {
  MemoryImage.assign(4095, 0x42);
  const fs::path dir = TempFolder("existing");
  std::ofstream(dir / "lety.bin", std::ios::binary) << "older dump";
  answerer->AddSave({dir / "lety.bin", 2});
  Click(form->BitBtn2);
  EXPECT_TRUE(answerer->Questions().empty());
  const auto boxes = answerer->Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text,
            L"Soubor " + (dir / "lety.bin").wstring() + L" již existuje.\r\nChcete jej přepsat?");
  EXPECT_EQ(ReadText(dir / "lety.bin"), std::string(4095, '\x42'));
  fs::remove_all(dir);
}

// The page's type left from the last save and an existing x5.txt typed: a
// question only where x5.html exists, and about it; x5.txt as it was.
TEST_F(NativeWindow, TheQuestionIsAboutTheFileWritten) {
  MemoryImage.assign(4095, 0x42);
  const fs::path dir = TempFolder("written");
  std::ofstream(dir / "x5.txt", std::ios::binary) << "older report";
  answerer->AddSave({dir / "first", 3});
  Click(form->BitBtn2);
  ASSERT_TRUE(fs::exists(dir / "first.html"));
  const std::wstring question =
      L"Soubor " + (dir / "x5.html").wstring() + L" již existuje.\r\nChcete jej přepsat?";
  const struct {
    bool pageExists;
    Answerer::Answer answer;
    bool pageWritten;
  } cases[] = {
      {false, Answerer::Answer::FirstButton, true},
      {true, Answerer::Answer::LastButton, false},
      {true, Answerer::Answer::FirstButton, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.pageExists << " " << static_cast<int>(c.answer));
    fs::remove(dir / "x5.html");
    if (c.pageExists) std::ofstream(dir / "x5.html", std::ios::binary) << "older page";
    const std::size_t before = answerer->Boxes().size();
    if (c.pageExists) answerer->AnswerBoxes({c.answer});
    answerer->AddSave({dir / "x5.txt", 0});
    Click(form->BitBtn2);
    const auto boxes = answerer->Boxes();
    ASSERT_EQ(boxes.size(), before + (c.pageExists ? 1 : 0));
    if (c.pageExists) {
      EXPECT_EQ(boxes.back().text, question);
    }
    EXPECT_EQ(ReadText(dir / "x5.txt"), "older report");
    EXPECT_EQ(fs::exists(dir / "x5.html") && ReadText(dir / "x5.html") != "older page", c.pageWritten);
  }
  EXPECT_TRUE(answerer->Questions().empty());
  // "Ne" offered the dialog again, and it was cancelled.
  const auto offered = answerer->Offered();
  ASSERT_EQ(offered.size(), 5u);
  for (std::size_t i = 1; i < offered.size(); ++i) EXPECT_EQ(offered[i].first, 3);
  fs::remove_all(dir);
}

// A close request to the main window while the overwrite question is open
// (Task Manager's "End task", taskkill, another program): the window closes
// and the old file stays byte for byte; "Ne" and "Ano" answer as ever.
TEST_F(NativeWindow, ACloseWhileTheQuestionIsOpenWritesNothing) {
  MemoryImage.assign(4095, 0x42);
  const fs::path dir = TempFolder("close");
  const struct {
    Answerer::Answer answer;
    bool written;
  } cases[] = {
      {Answerer::Answer::CloseTheWindow, false},     {Answerer::Answer::LastButton, false},
      {Answerer::Answer::FirstButton, true},         {Answerer::Answer::EndSession, false},
      {Answerer::Answer::EndSessionCancelled, true}, {Answerer::Answer::SaveAgain, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    std::ofstream(dir / "lety.bin", std::ios::binary) << "older dump";
    answerer->AnswerBoxes({c.answer});
    answerer->AddSave({dir / "lety.txt", 2});
    Click(form->BitBtn2);
    ASSERT_EQ(answerer->Boxes().size(), 1u);
    // "Ne" is the dialog again (cancelled here); the window gone, nothing more.
    EXPECT_EQ(answerer->Offered().size(), c.answer == Answerer::Answer::LastButton ? 2u : 1u);
    EXPECT_EQ(ReadText(dir / "lety.bin"), c.written ? std::string(4095, '\x42') : "older dump");
    const bool closed =
        c.answer == Answerer::Answer::CloseTheWindow || c.answer == Answerer::Answer::EndSession;
    EXPECT_EQ(PumpUntil([&] { return form->Handle == nullptr; }, closed ? 5000 : 300), closed);
    EXPECT_TRUE(answerer->Questions().empty());
    EXPECT_FALSE(fs::exists(dir / "lety.txt"));
    Reopen();
  }
  fs::remove_all(dir);
}

// A close request while the save dialog is open: the window closes and
// nothing is written, neither the name the dialog proposed nor another.
TEST_F(NativeWindow, ACloseWhileTheSaveDialogIsOpenWritesNothing) {
  MemoryImage.assign(4095, 0x42);
  const fs::path dir = TempFolder("close-dialog");
  const fs::path before = fs::current_path();
  fs::current_path(dir);
  answerer->AddSave({dir / "lety.bin", -1});
  Click(form->BitBtn2);
  EXPECT_TRUE(PumpUntil([&] { return form->Handle == nullptr; }));
  fs::current_path(before);
  EXPECT_EQ(answerer->Offered().size(), 1u);
  EXPECT_TRUE(fs::is_empty(dir));
  // The session's end (a logoff) while the dialog is open, the name then
  // confirmed: nothing written either.
  Reopen();
  answerer->AddSave({dir / "lety.bin", -2});
  Click(form->BitBtn2);
  EXPECT_EQ(answerer->Offered().size(), 1u);
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_TRUE(PumpUntil([&] { return form->Handle == nullptr; }));
  fs::remove_all(dir);
}

// The question itself: only the user's "Ano" is a yes; a box ended by the
// window's close is a no.
TEST_F(NativeWindow, TheQuestionIsYesOnlyForAno) {
  const struct {
    Answerer::Answer answer;
    bool yes;
  } cases[] = {
      {Answerer::Answer::FirstButton, true},     {Answerer::Answer::LastButton, false},
      {Answerer::Answer::Escape, false},         {Answerer::Answer::CloseBox, false},
      {Answerer::Answer::CloseTheWindow, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    answerer->AnswerBoxes({c.answer});
    EXPECT_EQ(form->AskYesNo("Soubor lety.bin již existuje.\r\nChcete jej přepsat?"), c.yes);
    Reopen();
  }
}

// "Konec" during a download: the window's close, with the device closed
// once and no read after it.
TEST_F(NativeWindow, KonecDuringAReadClosesTheDeviceOnceAndStopsReading) {
  driver.Attach(Sim::RecorderDevice(TestSupport::RecorderWith(3, Sim::DemoMemory(3)), 0x31));
  answerer->ClickWhenUnderWay(form->BitBtn3);
  const auto start = std::chrono::steady_clock::now();
  Click(form->BitBtn1);
  const std::uint64_t reads = driver.Count(Sim::Call::Read);
  EXPECT_TRUE(PumpUntil([&] { return form->Handle == nullptr; }));
  // The whole memory takes six seconds at the line's pace.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_EQ(driver.Count(Sim::Call::Close), 1u);
  EXPECT_EQ(driver.OpenHandles(), 0u);
  EXPECT_EQ(driver.Count(Sim::Call::Read), reads);
  EXPECT_FALSE(driver.ClosedHandleUsed());
  EXPECT_EQ(MemoryImage.size(), 32767u);
  EXPECT_EQ(MemoryImage.back(), 0xFF);
  // What came before the close is kept.
  const auto kept = Archive::List(Archive::Folder());
  const std::string image(MemoryImage.begin(), MemoryImage.end());
  EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [&](const Archive::Kept& k) {
    return !k.whole && ReadText(Platform::Utf8Path(k.path)) == image;
  }));
}

// "Konec" during a download whose keep fails: the warning names the folder
// and why, in Czech, and once it is answered the program ends.
TEST_F(NativeWindow, KonecDuringAReadThatCannotBeKeptWarnsAndThenEnds) {
  const fs::path folder = Platform::Utf8Path(Archive::Folder());
  const fs::path aside = folder.wstring() + L" aside";
  std::error_code ec;
  fs::rename(folder, aside, ec);
  const bool moved = !ec;
  std::ofstream(folder) << "a file where the archive's folder should be";
  driver.Attach(Sim::RecorderDevice(TestSupport::RecorderWith(3, Sim::DemoMemory(3)), 0x31));
  answerer->ClickWhenUnderWay(form->BitBtn3);
  Click(form->BitBtn1);
  MSG quit;
  const bool ended = ::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) != FALSE;
  fs::remove(folder);
  if (moved) fs::rename(aside, folder);
  EXPECT_EQ(form->Handle, nullptr);
  EXPECT_TRUE(ended);
  const auto boxes = answerer->Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, L"Warning");
  EXPECT_EQ(boxes[0].text, L"Stažení se nepodařilo uschovat v archivu " + folder.wstring() + L":\r\n" +
                               folder.wstring() +
                               L": je to soubor, ne složka\r\nUložte je tlačítkem Uložit.");
}

// The session ends (a logoff) during a download: what was read is kept
// before the window answers, as the system may end the program then.
TEST_F(NativeWindow, TheSessionsEndDuringAReadKeepsWhatWasRead) {
  driver.Attach(Sim::RecorderDevice(TestSupport::RecorderWith(3, Sim::DemoMemory(3)), 0x31));
  const std::string folder = Archive::Folder();
  std::vector<Archive::Kept> kept;
  std::atomic<bool> told{false};
  answerer->WhenUnderWay([&] {
    ::SendMessageW(form->Handle, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
    ::SendMessageW(form->Handle, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    kept = Archive::List(folder);
    told = true;
  });
  Click(form->BitBtn1);
  ASSERT_TRUE(PumpUntil([&] { return told.load(); }));
  ASSERT_EQ(MemoryImage.size(), 32767u);
  EXPECT_EQ(MemoryImage.back(), 0xFF);
  const std::string image(MemoryImage.begin(), MemoryImage.end());
  EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [&](const Archive::Kept& k) {
    return !k.whole && ReadText(Platform::Utf8Path(k.path)) == image;
  }));
  // And the program ends: nobody else ends it, and nothing it did after would be kept.
  EXPECT_TRUE(PumpUntil([&] { return form->Handle == nullptr; }));
  EXPECT_EQ(driver.OpenHandles(), 0u);
}

// The session's end with the window idle after a download: told as ending
// (as Restart Manager tells it), the program ends, the download kept; called
// off, everything goes on, and "Uložit" writes.
TEST_F(NativeWindow, TheSessionsEndEndsTheProgramOrLeavesItWorking) {
  driver.Attach(Sim::RecorderDevice(TestSupport::RecorderWith(0, Sim::DemoMemory(0)), 0x31));
  for (const bool ending : {false, true}) {
    SCOPED_TRACE(ending);
    Click(form->BitBtn1);
    ASSERT_EQ(MemoryImage.size(), 4095u);
    const std::string image(MemoryImage.begin(), MemoryImage.end());
    EXPECT_TRUE(::SendMessageW(form->Handle, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP));
    ::SendMessageW(form->Handle, WM_ENDSESSION, ending, ENDSESSION_CLOSEAPP);
    if (ending) {
      EXPECT_TRUE(PumpUntil([&] { return form->Handle == nullptr; }));
      const auto kept = Archive::List(Archive::Folder());
      EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [&](const Archive::Kept& k) {
        return k.whole && ReadText(Platform::Utf8Path(k.path)) == image;
      }));
      break;
    }
    EXPECT_FALSE(PumpUntil([&] { return form->Handle == nullptr; }, 300));
    const fs::path dir = TempFolder("session-cancelled");
    answerer->AddSave({dir / "lety", 2});
    Click(form->BitBtn2);
    EXPECT_TRUE(ReadText(dir / "lety.bin") == image);
    EXPECT_TRUE(answerer->Boxes().empty());
    fs::remove_all(dir);
  }
}

// "Ne" to the overwrite question is another name to choose: the dialog
// again, with the name as typed and the type as chosen; the file asked
// about stays, and the name chosen then is written.
TEST_F(NativeWindow, NeReturnsToTheSaveDialogWithTheNameAsTyped) {
  MemoryImage.assign(4095, 0x42);
  const fs::path dir = TempFolder("ne");
  std::ofstream(dir / "lety.bin", std::ios::binary) << "older dump";
  answerer->AnswerBoxes({Answerer::Answer::LastButton});
  answerer->AddSave({dir / "lety.txt", 2});
  answerer->AddSave({dir / "jine", 0});
  Click(form->BitBtn2);
  EXPECT_EQ(answerer->Boxes().size(), 1u);
  const auto offered = answerer->Offered();
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(offered[1].first, 2);
  EXPECT_NE(offered[1].second.find(L"lety.txt"), std::wstring::npos) << Platform::Narrow(offered[1].second);
  EXPECT_EQ(ReadText(dir / "lety.bin"), "older dump");
  EXPECT_EQ(ReadText(dir / "jine.bin"), std::string(4095, '\x42'));
  EXPECT_FALSE(fs::exists(dir / "lety.txt"));
  fs::remove_all(dir);
}

// A deep folder's long name in the question: broken into lines within the
// box, so that the whole question and both buttons show.
TEST_F(NativeWindow, ALongPathInTheQuestionStaysInsideTheBox) {
  const std::string folder = "C:\\" + std::string(180, 'x') + "\\lety.bin";
  answerer->AnswerBoxes({Answerer::Answer::LastButton});
  EXPECT_FALSE(form->AskYesNo("Soubor " + folder + " již existuje.\r\nChcete jej přepsat?"));
  const auto boxes = answerer->Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  const Box& box = boxes[0];
  EXPECT_EQ(box.buttons, (std::vector<std::wstring>{L"&Ano", L"&Ne"}));
  EXPECT_LE(box.textNeeds.cx, box.textRoom.cx);
  EXPECT_LE(box.textNeeds.cy, box.textRoom.cy);
  const RECT& client = box.places[0];
  EXPECT_LE(client.right, ::GetSystemMetrics(SM_CXSCREEN));
  for (std::size_t i = 1; i < box.places.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(box.places[i].left, 0);
    EXPECT_LE(box.places[i].right, client.right);
    EXPECT_LE(box.places[i].bottom, client.bottom);
  }
}

TEST_F(NativeWindow, ReadSaveEachTypeAndClose) {
  auto recorder = TestSupport::RecorderWith(0, Sim::DemoMemory(0));
  driver.Attach(Sim::InertDevice("FT232R USB UART", 0x30));
  driver.Attach(Sim::RecorderDevice(recorder, 0x31));
  Click(form->BitBtn1);
  ASSERT_EQ(MemoryImage, std::vector<std::uint8_t>(recorder.memory.begin(), recorder.memory.end() - 1));
  EXPECT_TRUE(answerer->Boxes().empty());
  // The bar was seen part-way, so the window answered during the download.
  const std::set<int> seen = answerer->Positions();
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](int p) { return p > 0 && p < 4095; }));
  EXPECT_EQ(::SendMessageW(form->ProgressBar1, PBM_GETPOS, 0, 0), 0);

  const fs::path dir = TempFolder("save");
  answerer->AddSave({dir / "lety", 1});
  Click(form->BitBtn2);
  answerer->AddSave({dir / "lety", 2});
  Click(form->BitBtn2);
  answerer->AddSave({dir / "prehled.txt", 3});
  Click(form->BitBtn2);
  Click(form->BitBtn2);  // cancelled

  FlightLog::WriteFlightReport(MemoryImage, (dir / "expected").string());
  EXPECT_EQ(ReadText(dir / "lety.txt"), ReadText(dir / "expected"));
  EXPECT_TRUE(ReadText(dir / "lety.bin") == std::string(MemoryImage.begin(), MemoryImage.end()));
  // The converter's page of the same memory, headed by the file's name.
  FlightImages::MemorySink page;
  FlightLog::WriteFlightHtml(MemoryImage, "prehled.html", page);
  EXPECT_TRUE(ReadText(dir / "prehled.html") == page.text);
  EXPECT_FALSE(fs::exists(dir / "prehled.txt"));
  const auto offered = answerer->Offered();
  ASSERT_EQ(offered.size(), 4u);
  const std::wstring today = Platform::Widen(MainUnit::ProposedFileName(std::time(nullptr)));
  EXPECT_EQ(offered[0], std::make_pair(1, today));
  EXPECT_EQ(offered[1], std::make_pair(1, today));
  EXPECT_EQ(offered[2], std::make_pair(2, today));
  EXPECT_EQ(offered[3], std::make_pair(3, today));
  EXPECT_TRUE(answerer->Boxes().empty());
  EXPECT_TRUE(answerer->Questions().empty());
  fs::remove_all(dir);

  ::PostMessageW(form->Handle, WM_CLOSE, 0, 0);
  EXPECT_TRUE(PumpUntil([&] { return form->Handle == nullptr; }));
  EXPECT_EQ(driver.OpenHandles(), 0u);
  EXPECT_EQ(driver.Count(Sim::Call::Close), 1u);
}

namespace {

// What Explorer hands a window that takes dropped files: the names in a
// DROPFILES block, which the window frees.
HDROP DropOf(const std::vector<fs::path>& files) {
  std::wstring names;
  for (const fs::path& f : files) names += f.wstring() + L'\0';
  names += L'\0';
  const HGLOBAL memory = ::GlobalAlloc(GHND, sizeof(DROPFILES) + names.size() * sizeof(wchar_t));
  auto* drop = static_cast<DROPFILES*>(::GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  std::copy(names.begin(), names.end(), reinterpret_cast<wchar_t*>(drop + 1));
  ::GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

}  // namespace

// A kept dump dropped on the window is shown as if just read and saved as a
// download's report; a file that is no recorder's memory is refused, saying
// why, the image and the title staying.
TEST_F(NativeWindow, ADroppedDumpIsShownAsReadAndOneThatIsNoneIsRefused) {
  const fs::path dir = TempFolder("open");
  fs::create_directories(dir / L"složka.bin");
  std::vector<std::uint8_t> kept = Sim::DemoMemory(1);
  kept.pop_back();
  std::ofstream(dir / "kept.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(kept.data()), static_cast<std::streamsize>(kept.size()));
  std::ofstream(dir / "short.bin", std::ios::binary) << std::string(8190, '\xFF');

  ::SendMessageW(form->Handle, WM_DROPFILES, reinterpret_cast<WPARAM>(DropOf({dir / "kept.bin"})), 0);
  EXPECT_TRUE(answerer->Boxes().empty());
  EXPECT_EQ(TextOf(form->Handle), L"Climbotrix reader – kept.bin");
  EXPECT_EQ(MemoryImage, kept);
  answerer->AddSave({dir / "lety", 1});
  Click(form->BitBtn2);
  FlightLog::WriteFlightReport(kept, (dir / "expected").string());
  EXPECT_EQ(ReadText(dir / "lety.txt"), ReadText(dir / "expected"));
  EXPECT_GT(fs::file_size(dir / "expected"), 1000u);

  const struct {
    const wchar_t* name;
    const wchar_t* why;
  } refused[] = {
      {L"short.bin", L"8190 bajtů není velikost paměti žádného přístroje (4096 · 2^k − 1 bajtů)."},
      {L"složka.bin", L"a folder, not a file"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(Platform::Narrow(c.name));
    const std::size_t before = answerer->Boxes().size();
    ::SendMessageW(form->Handle, WM_DROPFILES, reinterpret_cast<WPARAM>(DropOf({dir / c.name})), 0);
    const auto boxes = answerer->Boxes();
    ASSERT_EQ(boxes.size(), before + 1);
    EXPECT_EQ(boxes.back().title, MainUnit::ProgramTitle());
    EXPECT_EQ(boxes.back().text, L"Soubor " + (dir / c.name).wstring() +
                                     L" nelze otevřít jako výpis paměti:\r\n" + c.why +
                                     L"\r\nV paměti zůstává, co v ní bylo.");
    EXPECT_EQ(MemoryImage, kept);
    EXPECT_EQ(TextOf(form->Handle), L"Climbotrix reader – kept.bin");
  }
  fs::remove_all(dir);
}

// Moved to a monitor of 144 dpi: the suggested size, every control at 1.5
// times its place, the font and pictures drawn for it; and back at 96 dpi
// the layout exactly as it was.
TEST_F(NativeWindow, ADpiChangeScalesTheLayoutTheFontAndThePictures) {
  const auto iconSize = [](HWND button) {
    BUTTON_IMAGELIST pictures{};
    ::SendMessageW(button, BCM_GETIMAGELIST, 0, reinterpret_cast<LPARAM>(&pictures));
    int cx = 0, cy = 0;
    ImageList_GetIconSize(pictures.himl, &cx, &cy);
    return cx;
  };
  for (const int dpi : {144, 96}) {
    SCOPED_TRACE(dpi);
    RECT suggested{192, 133, 192 + 432 * dpi / 96, 133 + 136 * dpi / 96};
    ::SendMessageW(form->Handle, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    RECT outer{};
    ::GetWindowRect(form->Handle, &outer);
    EXPECT_EQ(outer.right - outer.left, suggested.right - suggested.left);
    EXPECT_EQ(outer.bottom - outer.top, suggested.bottom - suggested.top);
    for (const Place& p : Layout96) {
      const HWND control = ::GetDlgItem(form->Handle, p.id);
      const RECT r = ClientRectOf(control);
      EXPECT_EQ(r.left, p.at96.left * dpi / 96) << TextOf(control);
      EXPECT_EQ(r.top, p.at96.top * dpi / 96) << TextOf(control);
      EXPECT_NEAR(r.right, p.at96.right * dpi / 96.0, 1) << TextOf(control);
      EXPECT_NEAR(r.bottom, p.at96.bottom * dpi / 96.0, 1) << TextOf(control);
      EXPECT_EQ(FontHeight(control), -::MulDiv(8, dpi, 72));
    }
    EXPECT_EQ(iconSize(form->BitBtn1), 16 * dpi / 96);
    EXPECT_EQ(iconSize(form->BitBtn3), 16 * dpi / 96);
  }
}

// On a monitor of 144 dpi while the system says 96, as on a second monitor
// of another scale: the window laid out for its monitor, and its box
// measured for it, each at 1.5 times its place at 96 dpi.
TEST_F(NativeWindow, TheWindowAndItsBoxesAreLaidOutForTheirMonitor) {
  Click(form->BitBtn4);
  const auto at96 = answerer->Boxes();
  ASSERT_EQ(at96.size(), 1u);
  EXPECT_EQ(at96[0].fontHeight, -11);
  EXPECT_EQ(at96[0].iconWidth, 32);
  static int (*const system)(HWND) = MainUnit::DpiOf;
  ASSERT_EQ(system(nullptr), 96);
  ASSERT_EQ(system(form->Handle), 96);
  struct Monitor144 {
    Monitor144() {
      MainUnit::DpiOf = [](HWND window) { return window != nullptr ? 144 : system(nullptr); };
    }
    ~Monitor144() { MainUnit::DpiOf = system; }
  } monitor;
  Reopen();
  ExpectLaidOutAt(form->Handle, 1.5);
  Click(form->BitBtn4);
  const auto at144 = answerer->Boxes();
  ASSERT_EQ(at144.size(), 1u);
  EXPECT_EQ(at144[0].text, NotFound);
  EXPECT_EQ(at144[0].fontHeight, -16);
  EXPECT_EQ(at144[0].iconWidth, 48);
  ASSERT_EQ(at144[0].places.size(), at96[0].places.size());
  for (std::size_t i = 0; i < at96[0].places.size(); ++i) {
    SCOPED_TRACE(i == 0 ? "the client area" : "control " + std::to_string(i));
    ExpectScaled(at96[0].places[i], at144[0].places[i], 1.5);
  }
}

// At 100 %, 125 %, 175 % and 250 %: each box's text, measured in the font of
// that DPI, fits the control that shows it, so that no word wraps out of
// sight; the 96-dpi extent scaled is not enough where the font is wider.
TEST_F(NativeWindow, EachBoxsTextFitsItsControlAtEveryScale) {
  static int (*const system)(HWND) = MainUnit::DpiOf;
  static int monitor = 96;
  struct Monitor {
    Monitor() {
      MainUnit::DpiOf = [](HWND window) { return window != nullptr ? monitor : system(nullptr); };
    }
    ~Monitor() { MainUnit::DpiOf = system; }
  } seam;
  Sim::Recorder silent;
  silent.silent = true;
  bool first = true;  // the window of 96 dpi is there already
  for (const bool attached : {false, true}) {
    if (attached) driver.Attach(Sim::RecorderDevice(silent, 0x31));
    for (const int dpi : {96, 120, 168, 240}) {
      SCOPED_TRACE(dpi);
      monitor = dpi;
      if (!first) Reopen();
      first = false;
      // Not found, or found and silent.
      Click(attached ? form->BitBtn1 : form->BitBtn4);
      const auto boxes = answerer->Boxes();
      ASSERT_EQ(boxes.size(), 1u);
      const Box& box = boxes[0];
      EXPECT_EQ(box.text.find(attached ? L"neodpovídá" : L"nenalezen") != std::wstring::npos, true);
      EXPECT_EQ(box.fontHeight, -::MulDiv(8, dpi, 72));
      EXPECT_LE(box.textNeeds.cx, box.textRoom.cx) << Platform::Narrow(box.text);
      EXPECT_LE(box.textNeeds.cy, box.textRoom.cy) << Platform::Narrow(box.text);
    }
  }
}

namespace {

struct FoundWindow {
  DWORD process;
  const wchar_t* cls;
  HWND found = nullptr;
};

BOOL CALLBACK LookForWindow(HWND window, LPARAM wanted) {
  auto& w = *reinterpret_cast<FoundWindow*>(wanted);
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  if (process != w.process || !::IsWindowVisible(window) || ClassOf(window) != w.cls) return TRUE;
  w.found = window;
  return FALSE;
}

// A visible top-level window of that class in that process, within seconds.
HWND WaitForWindow(DWORD process, const wchar_t* cls, int seconds = 20) {
  for (int i = 0; i < seconds * 20; ++i) {
    FoundWindow w{process, cls};
    ::EnumWindows(LookForWindow, reinterpret_cast<LPARAM>(&w));
    if (w.found != nullptr) return w.found;
    ::Sleep(50);
  }
  return nullptr;
}

// The test's FTD2XX.DLL in the system's folder, where the program loads the
// vendor's library from, as the FTDI driver installs it; gone again after.
class InstalledFakeDriver {
 public:
  InstalledFakeDriver() {
    wchar_t system[MAX_PATH] = {};
    ::GetSystemDirectoryW(system, MAX_PATH);
    path_ = fs::path(system) / L"FTD2XX.DLL";
    fs::copy_file(Platform::Widen(FAKE_VENDOR_LIBRARY), path_, fs::copy_options::overwrite_existing);
  }
  ~InstalledFakeDriver() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  InstalledFakeDriver(const InstalledFakeDriver&) = delete;
  InstalledFakeDriver& operator=(const InstalledFakeDriver&) = delete;

 private:
  fs::path path_;
};

}  // namespace

// The program itself, as a user starts it: "Prohledat" with no recorder
// plugged in shows the not-found box, whose third line blames the FTDI
// driver only where its library is missing; the window closes as usual.
TEST(TheReader, TheNotFoundBoxNamesTheDriverOnlyWhereItIsMissing) {
  for (const bool installed : {false, true}) {
    SCOPED_TRACE(installed ? "with FTD2XX.DLL" : "without FTD2XX.DLL");
    std::optional<InstalledFakeDriver> driver;
    if (installed) driver.emplace();
    ::SetEnvironmentVariableW(L"FAKE_FTD2XX_NO_RECORDER", L"1");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring command = L"\"" + Platform::Widen(CLIMBOTRIX_READER_EXE) + L"\"";
    const bool started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                          nullptr, &startup, &process);
    ::SetEnvironmentVariableW(L"FAKE_FTD2XX_NO_RECORDER", nullptr);
    ASSERT_TRUE(started);
    const HWND main = WaitForWindow(process.dwProcessId, L"TMainForm");
    EXPECT_NE(main, nullptr);
    const HWND box =
        main != nullptr && ::PostMessageW(::GetDlgItem(main, MainUnit::IdBitBtn4), BM_CLICK, 0, 0)
            ? WaitForWindow(process.dwProcessId, L"#32770")
            : nullptr;
    EXPECT_NE(box, nullptr);
    if (box != nullptr) {
      EXPECT_EQ(TextOf(box), L"Error");
      EXPECT_EQ(TextOf(::GetDlgItem(box, MainUnit::IdBoxText)),
                installed ? NotFound : NotFound + L"\r\nOvladač FTDI (FTD2XX.DLL) není nainstalován.");
      std::vector<std::wstring> buttons;
      for (HWND child : Children(box))
        if (ClassOf(child) == L"Button") buttons.push_back(TextOf(child));
      EXPECT_EQ(buttons, std::vector<std::wstring>{L"&Abort"});
      ::Sleep(300);  // a box still setting itself up may drop the press
      ::PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
      for (int i = 0; i < 100 && ::IsWindow(box); ++i) ::Sleep(50);
    }
    if (main != nullptr) ::PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(::WaitForSingleObject(process.hProcess, 10000), WAIT_OBJECT_0);
    DWORD code = 1;
    ::GetExitCodeProcess(process.hProcess, &code);
    EXPECT_EQ(code, 0u);
    // Ended before its library is taken away.
    if (code == STILL_ACTIVE) {
      ::TerminateProcess(process.hProcess, 1);
      ::WaitForSingleObject(process.hProcess, 10000);
    }
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
  }
}

namespace {

// This program, started by the shell as a page's opener, writes down the
// page it was given.
constexpr char OpenedProbe[] = "--opened-into";

// The shell's opener of pages, while one lives: this program as the probe.
class PageOpener {
 public:
  explicit PageOpener(const fs::path& said) {
    ::RegCreateKeyExW(HKEY_CLASSES_ROOT, L".html", 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &html_,
                      nullptr);
    wchar_t before[256] = {};
    DWORD size = sizeof before;
    had_ = ::RegQueryValueExW(html_, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(before), &size) ==
           ERROR_SUCCESS;
    before_ = before;
    Set(html_, L"ClimbotrixTestPage");
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    HKEY command = nullptr;
    ::RegCreateKeyExW(HKEY_CLASSES_ROOT, L"ClimbotrixTestPage\\shell\\open\\command", 0, nullptr, 0,
                      KEY_WRITE, nullptr, &command, nullptr);
    Set(command, L"\"" + std::wstring(self) + L"\" " + Platform::Widen(OpenedProbe) + L" \"" +
                     said.wstring() + L"\" \"%1\"");
    ::RegCloseKey(command);
  }
  ~PageOpener() {
    if (had_)
      Set(html_, before_);
    else
      ::RegDeleteValueW(html_, nullptr);
    ::RegCloseKey(html_);
    ::RegDeleteTreeW(HKEY_CLASSES_ROOT, L"ClimbotrixTestPage");
  }
  PageOpener(const PageOpener&) = delete;
  PageOpener& operator=(const PageOpener&) = delete;

 private:
  static void Set(HKEY key, const std::wstring& value) {
    ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  HKEY html_ = nullptr;
  bool had_ = false;
  std::wstring before_;
};

int WriteDownOpened(const char* said, const char* page) {
  std::ofstream(said) << page;
  return 0;
}

}  // namespace

// The Start menu's "Archiv stažení": the page written whole under
// %LOCALAPPDATA%, and the shell asked to open it.
TEST(TheReader, TheArchiveEntryWritesThePageUnderLocalAppDataAndHasTheShellOpenIt) {
  const fs::path said = TestSupport::UniqueFolder("climbotrix-opened") / "said";
  const std::string page = MainUnit::ArchivePagePath();
  const char* local = std::getenv("LOCALAPPDATA");
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(page, std::string(local) + "\\Climbotrix reader\\Cache\\archiv.html");
  fs::remove(Platform::Utf8Path(page));
  const PageOpener opener(said);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring command = L"\"" + Platform::Widen(CLIMBOTRIX_READER_EXE) + L"\" --archive";
  ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &process));
  const bool ended = ::WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0;
  DWORD code = 1;
  ::GetExitCodeProcess(process.hProcess, &code);
  if (!ended) ::TerminateProcess(process.hProcess, 1);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  EXPECT_TRUE(ended);
  EXPECT_EQ(code, 0u);
  for (int i = 0; i < 200 && !fs::exists(said); ++i) ::Sleep(50);
  ::Sleep(100);
  EXPECT_TRUE(fs::equivalent(Platform::Utf8Path(ReadText(said)), Platform::Utf8Path(page)));
  const std::string written = ReadText(Platform::Utf8Path(page));
  EXPECT_NE(written.find("<h1>Archiv stažení</h1>"), std::string::npos);
  EXPECT_TRUE(written.ends_with("</body>\n</html>\n"));
  fs::remove_all(said.parent_path());
}

// "Open with" in Explorer: the program started with the dump's name, its
// window opening with that dump shown.
TEST(TheReader, ADumpGivenOnTheCommandLineOpensInTheWindow) {
  const fs::path dir = TestSupport::UniqueFolder("climbotrix-given");
  std::vector<std::uint8_t> kept = Sim::DemoMemory(0);
  kept.pop_back();
  std::ofstream(dir / L"výpis.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(kept.data()), static_cast<std::streamsize>(kept.size()));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring command =
      L"\"" + Platform::Widen(CLIMBOTRIX_DEMO_EXE) + L"\" \"" + (dir / L"výpis.bin").wstring() + L"\"";
  ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &process));
  const HWND main = WaitForWindow(process.dwProcessId, L"TMainForm");
  EXPECT_NE(main, nullptr);
  std::wstring title;
  for (int i = 0; main != nullptr && i < 100 && (title = TextOf(main)) == L"Climbotrix reader"; ++i)
    ::Sleep(50);
  EXPECT_EQ(title, L"Climbotrix reader – výpis.bin");
  if (main != nullptr) ::PostMessageW(main, WM_CLOSE, 0, 0);
  EXPECT_EQ(::WaitForSingleObject(process.hProcess, 10000), WAIT_OBJECT_0);
  ::TerminateProcess(process.hProcess, 1);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  fs::remove_all(dir);
}

// The display setting of Windows for the programs started while it is held
// (Wine reads it as a program starts); put back as it was.
class SystemDpiSetting {
 public:
  explicit SystemDpiSetting(DWORD dpi) {
    ::RegOpenKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, KEY_READ | KEY_WRITE, &desktop_);
    DWORD size = sizeof before_, type = 0;
    had_ = ::RegQueryValueExW(desktop_, L"LogPixels", nullptr, &type, reinterpret_cast<BYTE*>(&before_),
                              &size) == ERROR_SUCCESS;
    ::RegSetValueExW(desktop_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi);
  }
  ~SystemDpiSetting() { PutBack(); }
  SystemDpiSetting(const SystemDpiSetting&) = delete;
  SystemDpiSetting& operator=(const SystemDpiSetting&) = delete;
  void PutBack() {
    if (desktop_ == nullptr) return;
    if (had_)
      ::RegSetValueExW(desktop_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&before_),
                       sizeof before_);
    else
      ::RegDeleteValueW(desktop_, L"LogPixels");
    ::RegCloseKey(desktop_);
    desktop_ = nullptr;
  }

 private:
  HKEY desktop_ = nullptr;
  DWORD before_ = 96;
  bool had_ = false;
};

// Windows at 144 dpi (the display setting of 150 %): the demo window, a
// program with our manifest, laid out at 1.5 times the window's own layout
// at 96 dpi.
TEST(NativeWindowAt144Dpi, TheLayoutIsScaledNotStretched) {
  SystemDpiSetting setting(144);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring command = L"\"" + Platform::Widen(CLIMBOTRIX_DEMO_EXE) + L"\"";
  const bool started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                        &startup, &process);
  const HWND main = started ? WaitForWindow(process.dwProcessId, L"TMainForm") : nullptr;
  // Read as the program started: put back at once.
  setting.PutBack();
  ASSERT_NE(main, nullptr);
  ExpectLaidOutAt(main, 1.5);
  ::PostMessageW(main, WM_CLOSE, 0, 0);
  EXPECT_EQ(::WaitForSingleObject(process.hProcess, 10000), WAIT_OBJECT_0);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
}

namespace {

// This program again, told to report the DPI that the real seam gives for
// none, for a window unaware of DPI and for one aware of it, and the font
// of a main window made unaware.
constexpr char DpiProbe[] = "--report-the-dpi-of-unaware-windows";

int ReportDpiOfUnawareWindows() {
  using SetContext = HANDLE(WINAPI*)(HANDLE);
  const auto setContext = reinterpret_cast<SetContext>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "SetThreadDpiAwarenessContext")));
  if (setContext == nullptr) return 3;
  const HANDLE unaware = reinterpret_cast<HANDLE>(-1);  // DPI_AWARENESS_CONTEXT_UNAWARE
  const HANDLE before = setContext(unaware);
  const HWND plain =
      ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  const LONG unawareFont = FontHeight(TMainForm().BitBtn1);
  setContext(before);
  const HWND aware =
      ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  std::printf("%d %d %d %ld\n", MainUnit::DpiOf(nullptr), MainUnit::DpiOf(plain), MainUnit::DpiOf(aware),
              unawareFont);
  return 0;
}

}  // namespace

// The real seam asked where a window's DPI differs from the system's: in a
// program started at 144 dpi, a window made unaware of DPI has 96 (Windows
// stretches it), and the window laid out for it takes the font of 96.
TEST(RealDpiSeam, AWindowUnawareOfDpiHasItsOwnDpi) {
  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  const fs::path out = fs::temp_directory_path() / ("climbotrix-dpi-" + std::to_string(::GetTickCount64()));
  DWORD code = 999;
  {
    SystemDpiSetting setting(144);
    code = TestSupport::RunProgram(Platform::Narrow(self), Platform::Widen(DpiProbe), out);
  }
  const std::string said = ReadText(out);
  fs::remove(out);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(said, "144 96 144 -11\r\n");  // standard output in text mode
}

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == DpiProbe) return ReportDpiOfUnawareWindows();
  if (argc == 4 && std::string(argv[1]) == OpenedProbe) return WriteDownOpened(argv[2], argv[3]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
