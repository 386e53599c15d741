/*
 * Checks how the proxy settings travel between the dialog's state, the file "Proxy.cfg" and the
 * requests of an update check. The tests save settings or write the file raw, then read it through
 * a new TProxySettingsFile, so what they see has gone through the disk. The second fixture adds
 * two loopback servers, one in the part of the proxy and one of the origin, and runs a whole
 * check; which of them recorded a request shows the route taken.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "app/update/database_date.h"
#include "app/update/proxy_settings.h"
#include "loopback_http_server.h"
#include "platform/ini/ini_file.h"
#include "update_fixture.h"

namespace kestrova::update_test {
namespace {

class ProxySettingsTest : public TUpdateFixture {
 protected:
  TProxySettingsFile SettingsFile() {
    return TProxySettingsFile(FData.Path(), [this](const std::string& line) { FLog.Add(line); });
  }
  void WriteRawProxyCfg(const std::string& content) {
    WriteTestFile(FData.Path() + "/Proxy.cfg", content);
  }
};

TEST_F(ProxySettingsTest, SavedSettingsReadBackAndStayPrivate) {
  TProxyDialogState state;
  state.FUseSpecificChecked = true;
  // The empty first value is replaced by ToConfig from the checked button. The equals sign and the
  // quotes in the password would be awkward in an INI line if written as they are.
  state.FValues = {"", "proxy.example", "8080", "ann", "s3cr=t \"pass\""};
  SettingsFile().Save(state.ToConfig());

  const TProxyDialogState loaded = TProxyDialogState::FromConfig(SettingsFile().Load());
  EXPECT_TRUE(loaded.FUseSpecificChecked);
  EXPECT_FALSE(loaded.FUseDefaultChecked);
  EXPECT_TRUE(loaded.ControlsEnabled());
  EXPECT_EQ(loaded.FValues.FServer, "proxy.example");
  EXPECT_EQ(loaded.FValues.FPort, "8080");
  EXPECT_EQ(loaded.FValues.FUsername, "ann");
  EXPECT_EQ(loaded.FValues.FPassword, "s3cr=t \"pass\"");

  const std::string raw = ReadTestFile(SettingsFile().FileName());
  EXPECT_EQ(raw.find("s3cr"), std::string::npos) << raw;
  EXPECT_NE(raw.find("ProxyUseSpecificSettings=T"), std::string::npos) << raw;
  struct stat info {};
  ASSERT_EQ(stat(SettingsFile().FileName().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  for (const std::string& line : FLog.Lines()) EXPECT_EQ(line.find("s3cr"), std::string::npos);
}

TEST_F(ProxySettingsTest, AFileOpenToOthersIsClosedToThemOnSave) {
  WriteRawProxyCfg("[System]\nProxyServer=old\n");
  // Set outright, since the mode a new file gets depends on the process's umask. The save must
  // narrow the rights, not carry them over from the old file.
  chmod(SettingsFile().FileName().c_str(), 0644);
  SettingsFile().Save({"T", "host", "3128", "u", "p"});
  struct stat info {};
  ASSERT_EQ(stat(SettingsFile().FileName().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// "Proxy.cfg" taken by a FIFO: it reads as no file, without waiting for a writer, and a save
// is refused and leaves it, rights included, as it was.
TEST_F(ProxySettingsTest, ANameThatIsNoRegularFileIsNeitherReadNorChanged) {
  const std::string name = SettingsFile().FileName();
  ASSERT_EQ(mkfifo(name.c_str(), 0644), 0);
  // The umask cuts the mode given to mkfifo; this makes it exactly the 0644 compared at the end.
  ASSERT_EQ(chmod(name.c_str(), 0644), 0);
  EXPECT_EQ(SettingsFile().ApplyProxySettings(), std::nullopt);
  EXPECT_EQ(SettingsFile().Load().FServer, "");
  EXPECT_THROW(SettingsFile().Save({"T", "host", "3128", "u", "p"}), EIniFileError);
  struct stat info {};
  ASSERT_EQ(lstat(name.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(ProxySettingsTest, UseDefaultWritesFAndKeepsTheOtherKeysAsTyped) {
  TProxyDialogState state;
  state.FUseDefaultChecked = true;
  // The "T" here loses to the unchecked button, and the port that is no number raises no error
  // below because the file then says "F".
  state.FValues = {"T", "host", "not a port", "user", "pw"};
  SettingsFile().Save(state.ToConfig());
  const TProxyConfig loaded = SettingsFile().Load();
  EXPECT_EQ(loaded.FUseSpecificSettings, "F");
  EXPECT_EQ(loaded.FPort, "not a port");
  EXPECT_EQ(loaded.FPassword, "pw");
  EXPECT_EQ(SettingsFile().ApplyProxySettings(), std::nullopt);
}

TEST_F(ProxySettingsTest, TheRadioButtonsFollowTheStoredValue) {
  // The match is exact: a lower-case "t" or a missing key checks neither button, not the default
  // one.
  const std::tuple<const char*, bool, bool> cases[] = {
      {"[System]\nProxyUseSpecificSettings=T\n", false, true},
      {"[System]\nProxyUseSpecificSettings=F\n", true, false},
      {"[System]\nProxyUseSpecificSettings=t\n", false, false},
      {"[System]\nProxyServer=host\n", false, false},
  };
  for (const auto& [content, useDefault, useSpecific] : cases) {
    SCOPED_TRACE(content);
    WriteRawProxyCfg(content);
    const TProxyDialogState state = TProxyDialogState::FromConfig(SettingsFile().Load());
    EXPECT_EQ(state.FUseDefaultChecked, useDefault);
    EXPECT_EQ(state.FUseSpecificChecked, useSpecific);
    EXPECT_EQ(state.ControlsEnabled(), useSpecific);
  }
}

TEST_F(ProxySettingsTest, APasswordThatIsNotHexShowsEmptyAndIsLogged) {
  // Z is no hex digit. The valid "41" after it must not survive as half a password, and the other
  // keys are still read.
  WriteRawProxyCfg("[System]\nProxyUseSpecificSettings=T\nProxyServer=host\nProxyPassword=ZZ41\n");
  const TProxyConfig loaded = SettingsFile().Load();
  EXPECT_EQ(loaded.FPassword, "");
  EXPECT_EQ(loaded.FServer, "host");
  ASSERT_EQ(FLog.Lines().size(), 1u);
  EXPECT_NE(FLog.Lines()[0].find("cannot be read"), std::string::npos);
  EXPECT_EQ(FLog.Lines()[0].find("ZZ41"), std::string::npos);
}

TEST_F(ProxySettingsTest, ABadPortIsRefused) {
  // Empty, trailing text, just below and just above the range, a sign, and 80 in hex notation.
  // Save takes each as typed; the refusal comes when a request asks for the proxy.
  for (const char* port : {"", "80x", "0", "65536", "-1", "0x50"}) {
    SCOPED_TRACE(port);
    SettingsFile().Save({"T", "127.0.0.1", port, "", ""});
    EXPECT_THROW(SettingsFile().ApplyProxySettings(), std::invalid_argument);
  }
  SettingsFile().Save({"T", "127.0.0.1", "65535", "", ""});
  EXPECT_EQ(SettingsFile().ApplyProxySettings()->FPort, 65535);
}

// The check with its proxy read from the file, as the program wires it.
class ProxiedCheckTest : public ProxySettingsTest {
 protected:
  void RunFileProxiedCheck(const std::string& timestampUrl) {
    TUpdateOptions options = BaseOptions();
    options.FTimestampUrl = timestampUrl;
    TUpdateServices services = MakeServices(options);
    // The lookup owns its copy of the settings object and reads the file when it is called, so
    // what counts is the file's content at that time.
    services.FProxyLookup = [file = SettingsFile()] { return file.ApplyProxySettings(); };
    TUpdateMgr mgr(std::move(services));
    mgr.CheckUpdateAvailability(false);
    // Runs the calls posted to the GUI on this thread until the check's thread is done; `mgr` has
    // to live until then.
    FQueue.RunUntil([&mgr] { return !mgr.CheckUpdateThreadIsRunning(); });
  }

  TLoopbackHttpServer FProxyServer;
  TLoopbackHttpServer FOrigin;
};

TEST_F(ProxiedCheckTest, SpecificSettingsSendTheRequestAndCredentialsToTheProxy) {
  TRoute stamp;
  stamp.FBody = EncodeDatabaseDate(45366);
  FProxyServer.SetRoute("/stamp", stamp);
  SettingsFile().Save({"T", "127.0.0.1", std::to_string(FProxyServer.Port()), "ann", "open sesame"});
  // Names under .invalid do not resolve, so the answer has to come through the proxy, which serves
  // the absolute target by its path.
  RunFileProxiedCheck("http://update.invalid/stamp");
  ASSERT_EQ(FProxyServer.Requests().size(), 1u);
  EXPECT_EQ(FProxyServer.Requests()[0].FTarget, "http://update.invalid/stamp");
  // base64("ann:open sesame")
  EXPECT_EQ(FProxyServer.Requests()[0].FHeaders["proxy-authorization"],
            "Basic YW5uOm9wZW4gc2VzYW1l");
  EXPECT_EQ(FWindow.FResults.size(), 1u);
}

TEST_F(ProxiedCheckTest, WithoutSpecificSettingsNoProxyIsUsedEvenFromTheEnvironment) {
  TRoute stamp;
  stamp.FBody = EncodeDatabaseDate(45366);
  FOrigin.SetRoute("/stamp", stamp);
  SettingsFile().Save({"F", "127.0.0.1", std::to_string(FProxyServer.Port()), "", ""});
  // The file still holds the proxy's address and the environment names it too, so a request sent
  // there on either account would be recorded. no_proxy is emptied so that no exemption hides it.
  const std::string proxyUrl = FProxyServer.Url("");
  setenv("http_proxy", proxyUrl.c_str(), 1);
  setenv("ALL_PROXY", proxyUrl.c_str(), 1);
  setenv("no_proxy", "", 1);
  RunFileProxiedCheck(FOrigin.Url("/stamp"));
  unsetenv("http_proxy");
  unsetenv("ALL_PROXY");
  unsetenv("no_proxy");
  EXPECT_TRUE(FProxyServer.Requests().empty());
  EXPECT_EQ(FOrigin.Requests().size(), 1u);
}

// "T" means the file's proxy for every request: the environment's exemptions do not apply.
TEST_F(ProxiedCheckTest, SpecificSettingsHoldForHostsTheEnvironmentExempts) {
  TRoute stamp;
  stamp.FBody = EncodeDatabaseDate(45366);
  FProxyServer.SetRoute("/stamp", stamp);
  FOrigin.SetRoute("/stamp", stamp);
  SettingsFile().Save({"T", "127.0.0.1", std::to_string(FProxyServer.Port()), "", ""});
  for (const char* exemption : {"no_proxy", "NO_PROXY"}) {
    SCOPED_TRACE(exemption);
    setenv(exemption, "*", 1);
    RunFileProxiedCheck(FOrigin.Url("/stamp"));
    unsetenv(exemption);
  }
  EXPECT_TRUE(FOrigin.Requests().empty());
  // One request for each spelling of the variable.
  ASSERT_EQ(FProxyServer.Requests().size(), 2u);
  EXPECT_EQ(FProxyServer.Requests()[0].FTarget, FOrigin.Url("/stamp"));
}

TEST_F(ProxiedCheckTest, ABadPortStopsTheCheckBeforeAnyRequest) {
  SettingsFile().Save({"T", "127.0.0.1", "80x", "", ""});
  RunFileProxiedCheck(FOrigin.Url("/stamp"));
  EXPECT_TRUE(FOrigin.Requests().empty());
  EXPECT_TRUE(FWindow.FResults.empty());
  // The lookup's exception ends the check and becomes a log line; a fall-back to a direct
  // connection would have shown up at the origin.
  EXPECT_TRUE(FLog.Contains("Update check stopped by an error ('80x' is not a valid proxy port)"));
}

}  // namespace
}  // namespace kestrova::update_test
