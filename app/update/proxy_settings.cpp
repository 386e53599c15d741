/*
 * Reads and writes the proxy settings in "Proxy.cfg" and converts them for the dialog and for HTTP
 * requests. Load and Save carry the values as text, so a port that is not valid can still be shown
 * and corrected; ApplyProxySettings is the strict reader, which checks the port and yields a proxy
 * only when specific settings are on. The password is scrambled in the file and plain in memory.
 */
#include "app/update/proxy_settings.h"

#include <sys/stat.h>

#include <charconv>
#include <stdexcept>
#include <utility>

#include "app/base/scramble_text.h"
#include "platform/ini/ini_file.h"

namespace kestrova {
namespace {

constexpr const char* kProxySection = "System";
constexpr const char* kUseSpecificKey = "ProxyUseSpecificSettings";
constexpr const char* kServerKey = "ProxyServer";
constexpr const char* kPortKey = "ProxyPort";
constexpr const char* kUsernameKey = "ProxyUsername";
constexpr const char* kPasswordKey = "ProxyPassword";

// The whole text must be a decimal number from 1 to 65535. For "80a" from_chars reads 80 but stops
// at the "a", so the end test rejects it; "" and "+80" are refused too.
int ParseProxyPort(const std::string& text) {
  int port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || port < 1 ||
      port > 65535) {
    throw std::invalid_argument("'" + text + "' is not a valid proxy port");
  }
  return port;
}

}  // namespace

TProxySettingsFile::TProxySettingsFile(const std::string& dataFolder, TLogLine log)
    : FFileName(dataFolder + "/Proxy.cfg"), FLog(std::move(log)) {}

TProxyConfig TProxySettingsFile::Load() const {
  const TIniReading file = TIniFile(FFileName).Read();
  TProxyConfig config;
  config.FUseSpecificSettings = file.ReadString(kProxySection, kUseSpecificKey, "");
  config.FServer = file.ReadString(kProxySection, kServerKey, "");
  config.FPort = file.ReadString(kProxySection, kPortKey, "");
  config.FUsername = file.ReadString(kProxySection, kUsernameKey, "");
  const std::string scrambled = file.ReadString(kProxySection, kPasswordKey, "");
  config.FPassword = UnscrambleText(scrambled, ScrambleKey());
  // Stored text that unscrambles to nothing is logged rather than thrown, so the other settings
  // still load.
  if (!scrambled.empty() && config.FPassword.empty()) {
    FLog("The proxy password in " + FFileName + " cannot be read; it is taken as empty");
  }
  return config;
}

void TProxySettingsFile::Save(const TProxyConfig& config) const {
  // A file made by hand (or by an older version) may be readable by others: close it to them
  // before the password goes in; the renamed rewrites keep these rights. A name that is no
  // regular file (a FIFO, a link to a device) keeps its rights: the write below refuses it.
  struct stat state {};
  // stat follows links, so for a link to a regular file the rights of its target are narrowed.
  if (stat(FFileName.c_str(), &state) == 0 && S_ISREG(state.st_mode))
    chmod(FFileName.c_str(), S_IRUSR | S_IWUSR);
  TIniFile file(FFileName);
  // Anything but "T" is stored as "F", so an empty value from a file without the key becomes an
  // explicit "F".
  file.WriteString(kProxySection, kUseSpecificKey, config.FUseSpecificSettings == "T" ? "T" : "F");
  file.WriteString(kProxySection, kServerKey, config.FServer);
  file.WriteString(kProxySection, kPortKey, config.FPort);
  file.WriteString(kProxySection, kUsernameKey, config.FUsername);
  // The same key has to serve here and in both readers, or the stored password could not be
  // restored.
  file.WriteString(kProxySection, kPasswordKey, ScrambleText(config.FPassword, ScrambleKey()));
}

std::optional<THttpProxy> TProxySettingsFile::ApplyProxySettings() const {
  const TIniReading file = TIniFile(FFileName).Read();
  // Returns before the port is parsed, so an invalid port throws only while specific settings are
  // on. As THttpClientSettings::FProxy, nullopt means direct requests.
  if (file.ReadString(kProxySection, kUseSpecificKey, "") != "T") return std::nullopt;
  THttpProxy proxy;
  proxy.FServer = file.ReadString(kProxySection, kServerKey, "");
  proxy.FPort = ParseProxyPort(file.ReadString(kProxySection, kPortKey, ""));
  proxy.FUsername = file.ReadString(kProxySection, kUsernameKey, "");
  proxy.FPassword =
      UnscrambleText(file.ReadString(kProxySection, kPasswordKey, ""), ScrambleKey());
  return proxy;
}

TProxyDialogState TProxyDialogState::FromConfig(const TProxyConfig& config) {
  TProxyDialogState state;
  // Neither choice is checked when the value is neither "F" nor "T", as when the key is absent.
  state.FUseDefaultChecked = config.FUseSpecificSettings == "F";
  state.FUseSpecificChecked = config.FUseSpecificSettings == "T";
  state.FValues = config;
  return state;
}

TProxyConfig TProxyDialogState::ToConfig() const {
  // Starts from the kept values, so server, port and login survive a switch to the default
  // settings. With neither choice checked the result is "F".
  TProxyConfig config = FValues;
  config.FUseSpecificSettings = FUseSpecificChecked ? "T" : "F";
  return config;
}

}  // namespace kestrova
