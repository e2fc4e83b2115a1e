// fernhollow-convert run as a separate process over its options, on small
// BMP files made here, with every TIFF read back by libtiff.

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pty.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <tiffio.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out, err;
  long peakKilobytes = 0;  // the largest resident set the converter had
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<char*> argvOf(std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(FH_CONVERT_EXE)};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Runs the converter in `cwd` with arguments passed as raw bytes;
// `inChild` prepares the child (limits) before it starts the converter.
Outcome run(std::vector<std::string> args, const fs::path& cwd, const std::function<void()>& inChild = {}) {
  const fs::path out = cwd / ".." / "stdout.txt", err = cwd / ".." / "stderr.txt";
  std::vector<char*> argv = argvOf(args);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::dup2(o, 1);
    ::dup2(e, 2);
    if (inChild) inChild();
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  Outcome result;
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  result.peakKilobytes = usage.ru_maxrss;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = slurp(out);
  result.err = slurp(err);
  return result;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What sha256sum, not this program, finds the file's SHA-256 to be.
std::string sha256sumOf(const fs::path& file) {
  const std::string command = "sha256sum < '" + file.string() + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  char hex[65] = {};
  if (!pipe || std::fread(hex, 1, 64, pipe.get()) != 64) return "(sha256sum failed)";
  return hex;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Makes this process (a child about to start the converter) act as on a
// file system that keeps no unnamed files: openat with O_TMPFILE fails with
// EOPNOTSUPP, so every output takes a hidden temporary name first.
void refuseUnnamedFiles() {
#if defined(__x86_64__)
  // The kernel's own O_TMPFILE bit (asm-generic/fcntl.h); the C library's
  // O_TMPFILE and __O_TMPFILE add O_DIRECTORY to it.
  constexpr unsigned kUnnamedBit = 020000000;
  struct sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),  // the flags' low half
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kUnnamedBit, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(std::size(code)), code};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
    ::_exit(125);
#else
  ::_exit(125);  // the filter above reads x86-64 system calls
#endif
}

// The extended attribute of a POSIX access control list (the kernel's
// form, as setfacl writes it) that lets everybody read but `user`:
// user::rw-, user:USER:---, group::r--, mask::r--, other::r--.
std::string accessList(std::uint32_t user) {
  std::string bytes;
  const auto put = [&bytes](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
  };
  constexpr std::uint32_t kAnyone = 0xFFFFFFFF;  // no id: the entry's own kind says whom
  put(2, 4);                                     // version
  for (const auto& [tag, permissions, id] :
       {std::tuple{0x01u, 6u, kAnyone}, std::tuple{0x02u, 0u, user}, std::tuple{0x04u, 4u, kAnyone},
        std::tuple{0x10u, 4u, kAnyone}, std::tuple{0x20u, 4u, kAnyone}}) {
    put(tag, 2);
    put(permissions, 2);
    put(id, 4);
  }
  return bytes;
}

// ---- small BMP files and the colours they hold -----------------------------

using Rgba = std::uint32_t;  // 0xAABBGGRR, as libtiff's RGBA reader packs it

Rgba rgba(unsigned r, unsigned g, unsigned b) { return r | g << 8 | b << 16 | 0xFF000000u; }

// A colour picture's pixel, from its seed; independent of any reader.
Rgba colourAt(int x, int y, int seed) {
  return rgba((seed + x * 37) & 0xFF, (y * 53 + seed) & 0xFF, (x * y + 11) & 0xFF);
}
// A black-and-white picture's pixel.
Rgba bilevelAt(int x, int y) { return (x + 2 * y) % 3 == 0 ? rgba(255, 255, 255) : rgba(0, 0, 0); }

void le(std::string& s, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

void put32At(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
}

// The file header and an info header of `size` bytes (its fields past the
// first 40 zero) of a picture scanned at 300 dpi (11811 pixels per metre),
// unless `pixelsPerMetre` says otherwise; `extraBytes` follow the pixels.
std::string headers(std::uint32_t size, int w, int h, int bits, std::uint32_t compression, std::uint32_t paletteBytes,
                    std::uint32_t imageBytes, std::uint32_t pixelsPerMetre = 11811, std::uint32_t extraBytes = 0) {
  std::string s = "BM";
  le(s, 14 + size + paletteBytes + imageBytes + extraBytes, 4);
  le(s, 0, 4);
  le(s, 14 + size + paletteBytes, 4);
  le(s, size, 4);
  le(s, w, 4);
  le(s, h, 4);
  le(s, 1, 2);
  le(s, bits, 2);
  le(s, compression, 4);
  le(s, imageBytes, 4);
  le(s, pixelsPerMetre, 4);
  le(s, pixelsPerMetre, 4);
  s.resize(14 + size, '\0');
  return s;
}

std::string bmpHeaders(int w, int h, int bits, std::uint32_t paletteBytes, std::uint32_t imageBytes,
                       std::uint32_t pixelsPerMetre = 11811) {
  return headers(40, w, h, bits, 0, paletteBytes, imageBytes, pixelsPerMetre);
}

std::string colourBmp(int w, int h, int seed) {
  const int stride = (w * 3 + 3) / 4 * 4;
  std::string s = bmpHeaders(w, h, 24, 0, stride * h);
  for (int y = h - 1; y >= 0; --y) {
    std::string row;
    for (int x = 0; x < w; ++x) {
      const Rgba c = colourAt(x, y, seed);
      row += {char(c >> 16 & 0xFF), char(c >> 8 & 0xFF), char(c & 0xFF)};
    }
    row.resize(stride, '\0');
    s += row;
  }
  return s;
}

std::string bilevelBmp(int w, int h) {
  const int stride = (w + 31) / 32 * 4;
  std::string s = bmpHeaders(w, h, 1, 8, stride * h);
  le(s, 0x00000000, 4);
  le(s, 0x00FFFFFF, 4);
  for (int y = h - 1; y >= 0; --y) {
    std::string row(stride, '\0');
    for (int x = 0; x < w; ++x)
      if (bilevelAt(x, y) == rgba(255, 255, 255)) row[x / 8] = char(row[x / 8] | 0x80 >> (x % 8));
    s += row;
  }
  return s;
}

// ---- reading TIFF files back with libtiff ----------------------------------

struct Page {
  std::uint32_t width = 0, height = 0;
  std::uint16_t compression = 0, predictor = 1, bits = 0, pageNumber = 0, pageCount = 0;
  std::vector<Rgba> pixels;
};

std::vector<Page> readTiff(const fs::path& path) {
  std::vector<Page> pages;
  std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), "r"), TIFFClose);
  if (!tif) return pages;
  do {
    Page p;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &p.width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &p.height);
    TIFFGetField(tif.get(), TIFFTAG_COMPRESSION, &p.compression);
    TIFFGetField(tif.get(), TIFFTAG_PREDICTOR, &p.predictor);
    TIFFGetField(tif.get(), TIFFTAG_BITSPERSAMPLE, &p.bits);
    TIFFGetField(tif.get(), TIFFTAG_PAGENUMBER, &p.pageNumber, &p.pageCount);
    p.pixels.resize(std::size_t{p.width} * p.height);
    if (!TIFFReadRGBAImageOriented(tif.get(), p.width, p.height, p.pixels.data(), ORIENTATION_TOPLEFT, 0))
      p.pixels.clear();
    pages.push_back(std::move(p));
  } while (TIFFReadDirectory(tif.get()));
  return pages;
}

// Empty when `page` holds the picture `expected` describes.
std::string mismatch(const Page& page, int w, int h, const std::function<Rgba(int, int)>& expected) {
  if (page.width != std::uint32_t(w) || page.height != std::uint32_t(h) || page.pixels.empty())
    return "size or pixels wrong";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (page.pixels[std::size_t(y) * w + x] != expected(x, y))
        return "pixel " + std::to_string(x) + "," + std::to_string(y);
  return {};
}

std::string colourMismatchAt(const fs::path& tif, int w, int h, int seed) {
  const auto pages = readTiff(tif);
  if (pages.size() != 1) return tif.string() + ": " + std::to_string(pages.size()) + " pages";
  return mismatch(pages[0], w, h, [seed](int x, int y) { return colourAt(x, y, seed); });
}

std::string colourMismatch(const fs::path& tif, int w, int h, int seed) { return colourMismatchAt(tif, w, h, seed); }

std::set<std::string> filesBelow(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files.insert(fs::relative(e.path(), root).string());
  return files;
}

class Converter : public ::testing::Test {
 protected:
  void SetUp() override {
    root = base_.path() / "work";
    fs::create_directory(root);
  }

  Outcome convert(std::vector<std::string> args, const std::function<void()>& inChild = {}) {
    return run(std::move(args), root, inChild);
  }

  ScratchFolder base_{"fh-cli"};
  fs::path root;
};

// ---- the command line ------------------------------------------------------

