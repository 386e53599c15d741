// The topic tree's and the content pane's tests: a writable copy of the
// small sample data folder per test, the global and data modules on it, a
// spy in place of the main window, and the log's lines.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/base/data_module.h"
#include "app/base/global.h"
#include "app/base/tests/shell_test_data.h"
#include "app/shell/content_host.h"
#include "engine/components/session/engine_instance.h"
#include "platform/dataset/field.h"
#include "platform/qt/modal_hook.h"

namespace kestrova::shell_test {

// Records what the panes ask of the main window.
class TSpyContentHost : public TContentHost {
 public:
  // The arguments of one ShowCompDetail call.
  struct TDetailShown {
    TDetailSide Side;
    int32_t CompId;
  };
  // The vectors gain one entry per call, in call order, so a test can check how often something
  // was asked as well as the last value. A test may clear them between steps.
  std::vector<std::string> StatusTexts;
  std::vector<std::string> CompCountTexts;
  // Only the latest pair is kept; earlier captions are overwritten.
  std::string LeftCaption, RightCaption;
  std::vector<bool> DetailPanesVisible;
  std::vector<TDetailShown> DetailsShown;
  std::vector<std::string> HyperlinksOpened;
  bool ColorAnswer = true;
  // Empty unless a test sets it, so CreateHyperlink returns no link by default, whatever its
  // arguments.
  std::optional<std::string> HyperlinkAnswer;

  void SetStatusText(const std::string& text) override { StatusTexts.push_back(text); }
  void SetCompCountText(const std::string& text) override { CompCountTexts.push_back(text); }
  void SetDetailCaptions(const std::string& left, const std::string& right) override {
    LeftCaption = left;
    RightCaption = right;
  }
  void SetDetailPanesVisible(bool visible) override { DetailPanesVisible.push_back(visible); }
  void ShowCompDetail(TDetailSide side, int32_t compId) override { DetailsShown.push_back({side, compId}); }
  bool SelectTextColor() override { return ColorAnswer; }
  std::optional<std::string> CreateHyperlink(const std::string&, const std::string&) override {
    return HyperlinkAnswer;
  }
  void OpenHyperlink(const std::string& url) override { HyperlinksOpened.push_back(url); }
};

// Gives each test its own folders, globals, data module and spy, so a test may change or delete
// rows without affecting the next.
class TopicDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The copy must come before the modules are created, since they open the data in this folder.
    std::filesystem::copy(SampleDataFolder(), Exe / "Data", std::filesystem::copy_options::recursive);
    Global = std::make_unique<TGlobal>(TGlobalFolders{Exe.path(), User.path(), Temp.path(), LocalTimeNow});
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on half-made
    // modules.
    ASSERT_TRUE(Global->DataModuleCreate());
    Data = std::make_unique<TData>(*Global);
    // Comes last because TopicIdTitled queries through Data.
    Global->lSearchResultsTopicId = TopicIdTitled(kSearchResultsTitle);
  }
  void TearDown() override {
    // The data module goes first, while the engine it uses is still active.
    Data.reset();
    kolvex::GetEngineInstance().SetActive(false);
  }

  // Gives -1 if no topic has the title, and the first row found if several do.
  int32_t TopicIdTitled(const std::string& title) {
    const auto query = Data->CreateQuery("select topicid from topics where topictitle = '" + title + "'");
    return query->Eof() ? -1 : query->FieldByName("topicid")->AsInteger();
  }
  // One value of a topic's row, as text.
  std::string TopicColumn(int32_t topicId, const std::string& column) {
    const auto query =
        Data->CreateQuery("select " + column + " from topics where topicid = " + std::to_string(topicId));
    // The marker keeps a missing topic apart from a column that is empty.
    return query->Eof() ? "<no topic>" : query->FieldByName(column)->AsString();
  }
  int RowCount(const std::string& table) {
    return Data->CreateQuery("select count(*) as n from " + table)->FieldByName("n")->AsInteger();
  }
  std::vector<std::string> LogLines() {
    std::ifstream log(Temp / kLogFileName);
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }

  // The files made in the temporary folder (where result tables go) while
  // work runs, the log aside.
  template <typename Work>
  std::vector<std::string> FilesMadeBy(Work work) {
    // Non-blocking, so that reading an empty queue fails at once and ends the loop below instead
    // of waiting for another event.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    // Watching for creation also catches files deleted again before the work ends, which comparing
    // folder listings would miss.
    EXPECT_GE(inotify_add_watch(watch, Temp.path().c_str(), IN_CREATE), 0);
    work();
    std::vector<std::string> made;
    // The buffer is read as inotify_event records, so it needs their alignment.
    alignas(inotify_event) char events[64 * 1024];
    for (ssize_t read; (read = ::read(watch, events, sizeof events)) > 0;)
      for (ssize_t at = 0; at < read;) {
        // One read can return several records of different length: a fixed header, then len bytes
        // of name padded with null bytes. With a 16-byte header and a len of 16, the next record
        // starts 32 bytes on.
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->len > 0 && std::string(event->name) != kLogFileName) made.emplace_back(event->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    close(watch);
    return made;
  }

  // Members are destroyed in reverse order, so the modules below are gone before the folders they
  // work in.
  kolvex::testing::TempDirectory Exe, User, Temp;
  TScriptedModals Modals;
  TSpyContentHost Host;
  std::unique_ptr<TGlobal> Global;
  std::unique_ptr<TData> Data;
};

}  // namespace kestrova::shell_test
