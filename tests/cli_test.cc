// The command line, the messages and the statuses of meshcrunch, run as a
// real program on small inline fixtures.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "tests/crowded_shapes.h"
#include "tests/run_program.h"

namespace {

const char kUsage[] =
    "Usage: meshcrunch [-w] in.obj out.utf8\n\n"
    "\tCompress in.obj to out.utf8 and writes JS to STDOUT.\n"
    "\tIf -w is given missing materials will result in solid white instead of ending in error.\n\n";

// The script of a model without vertices or faces and without materials.
const char kEmptyScript[] =
    "MODELS['m.obj']={materials:{},decodeParams:{decodeOffsets:[0,0,0,0,0,-511,-511,-511],"
    "decodeScales:[0.00006103888,0.00006103888,0.00006103888,0.0009775171,0.0009775171,0.0019569471,0.0019569471,"
    "0.0019569471]},urls:{}};";

// What a run of a model without faces adds to standard error.
const char kNoFaces[] = "WARNING: no faces: nothing to draw\n";

ProgramRun Crunch(const std::string& obj, std::map<std::string, std::string> more_inputs = {}) {
  more_inputs["m.obj"] = obj;
  return RunProgram(MESHCRUNCH_PATH, {"m.obj", "out"}, more_inputs);
}

const char kQuad[] = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";

TEST(CommandLine, WrongArgumentsPrintTheUsage) {
  const std::vector<std::vector<std::string>> kCases = {
      {}, {"-w"}, {"in.obj"}, {"-x", "in.obj", "out"}, {"a", "b", "c", "d"}, {"-w", "a", "b", "c"},
      // The report's options: a missing FILE, an option after -w, an unknown
      // option after them.
      {"--report", "in.obj", "out"}, {"-v", "--report", "in.obj", "out"}, {"-w", "-v", "in.obj", "out"},
      {"-v", "-x", "in.obj", "out"}, {"--report", "r.json", "-x", "in.obj", "out"}};
  for (const auto& args : kCases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const ProgramRun run = RunProgram(MESHCRUNCH_PATH, args, {{"in.obj", kQuad}});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, kUsage);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.files.empty());
  }
  const ProgramRun pretty = RunProgram(MESHCRUNCH_PRETTY_PATH, {}, {});
  EXPECT_EQ(pretty.err.substr(0, 32), "Usage: meshcrunch-pretty [-w] in");
}

// A mistyped command line would name batch files after an option or after
// nothing: the output name is refused with its reason before the usage.
TEST(CommandLine, OutputNamesThatNameNoFileAreUsageErrors) {
  const std::pair<std::vector<std::string>, std::string> kCases[] = {
      {{"in.obj", "-v"}, "'-v' looks like an option"},
      {{"-w", "in.obj", "-x"}, "'-x' looks like an option"},
      {{"-v", "in.obj", "--report"}, "'--report' looks like an option"},
      {{"in.obj", "out/"}, "'out/' names a folder"},
      {{"in.obj", "a/b/"}, "'a/b/' names a folder"},
      {{"in.obj", ""}, "'' names a folder"},
      {{"in.obj", "."}, "'.' names a folder"},
      {{"in.obj", "a/.."}, "'a/..' names a folder"},
  };
  for (const auto& [args, reason] : kCases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const ProgramRun run = RunProgram(MESHCRUNCH_PATH, args, {{"in.obj", kQuad}, {"a/b/x", ""}});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "ERROR: the output name " + reason + "\n" + kUsage);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.files.empty());
  }
  // Such a name can still be meant, written as a path.
  const ProgramRun run = RunProgram(MESHCRUNCH_PATH, {"in.obj", "./-v"}, {{"in.obj", kQuad + std::string("f 1 2 3\n")}});
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.files.size(), 1u);
  EXPECT_EQ(run.files.begin()->first.substr(8), ".-v");
}

TEST(CommandLine, OptionCountsOnlyFirstOfThree) {
  const std::string obj = "usemtl paint\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  // Two arguments: "-w" is the input path, and no option.
  ProgramRun run = RunProgram(MESHCRUNCH_PATH, {"-w", "in.obj"}, {{"-w", obj}});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, "ERROR: material not found at line 1\n");
  // Only the first two characters are compared.
  run = RunProgram(MESHCRUNCH_PATH, {"-wx", "in.obj", "out.utf8"}, {{"in.obj", obj}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "WARNING: material not found - using solid white at line 1\n");
  ASSERT_EQ(run.files.size(), 1u);
  EXPECT_EQ(run.files.begin()->first.substr(8), ".out.utf8");
}

