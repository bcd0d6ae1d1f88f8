// The figures of a run's report: the cache replay that gives the ACMR, and the
// two forms the report is given in.
#include "compressor/report.h"

#include <gtest/gtest.h>

#include "common/terminal_text.h"

#include <string>
#include <vector>

using namespace mesh;
using namespace compressor;

namespace {

// Replays the vertices through a fresh cache and counts the uses that had to load, for which Use
// returns true.
uint64_t Loads(const std::vector<uint32_t>& vertices) {
  CacheReplay cache;
  uint64_t loads = 0;
  for (const uint32_t v : vertices) loads += cache.Use(v);
  return loads;
}

TEST(CacheReplay, LoadsWhatThe32LastUsedDoNotHold) {
  // The first uses of 0, 1, 2 and 3 load; the second uses of 0 and 2 find them still held.
  EXPECT_EQ(Loads({0, 1, 2, 0, 2, 3}), 4u);
  EXPECT_EQ(Loads({5, 5, 5}), 1u);
  // 33 vertices in turn: each time round, the one needed was pushed out.
  std::vector<uint32_t> round;
  for (uint32_t v = 0; v < 33; ++v) round.push_back(v);
  std::vector<uint32_t> twice = round;
  twice.insert(twice.end(), round.begin(), round.end());
  // Vertex 32 pushes out 0, then 0 pushes out 1, and so on, so all 2 * 33 uses load.
  EXPECT_EQ(Loads(twice), 66u);
  // 32 of them fit: the second round loads nothing.
  round.pop_back();
  twice = round;
  twice.insert(twice.end(), round.begin(), round.end());
  EXPECT_EQ(Loads(twice), 32u);
  // A vertex used again moves to the front, so it outlives those after it.
  std::vector<uint32_t> kept = {100};
  for (uint32_t v = 0; v < 40; ++v) {
    kept.push_back(v);
    kept.push_back(100);
  }
  // One load for vertex 100 and one for each of the 40 others. If the cache dropped vertices by
  // age of loading instead of last use, 100 would be loaded again.
  EXPECT_EQ(Loads(kept), 41u);
  CacheReplay cache;
  cache.Use(7);
  cache.Reset();
  // Without the reset this use would find 7 in the cache and return false.
  EXPECT_TRUE(cache.Use(7));
}

// Builds a report whose ratios are easy to check: ACMR is loads per triangle, so oak has 48 / 24 =
// 2 before and 36 / 24 = 1.5 after. The quotes in the model name are there for the JSON form,
// which must escape them.
RunReport TwoBatches() {
  RunReport report;
  report.model_name = "table \"1\".obj";
  BatchReport oak;
  oak.material = "oak";
  oak.file_name = "56ec26d4.table.utf8";
  oak.bytes = 660;
  oak.triangles = 24;
  oak.vertices = 48;
  oak.chunks = 1;
  oak.groups = 2;
  oak.loads_before = 48;
  oak.loads_after = 36;
  // Steel starts as a copy, so a field not set again below, such as `chunks`, keeps oak's value.
  BatchReport steel = oak;
  steel.material = "steel";
  steel.file_name = "b924c4f6.table.utf8";
  steel.bytes = 1259;
  steel.triangles = 48;
  steel.vertices = 96;
  steel.groups = 4;
  steel.loads_before = 96;
  steel.loads_after = 72;
  report.batches = {oak, steel};
  // These bounds are exact in binary, so they print without stray digits.
  const float min[3] = {-1, 0, -0.5f}, max[3] = {1, 1.25f, 0.5f};
  for (int s = 0; s < 3; ++s) {
    report.bounds.min[s] = min[s];
    report.bounds.max[s] = max[s];
  }
  report.position_step = 0.5f;
  report.largest_error = 0.25;
  report.reading_seconds = 0.001;
  report.optimising_seconds = 0.002;
  report.writing_seconds = 0.003;
  // More than the three phases add up to, so a total computed from them would be noticed. The
  // table shows it as 0.013, the JSON as 0.0125.
  report.total_seconds = 0.0125;
  return report;
}

TEST(Report, PrintsATableOfTheBatchesAndTheirTotals) {
  FILE* file = std::tmpfile();
  PrintReport(file, TwoBatches());
  // ftell gives the length of what was printed only while the position is still at the end, so it
  // has to come before the rewind.
  std::string text(static_cast<size_t>(std::ftell(file)), '\0');
  std::rewind(file);
  ASSERT_EQ(std::fread(text.data(), 1, text.size(), file), text.size());
  std::fclose(file);
  // The totals' ACMR comes from the summed counts, (48 + 96) / (24 + 48) = 2 and (36 + 72) / 72 =
  // 1.5. The error in steps is 0.25 / 0.5.
  EXPECT_EQ(text,
            "material  triangles  vertices  chunks  groups  file                 bytes  ACMR before  after\n"
            "'oak'            24        48       1       2  56ec26d4.table.utf8    660        2.000  1.500\n"
            "'steel'          48        96       1       4  b924c4f6.table.utf8   1259        2.000  1.500\n"
            "total            72       144       2       6                        1919        2.000  1.500\n"
            "bounds: (-1, 0, -0.5) to (1, 1.25, 0.5)\n"
            "largest position error: 0.25 (0.500 steps of 0.5)\n"
            "seconds: reading 0.001, quantising and optimising 0.002, coding and writing 0.003, total 0.013\n");
}

// A name from a file reaches the terminal with -v: nothing in it may start an
// escape sequence there, and UTF-8 text stays readable.
TEST(TerminalText, EscapesControlsAndBrokenUtf8AndKeepsTheRest) {
  // Some literals are split because a hex escape takes in every hex digit after it: "\x9b31m"
  // would be read as one oversized character. The text with a zero byte needs its length given, or
  // it would end there. U+00A0 is the first character after the C1 controls and is kept.
  const std::pair<std::string, std::string> kCases[] = {
      {"oak", "oak"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {std::string("a\0b\x7f\n", 5), "a\\x00b\\x7f\\x0a"},
      {"b\xc3\xa4r \xe2\x82\xac \xf0\x9f\x99\x82", "b\xc3\xa4r \xe2\x82\xac \xf0\x9f\x99\x82"},
      // C1 controls, which some terminals obey as ESC [ would be.
      {"\xc2\x9b" "31m\xc2\x85", "\\xc2\\x9b" "31m\\xc2\\x85"},
      {"\xc2\xa0", "\xc2\xa0"},
      // A lone byte of a character, one cut short, overlong forms, a
      // surrogate, and beyond U+10FFFF.
      {"\x9b" "31m", "\\x9b" "31m"},
      {"\xe2\x82", "\\xe2\\x82"},
      {"\xc0\xaf \xe0\x80\xaf", "\\xc0\\xaf \\xe0\\x80\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
  };
  for (const auto& [text, shown] : kCases) {
    SCOPED_TRACE(shown);
    EXPECT_EQ(common::TerminalText(text), shown);
  }
  // The same escaping has to reach the printed table, in the quoted material column as well as in
  // the unquoted file column.
  RunReport report = TwoBatches();
  report.batches[0].material = "\x1b]0;title\x07";
  report.batches[0].file_name = "56ec26d4.\x1b[2J";
  FILE* file = std::tmpfile();
  PrintReport(file, report);
  std::string text(static_cast<size_t>(std::ftell(file)), '\0');
  std::rewind(file);
  ASSERT_EQ(std::fread(text.data(), 1, text.size(), file), text.size());
  std::fclose(file);
  // No raw escape byte may be left anywhere in the output, whichever column it came from.
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_NE(text.find("'\\x1b]0;title\\x07'"), std::string::npos) << text;
  EXPECT_NE(text.find("56ec26d4.\\x1b[2J"), std::string::npos) << text;
}

TEST(Report, GivesTheSameFiguresAsJson) {
  // Ratios are written as plain numbers, 2 and not 2.000 as in the table. `libraries` and
  // `textures` are listed even when they are empty.
  EXPECT_EQ(ReportJson(TwoBatches()),
            "{\n"
            "  \"model\": \"table \\\"1\\\".obj\",\n"
            "  \"batches\": [\n"
            "    {\"material\": \"oak\", \"file\": \"56ec26d4.table.utf8\", \"triangles\": 24, \"vertices\": 48, "
            "\"chunks\": 1, \"groups\": 2, \"bytes\": 660, \"acmr_before\": 2, \"acmr_after\": 1.5},\n"
            "    {\"material\": \"steel\", \"file\": \"b924c4f6.table.utf8\", \"triangles\": 48, \"vertices\": 96, "
            "\"chunks\": 1, \"groups\": 4, \"bytes\": 1259, \"acmr_before\": 2, \"acmr_after\": 1.5}\n"
            "  ],\n"
            "  \"totals\": {\"batches\": 2, \"triangles\": 72, \"vertices\": 144, \"chunks\": 2, \"groups\": 6, "
            "\"bytes\": 1919, \"acmr_before\": 2, \"acmr_after\": 1.5},\n"
            "  \"libraries\": [],\n"
            "  \"textures\": [],\n"
            "  \"bounds\": {\"min\": [-1, 0, -0.5], \"max\": [1, 1.25, 0.5]},\n"
            "  \"position_error\": {\"largest\": 0.25, \"steps\": 0.5, \"step\": 0.5},\n"
            "  \"seconds\": {\"reading\": 0.001, \"quantising_and_optimising\": 0.002, \"coding_and_writing\": 0.003, "
            "\"total\": 0.0125}\n"
            "}\n");
  RunReport empty;
  empty.model_name = "m\x01";
  const std::string json = ReportJson(empty);
  EXPECT_NE(json.find("\"model\": \"m\\u0001\",\n  \"batches\": [],\n"), std::string::npos) << json;
  EXPECT_NE(json.find("\"acmr_before\": 0"), std::string::npos);
}

}  // namespace
