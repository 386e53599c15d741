/*
 * Copies two folders and five option texts out of the global into a struct returned by value.
 */
#include "app/update/update_options.h"

namespace kestrova {

TUpdateOptions UpdateOptionsFrom(const TGlobal& global) {
  TUpdateOptions options;
  options.FDataFolder = global.sDataFolder;
  options.FTempFolder = global.sTempFolder;
  options.FTimestampUrl = global.Options.sTimestampURL;
  options.FUpdateUrl = global.Options.sUpdateURL;
  options.FUpdateBinaryOverride = global.Options.sUpdateBinaryOverride;
  options.FUpdateBinaryRunArgs = global.Options.sUpdateBinaryRunArgs;
  // Replaces the struct's default "A", even when the option is empty.
  options.FUpdateCheckResultOverride = global.Options.sUpdateCheckResultOverride;
  return options;
}

}  // namespace kestrova