// -v and --report add a report and change nothing else: the script, the
// files and (without -v) standard error are those of a run without them.
TEST(CommandLine, ReportOptionsChangeNothingElse) {
  const std::string obj = "mtllib lib.mtl\nusemtl paint\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3 4\np 1\n";
  const std::map<std::string, std::string> inputs = {{"in.obj", obj}, {"lib.mtl", "newmtl paint\n"}};
  const ProgramRun plain = RunProgram(MESHCRUNCH_PATH, {"in.obj", "out.utf8"}, inputs);
  ASSERT_EQ(plain.status, 0);
  const ProgramRun reported = RunProgram(MESHCRUNCH_PATH, {"--report", "r.json", "-v", "in.obj", "out.utf8"}, inputs);
  EXPECT_EQ(reported.status, 0);
  EXPECT_EQ(reported.out, plain.out);
  EXPECT_EQ(reported.err.substr(0, plain.err.size()), plain.err);
  EXPECT_NE(reported.err.find("\ntotal "), std::string::npos);
  std::map<std::string, std::string> files = reported.files;
  ASSERT_EQ(files.count("r.json"), 1u);
  EXPECT_EQ(files["r.json"].rfind("{\n  \"model\": \"in.obj\",\n", 0), 0u);
  files.erase("r.json");
  EXPECT_EQ(files, plain.files);
  // -w keeps its place before the two file arguments.
  const ProgramRun white = RunProgram(MESHCRUNCH_PATH, {"--report", "r.json", "-w", "in.obj", "out.utf8"},
                                      {{"in.obj", obj}});
  EXPECT_EQ(white.status, 0);
  EXPECT_EQ(white.err, "WARNING: mtllib not found at line 1\nWARNING: material not found - using solid white at line 2\n"
                       "WARNING: point unsupported at line 8\n");
  EXPECT_EQ(white.files.count("r.json"), 1u);
  // An input named -v is still an input.
  const ProgramRun named = RunProgram(MESHCRUNCH_PATH, {"-v", "out.utf8"}, {{"-v", obj}, {"lib.mtl", "newmtl paint\n"}});
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(named.err, "WARNING: point unsupported at line 8\n");
  // A report that cannot be written fails the run before the input is
  // read, as the batch files' folder does.
  for (const char* folder : {"missing/", "in.obj/"}) {
    SCOPED_TRACE(folder);
    const ProgramRun unwritable =
        RunProgram(MESHCRUNCH_PATH, {"--report", std::string(folder) + "r.json", "in.obj", "out.utf8"}, inputs);
    EXPECT_EQ(unwritable.status, 255);
    EXPECT_EQ(unwritable.err, "ERROR: cannot create files in " + std::string(folder) + ": " +
                                  (folder[0] == 'm' ? "No such file or directory" : "Not a directory") + "\n");
    EXPECT_EQ(unwritable.out, "");
    EXPECT_TRUE(unwritable.files.empty());
  }
  const ProgramRun folder = RunProgram(MESHCRUNCH_PATH, {"--report", "r", "in.obj", "out.utf8"}, {{"r/x", ""}, {"in.obj", obj}});
  EXPECT_EQ(folder.status, 255);
  EXPECT_EQ(folder.err, "ERROR: cannot create r: Is a directory\n");
}

TEST(CommandLine, InputThatCannotBeReadEndsTheRun) {
  ProgramRun run = RunProgram(MESHCRUNCH_PATH, {"missing.obj", "out"}, {});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, "ERROR: cannot open missing.obj: No such file or directory\n");
  EXPECT_EQ(run.out, "");
  run = RunProgram(MESHCRUNCH_PATH, {"folder", "out"}, {{"folder/x", ""}});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, "ERROR: cannot read folder: Is a directory\n");
  EXPECT_EQ(run.out, "");
}

TEST(ReadObj, MalformedLinesEndTheRunAtTheirLine) {
  struct Case {
    std::string obj;
    const char* message;
  };
  const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  const Case kCases[] = {
      {"v 1 2\n", "bad position at line 1"},
      {"v 1 2 3 4 5\n", "bad position at line 1"},
      {"# comment\nvt\n", "bad texcoord at line 2"},
      {"vt 1 2 3 4\n", "bad texcoord at line 1"},
      {"vn 0 1\n", "bad normal at line 1"},
      {"vn 0 1 0 1\n", "bad normal at line 1"},
      {"vn 0 1 x\n", "bad normal at line 1"},
      {triangle + "f\n", "bad first index at line 4"},
      {triangle + "f x 1 2\n", "bad first index at line 4"},
      {triangle + "f 0 1 2\n", "bad first index at line 4"},
      {triangle + "f 1\n", "bad second index at line 4"},
      {triangle + "fo 1 0 2\n", "bad second index at line 4"},
      {triangle + "f 1 2 4\n", "position index out of range at line 4"},
      {triangle + "f 1 2 2147483648\n", "position index out of range at line 4"},
      {triangle + "f 1 2 99999999999999999999\n", "position index out of range at line 4"},
      {triangle + "f -1 -2 -4\n", "position index out of range at line 4"},
      {"f 1 2 3\n" + triangle, "position index out of range at line 1"},
      {triangle + "vt 0 0\nf 1/1 2/2 3/1\n", "texcoord index out of range at line 5"},
      {triangle + "vt 0 0\nf 1/-2 2/1 3/1\n", "texcoord index out of range at line 5"},
      {triangle + "vn 0 0 1\nf 1//1 2//1 3//2\n", "normal index out of range at line 5"},
      {triangle + "vn 0 0 1\nf 1/1/1 2 3\n", "texcoord index out of range at line 5"},
      {"usemtl wood\n", "material not found at line 1"},
      {"mtllib lib.mtl\nusemtl stone\n", "material not found at line 2"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.obj);
    const ProgramRun run = Crunch(c.obj, {{"lib.mtl", "newmtl wood\n"}});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, std::string("ERROR: ") + c.message + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.files.empty());
  }
}

