// Commands whose implementation is not part of this build yet.
#include <iostream>

#include "cli/commands.h"

namespace zucli {

int runAnova(const AnovaOptions&) {
  std::cerr << "zuvarta anova: not available in this build yet\n";
  return 2;
}

int runDemo() {
  std::cerr << "zuvarta demo: not available in this build yet\n";
  return 2;
}

}  // namespace zucli
