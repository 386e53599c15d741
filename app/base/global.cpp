/*
 * Ties together the folders, options and log of a run. The constructor sets up the log, so
 * messages can be logged before a data folder is known. DataModuleCreate has to succeed before
 * LoadOptions, which builds the configuration path from sDataFolder.
 */
#include "app/base/global.h"

#include <cstdio>

#include "app/base/shell_folders.h"
#include "platform/qt/modal_hook.h"

namespace kestrova {

TGlobalFolders RunningProgramFolders() {
  return {ExeFolder(), UserDataFolder(), PrivateTempFolder(), LocalTimeNow};
}

// Members are initialised in declaration order: sTempFolder is copied before folders is moved
// from, and FLog comes last because it uses both.
TGlobal::TGlobal(TGlobalFolders folders)
    : sTempFolder(folders.TempFolder),
      FFolders(std::move(folders)),
      FLog(std::make_unique<TLogFile>(sTempFolder + "/" + kLogFileName, FFolders.Clock)) {}

bool TGlobal::DataModuleCreate() {
  Options.sUpdateCheckResultOverride = "A";
  if (const auto folder = FindDataFolder(FFolders.ExeFolder, FFolders.UserDataFolder)) {
    sDataFolder = *folder;
    return true;
  }
  MessageBox(kNoDataMessage, kProgramName, TMessageIcon::Warning, mbOK);
  return false;
}

void TGlobal::Log(const std::string& sMessage) { FLog->Append(sMessage); }

void TGlobal::ReportError(const std::string& sMessage, int dwErrorCode) {
  MessageBox(sMessage + "  Code: " + std::to_string(dwErrorCode) + ".", kProgramName,
             TMessageIcon::Warning, mbOK);
}

void TGlobal::LoadOptions(const std::vector<std::string>& arguments) {
  // Just the three options below are reset; the override set in DataModuleCreate stays.
  const TProgramOptions defaults;
  Options.bEditorMode = defaults.bEditorMode;
  Options.iDbTimeout = defaults.iDbTimeout;
  Options.sWebPath = defaults.sWebPath;
  bMergedResults = false;
  Log(std::string(100, '-'));
  Log("Kestrova started");
  // The qualifier picks the free function; the bare name would find this method.
  kestrova::LoadOptions(sDataFolder + "/" + kSystemConfigName, arguments, Options,
                        [this](const std::string& message) { Log(message); });
}

}  // namespace kestrova
