// The program's shared state and the services every form uses: where the
// data and the program's own files live, the options, the database date,
// the current topic and component table, and the log.
//
// Lifetime: created first at start-up (after the single-instance check) and
// destroyed last. Threading: the state is written on the GUI thread; the
// update workers read the options and folders once start-up is over. Log may
// be called from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/log_file.h"
#include "app/base/program_options.h"

namespace kestrova {

inline constexpr char kProgramName[] = "Kestrova";
inline constexpr char kSystemDataName[] = "System.dat";
inline constexpr char kLogFileName[] = "Kestrova.log";
inline constexpr char kSearchResultsTitle[] = "Search Results";
inline constexpr char kNoDataMessage[] =
    "Unable to find Kestrova data. The application will now terminate.";

// Where TGlobal looks for the data folder and keeps its files.
struct TGlobalFolders {
  std::string ExeFolder;
  std::string UserDataFolder;
  std::string TempFolder;
  // The clock of the log lines.
  TLogFile::TClock Clock = LocalTimeNow;
};

// The folders of the running program (shell_folders.h).
TGlobalFolders RunningProgramFolders();

class TGlobal {
 public:
  explicit TGlobal(TGlobalFolders folders);

  // Finds the data folder. Without one, shows the message and returns false:
  // the program must end then, before anything opens a database.
  bool DataModuleCreate();
  bool DataFolderFound() const { return !sDataFolder.empty(); }

  // Appends one line to the log in the temp folder (log_file.h: never
  // throws, any thread).
  void Log(const std::string& sMessage);

  // A warning box: "<message>  Code: <code>."
  void ReportError(const std::string& sMessage, int dwErrorCode);

  // Sets the option defaults, logs the start of a run and reads the options
  // of "system.cfg" and then of arguments (the command line without the
  // program's name). An option that cannot be applied is logged.
  void LoadOptions(const std::vector<std::string>& arguments);

  // Set at start-up.
  std::string sDataFolder;  // no trailing "/"; holds the database, system.cfg, System.dat
  std::string sTempFolder;  // the user's private folder for the log and temporary files
  TProgramOptions Options;

  // Changed as the user works.
  double dDatabaseDate = 0;  // days since 30 December 1899, from System.dat
  int32_t lSearchResultsTopicId = -1;
  int32_t lCurrentTopicId = 0;
  std::string sCompTable;  // "opamps", "comparators" or "buffers"
  bool bMergedResults = false;

 private:
  TGlobalFolders FFolders;
  std::unique_ptr<TLogFile> FLog;
};

}  // namespace kestrova
