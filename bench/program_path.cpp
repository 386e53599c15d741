// The program's own path on a large parts table: Kestrova composed as at
// start-up, on Qt's offscreen platform, driven through its real widgets and
// handlers as a user drives it; each step timed from the user's input to
// what the program shows for it.
//
// One run, in a freshly composed program each time:
//   - start-up to the first paint: a process of this program runs
//     Kestrova's entry sequence on the data folder and reports when the
//     main window's first frame is painted; timed from before the process
//     starts, on the large table and on the sample data (the goal's data),
//     and beside them a bare Qt main window's start-up, the yardstick;
//   - a double-click on "All Op Amps" in the Contents tree, to its list
//     shown;
//   - Edit > Search, to the dialog shown with its first count;
//   - the search's criteria as a user enters them: a click into the edit,
//     the text typed (not timed), then Tab or Enter. A count is timed from
//     the key to the count label's new text, a range from the focus
//     entering an edit to its range labels; where one focus change leaves
//     an edited entry and enters an edit with a range, the count ends as
//     the range's statement opens. Each focus change is also timed whole,
//     leaving and entering, to its repaint;
//   - Show Results, to the list of the matches shown;
//   - a double-click on a listed part with the left and with the right
//     button, each to its detail pane filled.
// Peak memory (ru_maxrss): of the start-up processes at their first paint,
// and of this process after every run.
//
// Settings: the op amps from the first argument or KESTROVA_BENCH_PARTS
// (default 100,000), the runs from KESTROVA_BENCH_REPETITIONS (default 15).
// Figures: milliseconds, the median and the 95th percentile of the samples,
// and the goal (met when the 95th percentile is within it).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "app/base/data_module.h"
#include "app/base/global.h"
#include "app/search/forms/find_comps.h"
#include "app/search/forms/find_form.h"
#include "app/shell/form_registry.h"
#include "app/shell/forms/comp_detail.h"
#include "app/shell/forms/content_manager.h"
#include "app/shell/forms/hosted_forms.h"
#include "app/shell/forms/main_window.h"
#include "app/shell/forms/program_start.h"
#include "app/shell/forms/topic_tree.h"
#include "bench/child_process.h"
#include "bench/interleaved_runs.h"
#include "bench/op_amp_data.h"
#include "bench/temporary_folder.h"
#include "engine/components/session/engine_instance.h"
#include "platform/dataset/data_set.h"
#include "platform/qt/data_grid.h"
#include "platform/qt/modal_hook.h"
#include "platform/qt/text_1252.h"

namespace kolvex::bench {
namespace {

using TClock = std::chrono::steady_clock;

constexpr char kFirstPaintMode[] = "--first-paint";
constexpr char kBareWindow[] = "--bare-window";
constexpr double kStartUpGoalMs = 1000;
constexpr double kCountRangeGoalMs = 16;
constexpr double kLeaveEnterGoalMs = 50;
constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 860;
constexpr int kSettleAfterShowMs = 200;
constexpr bool kNameFocusTarget = true;

double MsBetween(TClock::time_point From, TClock::time_point To) {
  return std::chrono::duration<double, std::milli>(To - From).count();
}

long PeakMemoryKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The folders a program start gets: its data beside ExeFolder, the user's
// and the temporary folder under Work.
kestrova::TGlobalFolders ProgramFolders(const std::string& ExeFolder, const std::string& Work) {
  const std::string user = Work + "/user", temp = Work + "/temp";
  std::filesystem::create_directories(user);
  std::filesystem::create_directories(temp);
  return {ExeFolder, user, temp, kestrova::LocalTimeNow};
}

// ---- Start-up, in a process of its own -------------------------------------------------

// Ends the program once the main window's first frame is painted, noting
// when: the frame is painted within one event, and a zero timer started at
// its first paint fires after it.
class TFirstPaintWatch : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !bPainting) {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (widget != nullptr && qobject_cast<QMainWindow*>(widget->window()) != nullptr) {
        bPainting = true;
        QTimer::singleShot(0, [this] {
          Painted = TClock::now();
          PeakKb = PeakMemoryKb();
          QApplication::quit();
        });
      }
    }
    return false;
  }
  std::optional<TClock::time_point> Painted;
  long PeakKb = 0;

 private:
  bool bPainting = false;
};

