// The program served on Qt's VNC platform, as scripts/run.sh serves it
// without a display, watched and driven through an RFB client: no window
// manager places, frames or raises anything there.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QImage>
#include <gtest/gtest.h>

#include "app/shell/tests/program_process.h"
#include "app/shell/tests/rfb_client.h"

namespace kestrova::shell_test {
namespace {

using namespace std::chrono_literals;
using TScreen = std::vector<uint32_t>;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;
// How long the sanitised program may take to start or to answer a key.
constexpr auto kAnswerTimeout = 30s;
// Changes are compared in square cells of this many pixels; a dialog is the
// largest connected patch of changed cells.
constexpr int kCell = 8;
// A change smaller than this on either side is no dialog or menu (a
// highlight that changes as the window loses its focus), in pixels.
constexpr int kLeastDialogSide = 64;
// Text is darker than this on its channels' average; the captions of the menu and
// tool bars lie within the first kTextColumns columns, words of a caption
// closer than kWordGap pixels.
constexpr int kInkLevel = 100;
constexpr int kTextColumns = 400;
constexpr int kWordGap = 8;
// A menu opens under its title: a square this many pixels below the title
// and this wide lies within it.
constexpr int kMenuGap = 12;

// A port of 127.0.0.1 that nothing listened on a moment ago.
uint16_t FreePort() {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(probe, reinterpret_cast<const sockaddr*>(&address), length);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

// An area of the screen in pixels: [Left, Right) x [Top, Bottom).
struct TArea {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool Empty() const { return Right <= Left; }
  std::string Text() const {
    return "(" + std::to_string(Left) + "," + std::to_string(Top) + ")-(" + std::to_string(Right) + "," +
           std::to_string(Bottom) + ")";
  }
};

// The bounds of the largest connected patch of cells where after differs
// from before; empty when the screens are equal. A patch that reaches the
// screen's edge is one whose pixels may go on past it.
TArea LargestChange(const TScreen& before, const TScreen& after, int width, int height) {
  const int columns = (width + kCell - 1) / kCell, rows = (height + kCell - 1) / kCell;
  std::vector<char> changed(static_cast<size_t>(columns) * rows, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (before[static_cast<size_t>(y) * width + x] != after[static_cast<size_t>(y) * width + x])
        changed[static_cast<size_t>(y / kCell) * columns + x / kCell] = 1;
  TArea largest;
  size_t largestCells = 0;
  std::vector<int> stack;
  for (int start = 0; start < columns * rows; ++start) {
    if (changed[start] != 1) continue;
    TArea area{start % columns, start / columns, start % columns + 1, start / columns + 1};
    size_t cells = 0;
    changed[start] = 2;
    stack.assign(1, start);
    while (!stack.empty()) {
      const int cell = stack.back();
      stack.pop_back();
      ++cells;
      const int x = cell % columns, y = cell / columns;
      area = {std::min(area.Left, x), std::min(area.Top, y), std::max(area.Right, x + 1),
              std::max(area.Bottom, y + 1)};
      for (const auto& [dx, dy] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}}) {
        const int nx = x + dx, ny = y + dy;
        if (nx < 0 || ny < 0 || nx >= columns || ny >= rows || changed[ny * columns + nx] != 1) continue;
        changed[ny * columns + nx] = 2;
        stack.push_back(ny * columns + nx);
      }
    }
    if (cells > largestCells) {
      largestCells = cells;
      largest = area;
    }
  }
  return {largest.Left * kCell, largest.Top * kCell, std::min(largest.Right * kCell, width),
          std::min(largest.Bottom * kCell, height)};
}

// Whether a change is as large as a dialog or a menu on both sides.
bool LikeAWindow(const TArea& change) {
  return change.Right - change.Left > kLeastDialogSide && change.Bottom - change.Top > kLeastDialogSide;
}

// Whether two screens agree within area.
bool SameIn(const TScreen& one, const TScreen& other, const TArea& area) {
  for (int y = area.Top; y < area.Bottom; ++y)
    for (int x = area.Left; x < area.Right; ++x)
      if (one[static_cast<size_t>(y) * kScreenWidth + x] != other[static_cast<size_t>(y) * kScreenWidth + x])
        return false;
  return true;
}

// Whether a pixel is part of dark text on a light ground.
bool Inked(uint32_t pixel) {
  return ((pixel >> 16 & 0xff) + (pixel >> 8 & 0xff) + (pixel & 0xff)) < 3 * kInkLevel;
}

// The rows of the index-th band of text from the top of the screen within
// the first kTextColumns columns: the menu bar's is 0, the tool bar's 1.
TArea TextBand(const TScreen& screen, int index) {
  TArea band;
  bool inBand = false;
  for (int y = 0; y < kScreenHeight; ++y) {
    bool inked = false;
    for (int x = 0; x < kTextColumns && !inked; ++x) inked = Inked(screen[static_cast<size_t>(y) * kScreenWidth + x]);
    if (inked && !inBand) band.Top = y;
    if (!inked && inBand && index-- == 0) {
      band.Bottom = y;
      band.Right = kTextColumns;
      return band;
    }
    inBand = inked;
  }
  return {};
}

// The words (captions) of a band: runs of inked columns, a caption's words
// closer than kWordGap pixels taken as one.
std::vector<TArea> InkedWords(const TScreen& screen, const TArea& band) {
  std::vector<TArea> words;
  for (int x = band.Left; x < band.Right; ++x) {
    bool inked = false;
    for (int y = band.Top; y < band.Bottom && !inked; ++y) inked = Inked(screen[static_cast<size_t>(y) * kScreenWidth + x]);
    if (!inked) continue;
    if (!words.empty() && x - words.back().Right < kWordGap)
      words.back().Right = x + 1;
    else
      words.push_back({x, band.Top, x + 1, band.Bottom});
  }
  return words;
}

class VncProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LinkSampleData(DataHome.path());
    const uint16_t port = FreePort();
    // As run.sh starts it: on the loopback address alone.
    Program.emplace(Temp.path(), DataHome.path(),
                    std::vector<std::string>{"QT_QPA_PLATFORM=vnc:size=" + std::to_string(kScreenWidth) + "x" +
                                                 std::to_string(kScreenHeight) + ":port=" + std::to_string(port),
                                             std::string("LD_PRELOAD=") + KESTROVA_LOOPBACK_BIND});
    ASSERT_TRUE(Program->Started());
    Client.Connect(port);
    ASSERT_EQ(Client.Width(), kScreenWidth);
    ASSERT_EQ(Client.Height(), kScreenHeight);
  }

