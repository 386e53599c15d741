#include "app/shell/forms/program_start.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QTimer>

#include "app/base/data_module.h"
#include "app/base/global.h"
#include "app/search/forms/find_comps.h"
#include "app/shell/form_registry.h"
#include "app/shell/forms/content_manager.h"
#include "app/shell/forms/deferred_form.h"
#include "app/shell/forms/hosted_forms.h"
#include "app/shell/forms/main_window.h"
#include "app/shell/single_instance.h"
#include "app/update/proxy_settings.h"
#include "app/update/ui/qt_gui_queue.h"
#include "app/update/update_mgr.h"
#include "app/update/update_options.h"
#include "app/update/updater_launcher.h"
#include "platform/dataset/application_exception.h"
#include "platform/qt/desktop_font.h"
#include "platform/qt/form_placement.h"
#include "platform/qt/guarded_handler.h"
#include "platform/qt/modal_hook.h"
#include "platform/qt/qt_start_up_load.h"
#include "platform/qt/text_1252.h"
#include "platform/qt/text_layout_hold.h"

namespace kestrova {

namespace {

constexpr int kScreenshotDelayMs = 300;

std::vector<std::string> ArgumentsIn1252(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(QStringTo1252(QString::fromLocal8Bit(argv[i])));
  return arguments;
}

void SaveScreenshotAndQuit(QWidget& window, const std::string& fileName) {
  QTimer::singleShot(kScreenshotDelayMs, &window, [&window, fileName] {
    if (!window.grab().save(QString::fromStdString(fileName)))
      std::fprintf(stderr, "Kestrova: cannot save the screenshot %s\n", fileName.c_str());
    QApplication::quit();
  });
}

// What the update's manager needs besides the window, made before it and
// destroyed after it.
struct TUpdateSupport {
  class TSleepingClock : public TUpdateClock {
   public:
    void Sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
  };
  TQtGuiQueue Queue;
  TSleepingClock Clock;
  TSpawnLauncher Launcher;
};

TUpdateMgr& MakeUpdateMgr(TFormRegistry& forms, TGlobal& global, TMainWindow& window) {
  TUpdateSupport& support = forms.Add(std::make_unique<TUpdateSupport>());
  const TLogLine log = [&global](const std::string& message) { global.Log(message); };
  const std::string dataFolder = global.sDataFolder;
  TUpdateServices services{
      UpdateOptionsFrom(global),
      window,
      support.Queue,
      log,
      [](const THttpClientSettings& settings) { return std::make_unique<TCurlHttpClient>(settings); },
      [dataFolder, log] { return TProxySettingsFile(dataFolder, log).ApplyProxySettings(); },
      support.Clock,
      support.Launcher};
  TUpdateMgr& updateMgr = forms.Add(std::make_unique<TUpdateMgr>(std::move(services)));
  window.SetUpdateMgr(&updateMgr);
  return updateMgr;
}

// While the program runs, a failing handler's message goes to its log, and
// an exception the dataset layer cannot pass to a caller (a filter handler's
// in the middle of a scan) is logged and shown as a handler's is.
class TProgramErrorReporting {
 public:
  explicit TProgramErrorReporting(TGlobal& global) {
    SetHandlerErrorLog([&global](const std::string& message) { global.Log(message); });
    kolvex::SetApplicationExceptionHandler(
        [](std::exception_ptr error) { RunGuarded([error] { std::rethrow_exception(error); }); });
  }
  ~TProgramErrorReporting() {
    kolvex::SetApplicationExceptionHandler({});
    SetHandlerErrorLog({});
  }
  TProgramErrorReporting(const TProgramErrorReporting&) = delete;
  TProgramErrorReporting& operator=(const TProgramErrorReporting&) = delete;
};

}  // namespace

void LinkFindComps(TFormRegistry& forms, TGlobal& global, TData& data, TMainWindow& window) {
  const auto makeFindComps = [&forms, &global, &data, &window]() -> TFindComps& {
    TFindComps& made = forms.Add(std::make_unique<TFindComps>(global, data, &window));
    // The content pane's display, looked up when the result is shown.
    made.DisplayContent = [&window](int32_t topicId) {
      if (window.Links.DisplayContent) window.Links.DisplayContent(topicId);
    };
    window.SetMergeQuery(made.MergeQuery);
    return made;
  };
  const auto findComps = DeferredForm<TFindComps>(forms, window, makeFindComps);
  window.Links.FindComps = findComps;
  window.Links.ShowResults = [findComps] { findComps()->ShowResults(); };
}

int RunKestrova(int argc, char** argv) {
  QApplication application(argc, argv);
  UseDesktopFontOn(QGuiApplication::platformName());
  TGlobalFolders folders;
  std::string exePath;
  try {
    folders = RunningProgramFolders();
    exePath = std::filesystem::canonical("/proc/self/exe").string();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Kestrova: %s\n", error.what());
    return 1;
  }
  return RunProgram(folders, ArgumentsIn1252(argc, argv), exePath);
}

int RunProgram(const TGlobalFolders& folders, const std::vector<std::string>& arguments,
               const std::string& exePath) {
  TSingleInstance instance(folders.TempFolder, exePath);
  try {
    if (instance.CheckPreviousInstance()) return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Kestrova: %s\n", error.what());
    return 1;
  }
  // Loaded while the data opens and the window is built, up to its first
  // picture and its first text.
  const TQtStartUpLoad qtStartUpLoad;
  QApplication::setApplicationName(QStringFrom1252(kProgramName));

  TFormRegistry forms;
  TGlobal& global = forms.Add(std::make_unique<TGlobal>(folders));
  const TProgramErrorReporting errorReporting(global);
  // Without data nothing else is made: the database would open on an empty
  // path, in whatever folder the program was started from.
  if (!global.DataModuleCreate()) return 1;

  TMainWindow* made = nullptr;
  try {
    TData& data = forms.Add(std::make_unique<TData>(global));
    // The window reads the options as it is made.
    made = &forms.Add(std::make_unique<TMainWindow>(global, data, arguments));
    // The tree, the content and detail panes and the dialogs the window hosts.
    MakeHostedForms(forms, global, data, *made);
    MakeUpdateMgr(forms, global, *made);
    LinkFindComps(forms, global, data, *made);
  } catch (const std::exception&) {
    const std::string message = CurrentExceptionMessage();
    global.Log(message);
    MessageBox(message, kProgramName, TMessageIcon::Error, mbOK);
    return 1;
  }
  TMainWindow& window = *made;
  instance.SetShowRequest([&global, &window] {
    global.Log("A later start asked for the window");
    window.BringToFront();
  });
  {
    // Showing docks the panes and places the splitters' bars, each a new
    // size for the start topic's document: it is laid out once, after them.
    const TTextLayoutHold documentLayout(*forms.Get<TContentManager>().EditRTFDoc);
    ShowMaximized(window);
  }
  if (const char* screenshot = std::getenv("KESTROVA_SCREENSHOT")) SaveScreenshotAndQuit(window, screenshot);
  const int exitCode = QApplication::exec();
  instance.SetShowRequest(nullptr);  // the window goes with the registry
  return exitCode;
}


}  // namespace kestrova