// The child's side: the program's entry sequence on ExeFolder's data until
// the first paint, or with ExeFolder kBareWindow an empty main window of the
// program's size shown alone (what any Qt program's start-up costs here);
// prints the steady clock's nanoseconds then, and the peak memory in
// kilobytes.
int RunToFirstPaint(int argc, char** argv) {
  QApplication application(argc, argv);
  TFirstPaintWatch watch;
  application.installEventFilter(&watch);
  int exitCode = 0;
  if (std::string(argv[2]) == kBareWindow) {
    QMainWindow window;
    window.resize(kWindowWidth, kWindowHeight);
    window.show();
    exitCode = QApplication::exec();
  } else {
    exitCode = kestrova::RunProgram(ProgramFolders(argv[2], argv[3]), {},
                                    std::filesystem::canonical("/proc/self/exe"));
  }
  if (exitCode != 0 || !watch.Painted) return 1;
  std::printf("%lld %ld\n",
              static_cast<long long>(watch.Painted->time_since_epoch().count()), watch.PeakKb);
  return 0;
}

struct TStartUp {
  double Ms = 0;
  long PeakKb = 0;
};

// The parent's side: from before the process starts to its first paint.
TStartUp TimeStartUp(const std::string& ExeFolder, const std::string& Work) {
  const TClock::time_point start = TClock::now();
  const std::string report = RunChild({std::filesystem::canonical("/proc/self/exe").string(),
                                       kFirstPaintMode, ExeFolder, Work});
  long long paintedNs = 0;
  long peakKb = 0;
  if (std::sscanf(report.c_str(), "%lld %ld", &paintedNs, &peakKb) != 2)
    throw std::runtime_error("the start-up process reported no first paint");
  const TClock::time_point painted{TClock::duration(paintedNs)};
  return {MsBetween(start, painted), peakKb};
}

// ---- The figures -----------------------------------------------------------------------

// Samples by step, in the order the steps first ran, each with its goal (0:
// none); a step's samples may also join a pool of its kind ("every count"),
// which prints after the steps.
class TStepTimes {
 public:
  void Add(const std::string& Step, double Ms, double GoalMs = 0, const char* Pool = nullptr) {
    AddTo(FSteps, Step, Ms, GoalMs);
    if (Pool != nullptr) AddTo(FPools, Pool, Ms, GoalMs);
  }
  void Print() const {
    int width = 0;
    for (const auto* steps : {&FSteps, &FPools})
      for (const TStep& step : *steps) width = std::max(width, static_cast<int>(step.Name.size()));
    std::printf("%-*s %5s %10s %10s %8s\n", width, "step", "runs", "median ms", "p95 ms",
                "goal ms");
    for (const auto* steps : {&FSteps, &FPools})
      for (const TStep& step : *steps) PrintStep(step, width);
  }

 private:
  struct TStep {
    std::string Name;
    double GoalMs;
    std::vector<double> Ms;
  };
  static void AddTo(std::vector<TStep>& Steps, const std::string& Name, double Ms, double GoalMs) {
    auto found = std::find_if(Steps.begin(), Steps.end(),
                              [&Name](const TStep& step) { return step.Name == Name; });
    if (found == Steps.end()) found = Steps.insert(Steps.end(), {Name, GoalMs, {}});
    found->Ms.push_back(Ms);
  }
  static void PrintStep(const TStep& Step, int Width) {
    const double p95 = Percentile95(Step.Ms);
    std::printf("%-*s %5zu %10.2f %10.2f", Width, Step.Name.c_str(), Step.Ms.size(),
                Summarize(Step.Ms).Median, p95);
    if (Step.GoalMs > 0)
      std::printf(" %8.0f  %s", Step.GoalMs, p95 <= Step.GoalMs ? "met" : "MISSED");
    std::printf("\n");
  }

