#include <csignal>
#include <string>
#include <vector>

#include "webpull/download.h"
#include "webpull/termination_cleanup.h"

// Every outcome, failures included, ends with exit code 0: callers read the printed line. Only
// SIGINT, SIGTERM and SIGHUP end the program otherwise, as they would any program.
int main(int argc, char** argv) {
  // A reader that went away or a file-size limit must end in the write-error
  // line, not in a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // An interrupted download leaves no temporary file behind.
  webpull::InstallTerminationCleanup();
  webpull::Run(std::vector<std::string>(argv + 1, argv + argc), stdout);
  return 0;
}
