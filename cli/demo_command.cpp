// zuvarta demo: the one-way analysis of the plant-growth experiment, all pairwise comparisons by
// the exact method (the studentized range), with the letter display.
#include <iostream>
#include <string>

#include "cli/commands.h"
#include "cli/demo_data.h"

namespace zucli {

int runDemo(bool printData) {
  if (printData) {
    std::cout << kPlantGrowthCsv;
    return 0;
  }
  AnovaOptions options;
  options.command = "demo";
  options.response = "weight";
  options.group = "group";
  options.type = "pairs";
  options.method = "exact";
  options.letters = true;
  options.title =
      "Plant growth: dried weights of plants (g), a control and two treatments, 10 plants each\n"
      "Dobson (1983), An Introduction to Statistical Modelling, Table 7.1 (data/plant_growth.csv)\n"
      "Command: zuvarta anova data/plant_growth.csv --response weight --group group --letters";
  return runAnovaOnText(std::string(kPlantGrowthCsv), "data/plant_growth.csv", options);
}

}  // namespace zucli
