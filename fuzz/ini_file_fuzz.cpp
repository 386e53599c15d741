// Feeds arbitrary bytes as a settings file: reads must never fail, and a
// value written must read back as written, whatever lines surround it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/ini/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
  static const std::string fileName = "/tmp/kestrova_ini_fuzz_" + std::to_string(::getpid()) + ".ini";
  std::ofstream(fileName, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
  kestrova::TIniFile ini(fileName);
  (void)ini.ReadString("Kestrova", "Option1", "");
  (void)ini.ReadInteger("System", "ProxyPort", 0);
  ini.WriteString("Kestrova", "Option7", "-dbtimeout=9");
  if (ini.ReadString("kestrova", "OPTION7", "") != "-dbtimeout=9") std::abort();
  ini.WriteInteger("New Section", "Port", -12);
  if (ini.ReadInteger("new section", "port", 0) != -12) std::abort();
  if (ini.ReadString("Kestrova", "Option7", "") != "-dbtimeout=9") std::abort();
  ::unlink(fileName.c_str());
  return 0;
}
