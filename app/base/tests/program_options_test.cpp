/*
 * Checks how options from a file and from the command line combine, and what is reported when a
 * value does not fit. Most cases are rows of one table: the row's text becomes a system.cfg in a
 * fresh folder, LoadOptions reads it together with the row's arguments, and the outcome is
 * compared with the expected options and report count. The other tests cover a file that changes
 * between loads and the exact wording of reports.
 */
#include "app/base/program_options.h"

#include <fstream>

#include <gtest/gtest.h>

#include "engine/core/tests/temp_directory.h"

namespace kestrova {
namespace {

// One row of the table. An empty ConfigFile means that no file is written at all, so such rows
// also cover loading with a missing file.
struct TOptionsCase {
  const char* Name;
  const char* ConfigFile;  // the options file's text
  std::vector<std::string> Arguments;
  TProgramOptions Expected;
  // Rows that leave this out demand that nothing is reported, which is how ignored options are
  // told apart from refused ones.
  size_t Reports = 0;      // options that could not be applied
};

// Starts from the defaults and applies only the row's change, so an option altered by mistake
// fails the comparison as well.
TProgramOptions With(const std::function<void(TProgramOptions&)>& change) {
  TProgramOptions options;
  change(options);
  return options;
}

// Compares field by field so that a failure names the option. A field added to TProgramOptions
// needs a line here, or differences in it go unnoticed.
void ExpectSameOptions(const TProgramOptions& actual, const TProgramOptions& expected) {
  EXPECT_EQ(actual.bEditorMode, expected.bEditorMode);
  EXPECT_EQ(actual.sCDPath, expected.sCDPath);
  EXPECT_EQ(actual.iDbTimeout, expected.iDbTimeout);
  EXPECT_EQ(actual.sWebPath, expected.sWebPath);
  EXPECT_EQ(actual.iUpdateDelay, expected.iUpdateDelay);
  EXPECT_EQ(actual.sTimestampURL, expected.sTimestampURL);
  EXPECT_EQ(actual.sUpdateURL, expected.sUpdateURL);
  EXPECT_EQ(actual.sUpdateBinaryOverride, expected.sUpdateBinaryOverride);
  EXPECT_EQ(actual.sUpdateBinaryRunArgs, expected.sUpdateBinaryRunArgs);
  EXPECT_EQ(actual.sUpdateCheckResultOverride, expected.sUpdateCheckResultOverride);
}

// Some rows rest on details of the reading: "$10" is hexadecimal and gives 16, section and key
// names match in either case, and of two Option1 lines neither may override Option2, since the
// keys are read by number.
TEST(ProgramOptionsTest, FileThenCommandLine) {
  const TOptionsCase cases[] = {
      {"command line wins over the file", "[Kestrova]\nOption1=-dbtimeout=10\n", {"-dbtimeout=20"},
       With([](auto& o) { o.iDbTimeout = 20; })},
      {"two slashes skip an option; blanks around -re", "[Kestrova]\nOption1=//-dbtimeout=5\nOption2=  -re  \n", {},
       With([](auto& o) { o.bEditorMode = true; })},
      {"upper-case name, quoted folder with a trailing separator", "",
       {"-CDPATH=\"/media/cd/kestrova/\"", "-WebPath=https://example.test/parts\\"},
       With([](auto& o) {
         // The quotes come off before the separator. In the other order the value would still end
         // in a quote and the slash would stay.
         o.sCDPath = "/media/cd/kestrova";
         // The doubled backslash in the argument is a single character, and it is removed just as
         // a slash is.
         o.sWebPath = "https://example.test/parts";
       })},
      {"keys beyond Option50 and other sections are not read",
       "[Other]\nOption1=-re\n[kestrova]\nOPTION50=-updatedelay=$10\nOption51=-dbtimeout=1\n", {},
       With([](auto& o) { o.iUpdateDelay = 16; })},
      {"a non-integer keeps the value and is reported", "[Kestrova]\nOption1=-dbtimeout=12\n",
       {"-dbtimeout=twelve", "-updatedelay=", "-updatedelay=5s"},
       With([](auto& o) { o.iDbTimeout = 12; }), 3},
      {"no days or fewer refused as a non-integer is; a delay of 0 or less is none",
       "[Kestrova]\nOption1=-dbtimeout=0\nOption2=-dbtimeout=-2147483648\nOption3=-dbtimeout=-1\n",
       {"-updatedelay=-5"}, With([](auto& o) { o.iUpdateDelay = -5; }), 3},
      {"the smallest and the largest day counts", "", {"-dbtimeout=1", "-dbtimeout=$7FFFFFFF"},
       With([](auto& o) { o.iDbTimeout = 2147483647; })},
      {"override only exactly T or F", "", {"-updatecheckresultoverride=t", "-updatecheckresultoverride=TF"},
       TProgramOptions{}},
      {"override F; values keep case and later '='", "",
       {"-updatecheckresultoverride=F", "-UpdateBinaryRunArgs=/S /D=C:\\X", "-timestampurl=Http://A/b?x=1",
        "-updateurl=\"\"", "-updatebinaryoverride=\"/opt/Upd ate\""},
       With([](auto& o) {
         o.sUpdateCheckResultOverride = "F";
         // Only the first "=" splits name from value, so the one after /D belongs to the value.
         o.sUpdateBinaryRunArgs = "/S /D=C:\\X";
         // The update URL given as a pair of quotes becomes empty, which equals its default, so it
         // needs no line here.
         o.sTimestampURL = "Http://A/b?x=1";
         o.sUpdateBinaryOverride = "/opt/Upd ate";
       })},
      {"the keys' numbers order the file's options, not their lines",
       "[Kestrova]\nOption2=-dbtimeout=2\nOption1=-dbtimeout=1\nOption1=-dbtimeout=9\n", {},
       With([](auto& o) { o.iDbTimeout = 2; })},
      {"ignored: no leading minus, unknown names, empty arguments", "[Kestrova]\nOption1=re\n",
       {"", "dbtimeout=3", "-unknown=1", "--re", "-"}, TProgramOptions{}},
  };
  for (const TOptionsCase& c : cases) {
    SCOPED_TRACE(c.Name);
    kolvex::testing::TempDirectory folder;
    const std::string config = folder / "system.cfg";
    // The temporary stream is destroyed at the end of the statement, so the text is on disk before
    // LoadOptions opens the file.
    if (*c.ConfigFile != '\0') std::ofstream(config) << c.ConfigFile;
    TProgramOptions options;
    std::vector<std::string> reports;
    LoadOptions(config, c.Arguments, options, [&](const std::string& m) { reports.push_back(m); });
    ExpectSameOptions(options, c.Expected);
    // Counts calls of the receiver: "twelve", an empty value and "5s" make three.
    EXPECT_EQ(reports.size(), c.Reports);
  }
}

// Options are read in one reading of the file per load: a file changed
// between two loads is read anew.
TEST(ProgramOptionsTest, EachLoadReadsTheFileAsItIsThen) {
  kolvex::testing::TempDirectory folder;
  const std::string config = folder / "system.cfg";
  std::ofstream(config) << "[Kestrova]\nOption1=-dbtimeout=10\n";
  TProgramOptions first;
  // A null receiver is allowed; SetInteger tests it before building a message.
  LoadOptions(config, {}, first, nullptr);
  EXPECT_EQ(first.iDbTimeout, 10);

  // Opening the stream again truncates the file, so nothing of the first text remains.
  std::ofstream(config) << "[Kestrova]\nOption1=-dbtimeout=20\nOption2=-re\n";
  // A new object starts from the defaults, so its values can only come from the second load.
  TProgramOptions second;
  LoadOptions(config, {}, second, nullptr);
  EXPECT_EQ(second.iDbTimeout, 20);
  EXPECT_TRUE(second.bEditorMode);
}

TEST(ProgramOptionsTest, ReportNamesTheOptionAndItsValue) {
  TProgramOptions options;
  std::string report;
  ParseOption("-DbTimeout=\"1e3\"", options, [&](const std::string& m) { report = m; });
  // The name is reported in lower case and the value without its quotes; 30 is the default that
  // stays in force.
  EXPECT_EQ(report, "Option dbtimeout: \"1e3\" is not an integer; 30 stays.");
  EXPECT_EQ(options.iDbTimeout, 30);
  ParseOption("-updatedelay=x", options, nullptr);  // no receiver: nothing happens
  EXPECT_EQ(options.iUpdateDelay, 0);
  // The smallest 32-bit integer still parses, so it fails only the lower limit of 1 and gets the
  // other wording.
  ParseOption("-dbtimeout=-2147483648", options, [&](const std::string& m) { report = m; });
  EXPECT_EQ(report,
            "Option dbtimeout: \"-2147483648\" is not a positive number of days; 30 stays.");
  // A value of megabytes is quoted by its start and its length.
  ParseOption("-dbtimeout=" + std::string(10 << 20, '9'), options,
              [&](const std::string& m) { report = m; });
  // 40 is the quoted length that ParseOption allows, and 10485760 is 10 << 20, the full length of
  // the value.
  EXPECT_EQ(report, "Option dbtimeout: \"" + std::string(40, '9') +
                        "... (10485760 bytes in all)\" is not an integer; 30 stays.");
  EXPECT_EQ(options.iDbTimeout, 30);
}

}  // namespace
}  // namespace kestrova
