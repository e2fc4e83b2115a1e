// The command line read into options, and the plan made of them, in this
// process: every accepted form and every refusal as one row of a table.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sched.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "cli/plan.h"
#include "cli/workers.h"
#include "platform/processors.h"

namespace {

// Prepends a program name as the first argument, so the list is indexed the way `main`'s argv
// would be, and copies each C string into a `QByteArray` before handing the whole list to
// `cli::parseCommandLine`.
cli::CommandLine parse(const std::vector<const char*>& args) {
  std::vector<QByteArray> raw{"fernhollow-convert"};
  for (const char* a : args) raw.emplace_back(a);
  return cli::parseCommandLine(raw);
}

// One accepted command line: the arguments after the program name, a predicate over the parsed
// options, and a label printed when a row fails.
struct Accepted {
  std::vector<const char*> args;
  // Checks only the fields the row is about and returns true when all of them hold, so one row
  // does not pin down every other option.
  std::function<bool(const cli::Options&)> holds;
  const char* what;
};

// Every row must parse to `kRun` and satisfy its predicate; a failure prints the row's label and
// the parser's own error text.
TEST(CommandLine, AcceptedFormsGiveTheirOptions) {
  using cli::Options;
  // The rows show the units differ: for `--max-pixels` "500M" is 500000000, while for
  // `--max-memory` "512M" is 512 << 20, which is 536870912 bytes.
  const std::vector<Accepted> table = {
      {{"a.bmp"},
       [](const Options& o) {
         // With no options at all: one input, 0 threads, no shard, a pixel limit of 1000000000 and
         // a decoded-byte limit of 2^30 (1073741824).
         return o.inputs.size() == 1 && o.threads == 0 && !o.shard && o.limits.maxPixels == 1000000000 &&
                o.limits.maxDecodedBytes == std::uint64_t{1} << 30;
       },
       "defaults"},
      {{"--max-pixels", "500M", "--max-memory", "512M", "a"},
       [](const Options& o) { return o.limits.maxPixels == 500000000 && o.limits.maxDecodedBytes == 512u << 20; },
       "limits with units"},
      {{"--max-pixels", "123", "--max-memory", "4096", "a"},
       [](const Options& o) { return o.limits.maxPixels == 123 && o.limits.maxDecodedBytes == 4096; },
       "limits as plain numbers"},
      {{"--watch", "-r", "--settle", "0.25", "--poll", "1.5", "--done-marker", ".done", "--delete-source", "in"},
       [](const Options& o) {
         // 0.25 and 1.5 are exact binary fractions, so comparing the parsed doubles with == is
         // exact here.
         return o.watch && o.recursive && o.settleSeconds == 0.25 && o.pollSeconds == 1.5 && o.doneMarker == ".done" &&
                o.deleteSource && !o.pollOnly;
       },
       "a hot folder with fractional seconds"},
      {{"--watch", "in"},
       [](const Options& o) { return o.settleSeconds == 2 && o.pollSeconds == 30 && o.moveDone.empty(); },
       "a hot folder's defaults"},
      {{"--files-from", "-"},
       [](const Options& o) { return o.filesFrom.bytes() == "-" && o.inputs.empty(); },
       "a list alone"},
      {{"-0", "--files-from", "l"}, [](const Options& o) { return o.nullSeparated; }, "-0"},
      {{"--null", "--files-from", "l"}, [](const Options& o) { return o.nullSeparated; }, "--null"},
      {{"--shard", "3/4", "a.bmp"},
       [](const Options& o) { return o.shard && o.shard->index == 3 && o.shard->count == 4; },
       "shard"},
      {{"--shard", "1/1", "a.bmp"}, [](const Options& o) { return o.shard && o.shard->count == 1; }, "one shard"},
      {{"-u", "a.bmp"}, [](const Options& o) { return o.update && !o.skipExisting; }, "-u"},
      {{"--report", "r", "--report-format", "jsonl", "a"},
       [](const Options& o) { return o.reportFormat == cli::ReportFormat::kJsonLines; },
       "jsonl"},
      {{"--report", "r", "--report-no-header", "a"}, [](const Options& o) { return !o.reportHeader; }, "no header"},
      {{"-j", "4", "a.bmp"}, [](const Options& o) { return o.threads == 4; }, "-j"},
      {{"--", "-y.bmp"},
       [](const Options& o) { return o.inputs.size() == 1 && o.inputs[0].bytes() == "-y.bmp"; },
       "after --"},
      {{"--mkdir", "--multipage", "d/m.tif", "a"},
       [](const Options& o) { return o.makeOutputFolder; },
       "mkdir for multipage"},
      {{"-o", "-", "-"},
       [](const Options& o) { return o.tiffToStandardOutput() && o.inputs[0].bytes() == "-"; },
       "stdin to stdout"},
      {{"a.bmp"}, [](const Options& o) { return !o.tiff.tiled() && !o.tiff.pyramid; }, "strips by default"},
      {{"--tile", "512x128", "a"},
       [](const Options& o) { return o.tiff.tileWidth == 512 && o.tiff.tileHeight == 128 && !o.tiff.pyramid; },
       "tile WxH"},
      {{"--pyramid", "a"},
       [](const Options& o) { return o.tiff.pyramid && o.tiff.tileWidth == 256 && o.tiff.tileHeight == 256; },
       "a pyramid's tiles default to 256"},
      {{"--pyramid", "--tile", "64", "a"},
       [](const Options& o) { return o.tiff.pyramid && o.tiff.tileWidth == 64 && o.tiff.tileHeight == 64; },
       "a pyramid with tiles given"},
      {{"--tile", "16", "--compression", "jpeg", "a"},
       [](const Options& o) {
         // Only `--compression jpeg` is given (with tiles, which JPEG needs), so the quality of 85
         // and the Rgb colour come from the defaults.
         return o.tiff.compression == imaging::TiffCompression::Jpeg && o.tiff.jpegQuality == 85 &&
                o.tiff.jpegColour == imaging::JpegColour::Rgb;
       },
       "JPEG defaults"},
      {{"--pyramid", "--compression", "jpeg", "--quality", "100", "--jpeg-colour", "ycbcr", "a"},
       [](const Options& o) { return o.tiff.jpegQuality == 100 && o.tiff.jpegColour == imaging::JpegColour::YCbCr; },
       "JPEG quality and colour"},
  };
  // Uses `EXPECT` rather than `ASSERT`, so one failing row does not hide the results of the rows
  // after it.
  for (const Accepted& row : table) {
    const cli::CommandLine line = parse(row.args);
    // The parser's error text is printed so a wrongly refused row shows why it was refused.
    EXPECT_EQ(line.action, cli::CommandLine::Action::kRun) << row.what << ": " << line.error.toStdString();
    EXPECT_TRUE(row.holds(line.options)) << row.what;
  }
}

// Each refusal is matched by its exact message, so rewording any message in the parser must be
// matched by its row here.
TEST(CommandLine, RefusalsSayWhatIsWrong) {
  // Each pair is the arguments and the exact error text the parser must give for them.
  const std::vector<std::pair<std::vector<const char*>, const char*>> table = {
      {{"--bogus", "a.bmp"}, "unknown option '--bogus'"},
      {{"--watch", "--multipage", "m.tif", "in"}, "--watch writes a file per source; --multipage does not apply"},
      {{"--watch", "-o", "-", "in"}, "--watch writes files; -o - does not apply"},
      {{"--watch", "-n", "in"}, "--watch converts as files arrive; -n has nothing to show"},
      {{"--watch", "--shard", "1/2", "in"}, "--watch takes every file that arrives; --shard does not apply"},
      {{"--watch", "--no-sync", "--move-done", "d", "in"},
       "--delete-source and --move-done act only on files confirmed on disk; --no-sync confirms none"},
      {{"--watch", "--delete-source", "--move-done", "d", "in"},
       "--delete-source and --move-done contradict each other"},
      {{"--watch", "--settle", "-1", "in"}, "--settle needs a number of seconds from 0 to 86400, such as 0.5"},
      {{"--watch", "--poll", "0", "in"}, "--poll needs a number of seconds from 0.05 to 86400, such as 0.5"},
      {{"--watch", "--done-marker", "a/b", "in"}, "--done-marker needs a suffix without \"/\", such as .done"},
      {{"--delete-source", "in"}, "--delete-source needs --watch"},
      {{"--poll-only", "in"}, "--poll-only needs --watch"},
      {{"--options-from"}, "--options-from needs a file name"},
      {{"-y.bmp"}, "unknown option '-y' in '-y.bmp' (an input whose name begins with \"-\" goes after --)"},
      {{"-x", "a.bmp"}, "unknown option '-x' (an input whose name begins with \"-\" goes after --)"},
      {{"--mkdir", "a.bmp"}, "--mkdir needs -o (or --multipage)"},
      {{"--flat", "a.bmp"}, "--flat needs -o"},
      {{"--max-pixels", "0", "a"}, "--max-pixels needs a positive number, such as 500M"},
      {{"--max-pixels", "2T", "a"}, "--max-pixels needs a positive number, such as 500M"},
      {{"--max-memory", "-1", "a"}, "--max-memory needs a positive size, such as 512M"},
      {{"--max-memory", "99999999999999G", "a"}, "--max-memory needs a positive size, such as 512M"},
      {{"--relative-to", "r", "a.bmp"}, "--relative-to needs -o DIR, under which the paths below ROOT are kept"},
      {{"--relative-to", "r", "-o", "o", "--flat", "a.bmp"},
       "--relative-to and --flat contradict each other: one keeps paths, one drops them"},
      {{"-0", "a.bmp"}, "-0 needs --files-from"},
      {{"--files-from", "", "a"}, "--files-from needs a file name, or \"-\""},
      {{"--shard", "0/4", "a"}, "--shard needs K/N with 1 <= K <= N, such as 2/4"},
      {{"--shard", "5/4", "a"}, "--shard needs K/N with 1 <= K <= N, such as 2/4"},
      {{"--shard", "2", "a"}, "--shard needs K/N with 1 <= K <= N, such as 2/4"},
      {{"--shard", "1/2", "--multipage", "m.tif", "a"},
       "--shard does not apply to --multipage, whose pages make one file"},
      {{"--skip-existing", "-u", "a"},
       "--skip-existing and --update contradict each other: one keeps every target, the other replaces old ones"},
      {{"--report", "r", "--report-format", "xml", "a"}, "unknown report format \"xml\": csv or jsonl"},
      {{"--report-no-header", "a"}, "--report-format, --report-no-header and --report-append need --report"},
      {{"--report-append", "a"}, "--report-format, --report-no-header and --report-append need --report"},
      {{"--report", "-", "--report-append", "a"},
       "--report-append needs a report file; standard output keeps nothing to append to"},
      {{"--progress-every", "0", "a"}, "--progress-every needs a number of seconds above 0, such as 30 or 0.5"},
      {{"--progress-every", "soon", "a"}, "--progress-every needs a number of seconds above 0, such as 30 or 0.5"},
      {{}, "no files or folders given"},
      {{"-"}, "- (a picture on standard input) needs -o - (its TIFF file on standard output)"},
      {{"-o", "-", "a", "b"}, "-o - writes one TIFF file to standard output: give exactly one input"},
      {{"-o", "-", "--report", "-", "a"}, "-o - and --report - cannot share standard output"},
      {{"--tile", "0", "a"}, "--tile needs N or WxH, multiples of 16 from 16 to 4096, such as 256 or 512x256"},
      {{"--tile", "100", "a"}, "--tile needs N or WxH, multiples of 16 from 16 to 4096, such as 256 or 512x256"},
      {{"--tile", "4112", "a"}, "--tile needs N or WxH, multiples of 16 from 16 to 4096, such as 256 or 512x256"},
      {{"--tile", "256x", "a"}, "--tile needs N or WxH, multiples of 16 from 16 to 4096, such as 256 or 512x256"},
      {{"--tile", "16x16x16", "a"}, "--tile needs N or WxH, multiples of 16 from 16 to 4096, such as 256 or 512x256"},
      {{"--tile", "-16", "a"}, "--tile needs N or WxH, multiples of 16 from 16 to 4096, such as 256 or 512x256"},
      {{"--pyramid", "--multipage", "m.tif", "a"},
       "--pyramid does not apply to --multipage: a pyramid's images are one picture's sizes"},
      {{"--compression", "jpeg", "a"}, "--compression jpeg is written in tiles only: add --tile or --pyramid"},
      {{"--tile", "256", "--compression", "g4", "a"},
       "--compression g4 is written in strips only; tiles store black-and-white pictures as 8-bit grey (use lzw, "
       "deflate or zstd)"},
      {{"--quality", "90", "--pyramid", "a"}, "--quality and --jpeg-colour need --compression jpeg"},
      {{"--pyramid", "--compression", "jpeg", "--quality", "0", "a"}, "--quality needs a number from 1 to 100"},
      {{"--pyramid", "--compression", "jpeg", "--quality", "101", "a"}, "--quality needs a number from 1 to 100"},
      {{"--pyramid", "--compression", "jpeg", "--jpeg-colour", "cmyk", "a"},
       "unknown JPEG colour \"cmyk\": rgb or ycbcr"},
  };
  for (const auto& [args, error] : table) {
    const cli::CommandLine line = parse(args);
    // The expected message is printed on failure to label the row, since these rows have no
    // separate label.
    EXPECT_EQ(line.action, cli::CommandLine::Action::kError) << error;
    // An exact string comparison: a message that only contains the expected text still fails.
    EXPECT_EQ(line.error.toStdString(), error);
  }
}

// An options file gives one argument a line, in the place of --options-from:
// a path keeps its spaces, comments and blank lines are left out, and what
// follows on the command line still counts last. Files do not nest.
TEST(CommandLine, AnOptionsFileGivesOneArgumentALine) {
  // The folder and everything written into it are removed when `dir` goes out of scope at the end
  // of the test.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // `encodeName` gives the path as the bytes the file system expects, which is the form the parser
  // receives.
  const QByteArray file = QFile::encodeName(dir.filePath(QStringLiteral("watch-desk.options")));
  {
    // Written inside its own block so the stream is closed and flushed before the parser reads the
    // file.
    std::ofstream out(file.constData());
    out << "# the scanner desk\n\n--watch\n-o\n/srv/tiffs of the desk\n  # indented comment\n--settle\n0.5\r\n"
           "/srv/scans in\n";
  }
  // The later `--settle 3` comes after the file, so it wins over the file's 0.5.
  const cli::CommandLine line = parse({"--options-from", file.constData(), "--settle", "3"});
  ASSERT_EQ(line.action, cli::CommandLine::Action::kRun) << line.error.toStdString();
  EXPECT_TRUE(line.options.watch);
  EXPECT_EQ(line.options.outputFolder.bytes(), "/srv/tiffs of the desk");
  EXPECT_EQ(line.options.settleSeconds, 3);
  ASSERT_EQ(line.options.inputs.size(), 1u);
  EXPECT_EQ(line.options.inputs[0].bytes(), "/srv/scans in");
  // The "--options-from=FILE" form with no override gives 0.5, which shows that "0.5\r" was read
  // as 0.5.
  EXPECT_EQ(parse({("--options-from=" + file).constData()}).options.settleSeconds, 0.5);

  const QByteArray nested = QFile::encodeName(dir.filePath(QStringLiteral("nested.options")));
  std::ofstream(nested.constData()) << "--options-from\n" << file.constData() << "\n";
  const cli::CommandLine refused = parse({"--options-from", nested.constData()});
  EXPECT_EQ(refused.action, cli::CommandLine::Action::kError);
  // Matched by substring because the full message also carries file paths.
  EXPECT_NE(refused.error.toStdString().find("names another; they do not nest"), std::string::npos);
  const cli::CommandLine missing = parse({"--options-from", "/nonexistent/x.options", "a.bmp"});
  EXPECT_EQ(missing.action, cli::CommandLine::Action::kError);
  // A missing options file is an error even when a valid input follows it.
  EXPECT_NE(missing.error.toStdString().find("cannot read the options file /nonexistent/x.options"), std::string::npos);
}

// Each phrase must appear somewhere in `--help`; the exit statuses 0 to 3 are matched with their
// two-space indent.
TEST(CommandLine, HelpNamesTheEndOfOptionsAndEveryExitStatus) {
  const std::string help = cli::helpText().toStdString();
  for (const char* part :
       {"Arguments after -- are inputs", "  0  every file", "  1  some file", "  2  the command line",
        "  3  the run stopped early", "SIGTERM", "--files-from", "--shard", "--update", "--report-format"})
    EXPECT_NE(help.find(part), std::string::npos) << part;
}

// An option name as the manual and --help write it: "-o" or "--output".
bool isOptionName(std::string_view word) {
  // Allows lowercase letters, digits and hyphens only, so "--Output" or "--out_put" are not
  // counted as option names.
  const auto isLower = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; };
  // A short name is "-" followed by one letter or digit: "-o" and "-0" pass, while "--" fails
  // because its second character is not alphanumeric.
  if (word.size() == 2 && word[0] == '-') return std::isalnum(static_cast<unsigned char>(word[1])) != 0;
  // A long name is "--" followed by at least one allowed character; three-character words such as
  // "-xy" fail both tests.
  return word.size() > 2 && word.substr(0, 2) == "--" && std::all_of(word.begin() + 2, word.end(), isLower);
}