TEST_F(Converter, HelpVersionAndUsageErrors) {
  put(root / "a.bmp", colourBmp(3, 2, 1));
  // Lists beside the working folder: one from find -print0, given without
  // -0; one that a report would overwrite.
  put(base_.path() / "nul.list", std::string("a.bmp\0a.bmp\0", 12));
  put(base_.path() / "plain.list", "a.bmp\n");
  const Outcome help = convert({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* part : {"--compression", "--multipage", "--report", "--dry-run", "--verify",
                           "Exit status:", "  2  the command line was wrong", "Examples:"})
    EXPECT_TRUE(contains(help.out, part)) << part;
  EXPECT_EQ(convert({"-h"}).out, help.out);
  const Outcome version = convert({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("fernhollow-convert ", 0), 0u) << version.out;

  const std::vector<std::vector<std::string>> wrong = {
      {},
      {"-x", "a.bmp"},
      {"a.bmp", "-o"},
      {"-o", "", "a.bmp"},
      {"--compression", "lzma", "a.bmp"},
      {"-j", "0", "a.bmp"},
      {"-q", "-v", "a.bmp"},
      {"--flat", "a.bmp"},
      {"--multipage", "m.tif", "-o", "out", "a.bmp"},
      {"-o", "missing", "a.bmp"},
      {"--report", "", "a.bmp"},
      {"--files-from", "../nul.list", "--report", "r.csv"},
      {"--report", "a.bmp", "a.bmp"},
      {"--report", "../plain.list", "--files-from", "../plain.list"},
      {"-r", "--report", "a.bmp", "."},
  };
  for (const auto& args : wrong) {
    std::string shown;
    for (const auto& a : args) shown += "[" + a + "]";
    const Outcome r = convert(args);
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_TRUE(contains(r.err, "Try 'fernhollow-convert --help'")) << shown << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << shown << r.err;
    EXPECT_EQ(filesBelow(root), std::set<std::string>{"a.bmp"}) << shown;
  }
  EXPECT_EQ(slurp(root / "a.bmp"), colourBmp(3, 2, 1));
  EXPECT_EQ(slurp(base_.path() / "plain.list"), "a.bmp\n");
}

// ---- folders ----------------------------------------------------------------

TEST_F(Converter, FoldersRecursionMirroringAndFlat) {
  put(root / "in/a.bmp", colourBmp(4, 3, 1));
  put(root / "in/s/b.bmp", colourBmp(5, 2, 2));
  put(root / "in/s/t/c.BMP", colourBmp(2, 2, 3));
  put(root / "in/.hidden.bmp", colourBmp(2, 2, 4));  // left out, as by the window
  put(root / "in/~temp.bmp", colourBmp(2, 2, 5));    // likewise
  put(root / "in/notes.txt", "not a picture");
  struct Case {
    std::vector<std::string> args;
    std::set<std::string> written;  // below out/
  };
  const Case cases[] = {
      {{"-o", "out", "in"}, {"a.tif"}},
      {{"-r", "-o", "out", "in"}, {"a.tif", "s/b.tif", "s/t/c.tif"}},
      {{"-r", "-o", "out", "in/"}, {"a.tif", "s/b.tif", "s/t/c.tif"}},
      {{"-r", "--flat", "-o", "out", "in"}, {"a.tif", "b.tif", "c.tif"}},
      {{"-r", "-o", "out/new/deep", "--mkdir", "in/s"}, {"new/deep/b.tif", "new/deep/t/c.tif"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(root / "out");
    fs::create_directory(root / "out");
    const Outcome r = convert(c.args);
    EXPECT_EQ(r.status, 0) << c.args[1] << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(filesBelow(root / "out"), c.written) << c.args[1];
  }
  EXPECT_EQ(colourMismatch(root / "out/new/deep/t/c.tif", 2, 2, 3), "");

  // Without -o every TIFF goes beside its source.
  fs::remove_all(root / "out");
  const Outcome beside = convert({"-r", "in"});
  EXPECT_EQ(beside.status, 0) << beside.err;
  EXPECT_EQ(colourMismatch(root / "in/a.tif", 4, 3, 1), "");
  EXPECT_EQ(colourMismatch(root / "in/s/b.tif", 5, 2, 2), "");
  EXPECT_EQ(colourMismatch(root / "in/s/t/c.tif", 2, 2, 3), "");
}

// A path of any length, made, read and checked folder by folder, as the
// system takes only PATH_MAX bytes at once.
class DeepPath {
 public:
  explicit DeepPath(const fs::path& root) : fd_(::open(root.c_str(), O_RDONLY | O_DIRECTORY)) {}
  ~DeepPath() { ::close(fd_); }
  void enterMaking(const std::string& name) {
    ::mkdirat(fd_, name.c_str(), 0777);
    enter(name);
  }
  bool enter(const std::string& name) {
    const int next = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY);
    if (next < 0) return false;
    ::close(fd_);
    fd_ = next;
    return true;
  }
  void put(const std::string& name, const std::string& bytes) {
    const int file = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(file);
  }
  // The TIFF `name` here, read back as libtiff reads it.
  std::string colourMismatch(const std::string& name, int w, int h, int seed) const {
    const int file = ::openat(fd_, name.c_str(), O_RDONLY);
    if (file < 0) return name + " is missing";
    const std::string alias = "/proc/self/fd/" + std::to_string(file);
    std::string result = ::colourMismatchAt(alias, w, h, seed);
    ::close(file);
    return result;
  }

 private:
  int fd_;
};

// A tree deeper than the system takes in one path converts whole, beside
// its sources and mirrored under an output folder.
TEST_F(Converter, TreesOfAnyDepthConvert) {
  const std::string level(200, 'd');
  constexpr int kLevels = 24;  // about 4,800 bytes below the root
  {
    DeepPath in(root);
    in.enterMaking("in");
    for (int i = 0; i < kLevels; ++i) {
      in.enterMaking(level);
      if (i == kLevels / 2) in.put("middle.bmp", colourBmp(3, 2, 7));
    }
    in.put("bottom.bmp", colourBmp(2, 3, 8));
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-r", "in"}, std::vector<std::string>{"-r", "-o", "out", "--mkdir", "in"}}) {
    const Outcome out = convert(args);
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_TRUE(contains(out.out, "converted 2, skipped 0, failed 0")) << out.out;
    DeepPath check(root);
    ASSERT_TRUE(check.enter(args.size() == 2 ? "in" : "out"));
    for (int i = 0; i < kLevels; ++i) {
      ASSERT_TRUE(check.enter(level));
      if (i == kLevels / 2) {
        EXPECT_EQ(check.colourMismatch("middle.tif", 3, 2, 7), "");
      }
    }
    EXPECT_EQ(check.colourMismatch("bottom.tif", 2, 3, 8), "");
  }

  // An output folder given by a path longer than the system takes at once:
  // one that is there is used, a missing one made.
  std::string deep = "in";
  for (int i = 0; i < kLevels; ++i) deep += "/" + level;
  put(root / "top.bmp", colourBmp(2, 2, 9));
  for (const std::string& folder : {deep, deep + "/new/" + level}) {
    const Outcome out = convert({"-o", folder, "--mkdir", "top.bmp"});
    EXPECT_EQ(out.status, 0) << out.err;
    DeepPath check(root);
    for (std::size_t at = 0, next = 0; at < folder.size(); at = next + 1) {
      next = std::min(folder.find('/', at), folder.size());
      ASSERT_TRUE(check.enter(folder.substr(at, next - at)));
    }
    EXPECT_EQ(check.colourMismatch("top.tif", 2, 2, 9), "");
  }
}

// Mirrored folders stay beneath the output folder: a link in the way fails
// the files that would go through it, and nothing lands where it leads.
TEST_F(Converter, MirroredFoldersStayBeneathTheOutputFolder) {
  put(root / "in/a.bmp", colourBmp(2, 2, 1));
  put(root / "in/sub/b.bmp", colourBmp(2, 2, 2));
  fs::create_directories(root / "out");
  fs::create_directories(root / "elsewhere");
  fs::create_directory_symlink("../elsewhere", root / "out/sub");
  const Outcome out = convert({"-r", "-o", "out", "in"});
  EXPECT_EQ(out.status, 1);
  EXPECT_TRUE(contains(out.err, "Cannot convert in/sub/b.bmp: cannot use the folder out/sub: it is a symbolic link"))
      << out.err;
  EXPECT_EQ(colourMismatch(root / "out/a.tif", 2, 2, 1), "");
  EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
}

TEST_F(Converter, ClashesAreRefusedBeforeAnythingIsWritten) {
  put(root / "a/x.bmp", colourBmp(2, 2, 1));
  put(root / "b/x.bmp", colourBmp(2, 2, 2));
  put(root / "a/X.bmp", colourBmp(2, 2, 3));  // differs in case only: another file
  put(root / "a/y.bmp", colourBmp(2, 2, 4));
  fs::create_directory(root / "out");
  const Outcome r = convert({"-o", "out", "a/x.bmp", "a/y.bmp", "b/x.bmp", "a/X.bmp"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(filesBelow(root / "out"), (std::set<std::string>{"X.tif", "y.tif"}));
  EXPECT_EQ(colourMismatch(root / "out/X.tif", 2, 2, 3), "");
  EXPECT_EQ(r.err, "Cannot convert a/x.bmp, b/x.bmp: 2 sources would write out/x.tif; none of them is converted.\n");
  EXPECT_TRUE(contains(r.out, "converted 2, skipped 0, failed 2 in ")) << r.out;

  // A thousand sources of one name: one line for the group, naming three,
  // and a report row per source; what is said grows with the list.
  std::string list;
  for (int i = 0; i < 1000; ++i) {
    const std::string source = "k/" + std::to_string(i) + "/k.bmp";
    put(root / source, colourBmp(2, 2, 5));
    list += source + "\n";
  }
  put(root / "k.list", list);
  const Outcome many = convert({"-o", "out", "--files-from", "k.list", "--report", "k.csv"});
  EXPECT_EQ(many.status, 1);
  EXPECT_EQ(many.err,
            "Cannot convert k/0/k.bmp, k/1/k.bmp, k/2/k.bmp and 997 more: 1000 sources would write out/k.tif; none of "
            "them is converted.\n");
  const std::string report = slurp(root / "k.csv");
  EXPECT_EQ(occurrences(report, ",out/k.tif,refused,1000 sources would write out/k.tif; none of them is converted,"),
            1000u);
  EXPECT_LT(report.size(), 200'000u);
  EXPECT_FALSE(fs::exists(root / "out/k.tif"));

  // A folder and a file in it name one source: converted once, no clash.
  const Outcome twice = convert({"-o", "out", "a", "a/y.bmp"});
  EXPECT_EQ(twice.status, 0) << twice.err;
  EXPECT_TRUE(contains(twice.out, "converted 3, skipped 0, failed 0")) << twice.out;
}

// ---- what is written ---------------------------------------------------------

TEST_F(Converter, CompressionKindsReadBackExactly) {
  put(root / "colour.bmp", colourBmp(17, 9, 7));
  put(root / "colour2.bmp", colourBmp(3, 3, 8));
  put(root / "bw.bmp", bilevelBmp(21, 7));
  struct Case {
    std::string kind;
    std::uint16_t colourCompression, colourPredictor, bilevelCompression;
  };
  const Case cases[] = {
      {"lzw", COMPRESSION_LZW, PREDICTOR_HORIZONTAL, COMPRESSION_LZW},
      {"deflate", COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, COMPRESSION_ADOBE_DEFLATE},
      {"zstd", COMPRESSION_ZSTD, PREDICTOR_HORIZONTAL, COMPRESSION_ZSTD},
      {"none", COMPRESSION_NONE, PREDICTOR_NONE, COMPRESSION_NONE},
      {"g4", COMPRESSION_LZW, PREDICTOR_HORIZONTAL, COMPRESSION_CCITTFAX4},
  };
  for (const Case& c : cases) {
    fs::remove_all(root / "out");
    fs::create_directory(root / "out");
    const Outcome r =
        convert({"--compression", c.kind, "--verify", "-o", "out", "colour.bmp", "bw.bmp", "colour2.bmp"});
    EXPECT_EQ(r.status, 0) << c.kind << r.err;
    const auto colour = readTiff(root / "out/colour.tif");
    const auto bw = readTiff(root / "out/bw.tif");
    ASSERT_EQ(colour.size(), 1u) << c.kind;
    ASSERT_EQ(bw.size(), 1u) << c.kind;
    EXPECT_EQ(colour[0].compression, c.colourCompression) << c.kind;
    EXPECT_EQ(colour[0].predictor, c.colourPredictor) << c.kind;
    EXPECT_EQ(bw[0].compression, c.bilevelCompression) << c.kind;
    EXPECT_EQ(bw[0].bits, 1) << c.kind;
    EXPECT_EQ(mismatch(colour[0], 17, 9, [](int x, int y) { return colourAt(x, y, 7); }), "") << c.kind;
    EXPECT_EQ(mismatch(bw[0], 21, 7, bilevelAt), "") << c.kind;
    // Group 4's fallback is said once for the batch, with its count.
    EXPECT_EQ(occurrences(r.out, "written with LZW instead of Group 4"), c.kind == "g4" ? 1u : 0u) << r.out;
    if (c.kind == "g4") {
      EXPECT_TRUE(contains(r.out, "\n2 picture(s) not black and white")) << r.out;
    }
  }
}

TEST_F(Converter, MultipageKeepsEachPageAndIsWrittenWholeOrNotAtAll) {
  put(root / "p1.bmp", bilevelBmp(30, 10));
  put(root / "p2.bmp", colourBmp(7, 5, 3));
  put(root / "p3.bmp", colourBmp(4, 9, 4));
  const Outcome r = convert({"--multipage", "book.tif", "--verify", "p1.bmp", "p2.bmp", "p3.bmp"});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto pages = readTiff(root / "book.tif");
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(mismatch(pages[0], 30, 10, bilevelAt), "");
  EXPECT_EQ(pages[0].bits, 1);  // each page as it would be alone
  EXPECT_EQ(mismatch(pages[1], 7, 5, [](int x, int y) { return colourAt(x, y, 3); }), "");
  EXPECT_EQ(mismatch(pages[2], 4, 9, [](int x, int y) { return colourAt(x, y, 4); }), "");
  for (std::uint16_t i = 0; i < 3; ++i) {
    EXPECT_EQ(pages[i].pageNumber, i);
    EXPECT_EQ(pages[i].pageCount, 3);
  }

  // One page that cannot be read: the older file stays as it was.
  put(root / "broken.bmp", "BM not really");
  const std::string before = slurp(root / "book.tif");
  const Outcome failed = convert({"--multipage", "book.tif", "p2.bmp", "broken.bmp", "p3.bmp"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(contains(failed.err, "broken.bmp")) << failed.err;
  EXPECT_TRUE(contains(failed.err, "book.tif was not written")) << failed.err;
  EXPECT_EQ(slurp(root / "book.tif"), before);
  EXPECT_EQ(filesBelow(root).count("book.tif"), 1u);
}

TEST_F(Converter, KeepTimesAndSkipExisting) {
  put(root / "a.bmp", colourBmp(2, 2, 1));
  put(root / "b.bmp", colourBmp(2, 2, 2));
  const struct timespec times[2] = {{1'000'000'000, 250}, {1'100'000'000, 123'456'789}};
  for (const bool keep : {false, true}) {
    // Reading the source moves its access time; each run starts from the same.
    ASSERT_EQ(::utimensat(AT_FDCWD, (root / "a.bmp").c_str(), times, 0), 0);
    std::vector<std::string> args{"a.bmp"};
    if (keep) args.push_back("--keep-times");
    ASSERT_EQ(convert(args).status, 0);
    struct stat info {};
    ASSERT_EQ(::stat((root / "a.tif").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec == times[1].tv_sec && info.st_mtim.tv_nsec == times[1].tv_nsec, keep);
    EXPECT_EQ(info.st_atim.tv_sec == times[0].tv_sec, keep);
  }

  put(root / "b.tif", "an older file");
  fs::remove(root / "a.tif");
  const Outcome r = convert({"--skip-existing", "a.bmp", "b.bmp"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(root / "b.tif"), "an older file");
  EXPECT_EQ(colourMismatch(root / "a.tif", 2, 2, 1), "");
  EXPECT_TRUE(contains(r.out, "converted 1, skipped 1, failed 0")) << r.out;
}

TEST_F(Converter, ReportListsEverySourceWithItsOutcome) {
  put(root / "good.bmp", colourBmp(3, 3, 1));
  put(root / "bad.bmp", "BM broken");
  put(root / "one/c.bmp", colourBmp(2, 2, 2));
  put(root / "two/c.bmp", colourBmp(2, 2, 3));
  fs::create_directory(root / "out");
  const Outcome r =
      convert({"-q", "--report", "r.csv", "-o", "out", "good.bmp", "bad.bmp", "one/c.bmp", "two/c.bmp", "gone.bmp"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");                              // -q: only the failures, on standard error
  EXPECT_EQ(occurrences(r.err, "\n"), 3u) << r.err;  // one line for both sources of the clash
  std::istringstream csv(slurp(root / "r.csv"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(csv, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 6u) << slurp(root / "r.csv");
  EXPECT_EQ(lines[0], "source,target,status,reason,bytes_in,bytes_out,pixels,milliseconds,sha256,code,run_id\r");
  // Every row ends in the run's id, one for the whole run.
  const std::string runId = lines[1].substr(lines[1].rfind(',') + 1);
  ASSERT_EQ(runId.size(), 33u) << lines[1];
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_TRUE(lines[i].ends_with("," + runId)) << lines[i];
  // Rows in input order: inputs that gave no file first, then the files.
  EXPECT_EQ(lines[1].rfind("gone.bmp,", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("good.bmp,", 0), 0u) << lines[2];
  EXPECT_EQ(lines[5].rfind("two/c.bmp,", 0), 0u) << lines[5];
  const auto row = [&](const std::string& start) {
    for (const auto& l : lines)
      if (l.rfind(start, 0) == 0) return l;
    return std::string("(no row)");
  };
  const std::string good = row("good.bmp,");
  const std::string fixed = "good.bmp,out/good.tif,converted,," + std::to_string(fs::file_size(root / "good.bmp")) +
                            "," + std::to_string(fs::file_size(root / "out/good.tif")) + ",9,";
  EXPECT_EQ(good.substr(0, fixed.size()), fixed) << good;
  // Milliseconds, then the SHA-256 of the file as sha256sum finds it.
  const std::size_t comma = good.find(',', fixed.size());
  ASSERT_NE(comma, std::string::npos) << good;
  EXPECT_EQ(good.find_first_not_of("0123456789", fixed.size()), comma) << good;
  EXPECT_EQ(good.substr(comma + 1), sha256sumOf(root / "out/good.tif") + ",," + runId);
  // The reason alone: the row names the file already.
  EXPECT_TRUE(contains(row("bad.bmp,"), ",failed,")) << row("bad.bmp,");
  EXPECT_FALSE(contains(row("bad.bmp,"), "Cannot load")) << row("bad.bmp,");
  for (const std::string source : {"one/c.bmp", "two/c.bmp"}) {
    EXPECT_TRUE(contains(row(source + ","), ",out/c.tif,refused,2 sources would write out/c.tif; none of them"))
        << row(source + ",");
  }
  EXPECT_EQ(row("gone.bmp,"), "gone.bmp,,failed,no such file or folder,,,,,,missing," + runId);

  // "-" puts the report on standard output and the summary on standard error.
  const Outcome toStdout = convert({"--report", "-", "-o", "out", "good.bmp"});
  EXPECT_EQ(toStdout.status, 0);
  EXPECT_EQ(toStdout.out.rfind("source,target,", 0), 0u) << toStdout.out;
  EXPECT_TRUE(contains(toStdout.err, "converted 1,")) << toStdout.err;
}

TEST_F(Converter, DryRunSaysEverythingAndWritesNothing) {
  put(root / "in/a.bmp", colourBmp(2, 2, 1));
  put(root / "in/s/a.bmp", colourBmp(2, 2, 2));
  put(root / "in/s/b.bmp", colourBmp(2, 2, 3));
  const auto before = filesBelow(root);
  const Outcome r = convert({"-n", "-r", "--flat", "--mkdir", "-o", "out", "in", "missing.bmp"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(filesBelow(root), before);
  EXPECT_FALSE(fs::exists(root / "out"));
  EXPECT_TRUE(contains(r.out, "would create the folder out")) << r.out;
  EXPECT_TRUE(contains(r.out, "in/s/b.bmp -> out/b.tif\n")) << r.out;
  EXPECT_TRUE(contains(r.err, "Cannot convert missing.bmp: no such file or folder.")) << r.err;
  EXPECT_EQ(occurrences(r.err, "Cannot convert in/a.bmp, in/s/a.bmp: 2 sources would write out/a.tif; "), 1u) << r.err;
  EXPECT_TRUE(contains(r.out, "dry run: would convert 1, skip 0; failed or refused 3")) << r.out;
}

// A dry run with -q says only what fails: the plan is the report's.
TEST_F(Converter, QuietDryRunSaysOnlyFailures) {
  put(root / "in/a.bmp", colourBmp(2, 2, 1));
  put(root / "in/b.bmp", colourBmp(2, 2, 2));
  const Outcome quiet = convert({"-q", "-n", "--mkdir", "-o", "out", "--report", "plan.csv", "in"});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(occurrences(slurp(root / "plan.csv"), ",planned,"), 2u) << slurp(root / "plan.csv");
  const Outcome failing = convert({"-q", "-n", "-o", "out", "--mkdir", "in", "gone.bmp"});
  EXPECT_EQ(failing.status, 1);
  EXPECT_EQ(failing.out, "");
  EXPECT_EQ(failing.err, "Cannot convert gone.bmp: no such file or folder.\n");
}

// A CSV row's fields from the end: the last is the run's id, the one before
// it the code. Sources and codes hold no comma.
struct CsvRow {
  std::string source, status, code, runId;
};
std::vector<CsvRow> csvRows(const std::string& report) {
  std::vector<CsvRow> rows;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("source,", 0) == 0) continue;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t runId = line.rfind(','), code = line.rfind(',', runId - 1);
    const std::size_t source = line.find(','), target = line.find(',', source + 1);
    const std::size_t status = line.find(',', target + 1);
    rows.push_back({line.substr(0, source), line.substr(target + 1, status - target - 1),
                    line.substr(code + 1, runId - code - 1), line.substr(runId + 1)});
  }
  return rows;
}

// Every row is classed, from the failure's kind and system error: the words
// a farm's scripts sort on, one table of inputs.
TEST_F(Converter, EveryRowCarriesTheCodeOfItsOutcome) {
  put(root / "good.bmp", colourBmp(3, 3, 1));
  put(root / "text.bmp", "not a picture at all");
  put(root / "broken.bmp", bmpHeaders(4, 4, 24, 0, 48).replace(14, 4, std::string("\x07\x00\x00\x00", 4)));
  const std::string whole = colourBmp(40, 40, 2);
  put(root / "short.bmp", whole.substr(0, whole.size() / 2));
  put(root / "big.bmp", colourBmp(200, 200, 3));
  put(root / "one/c.bmp", colourBmp(2, 2, 4));
  put(root / "two/c.bmp", colourBmp(2, 2, 5));
  put(root / "kind.bmp", colourBmp(2, 2, 6));
  fs::create_directories(root / "out/kind.tif");
  const Outcome r = convert({"-q", "--max-pixels", "10000", "--report", "r.csv", "-o", "out", "good.bmp", "gone.bmp",
                             "text.bmp", "broken.bmp", "short.bmp", "big.bmp", "one/c.bmp", "two/c.bmp", "kind.bmp"});
  EXPECT_EQ(r.status, 1) << r.err;
  std::map<std::string, std::pair<std::string, std::string>> got;  // source: status, code
  for (const CsvRow& row : csvRows(slurp(root / "r.csv"))) got[row.source] = {row.status, row.code};
  const std::map<std::string, std::pair<std::string, std::string>> expected = {
      {"good.bmp", {"converted", ""}},
      {"gone.bmp", {"failed", "missing"}},
      {"text.bmp", {"failed", "not-bmp"}},
      {"broken.bmp", {"failed", "corrupt"}},
      {"short.bmp", {"failed", "truncated"}},
      {"big.bmp", {"failed", "too-large"}},
      {"one/c.bmp", {"refused", "clash"}},
      {"two/c.bmp", {"refused", "clash"}},
      {"kind.bmp", {"failed", "target-not-a-file"}},
  };
  EXPECT_EQ(got, expected) << slurp(root / "r.csv");

  // Skipped rows say why they were skipped; a source outside --relative-to
  // fails as such.
  const auto onlyRow = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"-q", "--report", "one.csv"});
    convert(args);
    const std::vector<CsvRow> rows = csvRows(slurp(root / "one.csv"));
    return rows.size() == 1 ? rows[0].status + " " + rows[0].code : slurp(root / "one.csv");
  };
  EXPECT_EQ(onlyRow({"--skip-existing", "-o", "out", "good.bmp"}), "skipped exists");
  EXPECT_EQ(onlyRow({"--update", "-o", "out", "good.bmp"}), "skipped up-to-date");
  EXPECT_EQ(onlyRow({"--relative-to", "one", "-o", "out", "good.bmp"}), "failed outside-root");
}

// Runs that share a report with --report-append keep each other's rows,
// told apart by their ids; the CSV header comes once.
TEST_F(Converter, AppendedRunsKeepTheirRowsApartByRunId) {
  put(root / "a.bmp", colourBmp(2, 2, 1));
  put(root / "b.bmp", colourBmp(2, 2, 2));
  for (const char* source : {"a.bmp", "b.bmp"})
    EXPECT_EQ(convert({"-q", "--report", "r.csv", "--report-append", "-o", "out", "--mkdir", source}).status, 0);
  const std::string report = slurp(root / "r.csv");
  EXPECT_EQ(occurrences(report, "source,target,"), 1u) << report;
  const std::vector<CsvRow> rows = csvRows(report);
  ASSERT_EQ(rows.size(), 2u) << report;
  EXPECT_EQ(rows[0].source, "a.bmp");
  EXPECT_EQ(rows[1].source, "b.bmp");
  for (const CsvRow& row : rows) EXPECT_EQ(row.runId.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(rows[0].runId.size(), 32u);
  EXPECT_NE(rows[0].runId, rows[1].runId);
  // Without it the report starts afresh.
  EXPECT_EQ(convert({"-q", "--report", "r.csv", "-o", "out", "a.bmp"}).status, 0);
  EXPECT_EQ(csvRows(slurp(root / "r.csv")).size(), 1u);
}

// A JSON Lines report opens with the run's record and ends with its
// summary, which --summary also writes alone; on standard output too.
TEST_F(Converter, JsonLinesReportHoldsTheRunAndItsSummary) {
  put(root / "a.bmp", colourBmp(2, 2, 1));
  const std::vector<std::string> args{"--report", "r.jsonl", "--report-format", "jsonl", "--summary", "s.json",
                                      "-o",       "out",     "--mkdir",         "a.bmp", "gone.bmp"};
  const Outcome r = convert(args);
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> lines;
  std::istringstream report(slurp(root / "r.jsonl"));
  for (std::string line; std::getline(report, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u) << slurp(root / "r.jsonl");
  const std::string& run = lines.front();
  ASSERT_EQ(run.rfind("{\"record\":\"run\",\"run_id\":\"", 0), 0u) << run;
  const std::string runId = run.substr(26, 32);
  EXPECT_TRUE(contains(run, ",\"started\":\"20")) << run;
  EXPECT_TRUE(contains(run, "Z\",\"host\":\"")) << run;
  EXPECT_TRUE(run.ends_with(
      ",\"options\":[\"--report\",\"r.jsonl\",\"--report-format\",\"jsonl\",\"--summary\",\"s.json\",\"-o\",\"out\","
      "\"--mkdir\",\"a.bmp\",\"gone.bmp\"]}"))
      << run;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    EXPECT_FALSE(contains(lines[i], "\"record\"")) << lines[i];
    EXPECT_TRUE(lines[i].ends_with(",\"run_id\":\"" + runId + "\"}")) << lines[i];
  }
  const std::string& summary = lines.back();
  const std::string start =
      "{\"record\":\"summary\",\"run_id\":\"" + runId + "\",\"converted\":1,\"skipped\":0,\"failed\":1,\"seconds\":";
  EXPECT_EQ(summary.rfind(start, 0), 0u) << summary;
  EXPECT_TRUE(summary.ends_with(",\"exit_status\":1}")) << summary;
  EXPECT_EQ(slurp(root / "s.json"), summary + "\n");
  EXPECT_EQ(filesBelow(root), (std::set<std::string>{"a.bmp", "out/a.tif", "r.jsonl", "s.json"}));

  const Outcome piped = convert({"--report", "-", "--report-format", "jsonl", "-o", "out", "a.bmp"});
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out.rfind("{\"record\":\"run\",", 0), 0u) << piped.out;
  EXPECT_TRUE(contains(piped.out, "\n{\"record\":\"summary\",")) << piped.out;
  EXPECT_TRUE(piped.out.ends_with(",\"exit_status\":0}\n")) << piped.out;
}

// Progress records go to standard error whatever it leads to (here a
// file), the last one when the run ends.
TEST_F(Converter, ProgressRecordsOnAStandardErrorThatIsNoTerminal) {
  put(root / "a.bmp", colourBmp(2, 2, 1));
  put(root / "b.bmp", colourBmp(2, 2, 2));
  const Outcome r = convert({"-q", "--progress-every", "3600", "-o", "out", "--mkdir", "a.bmp", "b.bmp", "gone.bmp"});
  EXPECT_EQ(r.status, 1);
  std::istringstream lines(r.err);
  std::vector<std::string> records;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("progress: ", 0) == 0) records.push_back(line);
  ASSERT_EQ(records.size(), 1u) << r.err;
  EXPECT_EQ(records[0].rfind("progress: 3/3 files, 1 failed, ", 0), 0u) << records[0];
  EXPECT_TRUE(records[0].ends_with(" s")) << records[0];
  EXPECT_TRUE(contains(records[0], " files/s, ")) << records[0];
}

// A full output file system (a small tmpfs, mounted in a mount namespace of
// the converter's own) stops the run within a few files: those in hand
// finish, every other file has a row saying it was not started, and the
// run ends with status 3.
TEST_F(Converter, AFullDiskStopsTheRunWithACodeOnEveryRow) {
  const fs::path out = root / "out";
  fs::create_directory(out);
  const auto mountSmallDisk = [out] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", out.c_str(), "tmpfs", 0, "size=96k") != 0)
      ::_exit(125);
  };
  {
    const pid_t probe = ::fork();
    if (probe == 0) {
      mountSmallDisk();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(probe, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      GTEST_SKIP() << "mounting a small tmpfs needs root (CAP_SYS_ADMIN) and mount namespaces";
  }
  constexpr int kFiles = 40;
  std::vector<std::string> args{"-j", "2", "--compression", "none", "--report", "r.csv", "-o", "out"};
  for (int i = 0; i < kFiles; ++i) {
    args.push_back("f" + std::to_string(100 + i) + ".bmp");
    put(root / args.back(), colourBmp(100, 100, i));  // 30 KB each, uncompressed
  }
  const Outcome r = convert(args, mountSmallDisk);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(contains(r.err, "No space left on device")) << r.err;
  EXPECT_TRUE(contains(r.err, "fernhollow-convert: stopped early: ")) << r.err;
  const std::vector<CsvRow> rows = csvRows(slurp(root / "r.csv"));
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kFiles)) << slurp(root / "r.csv");
  std::map<std::string, int> codes;
  for (const CsvRow& row : rows) {
    ++codes[row.status + " " + row.code];
    EXPECT_TRUE(row.status == "converted" ? row.code.empty() : !row.code.empty()) << row.source;
  }
  EXPECT_GE(codes["failed no-space"], 1) << r.err;
  EXPECT_LE(codes["failed no-space"], 4) << "files started after the disk was full";
  EXPECT_GE(codes["failed not-started"], kFiles - 8);
  EXPECT_EQ(codes["converted "] + codes["failed no-space"] + codes["failed not-started"], kFiles);
}

// ---- names, progress ---------------------------------------------------------

TEST_F(Converter, NamesThatAreNotUtf8AreConvertedUnderTheirBytes) {
  const std::string name = "n\xff\xfe";
  put(root / "in" / (name + ".bmp"), colourBmp(3, 2, 5));
  put(root / "in" / "d\xfe" / "x.bmp", colourBmp(2, 2, 6));
  const Outcome file = convert({"in/" + name + ".bmp"});
  EXPECT_EQ(file.status, 0) << file.err;
  EXPECT_EQ(colourMismatch(root / "in" / (name + ".tif"), 3, 2, 5), "");

  fs::create_directory(root / ("out" + name));
  const Outcome folder = convert({"-v", "-r", "-o", "out" + name, "in"});
  EXPECT_EQ(folder.status, 0) << folder.err;  // a folder so named is walked like any other
  EXPECT_EQ(colourMismatch(root / ("out" + name) / (name + ".tif"), 3, 2, 5), "");
  EXPECT_EQ(colourMismatch(root / ("out" + name) / "d\xfe" / "x.tif", 2, 2, 6), "");
  EXPECT_TRUE(contains(folder.out, "in/n\\xFF\\xFE.bmp -> outn\\xFF\\xFE/n\\xFF\\xFE.tif")) << folder.out;
  EXPECT_TRUE(contains(folder.out, "in/d\\xFE/x.bmp -> outn\\xFF\\xFE/d\\xFE/x.tif")) << folder.out;
}

// What stands at a target decides before the source is read: a private
// file stays private when replaced; a folder or a pipe there fails that
// file (its source is not even a picture here, and is never read).
TEST_F(Converter, WhatStandsAtATargetIsRespected) {
  put(root / "a.bmp", colourBmp(3, 2, 1));
  put(root / "a.tif", "older");
  fs::permissions(root / "a.tif", fs::perms::owner_read | fs::perms::owner_write);
  put(root / "b.bmp", "not a picture");
  fs::create_directory(root / "b.tif");
  put(root / "c.bmp", "not a picture");
  ASSERT_EQ(::mkfifo((root / "c.tif").c_str(), 0600), 0);
  const Outcome out = convert({"a.bmp", "b.bmp", "c.bmp"});
  EXPECT_EQ(out.status, 1);
  EXPECT_TRUE(contains(out.out, "converted 1, skipped 0, failed 2")) << out.out;
  EXPECT_TRUE(contains(out.err, "Cannot save b.bmp as b.tif: a folder has the target's name; it was left as it is."))
      << out.err;
  EXPECT_TRUE(contains(out.err, "Cannot save c.bmp as c.tif: a pipe, socket or device has the target's name"))
      << out.err;
  EXPECT_FALSE(contains(out.err, "Cannot load"));
  EXPECT_EQ(colourMismatch(root / "a.tif", 3, 2, 1), "");
  EXPECT_EQ(fs::status(root / "a.tif").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(fs::is_directory(root / "b.tif"));
  EXPECT_TRUE(fs::is_fifo(root / "c.tif"));

  // A file whose access control list shuts one user out, though its
  // permission bits let everybody read it: the new file keeps the list.
  put(root / "d.tif", "older");
  fs::permissions(root / "d.tif",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  const std::string list = accessList(61'234);
  if (::setxattr((root / "d.tif").c_str(), "system.posix_acl_access", list.data(), list.size(), 0) != 0) {
    ASSERT_EQ(errno, EOPNOTSUPP) << std::strerror(errno);
    GTEST_SKIP() << "the temporary folder's file system keeps no access control lists";
  }
  ASSERT_EQ(::link((root / "a.bmp").c_str(), (root / "d.bmp").c_str()), 0);
  const Outcome replaced = convert({"d.bmp"});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(colourMismatch(root / "d.tif", 3, 2, 1), "");
  std::string kept(list.size() + 16, '\0');
  const ssize_t size = ::getxattr((root / "d.tif").c_str(), "system.posix_acl_access", kept.data(), kept.size());
  ASSERT_GE(size, 0) << "the new file has no access control list";
  kept.resize(static_cast<std::size_t>(size));
  EXPECT_EQ(kept, list);
}

// Under a file-size limit the file that passes it fails with the reason;
// the batch goes on and says so.
TEST_F(Converter, AFileSizeLimitFailsOnlyTheFilesThatPassIt) {
  put(root / "small.bmp", colourBmp(4, 4, 2));
  // Noise does not compress: this one needs far more than the limit.
  std::string noise = bmpHeaders(300, 300, 24, 0, 900 * 300);
  std::uint32_t state = 12345;
  for (int i = 0; i < 900 * 300; ++i) {
    state = state * 1103515245u + 12345u;
    noise.push_back(static_cast<char>(state >> 24));
  }
  put(root / "big.bmp", noise);
  const Outcome out = convert({"big.bmp", "small.bmp"}, [] {
    const rlimit limit{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(out.status, 1);
  EXPECT_TRUE(contains(out.err, "Cannot save big.bmp as big.tif: ")) << out.err;
  EXPECT_TRUE(contains(out.err, "File too large")) << out.err;
  EXPECT_TRUE(contains(out.out, "converted 1, skipped 0, failed 1")) << out.out;
  EXPECT_EQ(colourMismatch(root / "small.tif", 4, 4, 2), "");
  EXPECT_EQ(filesBelow(root), (std::set<std::string>{"big.bmp", "small.bmp", "small.tif"}));

  // The report passes the limit (as on a full disk): the row cut short is
  // cut away again, so the report holds whole rows only, and merges.
  std::vector<std::string> args{"-q", "--report", "r.csv", "-o", "out", "--mkdir"};
  for (int i = 0; i < 60; ++i) {
    args.push_back("s" + std::to_string(i) + ".bmp");
    put(root / args.back(), colourBmp(2, 2, i));
  }
  constexpr rlim_t kLimit = 2000;
  const Outcome limited = convert(args, [] {
    const rlimit limit{kLimit, kLimit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  // A report that cannot be written stops the run: what was in hand is
  // finished, nothing new is started.
  EXPECT_EQ(limited.status, 3);
  EXPECT_EQ(limited.err.rfind("Cannot write the report r.csv: File too large.\n", 0), 0u) << limited.err;
  EXPECT_TRUE(contains(limited.err, "fernhollow-convert: stopped early: ")) << limited.err;
  const std::string report = slurp(root / "r.csv");
  ASSERT_GT(report.size(), 100u);
  EXPECT_LE(report.size(), kLimit);
  EXPECT_EQ(report.substr(report.size() - 2), "\r\n");
  std::istringstream rows(report);
  std::size_t count = 0;
  for (std::string line; std::getline(rows, line); ++count) {
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 10) << line;
    EXPECT_EQ(line.back(), '\r') << line;
  }
  EXPECT_LT(count, 61u);
  EXPECT_LT(filesBelow(root / "out").size(), 60u) << "the files after the report failed were not started";
}

// An RLE8 picture of `w` × `h` pixels whose data is only "end of bitmap":
// a few bytes that declare as much memory as the size says.
std::string rleEndOnlyBmp(int w, int h) {
  std::string s = bmpHeaders(w, h, 8, 1024, 2);
  s[30] = 1;  // biCompression: BI_RLE8
  s.append(1024, '\0');
  s += std::string("\0\1", 2);
  return s;
}

// A file that declares more pixels, or more memory decoded, than allowed
// fails as too large before that memory is taken; the others convert.
TEST_F(Converter, APictureOverThePerFileLimitsFailsBeforeItsMemoryIsTaken) {
  put(root / "bomb.bmp", rleEndOnlyBmp(32000, 32000));
  ASSERT_EQ(fs::file_size(root / "bomb.bmp"), 1080u);
  put(root / "page.bmp", rleEndOnlyBmp(2000, 2000));
  const std::vector<std::pair<std::vector<std::string>, std::string>> table = {
      {{"bomb.bmp"}, "too large: 32000 × 32000 pixels exceeds the limit of 1000000000 pixels"},
      {{"--max-pixels", "2G", "--max-memory", "512M", "bomb.bmp"},
       "too large: decoding 32000 × 32000 compressed pixels needs 1024000002 bytes, over the limit of 536870912 bytes"},
      {{"--max-pixels", "3M", "page.bmp"}, "too large: 2000 × 2000 pixels exceeds the limit of 3000000 pixels"},
      {{"--max-memory", "3M", "page.bmp"}, "over the limit of 3145728 bytes"},
      {{"page.bmp"}, ""},
  };
  for (const auto& [args, reason] : table) {
    SCOPED_TRACE(args.back() + " " + args.front());
    fs::remove(root / "page.tif");
    std::vector<std::string> withReport = args;
    withReport.insert(withReport.begin(), {"--report", "../report.csv"});
    const Outcome out = convert(withReport);
    EXPECT_LT(out.peakKilobytes, 100 * 1024);
    const std::string report = slurp(base_.path() / "report.csv");
    if (reason.empty()) {
      EXPECT_EQ(out.status, 0) << out.err;
      EXPECT_TRUE(contains(report, ",converted,")) << report;
      continue;
    }
    EXPECT_EQ(out.status, 1);
    EXPECT_TRUE(contains(out.err, reason)) << out.err;
    EXPECT_TRUE(contains(report, ",failed,") && contains(report, reason)) << report;
  }
  EXPECT_EQ(filesBelow(root), (std::set<std::string>{"bomb.bmp", "page.bmp", "page.tif"}));
}

// Names are shown so that a terminal acts on nothing in them and no escaped
// name reads as another; the report keeps their exact bytes.
TEST_F(Converter, ControlCharactersInNamesAreShownEscaped) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {"cr\rFAKE: converted.bmp", "cr\\rFAKE: converted.bmp"},
      {"esc\x1b[31mred.bmp", "esc\\x1B[31mred.bmp"},
      {"new\nline.bmp", "new\\nline.bmp"},
      {"back\\slash.bmp", "back\\\\slash.bmp"},
      {"del\x7f.bmp", "del\\x7F.bmp"},
      {"c1\xc2\x9b.bmp", "c1\\xC2\\x9B.bmp"},
  };
  std::vector<std::string> args{"--report", "report.csv"};
  for (const auto& [name, shownAs] : names) {
    put(root / name, "not a picture");
    args.push_back(name);
  }
  const Outcome out = convert(args);
  EXPECT_EQ(out.status, 1);
  for (const auto& [name, shownAs] : names) {
    EXPECT_TRUE(contains(out.err, "Cannot load " + shownAs + ": ")) << shownAs << "\n" << out.err;
    EXPECT_TRUE(contains(slurp(root / "report.csv"), name)) << shownAs;
  }
  EXPECT_EQ(occurrences(out.err, "\n"), names.size()) << out.err;
  EXPECT_FALSE(contains(out.err, "\r"));
  EXPECT_FALSE(contains(out.err, "\x1b"));
  EXPECT_FALSE(contains(out.err, "\x7f"));
}

TEST_F(Converter, AFullStandardOutputIsSaidOnStandardError) {
  put(root / "a.bmp", colourBmp(2, 2, 1));
  const Outcome out = convert({"a.bmp"}, [] {
    const int full = ::open("/dev/full", O_WRONLY);
    if (full >= 0) ::dup2(full, 1);
  });
  EXPECT_EQ(out.status, 1);
  EXPECT_TRUE(contains(out.err, "fernhollow-convert: standard output could not be written: No space left on device"))
      << out.err;
  EXPECT_EQ(colourMismatch(root / "a.tif", 2, 2, 1), "");
}

TEST_F(Converter, ProgressLineOnlyOnATerminal) {
  put(root / "a.bmp", colourBmp(2, 2, 1));
  const Outcome piped = convert({"a.bmp"});
  EXPECT_EQ(piped.err, "");

  std::vector<std::string> args{"a.bmp"};
  std::vector<char*> argv = argvOf(args);
  int terminal = -1;
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(root.c_str()) != 0) ::_exit(127);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  std::string seen;
  char buffer[512];
  for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;) seen.append(buffer, n);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(terminal);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(contains(seen, "\r\033[K1/1 files")) << seen;
}

// ---- as a worker of a farm ----------------------------------------------------

// The small things a farm operator meets, each as the converter says it.
TEST_F(Converter, MessagesOfTheCommandLineAndTheRun) {
  put(root / "a.bmp", colourBmp(2, 2, 1));
  put(root / "line\nbreak.bmp", "not a picture");
  put(root / "nul.list", std::string("a.bmp\0", 6));
  fs::create_directory(root / "empty");
  const fs::path temporary = base_.path() / "tmp";
  fs::create_directory(temporary);
  const auto stdoutClosed = [] { ::close(1); };
  // A reader that went away (head, done with what it wanted).
  const auto readerGone = [temporary] {
    int pipe[2];
    if (::pipe(pipe) != 0) ::_exit(126);
    ::dup2(pipe[1], 1);
    ::close(pipe[0]);
    ::close(pipe[1]);
    ::setenv("TMPDIR", temporary.c_str(), 1);
  };
  const auto zerosIn = [] {
    const int zeros = ::open("/dev/zero", O_RDONLY);
    ::dup2(zeros, 0);
  };
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string err;  // a part of standard error
    std::function<void()> inChild = {};
  };
  const std::vector<Row> table = {
      {{"--report", "/dev/full", "a.bmp"},
       2,
       "fernhollow-convert: cannot write the report /dev/full: No space left on device\n"},
      {{"--bogus", "a.bmp"}, 2, "fernhollow-convert: unknown option '--bogus'\n"},
      {{"-y.bmp"}, 2, "unknown option '-y' in '-y.bmp' (an input whose name begins with \"-\" goes after --)\n"},
      {{"--mkdir", "a.bmp"}, 2, "fernhollow-convert: --mkdir needs -o (or --multipage)\n"},
      {{"empty"},
       0,
       "fernhollow-convert: note: the folder empty holds no BMP files (-r also looks in the folders below it)\n"},
      {{"-j", "32768", "--dry-run", "a.bmp"}, 0, ""},
      {{"-j", "32768", "a.bmp"},
       0,
       "fernhollow-convert: note: -j 32768 lowered to 1: the batch has no work for more threads\n"},
      // One line however the name breaks, and the file named once.
      {{"line\nbreak.bmp"}, 1, "Cannot load line\\nbreak.bmp: "},
      {{"--files-from", "nul.list"},
       2,
       "fernhollow-convert: the list nul.list holds NUL bytes, which no name holds: give -0 for a list whose names "
       "end in NUL (find -print0)\n"},
      // An endless input that is no picture is refused by its start.
      {{"-o", "-", "-"}, 1, "Cannot load standard input: it is not a picture of a kind this program reads.\n", zerosIn},
      {{"-o", "-", "a.bmp"}, 2, "fernhollow-convert: -o - needs standard output, which is closed\n", stdoutClosed},
      {{"--report", "-", "a.bmp"},
       2,
       "fernhollow-convert: --report - needs standard output, which is closed\n",
       stdoutClosed},
      {{"-o", "-", "a.bmp"}, 1, "Cannot write the TIFF file of a.bmp to standard output: Broken pipe.\n", readerGone},
      {{"--report", "-", "a.bmp"}, 2, "fernhollow-convert: cannot write the report -: Broken pipe\n", readerGone},
      {{"--report", "-", "--report-format", "jsonl", "a.bmp"},
       2,
       "fernhollow-convert: cannot write the report -: Broken pipe\n",
       readerGone},
      {{"-v", "a.bmp"},
       1,
       "fernhollow-convert: standard output could not be written: Broken pipe\n",
       [&] {
         readerGone();
         refuseUnnamedFiles();
       }},
  };
  for (const Row& row : table) {
    const Outcome r = convert(row.args, row.inChild);
    EXPECT_EQ(r.status, row.status) << row.args[0] << "\n" << r.err;
    EXPECT_TRUE(contains(r.err, row.err)) << row.args[0] << "\n" << r.err;
  }
  // Nothing of the readers that went away is left, in TMPDIR or beside a
  // target.
  EXPECT_TRUE(fs::is_empty(temporary));
  EXPECT_EQ(filesBelow(root), (std::set<std::string>{"a.bmp", "a.tif", "line\nbreak.bmp", "nul.list"}));
  for (const auto& entry : fs::directory_iterator(root))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".fernhollow-")) << entry.path();

  // With both standard streams closed, what they would have said goes
  // nowhere, and certainly not into the report.
  put(root / "bad.bmp", "BM broken");
  const Outcome closed = convert({"--report", "r.csv", "bad.bmp"}, [] {
    ::close(1);
    ::close(2);
  });
  EXPECT_EQ(closed.status, 1);
  EXPECT_TRUE(contains(slurp(root / "r.csv"), "bad.bmp,bad.tif,failed,")) << slurp(root / "r.csv");
  EXPECT_FALSE(contains(slurp(root / "r.csv"), "Cannot load")) << slurp(root / "r.csv");
  const Outcome broken = convert({"line\nbreak.bmp"});
  EXPECT_EQ(occurrences(broken.err, "\n"), 1u) << broken.err;
  EXPECT_EQ(occurrences(broken.err, "line"), 1u) << broken.err;
}

// Verbose lines and report rows come in input order, whatever order the
// threads finish in: a big file first, small ones after it.
TEST_F(Converter, RowsComeInInputOrder) {
  std::vector<std::string> args{"-v", "-j", "4", "--report", "r.jsonl", "--report-format", "jsonl"};
  for (int i = 0; i < 12; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bmp";
    put(root / name, colourBmp(i == 0 ? 900 : 3, i == 0 ? 900 : 3, i));
    args.push_back(name);
  }
  const Outcome r = convert(args);
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream out(r.out), report(slurp(root / "r.jsonl"));
  std::string line;
  ASSERT_TRUE(std::getline(report, line));
  EXPECT_EQ(line.rfind("{\"record\":\"run\",", 0), 0u) << line;
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(std::getline(out, line));
    EXPECT_EQ(line.rfind("f" + std::to_string(i) + ".bmp -> f" + std::to_string(i) + ".tif, ", 0), 0u) << line;
    ASSERT_TRUE(std::getline(report, line));
    const std::string start = "{\"source\":\"f" + std::to_string(i) + ".bmp\",\"target\":\"f" + std::to_string(i) +
                              ".tif\",\"status\":\"converted\",\"reason\":\"\",\"bytes_in\":";
    EXPECT_EQ(line.rfind(start, 0), 0u) << line;
    EXPECT_TRUE(contains(line, i == 0 ? "\"pixels\":810000," : "\"pixels\":9,")) << line;
  }
}

// Files from a list (with names that need NUL separation), a report without
// header, and --update on a re-run.
TEST_F(Converter, ListsAndUpdateRuns) {
  const std::string odd = "odd\nname.bmp";
  put(root / odd, colourBmp(3, 3, 1));
  put(root / "b.bmp", colourBmp(2, 2, 2));
  put(root / "list", odd + std::string(1, '\0') + "b.bmp" + std::string(1, '\0'));
  fs::create_directory(root / "out");
  const Outcome first =
      run({"-0", "--files-from", "-", "-o", "out", "--report", "r.csv", "--report-no-header"}, root, [] {
        const int list = ::open("list", O_RDONLY);
        ::dup2(list, 0);
      });
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(colourMismatch(root / "out/odd\nname.tif", 3, 3, 1), "");
  EXPECT_EQ(slurp(root / "r.csv").rfind("\"odd\nname.bmp\",\"out/odd\nname.tif\",converted,", 0), 0u)
      << slurp(root / "r.csv");
  // A changed source converts again; the other is up to date.
  put(root / "b.bmp", colourBmp(2, 2, 7));
  const struct timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 10, 0}};
  ::utimensat(AT_FDCWD, (root / "b.bmp").c_str(), later, 0);
  const Outcome again = convert({"-u", "-v", "-0", "--files-from", "list", "-o", "out"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(contains(again.out, "odd\\nname.bmp -> out/odd\\nname.tif: skipped, the target is up to date"))
      << again.out;
  EXPECT_TRUE(contains(again.out, "converted 1, skipped 1, failed 0")) << again.out;
  EXPECT_EQ(colourMismatch(root / "out/b.tif", 2, 2, 7), "");
  // A multi-page file is up to date when it is as new as every page's source.
  const struct timespec past[2] = {{0, UTIME_OMIT}, {2000, 0}};
  ::utimensat(AT_FDCWD, (root / "b.bmp").c_str(), past, 0);
  EXPECT_TRUE(contains(convert({"-u", "--multipage", "m.tif", "b.bmp"}).out, "converted 1, skipped 0"));
  EXPECT_TRUE(contains(convert({"-u", "--multipage", "m.tif", "b.bmp"}).out, "converted 0, skipped 1"));
  const struct timespec earlier[2] = {{0, UTIME_OMIT}, {1000, 0}};
  ::utimensat(AT_FDCWD, (root / "m.tif").c_str(), earlier, 0);
  EXPECT_TRUE(contains(convert({"-u", "--multipage", "m.tif", "b.bmp"}).out, "converted 1, skipped 0"));
}

// --update reads what each TIFF records of its source and of the options
// that shaped it: a corrected scan of the same size delivered with the old
// date, or other options, convert again; a source whose inode changed but
// whose bytes did not stays, and so does a newer file that records nothing.
TEST_F(Converter, UpdateComparesWhatTheTargetRecords) {
  const fs::path source = root / "a.bmp";
  const struct timespec old[2] = {{0, UTIME_OMIT}, {1'600'000'000, 5}};
  put(source, colourBmp(4, 4, 1));
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), old, 0), 0);
  ASSERT_EQ(convert({"a.bmp"}).status, 0);
  auto update = [&](std::vector<std::string> extra) -> std::string {
    extra.insert(extra.begin(), {"-u", "a.bmp"});
    const Outcome r = convert(extra);
    EXPECT_EQ(r.status, 0) << r.err;
    if (contains(r.out, "converted 1, skipped 0")) return "converted";
    if (contains(r.out, "converted 0, skipped 1")) return "skipped";
    return r.out;
  };
  EXPECT_EQ(update({}), "skipped");
  ASSERT_EQ(::chmod(source.c_str(), 0600), 0);
  EXPECT_EQ(update({}), "skipped");
  EXPECT_EQ(update({"--compression", "none"}), "converted");
  EXPECT_EQ(update({"--compression", "none"}), "skipped");
  EXPECT_EQ(update({}), "converted");

  put(source, colourBmp(4, 4, 2));
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), old, 0), 0);
  EXPECT_EQ(update({}), "converted");
  EXPECT_EQ(colourMismatch(root / "a.tif", 4, 4, 2), "");

  {
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen((root / "a.tif").c_str(), "w"), TIFFClose);
    ASSERT_TRUE(tif);
    TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, 1u);
    TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, 1u);
    TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    std::uint8_t pixel = 0;
    ASSERT_EQ(TIFFWriteScanline(tif.get(), &pixel, 0, 0), 1);
  }
  EXPECT_EQ(update({"--compression", "zstd"}), "skipped");
}

// A picture through a pipe: standard input in, its TIFF file out.
TEST_F(Converter, StandardInputToStandardOutput) {
  put(root / "a.bmp", colourBmp(5, 4, 3));
  const Outcome piped = convert({"-q", "-o", "-", "-"}, [] {
    const int picture = ::open("a.bmp", O_RDONLY);
    ::dup2(picture, 0);
  });
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(colourMismatch(root / "../stdout.txt", 5, 4, 3), "");
  EXPECT_EQ(filesBelow(root), std::set<std::string>{"a.bmp"});
  const Outcome named = convert({"-o", "-", "a.bmp"});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(colourMismatch(root / "../stdout.txt", 5, 4, 3), "");
  EXPECT_TRUE(contains(named.err, "converted 1, skipped 0, failed 0")) << named.err;  // standard output is the TIFF
}

// Two workers with different sources for one target, started together
// again and again: one converts, the other skips, and the winner's picture
// is the one in place. Never both "converted".
TEST_F(Converter, NeverOverwriteMeansNeverBetweenTwoWorkers) {
  put(root / "one/p.bmp", colourBmp(400, 300, 1));
  put(root / "two/p.bmp", colourBmp(400, 300, 2));
  fs::create_directory(root / "out");
  for (int round = 0; round < 25; ++round) {
    fs::remove(root / "out/p.tif");
    std::array<pid_t, 2> pids{};
    for (int w = 0; w < 2; ++w) {
      std::vector<std::string> args{"-q",
                                    "--skip-existing",
                                    "-o",
                                    "out",
                                    "--report",
                                    "r" + std::to_string(w) + ".csv",
                                    w == 0 ? "one/p.bmp" : "two/p.bmp"};
      std::vector<char*> argv = argvOf(args);
      pids[w] = ::fork();
      if (pids[w] == 0) {
        if (::chdir(root.c_str()) != 0) ::_exit(127);
        ::execv(argv[0], argv.data());
        ::_exit(127);
      }
    }
    for (pid_t pid : pids) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
    std::array<bool, 2> won{};
    int converted = 0, skipped = 0;
    for (int w = 0; w < 2; ++w) {
      // The row that stands is the last: the loser's file was converted,
      // and then found its name taken.
      std::istringstream report(slurp(root / ("r" + std::to_string(w) + ".csv")));
      std::string last;
      for (std::string line; std::getline(report, line);) last = line;
      won[w] = contains(last, ",converted,");
      converted += won[w];
      skipped += contains(last, ",skipped,");
    }
    ASSERT_EQ(converted, 1) << "round " << round;
    ASSERT_EQ(skipped, 1) << "round " << round;
    EXPECT_EQ(colourMismatch(root / "out/p.tif", 400, 300, won[0] ? 1 : 2), "") << "round " << round;
  }
  EXPECT_EQ(filesBelow(root / "out"), std::set<std::string>{"p.tif"});
}

// Shards add up to one run also in what they report: a missing file is
// reported by the shard of the target its name gives, a folder without BMP
// files by shard 1 alone.
TEST_F(Converter, ShardsReportEachProblemOnce) {
  std::vector<std::string> args{"--report-no-header", "-o", "out", "--mkdir"};
  for (int i = 0; i < 8; ++i) {
    args.push_back("f" + std::to_string(i) + ".bmp");
    put(root / args.back(), colourBmp(2, 2, i));
  }
  fs::create_directory(root / "empty");
  args.insert(args.end(), {"gone.bmp", "empty"});
  // The rows without their milliseconds and run id (the fourth column from
  // the end, and the last), sorted: what a merge compares.
  const auto rowsOf = [&](const std::string& report) {
    std::multiset<std::string> rows;
    std::istringstream lines(slurp(root / report));
    for (std::string line; std::getline(lines, line);) {
      line.erase(line.rfind(','));
      const std::size_t sha256 = line.rfind(',', line.rfind(',') - 1);
      const std::size_t milliseconds = line.rfind(',', sha256 - 1);
      rows.insert(line.erase(milliseconds, sha256 - milliseconds));
    }
    return rows;
  };
  auto one = args;
  one.insert(one.end(), {"--report", "one.csv"});
  const Outcome whole = convert(one);
  EXPECT_EQ(whole.status, 1);
  std::multiset<std::string> merged;
  int failedShards = 0, notes = 0;
  for (int k = 1; k <= 4; ++k) {
    auto shard = args;
    shard.insert(shard.end(), {"--shard", std::to_string(k) + "/4", "--report", "s" + std::to_string(k) + ".csv"});
    const Outcome part = convert(shard);
    EXPECT_TRUE(part.status == 0 || part.status == 1) << k << part.err;
    failedShards += part.status == 1;
    notes += static_cast<int>(occurrences(part.err, "note: the folder empty holds no BMP files"));
    if (k != 1) {
      EXPECT_FALSE(contains(part.err, "empty")) << k << part.err;
    }
    const auto rows = rowsOf("s" + std::to_string(k) + ".csv");
    merged.insert(rows.begin(), rows.end());
  }
  EXPECT_EQ(merged, rowsOf("one.csv"));
  EXPECT_EQ(std::count_if(merged.begin(), merged.end(),
                          [](const std::string& row) { return row.starts_with("gone.bmp,,failed,"); }),
            1);
  EXPECT_EQ(failedShards, 1);
  EXPECT_EQ(notes, 1);
}

// --keep-times gives the times to the file written, never to what a link
// put at the target's name leads to: links are swapped in at every target
// again and again while the files are named, and the file outside the
// output folder keeps its times.
TEST_F(Converter, KeepTimesNeverReachThroughALinkAtTheTarget) {
  constexpr int kFiles = 100, kRounds = 5;
  std::vector<std::string> args{"-q", "--keep-times", "-j", "4", "-o", "out"};
  const struct timespec sourceTimes[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  for (int i = 0; i < kFiles; ++i) {
    args.push_back("f" + std::to_string(i) + ".bmp");
    put(root / args.back(), colourBmp(8, 8, i));
    ASSERT_EQ(::utimensat(AT_FDCWD, (root / args.back()).c_str(), sourceTimes, 0), 0);
  }
  put(root / "outside.tif", "not the converter's");
  const struct timespec outsideTimes[2] = {{1'500'000'000, 0}, {1'500'000'000, 0}};
  for (int round = 0; round < kRounds; ++round) {
    fs::remove_all(root / "out");
    fs::create_directory(root / "out");
    ASSERT_EQ(::utimensat(AT_FDCWD, (root / "outside.tif").c_str(), outsideTimes, 0), 0);
    std::atomic<bool> running{true};
    std::thread swapper([&] {
      for (int i = 0; running; i = (i + 1) % kFiles) {
        const fs::path link = root / "out" / ("link" + std::to_string(i));
        ::unlink(link.c_str());
        if (::symlink("../outside.tif", link.c_str()) == 0)
          ::rename(link.c_str(), (root / "out" / ("f" + std::to_string(i) + ".tif")).c_str());
      }
    });
    const Outcome r = convert(args);
    running = false;
    swapper.join();
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat outside {};
    ASSERT_EQ(::stat((root / "outside.tif").c_str(), &outside), 0);
    ASSERT_EQ(outside.st_mtim.tv_sec, outsideTimes[1].tv_sec) << "round " << round;
    ASSERT_EQ(outside.st_atim.tv_sec, outsideTimes[0].tv_sec) << "round " << round;
  }
}

// Stopped at random moments while it replaces older files, a run leaves no
// temporary file of either kind: unnamed files that take a hidden name for
// the moment of the replacing, and hidden files where the file system keeps
// no unnamed ones.
TEST_F(Converter, KilledAtRandomMomentsLeavesNoTemporaryFile) {
  constexpr int kFiles = 100, kRounds = 30;
  std::vector<std::string> args{"-q", "-j", "6", "-o", "out"};
  for (int i = 0; i < kFiles; ++i) {
    args.push_back("f" + std::to_string(i) + ".bmp");
    put(root / args.back(), colourBmp(64, 64, i));
  }
  std::vector<char*> argv = argvOf(args);
  std::mt19937 random(20240601);
  const auto olderFiles = [&] {
    fs::remove_all(root / "out");
    fs::create_directory(root / "out");
    for (int i = 0; i < kFiles; ++i) put(root / "out" / ("f" + std::to_string(i) + ".tif"), "older");
  };
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named temporary files" : "unnamed files");
    // The signal comes at a moment drawn from the time a whole run takes:
    // the fastest of three, so that a run slowed by a busy machine does not
    // draw moments after most runs have ended.
    auto took = std::chrono::microseconds::max();
    for (int whole = 0; whole < 3; ++whole) {
      olderFiles();
      const auto started = std::chrono::steady_clock::now();
      const Outcome run = convert(args, named ? refuseUnnamedFiles : std::function<void()>());
      ASSERT_EQ(run.status, 0) << run.err;
      took = std::min(
          took, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started));
    }
    int stoppedMidway = 0;
    for (int round = 0; round < kRounds; ++round) {
      olderFiles();
      const pid_t pid = ::fork();
      if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (::chdir(root.c_str()) != 0 || null < 0) ::_exit(127);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (named) refuseUnnamedFiles();
        ::execv(argv[0], argv.data());
        ::_exit(127);
      }
      ::usleep(std::uniform_int_distribution<useconds_t>(0, static_cast<useconds_t>(took.count()))(random));
      ::kill(pid, round % 2 ? SIGINT : SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
      ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) >= 125) << "the converter did not start";
      stoppedMidway += WIFSIGNALED(status);
      // A run that ended before its signal ran faster than the measured
      // ones (the machine got quieter): later moments come earlier.
      if (!WIFSIGNALED(status)) took = took * 3 / 4;
      std::set<std::string> left;
      for (const auto& entry : fs::directory_iterator(root / "out")) left.insert(entry.path().filename().string());
      ASSERT_EQ(left.size(), std::size_t{kFiles}) << "round " << round << ": " << *left.begin();
      ASSERT_FALSE(left.begin()->starts_with(".")) << "round " << round << ": " << *left.begin();
    }
    EXPECT_GT(stoppedMidway, kRounds / 3) << "the runs ended before the signals; the test proves little";
  }
}