  // The screen once it has stopped changing.
  TScreen Still() {
    TScreen last = Client.Grab();
    const auto end = std::chrono::steady_clock::now() + kAnswerTimeout;
    for (;;) {
      std::this_thread::sleep_for(300ms);
      TScreen now = Client.Grab();
      if (now == last) return now;
      if (std::chrono::steady_clock::now() >= end) throw std::runtime_error("the screen never settles");
      last = std::move(now);
    }
  }
  // The screen once it differs from before and has settled.
  TScreen ChangedFrom(const TScreen& before) {
    if (!WaitUntil([&] { return Client.Grab() != before; }, kAnswerTimeout)) return before;
    return Still();
  }
  // Clicks the middle of area; the pointer then rests on the document pane
  // at the bottom right, which shows no hover.
  void Click(const TArea& area) {
    Client.Click((area.Left + area.Right) / 2, (area.Top + area.Bottom) / 2, kScreenWidth - 40, kScreenHeight - 60);
  }
  void Save(const TScreen& screen, const std::string& name) {
    if (const char* folder = std::getenv("KESTROVA_SHOT_DIR")) {
      QImage image(reinterpret_cast<const uchar*>(screen.data()), kScreenWidth, kScreenHeight, QImage::Format_RGB32);
      image.save(QString(folder) + "/" + QString::fromStdString(name) + ".png");
    }
  }

  kolvex::testing::TempDirectory Temp, DataHome;
  std::optional<TProgramProcess> Program;
  TRfbClient Client{kAnswerTimeout};
};

// Each dialog opens and closes kOpenings times (KESTROVA_VNC_OPENINGS);
// every time it shows whole on the screen, and once it is closed the screen
// is the window's again and the window takes the next command.
TEST_F(VncProgramTest, DialogsShowWholeAtEveryOpeningAndTheWindowAnswersAfterThem) {
  const int openings = std::max(1, std::atoi(std::getenv("KESTROVA_VNC_OPENINGS") ? std::getenv("KESTROVA_VNC_OPENINGS")
                                                                                  : "2"));
  const TScreen window = Still();
  Save(window, "vnc_window");
  const std::vector<TArea> menus = InkedWords(window, TextBand(window, 0));
  const std::vector<TArea> tools = InkedWords(window, TextBand(window, 1));
  ASSERT_GE(menus.size(), 2u);  // File, Edit, ...
  ASSERT_GE(tools.size(), 2u);  // Search, Search By Part Number, ...
  struct TDialog {
    const char* Name;
    std::function<void()> Open;
  } const dialogs[] = {
      {"search", [this] {
         Client.Key(TRfbClient::kKeyControl, true);
         Client.PressKey('s');
         Client.Key(TRfbClient::kKeyControl, false);
       }},
      {"part_number", [&] { Click(tools[1]); }},
  };
  for (const TDialog& dialog : dialogs)
    for (int opening = 1; opening <= openings; ++opening) {
      SCOPED_TRACE(std::string(dialog.Name) + " opening " + std::to_string(opening));
      dialog.Open();
      const TScreen shown = ChangedFrom(window);
      Save(shown, std::string("vnc_") + dialog.Name + "_" + std::to_string(opening));
      const TArea area = LargestChange(window, shown, kScreenWidth, kScreenHeight);
      EXPECT_TRUE(LikeAWindow(area)) << "nothing like a dialog shows: " << area.Text();
      EXPECT_TRUE(area.Left > 0 && area.Top > 0 && area.Right < kScreenWidth && area.Bottom < kScreenHeight)
          << "the dialog reaches past the screen: " << area.Text();
      Client.PressKey(TRfbClient::kKeyEscape);
      const TScreen closed = ChangedFrom(shown);
      EXPECT_TRUE(LargestChange(window, closed, kScreenWidth, kScreenHeight).Empty())
          << "the window does not come back: " << LargestChange(window, closed, kScreenWidth, kScreenHeight).Text();
    }

  // The window still answers: its Edit menu opens and closes (the menu bar
  // keeps the focus, so the tree's highlight may differ afterwards).
  Click(menus[1]);
  const TScreen menu = ChangedFrom(window);
  Save(menu, "vnc_menu");
  const TArea underTitle{menus[1].Left, menus[1].Bottom + kMenuGap, menus[1].Left + kMenuGap, menus[1].Bottom + 2 * kMenuGap};
  EXPECT_FALSE(SameIn(window, menu, underTitle)) << "the menu does not open";
  Client.PressKey(TRfbClient::kKeyEscape);
  EXPECT_TRUE(SameIn(window, ChangedFrom(menu), underTitle)) << "the menu does not close";
}

}  // namespace
}  // namespace kestrova::shell_test