TEST(ReadObj, HarmlessOdditiesWarnAndReadingGoesOn) {
  const char kObj[] =
      "o object\n"             // 1
      "s 1\n"                  // 2
      "s off\n"                // 3: warned once only
      "p 1\n"                  // 4
      "l 1 2\n"                // 5
      "vp 1 2\n"               // 6
      "v\n"                    // 7
      "gx\n"                   // 8
      "g\n"                    // 9
      "mtlli b\n"              // 10
      "usemt b\n"              // 11
      "u\n"                    // 12
      "x 1\n"                  // 13
      "mtllib missing.mtl\n"   // 14
      "mtllib a.mtl b.mtl\n"   // 15: one path with a space
      "usemtl\n"               // 16: the empty name
      "  # comment\n"          // 17
      "\t \r\n"                // 18
      "Vt 0 0\n";              // 19: keywords are lower case
  const ProgramRun run = Crunch(kObj, {{"a.mtl", "newmtl a\n"}, {"b.mtl", "newmtl b\n"}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "WARNING: unknown keyword at line 1\n"
            "WARNING: s ignored at line 2\n"
            "WARNING: point unsupported at line 4\n"
            "WARNING: line unsupported at line 5\n"
            "WARNING: unknown attribute format at line 6\n"
            "WARNING: unknown attribute format at line 7\n"
            "WARNING: unknown keyword at line 8\n"
            "WARNING: unknown keyword at line 9\n"
            "WARNING: unknown keyword at line 10\n"
            "WARNING: unknown keyword at line 11\n"
            "WARNING: unknown keyword at line 12\n"
            "WARNING: unknown keyword at line 13\n"
            "WARNING: mtllib not found at line 14\n"
            "WARNING: mtllib not found at line 15\n"
            "WARNING: unknown keyword at line 19\n"
            "WARNING: no faces: nothing to draw\n");
  EXPECT_EQ(run.out, kEmptyScript);
  EXPECT_TRUE(run.files.empty());
}

TEST(ReadObj, LongLinesAreWholeLines) {
  // A face of 200 corners over a fan, a group name of 300 characters, and
  // an error after them that names the file's own line.
  std::string obj;
  for (int i = 0; i < 200; ++i) obj += "v " + std::to_string(i) + " " + std::to_string(i * i % 7) + " 0\n";
  obj += "g " + std::string(300, 'n') + "\nf";
  for (int i = 1; i <= 200; ++i) obj += " " + std::to_string(i);
  obj += "\n# " + std::string(1000, '#') + "\nv 1\n";
  const ProgramRun run = Crunch(obj);
  EXPECT_EQ(run.err, "ERROR: bad position at line 204\n");

  obj.resize(obj.size() - 4);
  const ProgramRun whole = Crunch(obj);
  EXPECT_EQ(whole.status, 0);
  EXPECT_EQ(whole.err, "");
  EXPECT_NE(whole.out.find("names:['" + std::string(300, 'n') + "'],lengths:[594]"), std::string::npos);
}

TEST(ReadObj, GroupWithoutNameEndsTheRunWithoutLeavingAFile) {
  // Nothing is printed, the batch file is never created, and a file of the
  // same name from before is left alone.
  const std::string obj = "g \nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  const ProgramRun first = Crunch(obj);
  EXPECT_EQ(first.status, 255);
  EXPECT_EQ(first.err, "ERROR: no suitable group found at line 1\n");
  EXPECT_EQ(first.out, "");
  EXPECT_TRUE(first.files.empty());
  const std::string named = "g a\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  const ProgramRun whole = Crunch(named);
  ASSERT_EQ(whole.files.size(), 1u);
  const std::string file_name = whole.files.begin()->first;
  const ProgramRun again = Crunch(obj, {{file_name, "kept"}});
  EXPECT_EQ(again.status, 255);
  EXPECT_TRUE(again.files.empty());  // the input file named like the batch file is unchanged
}

// A run that fails prints nothing and leaves none of the files it wrote,
// however far it came: a file of the same name from before stays as it was,
// and no temporary file is left.
TEST(Outputs, AFailedRunLeavesNoScriptAndNoFile) {
  const std::string mtl = "newmtl a\nnewmtl b\nnewmtl c\n";
  const std::string good = "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
                           "usemtl a\nf 1 2 3\nusemtl b\nf 2 4 3\n";
  const ProgramRun whole = RunProgram(MESHCRUNCH_PATH, {"m.obj", "out/m"}, {{"m.obj", good}, {"m.mtl", mtl}, {"out/x", ""}});
  ASSERT_EQ(whole.status, 0);
  ASSERT_EQ(whole.files.size(), 2u);
  const std::string first_file = whole.files.begin()->first;
  // The same batches, then one whose group has no name.
  const std::string bad = good + "usemtl c\ng \nf 1 2 4\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string out_path;
    std::string err;
  };
  const Case kCases[] = {
      {"a group without a name", {"m.obj", "out/m"}, "", "ERROR: no suitable group found at line 11\n"},
      {"standard output full", {"m.obj", "out/m"}, "/dev/full", ""},
      {"standard output closed", {"m.obj", "out/m"}, kClosedPipe, ""},
      {"a report that is a folder", {"--report", "out", "m.obj", "out/m"}, "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const bool failing_model = c.err != "";
    const ProgramRun run = RunProgram(MESHCRUNCH_PATH, c.args,
                                      {{"m.obj", failing_model ? bad : good}, {"m.mtl", mtl}, {first_file, "kept"}},
                                      c.out_path);
    EXPECT_EQ(run.status, 255);
    if (failing_model) {
      EXPECT_EQ(run.err, c.err);
    } else {
      EXPECT_EQ(run.err.substr(0, 7), "ERROR: ");
    }
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.files.empty()) << run.files.begin()->first;
  }
}

