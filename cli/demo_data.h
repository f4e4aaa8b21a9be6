// Data sets compiled into the program.
#pragma once

#include <string_view>

namespace zucli {

// data/plant_growth.csv: columns "weight" and "group" (ctrl, trt1, trt2), 30 rows.
extern const std::string_view kPlantGrowthCsv;

}  // namespace zucli
