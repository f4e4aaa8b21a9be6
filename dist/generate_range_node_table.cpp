// Build tool: writes the studentized range's node table (dist/range_node_table.h) as a C++ source
// file, every value as an exact hexadecimal literal.
//
//   generate_range_node_table OUTPUT.cpp
#include <cstdio>
#include <memory>

#include "dist/range_node_table.h"

namespace {

void values(std::FILE* out, const double* v, int n) {
  std::fputs("    {", out);
  for (int i = 0; i < n; ++i) std::fprintf(out, "%s%a", i == 0 ? "" : (i % 4 == 0 ? ",\n     " : ", "), v[i]);
  std::fputs("},\n", out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
    return 2;
  }
  using zu::RangeNodeTable;
  auto table = std::make_unique<RangeNodeTable>();
  zu::fillRangeNodeTable(*table);
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fputs("// Written by generate_range_node_table when the library was built; do not edit.\n"
             "#include \"dist/range_node_table.h\"\n\nnamespace zu {\nnamespace {\n\n"
             "constexpr RangeNodeTable kTable = {\n    {",
             out);
  for (int j = 0; j < RangeNodeTable::kSize; ++j) {
    std::fprintf(out, "%s{%a, %a}", j == 0 ? "" : (j % 2 == 0 ? ",\n     " : ", "), table->flat[j].density,
                 table->flat[j].lowerTerm);
  }
  std::fputs("},\n", out);
  values(out, table->levelDensity, RangeNodeTable::kLevelNodes);
  values(out, table->levelLower, RangeNodeTable::kLevelNodes);
  values(out, table->levelFloor, RangeNodeTable::kLevelNodes);
  std::fputs("    {", out);
  for (int l = 0; l < RangeNodeTable::kLevels; ++l) {
    std::fprintf(out, "%s{%d, %d}", l == 0 ? "" : ", ", table->offset[l][0], table->offset[l][1]);
  }
  std::fputs("}};\n\n}  // namespace\n\nconst RangeNodeTable& rangeNodeTable() noexcept { return kTable; }\n\n"
             "}  // namespace zu\n",
             out);
  if (std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