  std::vector<TStep> FSteps, FPools;
};

// ---- One run of the scenario -----------------------------------------------------------

// Message boxes are failures here (a guarded handler shows its error in
// one); the search dialog is answered by Scenario, every other by Cancel.
class TScenarioModals : public kestrova::TModalHook {
 public:
  int AnswerMessage(const kestrova::TMessageRecord& message) override {
    Messages.push_back(message.Text);
    return message.Buttons & kestrova::mbCancel ? kestrova::mbCancel : kestrova::mbOK;
  }
  int AnswerDialog(QDialog& dialog) override {
    return Scenario ? Scenario(dialog) : static_cast<int>(QDialog::Rejected);
  }
  std::function<int(QDialog&)> Scenario;
  std::vector<std::string> Messages;
};

// When, during one user action in the search, a count's statement opened,
// a range's statement opened, and the form last showed its core's state.
struct TSearchStamps {
  std::optional<TClock::time_point> CountOpened, RangeOpened, Shown;
};

// The program as RunProgram composes it, without the single-instance check
// and the update's manager (which would reach for the network), its window
// shown and settled.
class TComposedProgram {
 public:
  TComposedProgram(const std::string& ExeFolder, const std::string& Work)
      : Global(Forms.Add(std::make_unique<kestrova::TGlobal>(ProgramFolders(ExeFolder, Work)))) {
    if (!Global.DataModuleCreate()) throw std::runtime_error("no data folder in " + ExeFolder);
    kestrova::TData& data = Forms.Add(std::make_unique<kestrova::TData>(Global));
    Window = &Forms.Add(
        std::make_unique<kestrova::TMainWindow>(Global, data, std::vector<std::string>{}));
    kestrova::MakeHostedForms(Forms, Global, data, *Window);
    kestrova::LinkFindComps(Forms, Global, data, *Window);
    Window->resize(kWindowWidth, kWindowHeight);
    Window->show();
    // The event loop runs on a moment, as before a user's first click: the
    // program makes what waits for its first frame (the search dialog).
    QTest::qWait(kSettleAfterShowMs);
  }

  kestrova::TFormRegistry Forms;
  kestrova::TGlobal& Global;
  kestrova::TMainWindow* Window = nullptr;
};

// One criterion as a user enters it: a click into its edit, the text typed,
// then Key.
struct TCriterionEntry {
  const char* Caption;
  const char* Edit;
  const char* Text;
  Qt::Key Key;
};

// V- -5 V and V+ 5 V, slew rate at least 10 V/us, input offset at most 1 mV.
constexpr TCriterionEntry kCriterionEntries[] = {
    {"V-", "EditSupplyVoltMin", "-5", Qt::Key_Tab},
    {"V+", "EditSupplyVoltMax", "5", Qt::Key_Tab},
    {"slew rate", "EditSlewRate", "10", Qt::Key_Return},
    {"offset", "EditOffsetVolt", "1", Qt::Key_Tab}};

// The user's errand in one composed program, each step's time added to Times.
class TScenarioRun {
 public:
  TScenarioRun(TComposedProgram& Program, TScenarioModals& Modals, TStepTimes& Times)
      : FProgram(Program), FModals(Modals), FTimes(Times) {}

  void Run() {
    OpenAllOpAmps();
    Search();
    ShowDetailPane(0, Qt::LeftButton, "left");
    ShowDetailPane(1, Qt::RightButton, "right");
  }

 private:
  kestrova::TContentManager& Content() { return FProgram.Forms.Get<kestrova::TContentManager>(); }

  // Times Input and what it sets off, to every event it posted handled.
  double TimeToSettled(const std::function<void()>& Input) {
    const TClock::time_point start = TClock::now();
    Input();
    QApplication::processEvents();
    return MsBetween(start, TClock::now());
  }