// A library name is opened as written, and a relative one that does not
// open is looked for in the model's folder.
TEST(Libraries, AreLookedForBesideTheModelToo) {
  struct Case {
    const char* what;
    std::string obj_path;
    std::string library;  // the mtllib line's text
    std::map<std::string, std::string> files;
    int status;
    std::string err;
    std::string materials;  // what the script lists
  };
  const std::string lib = "newmtl beside\n";
  const Case kCases[] = {
      {"in the working folder", "m/m.obj", "lib.mtl", {{"lib.mtl", "newmtl here\n"}, {"m/lib.mtl", lib}}, 0, "",
       "'here':{}"},
      {"beside the model", "m/m.obj", "lib.mtl", {{"m/lib.mtl", lib}}, 0, "", "'beside':{}"},
      {"in a folder beside the model", "a/b/m.obj", "libs/lib.mtl", {{"a/b/libs/lib.mtl", lib}}, 0, "",
       "'beside':{}"},
      {"a model at the root of its path", "./m.obj", "lib.mtl", {{"lib.mtl", lib}}, 0, "", "'beside':{}"},
      {"a model without a folder", "m.obj", "lib.mtl", {{"m/lib.mtl", lib}}, 0,
       "WARNING: mtllib not found at line 1\n", ""},
      {"nowhere", "m/m.obj", "lib.mtl", {}, 0, "WARNING: mtllib not found at line 1\n", ""},
      {"an absolute name", "m/m.obj", "/nonexistent/lib.mtl", {{"m/nonexistent/lib.mtl", lib}}, 0,
       "WARNING: mtllib not found at line 1\n", ""},
      {"no name", "m/m.obj", "", {{"m/m.obj.mtl", lib}}, 0, "WARNING: mtllib not found at line 1\n", ""},
      // A folder opens, and then cannot be read: the error names the path
      // that was read.
      {"a folder beside the model", "m/m.obj", "lib", {{"m/lib/x", ""}}, 255,
       "ERROR: cannot read m/lib: Is a directory\n", ""},
      {"a folder in the working folder", "m/m.obj", "lib", {{"lib/x", ""}, {"m/lib.mtl", lib}}, 255,
       "ERROR: cannot read lib: Is a directory\n", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::string> inputs = c.files;
    inputs[c.obj_path] = "mtllib " + c.library + "\n";
    const ProgramRun run = RunProgram(MESHCRUNCH_PATH, {c.obj_path, "out"}, inputs);
    EXPECT_EQ(run.status, c.status);
    // The model is its mtllib line alone, without faces.
    EXPECT_EQ(run.err, c.status == 0 ? c.err + kNoFaces : c.err);
    if (c.status == 0) {
      EXPECT_NE(run.out.find("={materials:{" + c.materials + "},"), std::string::npos) << run.out;
    }
  }
}

// Texture coordinates and normals are kept as read, but a level beyond
// -15872..15871 may lie further from a neighbour's than a character codes,
// and beyond the signed 16 bits that a decoder reads it comes back as another
// value: the first such line of each kind is warned of.
TEST(ReadObj, WarnsOnceOfValuesThatMayNotBeStored) {
  struct Case {
    std::string obj;
    std::string err;
  };
  const Case kCases[] = {
      {"vt 15.515 -15.516\nvt 0 1\n", ""},  // levels 15871.8 and -15872.9
      {"vt 15.516\n", "WARNING: texture coordinate out of range at line 1\n"},
      {"vt 0 -15.517\n", "WARNING: texture coordinate out of range at line 1\n"},
      {"vt 0 0\nvt 32 -32\n", "WARNING: texture coordinate out of range at line 2\n"},
      {"vt 0 0\nvt 40 0\nvt -40 0\n", "WARNING: texture coordinate out of range at line 2\n"},
      {"vt -40\nvt 40\n", "WARNING: texture coordinate out of range at line 1\n"},
      {"vt 0 33\n", "WARNING: texture coordinate out of range at line 1\n"},
      {"vt 0.5 nan\n", "WARNING: texture coordinate out of range at line 1\n"},
      {"vt inf\n", "WARNING: texture coordinate out of range at line 1\n"},
      {"vn 30.03 -32.032 1\nvn 0 0 1\n", ""},  // levels 15871.8 and -15872.9
      {"vn 30.031 0 0\n", "WARNING: normal out of range at line 1\n"},
      {"vn 0 0 -32.033\n", "WARNING: normal out of range at line 1\n"},
      {"vn 63 -65 1\n", "WARNING: normal out of range at line 1\n"},
      {"vn 0 0 1\nvn 0 70 0\nvn 0 -70 0\n", "WARNING: normal out of range at line 2\n"},
      {"vn -66 0 0\n", "WARNING: normal out of range at line 1\n"},
      {"vn nan 0 0\nvt nan\n",
       "WARNING: normal out of range at line 1\nWARNING: texture coordinate out of range at line 2\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.obj);
    const ProgramRun run = Crunch(c.obj);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, c.err + kNoFaces);  // attributes only
  }
  // The first in the file, however the reader shares the file out.
  std::string obj;
  for (int i = 0; i < 200000; ++i) obj += "vt 0.5 0.5\n";
  const ProgramRun run = Crunch(obj + "vt 50 0\n" + obj + "vt 60 0\nvn 99 0 0\n");
  EXPECT_EQ(run.err,
            "WARNING: texture coordinate out of range at line 200001\nWARNING: normal out of range at line 400003\n" +
                std::string(kNoFaces));
}

// Two neighbouring texture coordinates or normal components whose levels lie
// further apart than a character codes end the run with a message that
// names the material, after the warning at the first such line; the batch
// that cannot be coded leaves no file.
TEST(Outputs, ValuesTooFarApartToStoreEndTheRun) {
  struct Case {
    std::string obj;
    std::string err;
  };
  const Case kCases[] = {
      {std::string(kQuad) + "vt 0 0\nvt 31.1 0\nvt 0 0\nf 1/1 2/2 3/3\n",
       "WARNING: texture coordinate out of range at line 6\n"
       "ERROR: texture coordinates too far apart to store in material ''\n"},
      {std::string(kQuad) + "mtllib lib.mtl\nusemtl Skin\nvt 0 0\nvt 0 -31.1\nf 1/1 2/2 3/1\n",
       "WARNING: texture coordinate out of range at line 8\n"
       "ERROR: texture coordinates too far apart to store in material 'skin'\n"},
      {std::string(kQuad) + "vn 0 -1 0\nvn 0 62 0\nf 1//1 2//2 3//1\n",
       "WARNING: normal out of range at line 6\nERROR: normals too far apart to store in material ''\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.obj);
    const ProgramRun run = Crunch(c.obj, {{"lib.mtl", "newmtl skin\n"}});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, c.err);
    EXPECT_TRUE(run.files.empty());
  }
  // Far from the range but near each other, they are stored.
  const ProgramRun near = Crunch(std::string(kQuad) + "vt 20 0\nvt 20.1 0\nf 1/1 2/2 3/1\n");
  EXPECT_EQ(near.status, 0);
  EXPECT_EQ(near.err, "WARNING: texture coordinate out of range at line 5\n");
  EXPECT_EQ(near.files.size(), 1u);
}

// A UTF-8 byte-order mark at the very start of an OBJ or MTL file starts no
// line; anywhere else, or cut short, it is text.
TEST(ReadObj, ByteOrderMarkStartsNoLine) {
  const std::string kMark = "\xEF\xBB\xBF";
  struct Case {
    std::string obj;
    std::string mtl;
    std::string err;
    std::string out_has;
  };
  const Case kCases[] = {
      {kMark, "", kNoFaces, "materials:{}"},
      {kMark + "mtllib lib.mtl\n", kMark + "newmtl red\n", kNoFaces, "materials:{'red':{}}"},
      {kMark + "mtllib lib.mtl\n", kMark, kNoFaces, "materials:{}"},
      {"\xEF\xBBmtllib lib.mtl\n", "", "WARNING: unknown keyword at line 1\n" + std::string(kNoFaces), "materials:{}"},
      {"\n" + kMark + "mtllib lib.mtl\n", "", "WARNING: unknown keyword at line 2\n" + std::string(kNoFaces),
       "materials:{}"},
      {"mtllib lib.mtl\n", "\n" + kMark + "newmtl red\n", kNoFaces, "materials:{}"},
      {kMark + "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "", "", "lengths:[3]"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.obj);
    const ProgramRun run = Crunch(c.obj, {{"lib.mtl", c.mtl}});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, c.err);
    EXPECT_NE(run.out.find(c.out_has), std::string::npos) << run.out;
  }
}

TEST(Outputs, FailedWritesEndTheRunWithAMessage) {
  const std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  ProgramRun run = RunProgram(MESHCRUNCH_PATH, {"m.obj", "out"}, {{"m.obj", obj}}, "/dev/full");
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, "ERROR: cannot write standard output: No space left on device\n");

  run = RunProgram(MESHCRUNCH_PATH, {"m.obj", "out"}, {{"m.obj", obj}}, kClosedPipe);
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, "ERROR: cannot write standard output: Broken pipe\n");

  // The output's folder is not made, and is looked at before the input is
  // read: no warning comes first.
  const std::string odd = obj + "p 1\n";
  const std::pair<std::string, std::string> kFolders[] = {
      {"missing/out", "ERROR: cannot create files in missing/: No such file or directory\n"},
      {"m.obj/out", "ERROR: cannot create files in m.obj/: Not a directory\n"},
  };
  for (const auto& [output, err] : kFolders) {
    run = RunProgram(MESHCRUNCH_PATH, {"m.obj", output}, {{"m.obj", odd}});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, err);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.files.empty());
  }
}

}  // namespace

