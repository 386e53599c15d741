// The proxy settings of the update's requests: the INI file "Proxy.cfg" in the data folder,
// section "System":
//   ProxyUseSpecificSettings  "T" use the keys below, "F" (or anything else) use no proxy
//   ProxyServer, ProxyPort, ProxyUsername  as typed (the port as decimal text)
//   ProxyPassword  ScrambleText(password, ScrambleKey()): two hex digits per character
// Missing keys read as empty. The file is created by the first save, readable by the user only,
// and every write replaces it through a renamed new file. The password never reaches the log.
// A name that is no regular file (a FIFO, a device) reads as no file, at once, and is never
// written or changed.
// Threading: every call reads or writes the file afresh; the workers call ApplyProxySettings.
#pragma once

#include <optional>
#include <string>

#include "app/update/http_client.h"
#include "app/update/update_ports.h"

namespace kestrova {

struct TProxyConfig {
  std::string FUseSpecificSettings;  // "T", "F" or what the file holds
  std::string FServer;
  std::string FPort;
  std::string FUsername;
  std::string FPassword;  // plain text
};

class TProxySettingsFile {
 public:
  TProxySettingsFile(const std::string& dataFolder, TLogLine log);

  const std::string& FileName() const { return FFileName; }
  // A stored password that cannot be read back (not hex) is shown empty, and the log says so.
  TProxyConfig Load() const;
  // Throws EIniFileError when the file cannot be written; the old file then stays as it was.
  void Save(const TProxyConfig& config) const;
  // ApplyProxySettings: the proxy a request must use now; nullopt unless the file says "T".
  // Throws std::invalid_argument when the port is not a number from 1 to 65535.
  std::optional<THttpProxy> ApplyProxySettings() const;

 private:
  std::string FFileName;
  TLogLine FLog;
};

// The dialog's state apart from its widgets, and the rules that tie them together.
struct TProxyDialogState {
  bool FUseDefaultChecked = false;
  bool FUseSpecificChecked = false;
  TProxyConfig FValues;

  static TProxyDialogState FromConfig(const TProxyConfig& config);
  // What OK writes: "T" when "Use specific settings" is checked, else "F".
  TProxyConfig ToConfig() const;
  // UpdateProxyControls: the labels and edit boxes are enabled exactly while "Use specific
  // settings" is checked.
  bool ControlsEnabled() const { return FUseSpecificChecked; }
};

}  // namespace kestrova