// Starts the converter in `cwd`, what it says going nowhere, and returns its
// process id once `report` holds `lines` lines: a run well under way.
pid_t startAndAwaitRows(std::vector<std::string> args, const fs::path& cwd, const fs::path& report, std::size_t lines) {
  std::vector<char*> argv = argvOf(args);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  while (occurrences(slurp(report), "\n") < lines) ::usleep(2000);
  return pid;
}

// A run stopped by SIGTERM (a scheduler's time limit) leaves a report whose
// rows are whole and name files that are complete, and ends by that signal.
TEST_F(Converter, AReportSurvivesSigterm) {
  std::vector<std::string> args{"-j", "1", "--report", "r.csv", "-o", "out", "--mkdir"};
  for (int i = 0; i < 200; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bmp";
    put(root / name, colourBmp(300, 300, i));
    args.push_back(name);
  }
  const pid_t pid = startAndAwaitRows(args, root, root / "r.csv", 4);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  const std::string report = slurp(root / "r.csv");
  ASSERT_EQ(report.substr(report.size() - 2), "\r\n");
  std::istringstream rows(report);
  std::string line;
  std::getline(rows, line);
  int i = 0;
  for (; std::getline(rows, line); ++i) {
    const std::string start = "f" + std::to_string(i) + ".bmp,out/f" + std::to_string(i) + ".tif,converted,,";
    EXPECT_EQ(line.rfind(start, 0), 0u) << line;
  }
  EXPECT_GE(i, 3);
  EXPECT_LT(i, 200);
  // A file takes its name only after its row: none is named without one.
  // The last row's file may have been stopped between the two.
  for (int k = 0; k < i; ++k) {
    const fs::path target = root / "out" / ("f" + std::to_string(k) + ".tif");
    if (k == i - 1 && !fs::exists(target)) continue;
    EXPECT_EQ(colourMismatch(target, 300, 300, k), "");
  }
  EXPECT_LE(filesBelow(root / "out").size(), static_cast<std::size_t>(i));
}