namespace {

std::string Repeat(const std::string& text, size_t times) {
  std::string repeated;
  repeated.reserve(text.size() * times);
  for (size_t i = 0; i < times; ++i) repeated += text;
  return repeated;
}

// Files from anywhere: each ends with a complete output or a clear error.
TEST(HostileInput, EndsWithAnOutputOrAClearError) {
  struct Case {
    const char* what;
    std::string obj;
    int status;
    std::string err;
    std::string out_has;  // a piece of the script; "" for none at all
    size_t files;
  };
  std::string garbage;
  for (int line = 0; line < 3; ++line) {
    for (int i = 0; i < 300; ++i) garbage += static_cast<char>(0x80 + (i * 37 + line) % 128);
    garbage += std::string("\0\x01\x02", 3) + "\n";
  }
  std::string utf16 = "\xff\xfe";
  for (const char c : std::string("v 1 2 3\nv 4 5 6\nv 7 8 9\nf 1 2 3\n")) utf16 += std::string(1, c) + '\0';
  const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  const std::string many_groups = triangle + [] {
    std::string groups;
    for (int g = 0; g < 100000; ++g) groups += "g g" + std::to_string(g) + "\nf 1 2 3\n";
    return groups;
  }();
  std::string big_face = triangle + "v 1 1 0\n";
  for (int i = 0; i < 5000; ++i) big_face += "v " + std::to_string(i) + " " + std::to_string(i % 7) + " 1\n";
  big_face += "f";
  for (int i = 1; i <= 5004; ++i) big_face += " " + std::to_string(i);
  big_face += "\n";

  const Case kCases[] = {
      {"an empty file", "", 0, kNoFaces, kEmptyScript, 0},
      {"binary garbage", garbage, 0,
       "WARNING: unknown keyword at line 1\nWARNING: unknown keyword at line 2\nWARNING: unknown keyword at line 3\n" +
           std::string(kNoFaces),
       "urls:{}}", 0},
      // The byte-order mark is no keyword, and every later line starts with a NUL.
      {"a UTF-16 file", utf16, 0, "WARNING: unknown keyword at line 1\n" + std::string(kNoFaces), "urls:{}}", 0},
      {"NUL bytes inside lines", std::string("v 1 2 3\0 4\nv 4 5\0 6\n", 20), 255, "ERROR: bad position at line 2\n", "",
       0},
      {"a 10 MB line", "v 1 2 3" + Repeat(" 4", 5000000) + "\nv 0 1 0\nv 0 0 1\nf 1 2 3\n", 0, "",
       "names:['default'],lengths:[3]", 1},
      {"a 10 MB comment", "#" + Repeat("#", 10000000) + "\nv 1 2\n", 255, "ERROR: bad position at line 2\n", "", 0},
      {"the largest index", triangle + "f 1 2 2147483647\n", 255, "ERROR: position index out of range at line 4\n",
       "", 0},
      {"an index beyond 32 bits", triangle + "f 1 2 4294967299\n", 255,
       "ERROR: position index out of range at line 4\n", "", 0},
      {"the smallest index", triangle + "f 1 2 -2147483648\n", 255, "ERROR: position index out of range at line 4\n",
       "", 0},
      {"a relative index before the first", triangle + "f -1 -2 -4\n", 255,
       "ERROR: position index out of range at line 4\n", "", 0},
      // NaN and infinities enter no bound, are stored at the minimum, and are
      // warned of once.
      {"NaN and infinite coordinates", "v nan 0 0\nv 1 1 1\nv inf 0 0\nf 1 2 3\n", 0,
       "WARNING: position not finite at line 1\n",
       "decodeOffsets:[16383,0,0,0,0,-511,-511,-511],decodeScales:[0.00006103888,0.00006103888,0.00006103888,", 1},
      {"an infinite coordinate among finite ones", "v 0 0 0\nv 0 0 inf\nv 0 0 3\nf 1 2 3\n", 0,
       "WARNING: position not finite at line 2\n",
       "decodeOffsets:[0,0,0,0,0,-511,-511,-511],decodeScales:[0.00018311664,0.00018311664,0.00018311664,", 1},
      // The values a check once stopped at: infinity beside a small extent.
      {"an infinite coordinate first", "v 0 0 inf\nv 0 0 2\nv 0 1 0\nf 1 2 3\n", 0,
       "WARNING: position not finite at line 1\n", "decodeScales:[0.00012207776,0.00012207776,", 1},
      // The extent overflows single precision; the scale does not.
      {"a model wider than the largest float", "v -3e38 0 0\nv 3e38 0 0\nv 0 1 0\nf 1 2 3\n", 0, "",
       "decodeOffsets:[-8191,0,0,0,0,-511,-511,-511],decodeScales:[36623329536822225736840431963996160,", 1},
      {"a small model far from the origin", "v 1e6 0 0\nv 1.0000001e6 0 0\nv 1e6 0.001 0\nf 1 2 3\n", 255,
       "ERROR: positions too far from the origin for their extent: re-centre the model first (meshcenter)\n", "",
       0},
      // The offset's product overflows single precision and is taken in double.
      {"huge coordinates", "v 1e38 0 0\nv -1e38 0 0\nv 0 1 0\nf 1 2 3\n", 0, "",
       "decodeOffsets:[-8191,0,0,0,0,-511,-511,-511],decodeScales:[12207776", 1},
      {"texture coordinates of 1e10", triangle + "vt 1e10 -1e10\nf 1/1 2/1 3/1\n", 0,
       "WARNING: texture coordinate out of range at line 4\n", "lengths:[3]", 1},
      {"a face of 5004 corners", big_face, 0, "", "names:['default'],lengths:[15006]", 1},
      // Half a million times the same triangle, the two windings alternating:
      // three vertices of that many triangles each.
      {"a 1 MB face", triangle + "f 1" + Repeat(" 2 3", 250000) + "\n", 0, "", "names:['default'],lengths:[1499997]",
       1},
      // Many triangles over a few vertices: one face fanned into five million
      // triangles over three vertices, two of every three degenerate; and a
      // million slivers that name one vertex twice.
      {"a 10 MB fan line over three vertices", triangle + "f" + Repeat(" 1 2 3", 1666666) + "\n", 0, "",
       "names:['default'],lengths:[14999988]", 1},
      {"a million f 1 1 2 lines", triangle + Repeat("f 1 1 2\n", 1000000), 0, "",
       "names:['default'],lengths:[3000000]", 1},
      // Three new vertices a group: every 18432 groups fill a chunk exactly, so
      // each later chunk lists the group before it again with length 0.
      {"a hundred thousand groups", many_groups, 0, "", "'g99999'],lengths:[0,3,3,", 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const ProgramRun run = Crunch(c.obj);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    if (c.out_has.empty()) {
      EXPECT_EQ(run.out, "");
    } else {
      EXPECT_NE(run.out.find(c.out_has), std::string::npos) << run.out.substr(0, 300);
      if (c.status == 0) {
        EXPECT_EQ(run.out.substr(run.out.size() - 3), "}};");
      }
    }
    EXPECT_EQ(run.files.size(), c.files);
  }
}

TEST(HostileInput, LibraryThatCannotBeReadEndsTheRun) {
  const ProgramRun run = Crunch("mtllib lib\nv 0 0 0\n", {{"lib/x.mtl", "newmtl a\n"}});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, "ERROR: cannot read lib: Is a directory\n");
  EXPECT_EQ(run.out, "");
}

// A library is named by the model, which is untrusted text: what is not a
// regular file is refused without a byte read, and without waiting for a
// pipe's writer.
TEST(HostileInput, LibrariesThatAreNoFilesAreRefused) {
  const auto make_specials = [](const std::string& folder) {
    ASSERT_EQ(mkfifo((folder + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", (folder + "/zero.mtl").c_str()), 0);
  };
  for (const char* name : {"fifo", "zero.mtl", "/dev/urandom", "/dev/zero", "/dev/null"}) {
    SCOPED_TRACE(name);
    const ProgramRun run = RunProgram(MESHCRUNCH_PATH, {"m/m.obj", "out"},
                                      {{"m/m.obj", std::string("mtllib ") + name + "\nv 0 0 0\n"}}, "",
                                      RunSetup{make_specials, 0});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, std::string("ERROR: cannot read ") + name + ": Not a regular file\n");
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.files.empty());
  }
}

// Memory that runs out, on whichever thread, ends the run with a message and
// leaves no file. The address space is capped for the run, which the
// sanitizers' shadow memory would not fit.
TEST(HostileInput, RunningOutOfMemoryEndsTheRunWithAMessage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more than the cap";
#else
  constexpr size_t kLimit = size_t{512} << 20;
  // An endless line, and 15 million triangles in 30 MB.
  const std::string face = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1" + Repeat(" 2 3", 7500000) + "\n";
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::map<std::string, std::string> inputs;
    int status;
  };
  const Case kCases[] = {
      {MESHCRUNCH_PATH, {"/dev/zero", "out"}, {}, 255},
      {MESHCRUNCH_PATH, {"m.obj", "out"}, {{"m.obj", face}}, 255},
      {CENTER_PATH, {"/dev/zero", "out.obj"}, {}, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.program + (" " + c.args[0]));
    const ProgramRun run = RunProgram(c.program, c.args, c.inputs, "", RunSetup{nullptr, kLimit});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, "ERROR: out of memory\n");
    EXPECT_TRUE(run.files.empty());
  }
#endif
}

