// fernhollow-convert: converts picture files into TIFF files from the command
// line, through the same loading, output path rule and encoder as the
// window's run.

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <map>
#include <new>
#include <vector>

#include "failure.h"
#include "outputpath.h"
#include "pathutil.h"
#include "pictureloader.h"
#include "saveasany.h"
#include "task_pool.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: fernhollow-convert [-o DIR] [-j THREADS] [--] FILE...\n"
    "Converts each FILE into a TIFF file named after it with \".tif\", in DIR or beside\n"
    "the FILE. An existing TIFF file of that name is replaced only by a complete new one.\n";

struct Options {
  QString outputFolder;  // empty: beside each source
  unsigned threads = 0;  // 0: one per processor
  QStringList files;
};

struct Job {
  QString source;
  QString target;
};

void printLine(const QString& text) {
  std::fputs(text.toLocal8Bit().constData(), stdout);
  std::fputc('\n', stdout);
}

void printError(const QString& text) {
  std::fputs(("fernhollow-convert: " + text).toLocal8Bit().constData(), stderr);
  std::fputc('\n', stderr);
}

// Empty text on success, otherwise what is wrong with the command line.
QString parse(const QStringList& arguments, Options& options) {
  bool filesOnly = false;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (filesOnly || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
      options.files << argument;
    } else if (argument == QLatin1String("--")) {
      filesOnly = true;
    } else if (argument == QLatin1String("-o") || argument == QLatin1String("-j")) {
      if (++i == arguments.size()) return argument + " needs a value";
      if (argument == QLatin1String("-o")) {
        options.outputFolder = arguments[i];
      } else {
        bool ok = false;
        options.threads = arguments[i].toUInt(&ok);
        if (!ok || options.threads == 0) return "-j needs a positive number";
      }
    } else {
      return "unknown option " + argument;
    }
  }
  if (options.files.isEmpty()) return QStringLiteral("no files given");
  return {};
}

// Converts one file; the empty text on success, otherwise the failure's
// description, which names the file and the reason.
QString convertOne(const Job& job) {
  try {
    convert::RefuseOwnTarget(job.source, job.target);
    const auto picture = platform::LoadPicture(job.source);
    convert::SaveTiffOrRaise(picture->Handle(), job.source, job.target);
    return {};
  } catch (const core::AppError& e) {
    return e.description();
  } catch (const std::bad_alloc&) {
    return QStringLiteral("Cannot convert %1: out of memory.").arg(job.source);
  }
}

// Runs the jobs on the process's pool, one task per target. Jobs with the
// same target run one after another in the order given, so the last of them
// decides the file, as it would in a run one by one.
std::vector<QString> convertAll(const std::vector<Job>& jobs) {
  std::map<QString, std::size_t> chainOf;
  std::vector<std::vector<std::size_t>> chains;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const auto [it, added] = chainOf.emplace(jobs[i].target, chains.size());
    if (added) chains.emplace_back();
    chains[it->second].push_back(i);
  }
  std::vector<QString> failures(jobs.size());
  imaging::TaskPool& pool = imaging::TaskPool::shared();
  std::vector<imaging::TaskPool::Handle> tasks;
  tasks.reserve(chains.size());
  for (const auto& chain : chains) {
    tasks.push_back(pool.post(imaging::TaskPool::Lane::Whole, [&jobs, &failures, &chain] {
      for (std::size_t i : chain) failures[i] = convertOne(jobs[i]);
    }));
  }
  // This thread only waits: the pool has a thread for every core already.
  for (const auto& task : tasks) pool.wait(task);
  return failures;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  Options options;
  if (const QString problem = parse(QCoreApplication::arguments(), options); !problem.isEmpty()) {
    printError(problem);
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  if (!options.outputFolder.isEmpty() && !pathutil::IsFolder(options.outputFolder)) {
    printError(QStringLiteral("the output folder %1 does not exist").arg(options.outputFolder));
    return kExitUsage;
  }

  std::vector<Job> jobs;
  for (const QString& file : options.files) {
    jobs.push_back({file, options.outputFolder.isEmpty()
                              ? convert::TargetPathBesideSource(file)
                              : convert::TargetPathInFolder(options.outputFolder, file)});
  }
  if (options.threads != 0) imaging::TaskPool::useThreadsForShared(options.threads);
  const std::vector<QString> failures = convertAll(jobs);

  int failed = 0;
  for (const QString& failure : failures) {
    if (failure.isEmpty()) continue;
    std::fputs(failure.toLocal8Bit().constData(), stderr);
    std::fputc('\n', stderr);
    ++failed;
  }
  printLine(QStringLiteral("converted %1, failed %2").arg(static_cast<int>(jobs.size()) - failed).arg(failed));
  // A summary or a failure line that could not be written (a full disk, a
  // closed pipe) must not end in success.
  const bool outputLost = std::fflush(stdout) != 0 || std::ferror(stdout) || std::ferror(stderr);
  return failed == 0 && !outputLost ? 0 : kExitFailed;
}