// The output folder removed while the run goes on stops it: no file after
// can land anywhere. Every source has a row that stands, with a code.
TEST_F(Converter, AnOutputFolderRemovedMidRunStopsIt) {
  constexpr int kFiles = 200;
  std::vector<std::string> args{"-j", "1", "--report", "r.csv", "-o", "out", "--mkdir"};
  for (int i = 0; i < kFiles; ++i) {
    args.push_back("f" + std::to_string(100 + i) + ".bmp");
    put(root / args.back(), colourBmp(300, 300, i));
  }
  const pid_t pid = startAndAwaitRows(args, root, root / "r.csv", 4);
  // A file may be named while the folder is emptied: empty it again until
  // the folder itself is gone.
  for (std::error_code error; fs::remove_all(root / "out", error), error;) error.clear();
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 3);
  std::map<std::string, CsvRow> standing;  // the last row of each source
  for (const CsvRow& row : csvRows(slurp(root / "r.csv"))) standing[row.source] = row;
  ASSERT_EQ(standing.size(), static_cast<std::size_t>(kFiles));
  std::map<std::string, int> codes;
  std::string seen;
  for (const auto& [source, row] : standing) ++codes[row.status + " " + row.code];
  for (const auto& [code, count] : codes) seen += code + ": " + std::to_string(count) + "\n";
  EXPECT_GE(codes["failed output-gone"], 1) << seen;
  EXPECT_GE(codes["failed not-started"], 1);
  EXPECT_EQ(codes["converted "] + codes["failed output-gone"] + codes["failed not-started"], kFiles) << seen;
}