// A library of 100 MB of NUL bytes is one line: the reader holds it about
// once, not three times over while its buffer doubles.
TEST(HostileInput, ALongLibraryLineTakesAboutItsOwnLength) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more than the cap";
#else
  const ProgramRun run = RunProgram(MESHCRUNCH_PATH, {"m.obj", "out"},
                                    {{"m.obj", "mtllib nul.mtl\nv 0 0 0\n"}, {"nul.mtl", std::string(100000000, '\0')}},
                                    "", RunSetup{nullptr, size_t{180} << 20});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, kNoFaces);
  EXPECT_NE(run.out.find("={materials:{},"), std::string::npos);
#endif
}

// Shapes whose cost once grew with the square of their size: many batches
// with the same streams, whose names were each sought from the first seed
// again; one g line of many names over many materials, looked through for
// each; and a library of a million materials. Each takes a second or so
// here, where the square took minutes.
TEST(HostileInput, ManyMaterialsAndNamesStayLinear) {
  struct Case {
    const char* what;
    std::string obj;
    std::string mtl;
    size_t files;
    std::string out_has;
  };
  const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  std::string same_obj = "mtllib m.mtl\n" + triangle;
  std::string same_mtl;
  for (int m = 0; m < 20000; ++m) {
    same_mtl += "newmtl m" + std::to_string(m) + "\n";
    same_obj += "usemtl m" + std::to_string(m) + "\nf 1 2 3\n";
  }
  std::string names_obj = "mtllib m.mtl\n" + triangle + "g";
  std::string names_mtl;
  for (int n = 0; n < 100000; ++n) names_obj += " n" + std::to_string(n);
  names_obj += "\n";
  for (int m = 0; m < 2000; ++m) {
    names_mtl += "newmtl m" + std::to_string(m) + "\n";
    names_obj += "usemtl m" + std::to_string(m) + "\nv " + std::to_string(m) + " 0 1\nf 1 2 -1\n";
  }
  std::string million_mtl;
  for (int m = 0; m < 1000000; ++m) million_mtl += "newmtl m" + std::to_string(m) + "\n";
  const Case kCases[] = {
      {"20000 materials with the same triangle", same_obj, same_mtl, 20000, "'m19999':{}},"},
      {"a g line of 100000 names before 2000 materials", names_obj, names_mtl, 2000,
       "{material:'m999',attribRange:[0,3],indexRange:[24,1],bboxes:27,names:['n0'],lengths:[3]}]}};"},
      {"a library of a million materials", "mtllib m.mtl\n" + triangle + "usemtl m999999\nf 1 2 3\n", million_mtl, 1,
       "{material:'m999999',"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const ProgramRun run = Crunch(c.obj, {{"m.mtl", c.mtl}});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find(c.out_has), std::string::npos);
    EXPECT_EQ(run.files.size(), c.files);
  }
}

