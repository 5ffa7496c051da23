// The log archive: one deflated entry with the source's bytes and time,
// checked with unzip and read back with minizip.
#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <utime.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "libwebrtc.h"
#include "support/TempDir.h"

namespace lw = libwebrtc;
namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The temporary stream closes at the end of the statement, so the bytes are written out before the
// next call. SetUp relies on this: a later flush would overwrite the time it sets with utime.
void writeAll(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }

// Output of a command whose arguments are our own temporary paths.
std::string run(const std::string& command) {
  std::string out;
  // pclose runs when the pointer goes out of scope and its exit status is dropped, so callers can
  // judge a command only by what it prints. A pipe that fails to open looks the same as a command
  // with no output.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe.get())) > 0) out.append(buf.data(), n);
  return out;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

class ZipFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    // A log-like text and a less compressible tail, bigger than one read block.
    std::mt19937 random(7);
    for (int i = 0; i < 3000; ++i) content_ += "line " + std::to_string(i) + " of the log\n";
    // The fixed seed gives the same bytes on each run. The text above comes to 61,890 bytes and
    // this tail brings the source to 161,890; random bytes hardly deflate, so the saving that the
    // size check needs comes from the text.
    for (int i = 0; i < 100000; ++i) content_.push_back(static_cast<char>(random()));
    src_ = dir_ / "orvane.log";
    writeAll(src_, content_);
    struct tm when {};
    // struct tm counts years from 1900 and months from 0, so this is 6 May 2024.
    when.tm_year = 2024 - 1900;
    when.tm_mon = 4;
    when.tm_mday = 6;
    when.tm_hour = 7;
    when.tm_min = 8;
    // An even second survives the two-second steps of a zip time: 10 is stored as 5 and reads back
    // as 10, while 11 would not come back as 11.
    when.tm_sec = 10;
    when.tm_isdst = -1;
    mtime_ = std::mktime(&when);
    const struct utimbuf times {mtime_, mtime_};
    ASSERT_EQ(::utime(src_.c_str(), &times), 0);
  }
  orvane::testsupport::TempDir temp_{"orvane-zip"};
  fs::path dir_, src_;
  std::string content_;
  time_t mtime_ = 0;
};

TEST_F(ZipFile, OneDeflatedEntryWithTheSourceBytesAndTime) {
  const fs::path dst = dir_ / "orvane.zip";
  writeAll(dst, "an older archive to be replaced");
  ASSERT_TRUE(lw::LibWebRTC::ZipFile(src_.string(), dst.string(), "orvane.log"));

  const std::string listing = run("unzip -l " + quoted(dst));
  EXPECT_NE(listing.find("orvane.log"), std::string::npos) << listing;
  EXPECT_NE(listing.find("1 file"), std::string::npos) << listing;
  EXPECT_EQ(run("unzip -p " + quoted(dst) + " orvane.log"), content_);
  // run drops the exit status, so the shell's && carries it into the output: the word appears only
  // if unzip's own test succeeds.
  EXPECT_NE(run("unzip -tq " + quoted(dst) + " && echo intact").find("intact"), std::string::npos);

  unzFile zip = unzOpen64(dst.c_str());
  ASSERT_TRUE(zip);
  unz_global_info64 global{};
  ASSERT_EQ(unzGetGlobalInfo64(zip, &global), UNZ_OK);
  EXPECT_EQ(global.number_entry, 1u);
  ASSERT_EQ(unzGoToFirstFile(zip), UNZ_OK);
  unz_file_info64 info{};
  char name[256];
  ASSERT_EQ(unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0), UNZ_OK);
  EXPECT_STREQ(name, "orvane.log");
  EXPECT_EQ(info.compression_method, static_cast<uLong>(Z_DEFLATED));
  EXPECT_EQ(info.uncompressed_size, content_.size());
  EXPECT_LT(info.compressed_size, info.uncompressed_size);
  // Zip keeps local time to two seconds.
  EXPECT_EQ(info.tmu_date.tm_year, 2024u);
  // minizip counts months from 0 as struct tm does, but gives the year in full.
  EXPECT_EQ(info.tmu_date.tm_mon, 4u);
  EXPECT_EQ(info.tmu_date.tm_mday, 6u);
  EXPECT_EQ(info.tmu_date.tm_hour, 7u);
  EXPECT_EQ(info.tmu_date.tm_min, 8u);
  EXPECT_EQ(info.tmu_date.tm_sec, 10u);
  ASSERT_EQ(unzOpenCurrentFile(zip), UNZ_OK);
  // One byte of room beyond the source, so an entry that is too long shows up as a larger read
  // count instead of being cut to fit.
  std::string back(content_.size() + 1, '\0');
  EXPECT_EQ(unzReadCurrentFile(zip, back.data(), static_cast<unsigned>(back.size())),
            static_cast<int>(content_.size()));
  back.resize(content_.size());
  EXPECT_EQ(back, content_);
  EXPECT_EQ(unzCloseCurrentFile(zip), UNZ_OK);  // checks the CRC
  EXPECT_EQ(unzGoToNextFile(zip), UNZ_END_OF_LIST_OF_FILE);
  unzClose(zip);

  // Nothing else is left beside the archive.
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2);
}

