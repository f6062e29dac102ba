// The one reader of whole files: only a regular file within its bound is read; anything else in
// its place is refused at once, with the file's name and what is there.
#include "util/read_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>

#include "support/stand_in_files.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using orlo::testing::StandIn;

namespace {

void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(ReadOwnFile, RefusesEveryKindButARegularFileAtOnceNamingTheFile) {
  constexpr std::size_t kMax = 1024;
  for (StandIn s :
       {StandIn::NamedPipe, StandIn::DeviceLink, StandIn::Folder, StandIn::HugeSparseFile, StandIn::Socket}) {
    SCOPED_TRACE(orlo::testing::stand_in_name(s));
    orlo::testing::TempDir dir;
    const fs::path file = dir.path() / "own.json";
    ASSERT_TRUE(orlo::testing::plant(s, file));
    auto read = orlo::testing::answer_within<orlo::Result<std::string>>(
        std::chrono::seconds(10), [&] { return orlo::read_own_file(file, kMax); });
    ASSERT_TRUE(read) << "no answer";
    ASSERT_FALSE(*read);
    EXPECT_EQ(read->error(), "failed to read " + file.string() + ": " + orlo::testing::refusal(s, kMax));
    // The same refusal for a link to it, and when it stands where a file may also be absent.
    const fs::path link = dir.path() / "link.json";
    fs::create_symlink(file, link);
    auto through = orlo::read_regular_file_if_present(link, kMax);
    ASSERT_FALSE(through);
    EXPECT_EQ(through.error(), orlo::testing::refusal(s, kMax));
  }
}

TEST(ReadOwnFile, ReadsARegularFileUpToItsBoundAndTellsAnAbsentOne) {
  orlo::testing::TempDir dir;
  write(dir.path() / "exact", std::string(16, 'x'));
  write(dir.path() / "over", std::string(17, 'x'));
  write(dir.path() / "plain", "");
  EXPECT_EQ(orlo::read_own_file(dir.path() / "exact", 16).value(), std::string(16, 'x'));
  EXPECT_EQ(orlo::read_own_file(dir.path() / "over", 16).error(),
            "failed to read " + (dir.path() / "over").string() + ": the file is larger than 16 bytes");
  EXPECT_EQ(orlo::read_own_file(dir.path() / "missing", 16).error(),
            "failed to read " + (dir.path() / "missing").string() + ": No such file or directory (os error 2)");
  // Nothing there, or a file where a folder on the way should be: absent, not an error.
  for (const char* name : {"missing", "plain/below"}) {
    auto r = orlo::read_regular_file_if_present(dir.path() / name, 16);
    ASSERT_TRUE(r) << name << ": " << r.error();
    EXPECT_FALSE(*r) << name;
  }
}

TEST(ReadOwnFile, ALinkIsRefusedWhereLinksAreNotFollowed) {
  orlo::testing::TempDir dir;
  write(dir.path() / "target", "text");
  fs::create_symlink(dir.path() / "target", dir.path() / "link");
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(orlo::read_regular_file(fd, "target", 16, orlo::Links::Refuse).value(), "text");
  orlo::ReadFault fault;
  auto link = orlo::read_regular_file(fd, "link", 16, orlo::Links::Refuse, &fault);
  ::close(fd);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(fault.err, ELOOP);
}

}  // namespace