  void OpenAllOpAmps() {
    QTreeWidget& tree = FProgram.Forms.Get<kestrova::TTopicTree>().Control();
    const auto found = tree.findItems("All Op Amps", Qt::MatchExactly | Qt::MatchRecursive);
    if (found.size() != 1) throw std::runtime_error("no topic \"All Op Amps\"");
    tree.scrollToItem(found.front());
    const QPoint at = tree.visualItemRect(found.front()).center();
    FTimes.Add("\"All Op Amps\" double-clicked, to its list shown", TimeToSettled([&] {
                 // As a window system sends it: press, release, then the double-click.
                 QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, at);
                 QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, at);
               }));
    if (Content().Panels->currentWidget() != Content().PanCompList)
      throw std::runtime_error("\"All Op Amps\" shows no list");
  }

  void Search() {
    TClock::time_point asked, showResults;
    FModals.Scenario = [&](QDialog& dialog) {
      auto& search = dynamic_cast<kestrova::TFindComps&>(dialog);
      search.show();
      search.activateWindow();
      QApplication::processEvents();
      FTimes.Add("Edit > Search, to the dialog shown with its count",
                 MsBetween(asked, TClock::now()));
      if (!QTest::qWaitForWindowActive(&search))
        throw std::runtime_error("the search dialog never became active");
      EnterCriteria(search);
      showResults = TClock::now();
      QTest::mouseClick(search.BtnShowResults, Qt::LeftButton);
      return search.result();
    };
    auto* menuSearch = FProgram.Window->findChild<QAction*>("MenuSearch");
    asked = TClock::now();
    menuSearch->trigger();
    QApplication::processEvents();
    FModals.Scenario = nullptr;
    // A failure inside the dialog reaches the menu's guarded handler, which
    // shows it.
    if (!FModals.Messages.empty()) throw std::runtime_error(FModals.Messages.front());
    FTimes.Add("Show Results, to the matches listed", MsBetween(showResults, TClock::now()));
    if (FProgram.Global.lCurrentTopicId != FProgram.Global.lSearchResultsTopicId)
      throw std::runtime_error("Show Results shows no results");
  }

  void EnterCriteria(kestrova::TFindComps& Search) {
    kestrova::TFindForm& form = *Search.FindDriver();
    kestrova::TEngineFindQueries& queries = Search.Queries();
    queries.MatchingComps.BeforeOpen = [this](kolvex::TDataSet*) {
      if (!FStamps.CountOpened) FStamps.CountOpened = TClock::now();
    };
    queries.MinMaxRange.BeforeOpen = [this](kolvex::TDataSet*) {
      if (!FStamps.RangeOpened) FStamps.RangeOpened = TClock::now();
    };
    const std::function<void()> showCount = form.AfterEvent;
    form.AfterEvent = [this, showCount] {
      showCount();
      FStamps.Shown = TClock::now();
    };

    for (const TCriterionEntry& entry : kCriterionEntries) {
      QLineEdit& edit = ClickEdit(form, entry);
      QTest::keyClicks(&edit, entry.Text);
      const char* keyName = entry.Key == Qt::Key_Tab ? "Tab" : "Enter";
      TimeSearchAction(std::string(entry.Caption) + " " + entry.Text + ", " + keyName,
                       [&edit, &entry] { QTest::keyClick(&edit, entry.Key); }, kNameFocusTarget);
    }
    // The slew rate's range over the parts the other criteria keep.
    ClickEdit(form, kCriterionEntries[2], " again");
    if (Search.LabCompCount->text().toInt() <= 0 ||
        form.findChild<QLabel*>("LabACMinValue")->text().isEmpty())
      throw std::runtime_error("the search shows no count or no range");

    queries.MatchingComps.BeforeOpen = nullptr;
    queries.MinMaxRange.BeforeOpen = nullptr;
    form.AfterEvent = showCount;
  }

  // Clicks the edit's page tab when its page is not in front, then the
  // edit; returns the edit, which has the focus. Again tells a later click
  // into the same edit from the first.
  QLineEdit& ClickEdit(kestrova::TFindForm& Form, const TCriterionEntry& Entry,
                       const char* Again = "") {
    auto& edit = *Form.findChild<QLineEdit*>(Entry.Edit);
    auto& pages = *Form.findChild<QTabWidget*>("NbkFindDriver");
    for (QWidget* widget = &edit; widget != nullptr; widget = widget->parentWidget()) {
      const int page = pages.indexOf(widget);
      if (page < 0 || page == pages.currentIndex()) continue;
      QTabBar& tabs = *pages.tabBar();
      TimeSearchAction(
          "page " + kestrova::QStringTo1252(pages.tabText(page)) + " clicked" + Again,
          [&tabs, page] { QTest::mouseClick(&tabs, Qt::LeftButton, {}, tabs.tabRect(page).center()); },
          kNameFocusTarget);
    }
    TimeSearchAction(std::string(Entry.Caption) + " clicked" + Again,
                     [&edit] { QTest::mouseClick(&edit, Qt::LeftButton); });
    if (!edit.hasFocus()) throw std::runtime_error(std::string(Entry.Edit) + " took no focus");
    return edit;
  }

  // Times a user action in the search: the count it runs, the range it
  // shows, and the focus change it makes, each when it happens. Where the
  // focus goes is part of the step's name when NameFocusTarget.
  void TimeSearchAction(std::string Action, const std::function<void()>& Input,
                        bool NameFocusTarget = false) {
    FStamps = {};
    const QWidget* focused = QApplication::focusWidget();
    const TClock::time_point start = TClock::now();
    Input();
    QApplication::processEvents();
    const TClock::time_point settled = TClock::now();
    const QWidget* nowFocused = QApplication::focusWidget();
    if (NameFocusTarget && nowFocused != focused && nowFocused != nullptr)
      Action += " (focus to " +
                (qobject_cast<const QTabBar*>(nowFocused) != nullptr
                     ? std::string("the page tabs")
                     : nowFocused->objectName().toStdString()) +
                ")";
    const bool rangeAfterCount =
        FStamps.CountOpened && FStamps.RangeOpened && *FStamps.RangeOpened > *FStamps.CountOpened;
    if (FStamps.CountOpened && FStamps.Shown) {
      const TClock::time_point counted = rangeAfterCount ? *FStamps.RangeOpened : *FStamps.Shown;
      FTimes.Add(Action + ": count", MsBetween(start, counted), kCountRangeGoalMs, "every count");
    }
    if (FStamps.RangeOpened && FStamps.Shown) {
      const TClock::time_point ranging = rangeAfterCount ? *FStamps.RangeOpened : start;
      FTimes.Add(Action + ": range", MsBetween(ranging, *FStamps.Shown), kCountRangeGoalMs,
                 "every range");
    }
    if (nowFocused != focused)
      FTimes.Add(Action + ": leave and enter", MsBetween(start, settled), kLeaveEnterGoalMs,
                 "every leave and enter");
  }

  void ShowDetailPane(int Row, Qt::MouseButton Button, const char* Side) {
    kestrova::TDBGrid& grid = Content().GridComps();
    const QPoint at = grid.visualRect(grid.model()->index(Row, 0)).center();
    const QString part = grid.model()->index(Row, 0).data().toString();
    FTimes.Add(std::string("part double-clicked, to the ") + Side + " detail pane filled",
               TimeToSettled([&] {
                 QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, at);
                 QTest::mouseDClick(grid.viewport(), Button, {}, at);
               }));
    const kestrova::TCompDetail& pane =
        Button == Qt::LeftButton
            ? static_cast<const kestrova::TCompDetail&>(FProgram.Forms.Get<kestrova::TCompDetailLeft>())
            : FProgram.Forms.Get<kestrova::TCompDetailRight>();
    if (pane.LabCompName->text().trimmed() != part.trimmed())
      throw std::runtime_error(std::string("the ") + Side + " detail pane shows another part");
  }

  TComposedProgram& FProgram;
  TScenarioModals& FModals;
  TStepTimes& FTimes;
  TSearchStamps FStamps;
};