// ---- what files say of themselves, archive files, fixity --------------------

// A V5 BMP of 2 × 2 colour pixels: colour space `csType`, and `profile`
// embedded after the pixels.
std::string v5Bmp(std::uint32_t csType, const std::string& profile) {
  const int w = 2, h = 2, stride = 8;
  std::string s = headers(124, w, h, 24, 0, 0, stride * h, 11811, static_cast<std::uint32_t>(profile.size()));
  put32At(s, 14 + 56, csType);
  // The profile's place counts from the info header.
  put32At(s, 14 + 112, profile.empty() ? 0 : 124 + stride * h);
  put32At(s, 14 + 116, static_cast<std::uint32_t>(profile.size()));
  for (int y = h - 1; y >= 0; --y) {
    std::string row;
    for (int x = 0; x < w; ++x) {
      const Rgba c = colourAt(x, y, 5);
      row += {char(c >> 16 & 0xFF), char(c >> 8 & 0xFF), char(c & 0xFF)};
    }
    row.resize(stride, '\0');
    s += row;
  }
  return s + profile;
}

// A 32-bit picture with an alpha mask (V4 header, BI_BITFIELDS), its alpha
// running from clear to opaque.
std::string transparentBmp(int w, int h) {
  std::string s = headers(108, w, h, 32, 3, 0, 4 * w * h);
  const std::uint32_t masks[] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u};
  for (std::size_t i = 0; i < 4; ++i) put32At(s, 14 + 40 + 4 * i, masks[i]);
  for (int y = h - 1; y >= 0; --y)
    for (int x = 0; x < w; ++x) s += {char(x * 40), char(y * 40), char(90), char((x + y) * 30)};
  return s;
}