TEST(HostileInput, ManyMaterialsOverOneVertexArray) {
  // Slots grow with the corners, not with materials times positions: this
  // takes megabytes, not gigabytes.
  std::string obj;
  for (int v = 0; v < 200000; ++v) obj += "v " + std::to_string(v) + " 0 0\n";
  for (int m = 0; m < 3000; ++m) obj += "usemtl m" + std::to_string(m) + "\nf 199998 199999 200000\n";
  const ProgramRun run = RunProgram(MESHCRUNCH_PATH, {"-w", "m.obj", "out"}, {{"m.obj", obj}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.files.size(), 3000u);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory takes more than the program";
#else
  // About 20 MB; a table of slots per material over every position would
  // take gigabytes.
  EXPECT_LT(run.peak_rss, size_t{300} << 20);
#endif
}

// Many distinct triangles over a few vertices: each vertex in hundreds or
// thousands of them, as random meshes, machined parts and the poles of
// spheres have them. Release builds take 0.7 s for 80000 random triangles
// over 300 vertices (7 s before their vertices kept tiers) and 0.5 s for
// 200000 triangles of 20 fans around a ring of 2000 vertices (12 s). The
// memory stays within 150 bytes a triangle beyond 16 MB, more than a run's
// threads and reading buffers take (70 MB and 60 MB before).
TEST(HostileInput, DistinctTrianglesOverFewVerticesTakeMemoryByTriangle) {
  struct Case {
    const char* what;
    uint32_t vertex_count;
    mesh::TriangleIndices indices;
    const char* out_has;
  };
  const Case kCases[] = {
      {"80000 random triangles over 300 vertices", 300, mesh::DistinctTriangles(300, 80000), "lengths:[240000]"},
      {"200000 triangles of 20 fans around a ring of 2000", 2020, mesh::FanCentres(200000), "lengths:[600000]"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string obj;
    for (uint32_t v = 0; v < c.vertex_count; ++v)
      obj += "v " + std::to_string(v % 17) + " " + std::to_string(v / 17 % 19) + " " + std::to_string(v / 323) + "\n";
    for (size_t i = 0; i < c.indices.size(); i += 3)
      obj += "f " + std::to_string(c.indices[i] + 1) + " " + std::to_string(c.indices[i + 1] + 1) + " " +
             std::to_string(c.indices[i + 2] + 1) + "\n";
    const ProgramRun run = Crunch(obj);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find(c.out_has), std::string::npos) << run.out.substr(0, 300);
    EXPECT_EQ(run.files.size(), 1u);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(run.peak_rss, (size_t{16} << 20) + 150 * (c.indices.size() / 3));
#endif
  }
}

}  // namespace
