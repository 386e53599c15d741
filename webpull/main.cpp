#include <string>
#include <vector>

#include "webpull/download.h"

// Every outcome, failures included, ends with exit code 0: callers read the printed line.
int main(int argc, char** argv) {
  webpull::Run(std::vector<std::string>(argv + 1, argv + argc), stdout);
  return 0;
}
