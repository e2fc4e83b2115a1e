// A failure said in words: one wording per error number, and the message
// made of the action, the files and the reason.

#include "base/failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

TEST(FailureWords, OneWordingPerErrorNumber) {
  EXPECT_EQ(base::errnoText(ENOENT), "no such file or folder");
  EXPECT_EQ(base::errnoText(ENOTDIR), "a part of the path is not a folder");
  // ENOSPC has no wording of its own, so errnoText is expected to fall back to the C library's
  // strerror text.
  EXPECT_EQ(base::errnoText(ENOSPC), std::strerror(ENOSPC));
}

TEST(FailureWords, SentenceNamesTheFilesShownAndTheReason) {
  struct Case {
    base::Failure failure;
    std::string sentence;
  };
  // The lone byte 0xE9 in the first path must show as the four characters \xE9. With two paths the
  // sentence reads "X as Y", and any given context comes before the reason.
  const Case cases[] = {
      {base::systemFailure(ENOENT).of(base::Action::kLoad, base::Path("caf\xE9.bmp")),
       "Cannot load caf\\xE9.bmp: no such file or folder."},
      {base::systemFailure(ENOSPC, "cannot finish writing the file")
           .of(base::Action::kSave, base::Path("a.bmp"), base::Path("out/a.tif")),
       std::string("Cannot save a.bmp as out/a.tif: cannot finish writing the file: ") + std::strerror(ENOSPC) + "."},
      {base::ownFailure(base::Fault::kTruncated, "the file is truncated").of(base::Action::kConvert, base::Path("b")),
       "Cannot convert b: the file is truncated."},
  };
  // Every sentence ends with a single period after the reason.
  for (const Case& c : cases) EXPECT_EQ(c.failure.sentence(), c.sentence);
}

}  // namespace