// The manual names every option --help names (both come from one table of
// the program), and no other.
TEST(Manual, ListsTheOptionsOfTheHelpAndNoOthers) {
  // Relies on adjacent string literals joining, so `FH_SOURCE_DIR` must expand to a string literal
  // naming the source tree.
  std::ifstream file(FH_SOURCE_DIR "/packaging/fernhollow-convert.1");
  std::stringstream manual;
  manual << file.rdbuf();
  // An unreadable or missing manual would give an empty set and a misleading comparison, so the
  // test stops here instead.
  ASSERT_FALSE(manual.str().empty());
  // In the manual an option is the line after ".TP": ".BR \-o \", \" \-\-output ...",
  // its names the words between spaces, quotes and commas.
  std::set<std::string> manualNames;
  std::istringstream lines(manual.str());
  // `previous` is set at the end of each pass, so inside the body it holds the line before `line`.
  for (std::string line, previous; std::getline(lines, line); previous = line) {
    // Only the line right after a ".TP" is scanned for names.
    if (previous != ".TP") continue;
    // roff writes a hyphen as "\-".
    for (std::size_t at = line.find("\\-"); at != std::string::npos; at = line.find("\\-", at)) line.erase(at, 1);
    std::string word;
    // The appended space ends the last word, so a name at the end of the line is still checked.
    for (const char c : line + " ") {
      if (c != ' ' && c != '"' && c != ',') {
        word += c;
        continue;
      }
      // Words such as ".BR" or argument names fail `isOptionName` and are dropped.
      if (isOptionName(word)) manualNames.insert(word);
      word.clear();
    }
  }
  // In --help an option is a line "  -o, --output ..." or "  --update ...".
  std::set<std::string> helpNames;
  std::istringstream helpLines(cli::helpText().toStdString());
  for (std::string line; std::getline(helpLines, line);) {
    // Only lines that begin with two spaces and a hyphen describe options.
    if (line.rfind("  -", 0) != 0) continue;
    std::string_view rest = std::string_view(line).substr(2);
    // The "-o, " form: the short name is recorded and its four characters removed, so the long
    // name that follows is read next.
    if (rest.size() >= 4 && rest.substr(2, 2) == ", " && isOptionName(rest.substr(0, 2))) {
      helpNames.insert(std::string(rest.substr(0, 2)));
      rest.remove_prefix(4);
    }
    // The name ends at the first character outside the set; if there is none, `find_first_not_of`
    // gives npos and `substr` takes the whole rest.
    const std::string_view name = rest.substr(0, rest.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-"));
    // Only names longer than two characters are taken here, so a short name is collected only
    // through the "X, " form above.
    if (name.size() > 2 && isOptionName(name)) helpNames.insert(std::string(name));
  }
  // Guards against both scans finding nothing, in which case two empty sets would compare equal.
  EXPECT_GT(helpNames.size(), 20u);
  // Set equality catches options missing from either side, not just one.
  EXPECT_EQ(manualNames, helpNames);
}

// The hash is part of the interface: shards planned by one version on one
// machine must match those of another. These values are FNV-1a 64 as
// published (the empty string hashes to the offset basis).
TEST(Sharding, TheHashIsFnv1a64OfTheTargetBytes) {
  // The large modulus keeps many low bits of each hash, so a wrong hash is unlikely to slip
  // through as an equal remainder.
  EXPECT_EQ(cli::shardOf(base::Path(""), 1000003), 0xcbf29ce484222325ULL % 1000003);
  EXPECT_EQ(cli::shardOf(base::Path("a"), 1000003), 0xaf63dc4c8601ec8cULL % 1000003);
  EXPECT_EQ(cli::shardOf(base::Path("foobar"), 1000003), 0x85944171f73967e8ULL % 1000003);
}

// Quota over period, rounded up: 200000/100000 is 2, 150000/100000 is 1.5 and becomes 2,
// 50000/100000 is 0.5 and becomes 1; "max", empty text or junk give no limit.
TEST(Processors, AQuotaRoundsUpAndNoLimitIsNone) {
  const std::vector<std::pair<const char*, std::optional<unsigned>>> table = {
      {"max 100000\n", std::nullopt}, {"200000 100000\n", 2u}, {"150000 100000", 2u},
      {"50000 100000", 1u},           {"", std::nullopt},      {"junk", std::nullopt},
  };
  // The input text labels each failing row.
  for (const auto& [text, processors] : table) EXPECT_EQ(platform::processorsOfCpuMax(text), processors) << text;
}

// A cgroup tree as the system mounts it, v2 and v1 side by side: the
// tightest limit of the process's cgroup and those above it holds.
TEST(Processors, TheTightestMemoryLimitOfTheCgroupsAboveHolds) {
  // A stand-alone cgroup tree in a temporary folder; its path is passed as the mount point, so the
  // machine's real cgroups do not affect the result.
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  // Writes one limit file, making its folders first; an `ASSERT` inside the lambda only returns
  // from the lambda, so the test itself carries on.
  auto limit = [&](const QString& folder, const char* file, const char* text) {
    ASSERT_TRUE(QDir().mkpath(root.path() + folder));
    QFile out(root.path() + folder + "/" + file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(text);
  };
  // The v2 side: /job allows 3000000000 bytes and /job/step below it has no limit.
  limit("/job", "memory.max", "3000000000\n");
  limit("/job/step", "memory.max", "max\n");
  // The v1 side lies under "memory" in the root: /slurm allows 2000000000 bytes, and /slurm/task
  // below it has the no-limit value.
  limit("/memory/slurm", "memory.limit_in_bytes", "2000000000\n");
  limit("/memory/slurm/task", "memory.limit_in_bytes", "9223372036854771712\n");  // v1's "no limit"
  const QByteArray at = QFile::encodeName(root.path());
  // Membership lines are "id:controllers:path", where an empty controller field means v2. For
  // example, "0::/job/step" finds step without a limit, then job at 3e9, giving 3e9; a mix of both
  // trees gives the smaller value, 2e9; a root with no file gives none.
  const std::vector<std::pair<const char*, std::optional<std::uint64_t>>> table = {
      {"0::/job/step\n", 3000000000u},
      {"0::/\n", std::nullopt},
      {"4:memory:/slurm/task\n0::/\n", 2000000000u},
      {"5:cpu,memory:/slurm/task\n0::/job/step\n", 2000000000u},
      {"4:memory:/slurm/task\n0::/job\n", 2000000000u},
      {"4:memory:/\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [membership, bytes] : table)
    EXPECT_EQ(platform::memoryLimitOfCgroups(membership, at), bytes) << membership;
}

// The threads and the memory each file may take: within the processors,
// the work and the memory limit, and lowered with a note saying why.
TEST(Workers, TheirFilesFitInTheMemoryLimit) {
  // `1 << 20` is an int that is widened on assignment; `kGiB` is 2^30.
  constexpr std::uint64_t kMiB = 1 << 20, kGiB = kMiB << 10;
  // One case: extra arguments, the processors, the number of files to do, the memory limit, and
  // the threads, per-file bytes and note that must come back.
  struct Row {
    std::vector<const char*> args;
    unsigned processors, work;
    std::optional<std::uint64_t> memoryMax;
    unsigned threads;
    std::uint64_t perFile;
    const char* note;
  };
  // The rows show the working: 4 × 448 MiB is 1792 MiB, leaving 256 MiB of the 2048 MiB limit, and
  // one thread under 512 MiB gets 384 MiB. Under 2048 MiB, files of 1024 MiB get only one thread,
  // though two would fill the limit exactly.
  const std::vector<Row> table = {
      {{}, 8, 256, std::nullopt, 8, kGiB, ""},
      {{}, 8, 3, std::nullopt, 3, kGiB, ""},
      {{"-j", "16"}, 8, 4, std::nullopt, 4, kGiB, "-j 16 lowered to 4: the batch has no work for more threads"},
      {{}, 8, 256, 64 * kGiB, 8, kGiB, ""},
      {{},
       4,
       256,
       2 * kGiB,
       1,
       kGiB,
       "1 thread(s), not 4: the memory limit of 2048 MiB holds 1 file(s) of up to 1024 MiB at once"},
      {{"--max-memory", "256M"}, 4, 256, 2 * kGiB, 4, 256 * kMiB, ""},
      {{"-j", "4"},
       8,
       256,
       2 * kGiB,
       4,
       448 * kMiB,
       "each file may take 448 MiB, not 1024 MiB, so that 4 thread(s) fit in the memory limit of 2048 MiB"},
      {{},
       2,
       256,
       512 * kMiB,
       1,
       384 * kMiB,
       "1 thread(s), not 2: the memory limit of 512 MiB holds 1 file(s) of up to 1024 MiB at once; each file may take "
       "384 MiB, not 1024 MiB, so that 1 thread(s) fit in the memory limit of 512 MiB"},
  };
  // Every row gets "a.bmp" appended, because the parser refuses a line with no inputs.
  for (const Row& row : table) {
    std::vector<const char*> args = row.args;
    args.push_back("a.bmp");
    const cli::CommandLine line = parse(args);
    // The processors, the work and the memory limit are passed in, so the result does not depend
    // on the machine running the test.
    const cli::Workers got = cli::workersFor(line.options, row.processors, row.work, row.memoryMax);
    // The row's note labels any failure in this iteration.
    SCOPED_TRACE(row.note);
    EXPECT_EQ(got.threads, row.threads);
    EXPECT_EQ(got.memoryPerFile, row.perFile);
    EXPECT_EQ(got.note.toStdString(), row.note);
    // The invariant checked on every row: threads × per-file bytes stays within the limit, where
    // no limit counts as `UINT64_MAX`; the product is computed in 64 bits.
    EXPECT_LE(got.threads * got.memoryPerFile, row.memoryMax.value_or(UINT64_MAX));
  }
}

// As under "taskset -c 0": one processor allowed, one counted.
TEST(Processors, TheAffinityMaskIsObeyed) {
  // The affinity is narrowed in a child process, so the test process and the tests after it keep
  // every processor.
  const pid_t child = ::fork();
  if (child == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    // Exit status 2 means the mask could not be set and 1 means a wrong count, so the two kinds of
    // failure differ; `_exit` skips the child's exit handlers.
    if (::sched_setaffinity(0, sizeof one, &one) != 0) ::_exit(2);
    ::_exit(platform::processorsThisProcessMayUse() == 1 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Passes only on a normal exit with status 0; the raw status is printed otherwise.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Each planning test runs with its own temporary folder as the working directory, so the relative
// paths in options and files resolve inside it.
class Planning : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // A failed `chdir` stops the test before any file is written elsewhere.
    ASSERT_EQ(::chdir(QFile::encodeName(dir.path()).constData()), 0);
  }
  // Runs before `dir` is destroyed and leaves the working directory before its folder is removed.
  void TearDown() override { EXPECT_EQ(::chdir("/"), 0); }
  // Writes a two-byte file; a nonzero `mtime` sets both the access and the modification times to
  // that many seconds, while 0 keeps the current time.
  static void put(const std::string& name, long long mtime = 0) {
    std::ofstream(name) << "BM";
    if (mtime != 0) {
      // The first entry is the access time and the second the modification time.
      const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
      ::utimensat(AT_FDCWD, name.c_str(), times, 0);
    }
  }
  // Uses `EXPECT` because the function returns a value; on a refusal it still returns whatever
  // options the parser filled in.
  static cli::Options optionsFor(const std::vector<const char*>& args) {
    const cli::CommandLine line = parse(args);
    EXPECT_EQ(line.action, cli::CommandLine::Action::kRun) << line.error.toStdString();
    return line.options;
  }
  // source -> state and reason
  static std::map<std::string, std::string> outcomes(const cli::Plan& plan) {
    std::map<std::string, std::string> got;
    for (std::size_t i = 0; i < plan.jobs.size(); ++i) {
      const cli::Job& job = plan.jobs[i];
      const char* state = job.state == cli::Job::State::kConvert ? "convert"
                          : job.state == cli::Job::State::kSkip  ? "skip"
                                                                 : "refused";
      // A source that appears twice would keep only its last job here; the tests rely on one job
      // per source.
      got[plan.source(job).bytes()] = std::string(state) + " " + plan.target(job).bytes();
    }
    return got;
  }
  QTemporaryDir dir;
};

// Shards are chosen from the target path, so two sources that share a target fall into one shard,
// where their clash can be seen.
TEST_F(Planning, ShardsPartitionByTargetAndKeepClashesTogether) {
  ::mkdir("x", 0777);
  std::vector<std::string> names;
  // Forty sources, f0.bmp to f39.bmp, given on the command line.
  for (int i = 0; i < 40; ++i) names.push_back("f" + std::to_string(i) + ".bmp");
  for (const auto& n : names) put(n);
  put("x/f0.bmp");  // clashes with f0.bmp over out/f0.tif
  // The list adds x/f0.bmp, whose target is also out/f0.tif.
  std::ofstream("list") << "x/f0.bmp\n";
  std::vector<const char*> base{"-o", "out", "--files-from", "list"};
  for (const auto& n : names) base.push_back(n.c_str());

  // 40 command-line sources plus 1 from the list make 41 jobs; the clashing pair are jobs too,
  // both refused.
  const cli::Plan whole = makePlan(optionsFor(base));
  ASSERT_EQ(whole.jobs.size(), 41u);
  std::map<std::string, std::string> together;
  for (int k = 1; k <= 4; ++k) {
    const std::string shard = std::to_string(k) + "/4";
    std::vector<const char*> args = base;
    // `shard` lives until the end of the iteration, so its `c_str` stays valid while `args` is
    // parsed.
    args.insert(args.begin(), {"--shard", shard.c_str()});
    const cli::Plan part = makePlan(optionsFor(args));
    // Every shard of the 41 jobs is expected to get at least one.
    EXPECT_GT(part.jobs.size(), 0u) << shard;
    // `emplace` fails if an earlier shard already had the source, so each source must belong to
    // exactly one shard.
    for (const auto& [source, outcome] : outcomes(part))
      EXPECT_TRUE(together.emplace(source, outcome).second) << source;
  }
  // Together the shards give the same states and targets as the whole plan.
  EXPECT_EQ(together, outcomes(whole));
  EXPECT_EQ(together["x/f0.bmp"], "refused out/f0.tif");
  // Both sides of the clash are refused inside their shared shard, as in the whole plan.
  EXPECT_EQ(together["f0.bmp"], "refused out/f0.tif");
}

// A target is a file, however it is spelled: two spellings of one target
// clash, and one output folder typed two ways gives the same targets (so
// the same reports and shards).
TEST_F(Planning, TargetsAreComparedAsFilesAndAFolderHasOneSpelling) {
  put("a.bmp");
  // a.bmp and a.BMP both lead to a.tif.
  put("a.BMP");
  ::mkdir("sub", 0777);
  put("sub/b.bmp");
  // "./a.BMP" keeps its own spelling in the target, yet it is still compared with a.tif as the
  // same file.
  const auto clash = outcomes(makePlan(optionsFor({"a.bmp", "./a.BMP"})));
  EXPECT_EQ(clash.at("a.bmp"), "refused a.tif");
  EXPECT_EQ(clash.at("./a.BMP"), "refused ./a.tif");
  // Through a link to the folder, and into a folder the run makes.
  ASSERT_EQ(::symlink("sub", "link"), 0);
  // "link/b.bmp" is the same file as "sub/b.bmp", so only the first spelling becomes a job; "out"
  // does not exist yet.
  const auto linked = outcomes(makePlan(optionsFor({"-o", "out", "sub/b.bmp", "link/b.bmp"})));
  EXPECT_EQ(linked.at("sub/b.bmp"), "convert out/b.tif");
  EXPECT_EQ(linked.count("link/b.bmp"), 0u) << "one source named twice is one job";

  std::map<std::string, std::string> first;
  // Three spellings must give identical plans; "./out" is checked on its own.
  for (const char* out : {"out", "out/", "out//", "./out"}) {
    SCOPED_TRACE(out);
    const cli::Plan plan = makePlan(optionsFor({"-r", "-o", out, "a.bmp", "sub"}));
    std::map<std::string, std::string> got = outcomes(plan);
    for (const cli::Job& job : plan.jobs)
      got["shard " + plan.source(job).bytes()] = std::to_string(cli::shardOf(plan.target(job), 7));
    if (std::string(out) == "./out") {
      // Doubled and trailing slashes are tidied, but a leading "./" is kept in the target.
      EXPECT_EQ(got.at("a.bmp"), "convert ./out/a.tif");  // a spelling of its own, not folded
      continue;
    }
    if (first.empty()) first = got;
    EXPECT_EQ(got, first);
  }
  EXPECT_EQ(first.at("a.bmp"), "convert out/a.tif");
  // A file found by walking "sub" with `-r` goes straight under out, with no "sub/" in its target.
  EXPECT_EQ(first.at("sub/b.bmp"), "convert out/b.tif");
}

TEST_F(Planning, UpdateConvertsOnlyWhereTheTargetIsMissingOrOlder) {
  // Pairs of source and target times: target older, target newer, both equal, and no target at
  // all.
  put("new.bmp", 2000);
  put("new.tif", 1000);  // older than its source
  put("old.bmp", 1000);
  put("old.tif", 2000);  // newer
  put("same.bmp", 1500);
  put("same.tif", 1500);  // as new: up to date
  put("none.bmp", 1000);
  const cli::Plan plan = makePlan(optionsFor({"-u", "new.bmp", "old.bmp", "same.bmp", "none.bmp"}));
  const auto got = outcomes(plan);
  EXPECT_EQ(got.at("new.bmp"), "convert new.tif");
  EXPECT_EQ(got.at("old.bmp"), "skip old.tif");
  EXPECT_EQ(got.at("same.bmp"), "skip same.tif");
  EXPECT_EQ(got.at("none.bmp"), "convert none.tif");
  // `targetMissing` is true only for none.bmp; new.tif exists, although it is older than its
  // source.
  for (const cli::Job& job : plan.jobs)
    EXPECT_EQ(job.targetMissing, plan.source(job).bytes() == "none.bmp") << plan.source(job).bytes();
}

// A source's path below the --relative-to root is kept under -o, however
// either is spelled; whether it is below is decided by the folders on its
// way, as the system follows "..", never by folding ".." in the text.
TEST_F(Planning, RelativeToKeepsThePathBelowTheRootByTheFoldersOnTheWay) {
  // "other" lies beside "root", so it is outside the root.
  for (const char* folder : {"root", "root/b0", "root/b1", "root/b1/sub", "other"}) ::mkdir(folder, 0777);
  for (const char* file : {"root/top.bmp", "root/b0/p.bmp", "root/b1/sub/q.bmp", "other/x.bmp"}) put(file);
  // The link is relative to its own folder, so root/away reaches "other".
  ASSERT_EQ(::symlink("../other", "root/away"), 0);  // a link inside the root to a folder outside it
  const std::string here = QFile::encodeName(dir.path()).toStdString();
  const std::string outside = "outside";
  // Each source with the target it must get, or `outside` where the plan must refuse it.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"root/top.bmp", "out/top.tif"},
      {"root/b0/p.bmp", "out/b0/p.tif"},
      {"./root//b1/./sub/q.bmp", "out/b1/sub/q.tif"},
      {here + "/root/b1/sub/q.bmp", "out/b1/sub/q.tif"},
      {"root/b1/sub/../../b0/p.bmp", "out/b0/p.tif"},
      {"root/../root/top.bmp", "out/top.tif"},
      {"root/away/x.bmp", "out/away/x.tif"},         // through the root: kept as reached
      {"root/away/../root/top.bmp", "out/top.tif"},  // away/.. is the folder above root, not root
      {"root/away/../other/x.bmp", outside},         // in text root/other/x.bmp; in fact outside
      {"other/x.bmp", outside},
      {"root/../other/x.bmp", outside},
  };
  // The same table under three spellings of the root: plain, with "./" and a trailing slash, and
  // absolute.
  for (const std::string& rootText : {std::string("root"), std::string("./root/"), here + "/root"}) {
    for (const auto& [source, expected] : table) {
      SCOPED_TRACE(source + " relative to " + rootText);
      const cli::Plan plan = makePlan(optionsFor({"-o", "out", "--relative-to", rootText.c_str(), source.c_str()}));
      // No problems means one job whose target must match; otherwise exactly one problem, of kind
      // `kOutside`, for a row marked `outside`.
      if (plan.problems.empty()) {
        ASSERT_EQ(plan.jobs.size(), 1u);
        EXPECT_EQ(plan.target(plan.jobs[0]).bytes(), expected);
      } else {
        ASSERT_EQ(plan.problems.size(), 1u);
        EXPECT_EQ(expected, outside);
        EXPECT_EQ(plan.problems[0].fault, base::Fault::kOutside);
        // The reason names the root in its tidied spelling, not as it was typed.
        EXPECT_EQ(plan.problems[0].reason(),
                  "it is not inside " + base::Path(rootText).tidied().bytes() + ", the folder of --relative-to");
      }
    }
  }
  // A folder given keeps its own path below the root too, and its files theirs
  // below it.
  const auto walked = outcomes(makePlan(optionsFor({"-r", "-o", "out", "--relative-to", "root", "root/b1"})));
  EXPECT_EQ(walked.at("root/b1/sub/q.bmp"), "convert out/b1/sub/q.tif");
}

TEST_F(Planning, ListsAreBytesOneNamePerLineOrPerNul) {
  // A name with a space and the byte 0xff, which is not valid UTF-8; list entries are taken as raw
  // bytes.
  const std::string odd = "sp ace\xff.bmp";
  put(odd);
  put("b.bmp");
  // The blank line is skipped, the last name is read without a final line feed, and missing.bmp
  // becomes a problem, not a job.
  std::ofstream("lines") << odd << "\n\nb.bmp\nmissing.bmp";  // no final line feed
  // Binary mode, with each name ended by a NUL.
  std::ofstream("nuls", std::ios::binary) << odd << '\0' << "b.bmp" << '\0';
  const cli::Plan lines = makePlan(optionsFor({"--files-from", "lines"}));
  ASSERT_EQ(lines.jobs.size(), 2u);
  EXPECT_EQ(lines.source(lines.jobs[0]).bytes(), odd);
  // The target keeps the 0xff byte; only the extension changes.
  EXPECT_EQ(lines.target(lines.jobs[0]).bytes(), "sp ace\xff.tif");
  ASSERT_EQ(lines.problems.size(), 1u);
  EXPECT_EQ(lines.problems[0].path.bytes(), "missing.bmp");
  const cli::Plan nuls = makePlan(optionsFor({"-0", "--files-from", "nuls"}));
  ASSERT_EQ(nuls.jobs.size(), 2u);
  // The jobs keep the list's order here, so b.bmp comes second.
  EXPECT_EQ(nuls.source(nuls.jobs[1]).bytes(), "b.bmp");
  const cli::Plan unreadable = makePlan(optionsFor({"--files-from", "no-such-list"}));
  ASSERT_EQ(unreadable.problems.size(), 1u);
  // A list that cannot be read gives one problem with this reason, not a refusal of the command
  // line.
  EXPECT_EQ(unreadable.problems[0].reason(), "cannot read the list: no such file or folder");
}

}  // namespace
