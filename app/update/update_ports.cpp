/*
 * Builds one request's settings and flattens line breaks in messages.
 */
#include "app/update/update_ports.h"

namespace kestrova {

THttpClientSettings UpdateClientSettings(const TProxyLookup& proxyLookup,
                                         std::function<bool()> cancelled) {
  THttpClientSettings settings;
  settings.FUserAgent = "Mozilla/5.0 (compatable; Kestrova)";
  if (proxyLookup) settings.FProxy = proxyLookup();
  settings.FCancelled = std::move(cancelled);
  return settings;
}

std::string OneLineMessage(std::string message) {
  // The search resumes after the inserted blank, so "a\r\n\r\nb" becomes a, two blanks, b; a lone
  // CR or LF stays.
  for (std::size_t at = message.find("\r\n"); at != std::string::npos;
       at = message.find("\r\n", at + 1)) {
    message.replace(at, 2, " ");
  }
  return message;
}

}  // namespace kestrova