struct Tags {
  std::uint16_t compression = 0, unit = 0;
  float xResolution = 0, yResolution = 0;
  std::map<std::uint32_t, std::string> text;
  std::string icc;
};

Tags tagsOf(const fs::path& path) {
  Tags tags;
  std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), "r"), TIFFClose);
  if (!tif) return tags;
  TIFFGetField(tif.get(), TIFFTAG_COMPRESSION, &tags.compression);
  TIFFGetField(tif.get(), TIFFTAG_RESOLUTIONUNIT, &tags.unit);
  TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, &tags.xResolution);
  TIFFGetField(tif.get(), TIFFTAG_YRESOLUTION, &tags.yResolution);
  for (std::uint32_t tag : {TIFFTAG_DOCUMENTNAME, TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_SOFTWARE, TIFFTAG_DATETIME,
                            TIFFTAG_ARTIST, TIFFTAG_COPYRIGHT}) {
    char* text = nullptr;
    if (TIFFGetField(tif.get(), tag, &text)) tags.text[tag] = text;
  }
  std::uint32_t size = 0;
  void* icc = nullptr;
  if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &size, &icc)) tags.icc.assign(static_cast<char*>(icc), size);
  return tags;
}

// The file's modification time as TIFF dates say it, in local time.
std::string modifiedAsTiffDate(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  std::tm local{};
  ::localtime_r(&info.st_mtime, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local);
  return text;
}