// ---- The benchmark ---------------------------------------------------------------------

struct TPathSettings {
  int32_t OpAmps = 100'000;
  int32_t Runs = 15;
};

TPathSettings ReadPathSettings(int argc, char** argv) {
  TPathSettings settings;
  const char* parts = argc > 1 ? argv[1] : std::getenv("KESTROVA_BENCH_PARTS");
  if (parts != nullptr) settings.OpAmps = std::atoi(parts);
  if (const char* runs = std::getenv("KESTROVA_BENCH_REPETITIONS"))
    settings.Runs = std::max(1, std::atoi(runs));
  if (settings.OpAmps <= 0) throw std::runtime_error("the number of op amps must be positive");
  return settings;
}

std::string Thousands(int32_t Number) {
  std::string text = std::to_string(Number);
  for (int at = static_cast<int>(text.size()) - 3; at > 0; at -= 3) text.insert(at, ",");
  return text;
}

void ReportDataFolder(const TOpAmpDataFolder& Folder) {
  if (Folder.BuildSeconds > 0)
    std::printf("-- %s built in %.1f s\n", Folder.DataFolder.c_str(), Folder.BuildSeconds);
  else
    std::printf("-- %s reused\n", Folder.DataFolder.c_str());
}

int RunProgramPath(int argc, char** argv) {
  const TPathSettings settings = ReadPathSettings(argc, argv);
  const TOpAmpDataFolder sample = OpAmpDataFolder(kSampleOpAmps);
  const TOpAmpDataFolder data = OpAmpDataFolder(settings.OpAmps);
  std::printf("-- the program's path on %s op amps, %d runs\n", Thousands(settings.OpAmps).c_str(),
              settings.Runs);
  ReportDataFolder(sample);
  if (settings.OpAmps != kSampleOpAmps) ReportDataFolder(data);
  std::fflush(stdout);
  const std::string work = TemporaryFolder("kestrova-program-path");

  TStepTimes times;
  long startUpPeakKb = 0;
  for (int32_t run = 1; run <= settings.Runs; ++run) {
    std::fprintf(stderr, "program_path: start-up %d of %d\n", run, settings.Runs);
    times.Add("start-up to first paint, a bare Qt window (the yardstick)",
              TimeStartUp(kBareWindow, work).Ms);
    if (settings.OpAmps != kSampleOpAmps) {
      const TStartUp startUp = TimeStartUp(sample.ExeFolder, work);
      times.Add("start-up to first paint, sample data (" + Thousands(kSampleOpAmps) + " op amps)",
                startUp.Ms, kStartUpGoalMs);
    }
    const TStartUp startUp = TimeStartUp(data.ExeFolder, work);
    times.Add("start-up to first paint", startUp.Ms, kStartUpGoalMs);
    startUpPeakKb = std::max(startUpPeakKb, startUp.PeakKb);
  }

  QApplication application(argc, argv);
  TScenarioModals modals;
  for (int32_t run = 1; run <= settings.Runs; ++run) {
    std::fprintf(stderr, "program_path: scenario %d of %d\n", run, settings.Runs);
    {
      TComposedProgram program(data.ExeFolder, work);
      TScenarioRun(program, modals, times).Run();
    }
    kolvex::GetEngineInstance().SetActive(false);
    if (!modals.Messages.empty())
      throw std::runtime_error("the program showed a message: " + modals.Messages.front());
  }
  std::filesystem::remove_all(work);

  times.Print();
  std::printf("peak memory (ru_maxrss): %.1f MB at the first paint, %.1f MB after %d runs\n",
              startUpPeakKb / 1024.0, PeakMemoryKb() / 1024.0, settings.Runs);
  return 0;
}

}  // namespace
}  // namespace kolvex::bench

int main(int argc, char** argv) {
  // Never a window on a real display; the start-up processes inherit it.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (argc == 4 && std::string(argv[1]) == kolvex::bench::kFirstPaintMode)
    return kolvex::bench::RunToFirstPaint(argc, argv);
  try {
    return kolvex::bench::RunProgramPath(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "program_path: %s\n", error.what());
    return 1;
  }
}