TEST_F(ZipFile, EntryNamesCannotLeaveTheExtractionFolder) {
  // The last path component is what should be stored: "../../etc/evil" becomes "evil". Where the
  // name leaves nothing usable, as with an empty one or "..", the source's own file name is
  // expected.
  const struct {
    const char* entry;
    const char* stored;
  } cases[] = {{"../../etc/evil", "evil"}, {"logs/orvane.log", "orvane.log"}, {"", "orvane.log"}, {"..", "orvane.log"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    const fs::path dst = dir_ / "named.zip";
    ASSERT_TRUE(lw::LibWebRTC::ZipFile(src_.string(), dst.string(), c.entry));
    unzFile zip = unzOpen64(dst.c_str());
    ASSERT_TRUE(zip);
    ASSERT_EQ(unzGoToFirstFile(zip), UNZ_OK);
    char name[256];
    ASSERT_EQ(unzGetCurrentFileInfo64(zip, nullptr, name, sizeof name, nullptr, 0, nullptr, 0), UNZ_OK);
    EXPECT_STREQ(name, c.stored);
    unzClose(zip);
  }
}

TEST_F(ZipFile, FailuresLeaveTheDestinationAlone) {
  const fs::path dst = dir_ / "keep.zip";
  writeAll(dst, "previous");
  EXPECT_FALSE(lw::LibWebRTC::ZipFile((dir_ / "missing.log").string(), dst.string(), "x.log"));
  EXPECT_FALSE(lw::LibWebRTC::ZipFile(dir_.string(), dst.string(), "x.log"));  // a folder
  EXPECT_FALSE(lw::LibWebRTC::ZipFile("", dst.string(), "x.log"));
  EXPECT_EQ(readAll(dst), "previous");

  EXPECT_FALSE(lw::LibWebRTC::ZipFile(src_.string(), (dir_ / "no" / "such" / "dir.zip").string(), "x.log"));
  EXPECT_FALSE(lw::LibWebRTC::ZipFile(src_.string(), "", "x.log"));
  if (::geteuid() != 0) {  // root writes anywhere
    const fs::path locked = dir_ / "locked";
    fs::create_directory(locked);
    // Without write permission the folder can be entered and listed, but no file can be created in
    // it.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(lw::LibWebRTC::ZipFile(src_.string(), (locked / "a.zip").string(), "x.log"));
    // EXPECT does not return on failure, so this runs either way and a file left inside could
    // still be deleted.
    fs::permissions(locked, fs::perms::owner_all);
  }
  int files = 0;
  // The walk is recursive so that a file left in the locked folder is counted too.
  for (const auto& e : fs::recursive_directory_iterator(dir_)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2);  // the log and keep.zip: no temporary file left
}

} // namespace