TEST_F(Converter, ExactResolutionDescriptiveTagsAndTheSameBytesTwice) {
  put(root / "s300.bmp", colourBmp(4, 3, 1));
  put(root / "s400.bmp", bmpHeaders(1, 1, 24, 0, 4, 15748) + std::string(4, '\x7F'));
  put(root / "s600.bmp", bmpHeaders(1, 1, 24, 0, 4, 23622) + std::string(4, '\x7F'));
  put(root / "none.bmp", bmpHeaders(1, 1, 24, 0, 4, 0) + std::string(4, '\x7F'));
  const std::vector<std::string> sources = {"s300.bmp", "s400.bmp", "s600.bmp", "none.bmp"};
  for (const char* out : {"one", "two"}) {
    std::vector<std::string> args = {"-q",         "-o",
                                     out,          "--mkdir",
                                     "--report",   std::string(out) + ".csv",
                                     "--describe", "Copyright=City Archive, 2024",
                                     "--describe", "ImageDescription=Harbour"};
    args.insert(args.end(), sources.begin(), sources.end());
    const Outcome r = convert(args);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const std::pair<const char*, float> wanted[] = {{"s300", 300}, {"s400", 400}, {"s600", 600}, {"none", 96}};
  for (const auto& [name, dpi] : wanted) {
    const Tags tags = tagsOf(root / "one" / (std::string(name) + ".tif"));
    EXPECT_EQ(tags.unit, RESUNIT_INCH) << name;
    EXPECT_EQ(tags.xResolution, dpi) << name;
    EXPECT_EQ(tags.yResolution, dpi) << name;
    EXPECT_EQ(tags.text.at(TIFFTAG_DOCUMENTNAME), std::string(name) + ".bmp");
    EXPECT_EQ(tags.text.at(TIFFTAG_DATETIME), modifiedAsTiffDate(root / (std::string(name) + ".bmp")));
    EXPECT_TRUE(contains(tags.text.at(TIFFTAG_SOFTWARE), "Fernhollow ")) << tags.text.at(TIFFTAG_SOFTWARE);
    EXPECT_EQ(tags.text.at(TIFFTAG_COPYRIGHT), "City Archive, 2024");
    EXPECT_EQ(tags.text.at(TIFFTAG_IMAGEDESCRIPTION), "Harbour");
    // Two runs on the same sources give the same bytes.
    EXPECT_EQ(slurp(root / "one" / (std::string(name) + ".tif")), slurp(root / "two" / (std::string(name) + ".tif")))
        << name;
  }
  const std::string report = slurp(root / "one.csv");
  EXPECT_TRUE(contains(report, "none.bmp,one/none.tif,converted,the picture gives no resolution: 96 dpi assumed,"))
      << report;
  EXPECT_TRUE(contains(report, "s300.bmp,one/s300.tif,converted,,")) << report;

  // --dpi for every file, --dpi-if-missing where there is none.
  ASSERT_EQ(convert({"-q", "-o", "one", "--dpi", "1200", "s300.bmp"}).status, 0);
  EXPECT_EQ(tagsOf(root / "one/s300.tif").xResolution, 1200.0f);
  ASSERT_EQ(convert({"-q", "-o", "one", "--dpi-if-missing", "150", "s300.bmp", "none.bmp"}).status, 0);
  EXPECT_EQ(tagsOf(root / "one/s300.tif").xResolution, 300.0f);
  EXPECT_EQ(tagsOf(root / "one/none.tif").xResolution, 150.0f);
  for (const std::vector<std::string>& wrong : {std::vector<std::string>{"--dpi", "0", "s300.bmp"},
                                                {"--dpi", "72.5", "s300.bmp"},
                                                {"--dpi", "300", "--dpi-if-missing", "300", "s300.bmp"},
                                                {"--describe", "Make=x", "s300.bmp"},
                                                {"--describe", "Copyright", "s300.bmp"}}) {
    const Outcome r = convert(wrong);
    EXPECT_EQ(r.status, 2) << wrong[0] << " " << wrong[1] << ": " << r.err;
  }
}

TEST_F(Converter, MetadataPerFileFromACsvFile) {
  put(root / "in/a.bmp", colourBmp(2, 2, 1));
  put(root / "in/b.bmp", colourBmp(2, 2, 2));
  put(root / "in/elsewhere.bmp", colourBmp(2, 2, 3));
  put(root / "m.csv",
      "file,ImageDescription,Copyright\r\n"
      "./in/a.bmp,\"Bridge, north side\nwinter\",\"\"\"Free\"\" to use\"\r\n"
      "in/elsewhere.bmp,Not converted,\r\n"
      "in/missing.bmp,Gone,\r\n");
  const Outcome r = convert({"-o", "in", "--report", "r.csv", "--metadata", "m.csv", "--describe", "Copyright=Batch",
                             "in/a.bmp", "in/b.bmp"});
  EXPECT_EQ(r.status, 1) << r.err;  // two lines name files not converted
  const Tags a = tagsOf(root / "in/a.tif"), b = tagsOf(root / "in/b.tif");
  EXPECT_EQ(a.text.at(TIFFTAG_IMAGEDESCRIPTION), "Bridge, north side\nwinter");
  EXPECT_EQ(a.text.at(TIFFTAG_COPYRIGHT), "\"Free\" to use");
  EXPECT_FALSE(b.text.count(TIFFTAG_IMAGEDESCRIPTION));
  EXPECT_EQ(b.text.at(TIFFTAG_COPYRIGHT), "Batch");
  const std::string report = slurp(root / "r.csv");
  EXPECT_TRUE(contains(report, "in/elsewhere.bmp,,failed,")) << report;
  EXPECT_TRUE(contains(report, "in/missing.bmp,,failed,")) << report;
  EXPECT_TRUE(contains(r.err, "line 4 of the metadata file m.csv names it")) << r.err;

  put(root / "bad.csv", "file,Make\nin/a.bmp,x\n");
  const Outcome bad = convert({"--metadata", "bad.csv", "in/a.bmp"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(contains(bad.err, "Make")) << bad.err;
}

TEST_F(Converter, ADamagedColourProfileIsLeftOutAndSaid) {
  // Text where a profile should be: its first bytes, "Not ", read as a
  // length of 1315927072.
  std::string words;
  for (int i = 0; i < 4; ++i) words += "Not a colour profile at all, only words standing where one should be. ";
  put(root / "p.bmp", v5Bmp(0x4D424544, words));
  const Outcome r = convert({"--report", "r.csv", "p.bmp"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err,
                       "warning: p.bmp: its colour profile was left out: its header says it is 1315927072 "
                       "bytes long"))
      << r.err;
  EXPECT_TRUE(tagsOf(root / "p.tif").icc.empty());
  EXPECT_TRUE(contains(slurp(root / "r.csv"), ",converted,\"its colour profile was left out: its header says"))
      << slurp(root / "r.csv");
  const Outcome quiet = convert({"-q", "p.bmp"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");

  // A picture that declares sRGB gets its profile when asked for.
  put(root / "s.bmp", v5Bmp(0x73524742, ""));
  ASSERT_EQ(convert({"-q", "s.bmp"}).status, 0);
  EXPECT_TRUE(tagsOf(root / "s.tif").icc.empty());
  ASSERT_EQ(convert({"-q", "--embed-srgb", "s.bmp"}).status, 0);
  EXPECT_TRUE(contains(tagsOf(root / "s.tif").icc, "sRGB (IEC 61966-2-1)"));
}

TEST_F(Converter, TheArchiveProfileWritesWhatItAllowsOrSaysWhyNot) {
  put(root / "scan.bmp", colourBmp(5, 4, 1));
  put(root / "badge.bmp", transparentBmp(5, 4));
  put(root / "nodpi.bmp", bmpHeaders(1, 1, 24, 0, 4, 0) + std::string(4, '\x40'));
  put(root / "srgb.bmp", v5Bmp(0x73524742, ""));
  const Outcome r = convert({"--profile", "archive", "--verify", "--report", "r.csv", "-o", "out", "--mkdir",
                             "scan.bmp", "badge.bmp", "nodpi.bmp", "srgb.bmp"});
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string report = slurp(root / "r.csv");
  EXPECT_TRUE(contains(report, "scan.bmp,out/scan.tif,converted,")) << report;
  EXPECT_TRUE(contains(report, "srgb.bmp,out/srgb.tif,converted,")) << report;
  EXPECT_TRUE(contains(report,
                       "badge.bmp,out/badge.tif,failed,\"it has transparent pixels, which the archive "
                       "profile does not allow"))
      << report;
  EXPECT_TRUE(contains(report, "nodpi.bmp,out/nodpi.tif,failed,\"it gives no resolution")) << report;
  EXPECT_FALSE(fs::exists(root / "out/badge.tif"));
  const Tags scan = tagsOf(root / "out/scan.tif");
  EXPECT_EQ(scan.compression, COMPRESSION_NONE);
  EXPECT_EQ(scan.xResolution, 300.0f);
  EXPECT_TRUE(contains(scan.icc, "sRGB (IEC 61966-2-1)"));
  EXPECT_EQ(colourMismatch(root / "out/scan.tif", 5, 4, 1), "");

  const Outcome flat = convert({"-q", "--profile", "archive", "--flatten", "#FFFFFF", "--dpi-if-missing", "300", "-o",
                                "out", "badge.bmp", "nodpi.bmp"});
  EXPECT_EQ(flat.status, 0) << flat.err;
  EXPECT_TRUE(fs::exists(root / "out/badge.tif"));

  for (const std::vector<std::string>& wrong :
       {std::vector<std::string>{"--profile", "archive", "--multipage", "all.tif", "scan.bmp"},
        {"--profile", "archive", "--compression", "lzw", "scan.bmp"},
        {"--profile", "archive", "--describe", "Artist=A. Person", "scan.bmp"},
        {"--profile", "baseline", "--pyramid", "scan.bmp"},
        {"--profile", "museum", "scan.bmp"},
        {"--flatten", "pink", "scan.bmp"}}) {
    const Outcome bad = convert(wrong);
    EXPECT_EQ(bad.status, 2) << wrong[0] << " " << wrong[1] << " " << wrong[2] << ": " << bad.err;
  }
}

TEST_F(Converter, Sha256sumChecksTheManifest) {
  const std::vector<std::string> names = {"with space.bmp", "back\\slash.bmp", "new\nline.bmp", "plain.bmp"};
  std::vector<std::string> args = {"-q", "-o", "out", "--mkdir", "--manifest", "out/SHA256SUMS"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    put(root / names[i], colourBmp(3, 3, static_cast<int>(i)));
    args.push_back(names[i]);
  }
  ASSERT_EQ(convert(args).status, 0);
  const std::string manifest = slurp(root / "out/SHA256SUMS");
  EXPECT_TRUE(contains(manifest, "\\" + sha256sumOf(root / "out/back\\slash.tif") + "  back\\\\slash.tif\n"))
      << manifest;
  EXPECT_TRUE(contains(manifest, "\\" + sha256sumOf(root / "out/new\nline.tif") + "  new\\nline.tif\n")) << manifest;
  EXPECT_TRUE(contains(manifest, sha256sumOf(root / "out/with space.tif") + "  with space.tif\n")) << manifest;
  const std::string check = "cd '" + (root / "out").string() + "' && sha256sum --quiet -c SHA256SUMS >/dev/null 2>&1";
  EXPECT_EQ(std::system(check.c_str()), 0) << manifest;
  // One byte changed, and sha256sum says so.
  std::string bytes = slurp(root / "out/new\nline.tif");
  bytes[bytes.size() / 2] ^= 1;
  put(root / "out/new\nline.tif", bytes);
  EXPECT_NE(std::system(check.c_str()), 0);

  // A manifest outside the outputs' folder cannot name them.
  const Outcome outside = convert({"-o", "out", "--manifest", "out/sub/SUMS", "--mkdir", "plain.bmp"});
  EXPECT_EQ(outside.status, 2);
  EXPECT_TRUE(contains(outside.err, "lies outside the folder of the manifest")) << outside.err;
  EXPECT_FALSE(fs::exists(root / "out/sub/SUMS"));
}

}  // namespace
